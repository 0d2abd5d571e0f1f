// Command-line settings of one vocoding run.
#ifndef RUN_SETTINGS_H
#define RUN_SETTINGS_H

#include "controls/vocoder_rows.h"

// What the options set is VocoderControls' (controls/vocoder_rows.h): the
// engine's and the output's controls are the records' own fields
// (settings.bandCount, settings.wetMix, ...), with the records' defaults.
struct Settings : VocoderControls {
    // Point into the argument vector; null when the option was not given.
    // An empty text is a present path.
    const char *carrierPath = nullptr;
    const char *modulatorPath = nullptr;
    const char *outputPath = nullptr;

    // Every message of the run goes to standard error instead of standard
    // output, which carries the WAVE file: set by parse_command_line when
    // the words name standard output as the output.
    bool messagesOnStandardError = false;
};

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,
};

#endif
