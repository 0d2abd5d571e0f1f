// The vocoding pass: the carrier and modulator blocks from their sources
// (the files, or what wraps or replaces them for the sound options), the
// carrier's peak, the engine on threads, the output's peak, the vocoded
// floats into a scratch file.
#ifndef RUN_VOCODING_PASS_H
#define RUN_VOCODING_PASS_H

#include "files/temporary_files.h"
#include "run/run_plan.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "sound/output_level.h"
#include "threads/threaded_vocoder.h"
#include "vocoder/vocoder.h"

#include <cstdint>
#include <memory>

// What the vocoding pass hands on: the vocoded floats (rewound) and both
// peaks; for --mix the carrier blocks as they went in, and for --loudness
// without --mix the vocoded signal's measurement.
struct Vocoded {
    ScratchFile samples;
    float carrierPeak = 0.0f;
    float outputPeak = 0.0f;
    std::unique_ptr<ScratchFile> dry;      // null without --mix
    std::unique_ptr<LoudnessMeter> meter;  // null unless the vocoded signal is measured
};

// The vocoding pass folded into the first read of the inputs (the checks'
// first step, after the output's format is decided into `plan`), where the
// run allows it: a carrier file and a modulator that is a regular file, no
// built-in carrier, no rate conversion, layouts that pass the checks and an
// engine that sets up.  Then both files are opened and read block by block
// in step, and each block is vocoded into `out` (fresh) as it comes, on a
// record of its own, while the checks' first read counts the frames and
// looks for non-finite samples; the checks (check_run) then read only what
// is left of the longer input.  True when every frame both inputs hold was
// vocoded: `out` is then what vocoding_pass would give, should the checks
// pass.  False, printing nothing, when the run does not allow it or
// anything fails on the way (a block that cannot be decoded, a scratch file
// that cannot be written): the checks then report what they find, and
// vocoding_pass vocodes afresh into a new Vocoded.
bool vocode_while_reading(RunPlan &plan, const Settings &settings, ProgressLine &progress,
                          Vocoded &out);

// Vocodes the plan's frames through `state`, set up by check_run, into
// `out` (fresh).  A failure prints its one message and gives false.
bool vocoding_pass(VocoderState &state, RunPlan &plan, const Settings &settings, RunReport &report,
                   Vocoded &out);

#endif
