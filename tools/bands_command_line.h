// Command line of vocoder-bands: the main program's -b, -f and -s (same
// readers, ranges and messages), --rate in the long-option grammar, -o for
// the drawing (a name ending in .svg), --help.  Any other word, and an
// option word with no value after it, is an error.
#ifndef TOOLS_BANDS_COMMAND_LINE_H
#define TOOLS_BANDS_COMMAND_LINE_H

#include "controls/bands_rows.h"
#include "controls/run_controls.h"

#include <cstdint>

// The layout's defaults are the main program's; --rate and --help are the
// rows' record.
struct BandsSettings : BandsControls {
    uint32_t bandCount = EngineControls{}.bandCount;
    uint32_t filtersPerBand = EngineControls{}.filtersPerBand;
    double formantShift = EngineControls{}.formantShift;
    const char *svgPath = nullptr;  // null: no drawing
};

struct BandsParseOutcome {
    bool haveSettings;  // true: print the layout of `settings`; false: exit with `exitStatus`
    int exitStatus;
    BandsSettings settings;
};

// Reads the argument vector in one walk (element 0 is not looked at); the
// first error ends it.  When it ends the program instead, it prints the
// usage text on standard output or one error message on standard error.
BandsParseOutcome parse_bands_command_line(int argc, char *const *argv);

#endif
