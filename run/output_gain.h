// The gain decision between the vocoding and the writing pass: the peak
// match, or the blend with the carrier (--mix), and a level or loudness
// (--level, --loudness) that replaces the gain, measured on what will be
// written.
#ifndef RUN_OUTPUT_GAIN_H
#define RUN_OUTPUT_GAIN_H

#include "files/temporary_files.h"
#include "run/run_checks.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "run/vocoding_pass.h"
#include "sound/output_level.h"

#include <optional>

// The blend of --mix: the vocoded block brought to the carrier's peak by
// `peakGain`, then mixed with the dry carrier block.
struct Blend {
    ScratchFile *dry = nullptr;  // null: no blend
    float peakGain = 1.0f;
    double wet = 1.0;
};

// What the writing pass applies.
struct OutputGain {
    Blend blend;
    float gain = 1.0f;      // on every sample of the vocoded signal or the blend
    LoudnessGain loudness;  // how --loudness went, for the notes
};

// Decides the gain; with --mix and a level or loudness it first measures
// the blend in a pass of its own (the scratch files are rewound after it).
// A failure prints its one message and gives nothing.
std::optional<OutputGain> decide_output_gain(Vocoded &vocoded, const RunPlan &plan,
                                             const Settings &settings, RunReport &report);

// Reads the next `count` samples of the signal that the gain applies to:
// the vocoded samples, or their blend with the carrier (`drySamples` holds
// the carrier's).
bool read_signal(ScratchFile &vocoded, const Blend &blend, float *samples, float *drySamples,
                 uint64_t count);

#endif
