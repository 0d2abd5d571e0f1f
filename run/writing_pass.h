// The writing pass: the vocoded floats (or their blend) scaled by the
// decided gain, limited, encoded and stored as the output file, block by
// block, through the temporary file beside the target.
#ifndef RUN_WRITING_PASS_H
#define RUN_WRITING_PASS_H

#include "run/output_gain.h"
#include "run/run_checks.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "run/vocoding_pass.h"

// True when the file is stored; otherwise the write message has been
// printed.  Either way a target replaced in place gets its note.
bool writing_pass(Vocoded &vocoded, const OutputGain &gain, const RunPlan &plan,
                  const Settings &settings, RunReport &report);

#endif
