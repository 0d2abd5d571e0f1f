// The long options of vocoder-bands as rows (its -b, -f and -s are the
// program's words, controls/vocoder_rows.h): --rate and --help.
#ifndef CONTROLS_BANDS_ROWS_H
#define CONTROLS_BANDS_ROWS_H

#include "controls/control_row.h"

#include <cstdint>
#include <vector>

struct BandsControls {
    uint32_t sampleRate = 44100;  // --rate, Hz
    bool help = false;            // --help: print the usage and end
};

using BandsRow = ControlRow<BandsControls>;

// The rows, in the order of the usage text.
const std::vector<const BandsRow *> &bands_rows();

// The row of a long option's name, or null.
const BandsRow *bands_row(const char *name);

#endif
