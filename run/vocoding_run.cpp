#include "run/vocoding_run.h"

#include "files/temporary_files.h"
#include "run/output_gain.h"
#include "run/run_checks.h"
#include "run/run_report.h"
#include "run/vocoding_pass.h"
#include "run/writing_pass.h"
#include "vocoder/vocoder.h"

#include <memory>
#include <optional>

// The run in passes, none of which holds a whole signal:
//   1. the checks (run_checks.h): the output's format and encoding decided,
//      each input read through once (layout, length, finiteness, the
//      Could-not-read verdict), the tests on channels, rates and lengths in
//      their order, the engine set up.  Where the run allows it, the blocks
//      of the checks' own read are vocoded as they come
//      (vocode_while_reading), and the checks then have only the rest of
//      the longer input to read;
//   2. the vocoding pass (vocoding_pass.h), unless it was folded into the
//      checks: carrier and modulator blocks from their sources, the carrier
//      peak, the engine, the output peak, the vocoded floats into a scratch
//      file;
//   3. the gain decision (output_gain.h): the peak match, the blend, a
//      level or loudness;
//   4. the writing pass (writing_pass.h): the scratch blocks scaled by the
//      gain, limited, encoded and stored through a temporary file.
// Each step prints its own one message when it fails; the run then ends
// with status 1.
int run_vocoding(const Settings &settings)
{
    remove_temporary_files_on_signals();
    RunReport report(settings);

    // Large (three banks at full capacity) but a plain local, as the engine
    // expects; vocoder_init sets every field that is read later.
    VocoderState state;
    RunPlan plan;
    auto vocoded = std::make_unique<Vocoded>();
    if (!check_run(settings, plan, state, report, *vocoded))
        return kExitFailure;

    if (!plan.folded) {
        vocoded = std::make_unique<Vocoded>();
        if (!vocoding_pass(state, plan, settings, report, *vocoded))
            return kExitFailure;
    }

    const std::optional<OutputGain> gain = decide_output_gain(*vocoded, plan, settings, report);
    if (!gain)
        return kExitFailure;

    if (!writing_pass(*vocoded, *gain, plan, settings, report))
        return kExitFailure;
    report.succeeded(gain->loudness);
    return kExitSuccess;
}
