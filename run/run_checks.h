// The first step of a run: both inputs read through once and every test of
// the run in its order, ending in a plan for the passes that follow or in
// one message.
#ifndef RUN_RUN_CHECKS_H
#define RUN_RUN_CHECKS_H

#include "run/run_plan.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "run/vocoding_pass.h"
#include "vocoder/vocoder.h"

// Decides the output's format and encoding into `plan` (from --format, the
// output's name and --bits: output_choice); folds the vocoding pass into
// the first read where the run allows it (vocode_while_reading, into
// `folded`, setting plan.folded); reads the carrier, then the modulator,
// through once (what the fold has not read of them already); tests the
// channels, the rates and the built-in carrier; prints the length notice;
// sets `state` up (vocoder_init and every control of the settings); tests
// the samples for non-finite values, the output's length for its encoding
// and its rate for its format, filling `plan` in.
// The first failure prints its one message and gives false.
bool check_run(const Settings &settings, RunPlan &plan, VocoderState &state, RunReport &report,
               Vocoded &folded);

#endif
