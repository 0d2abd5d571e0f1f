// One vocoding run: both inputs read and tested, vocoded, brought to the
// carrier's peak (or the asked level), stored.
#ifndef RUN_VOCODING_RUN_H
#define RUN_VOCODING_RUN_H

#include "run/settings.h"

// Runs the whole job for a complete settings record and returns the exit
// status.  Every message goes to standard output, or to standard error when
// settings.messagesOnStandardError (the output file is standard output).
int run_vocoding(const Settings &settings);

#endif
