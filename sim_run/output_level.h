// The level of a simulation's output, as vocoder-sim sets it: the RMS rule
// (one factor that brings the summed bands' RMS to the input's within the
// analysis range), or a peak level in dBFS, or an integrated loudness in
// LUFS; and the values that go to the writer.
#ifndef SIM_RUN_OUTPUT_LEVEL_H
#define SIM_RUN_OUTPUT_LEVEL_H

#include "sim/simulation.h"
#include "sim_run/stimulus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Each absent gives the RMS rule.
struct SimLevelControls {
    std::optional<double> levelDbfs;     // --level, -60 .. 0
    std::optional<double> loudnessLufs;  // --loudness, -70 .. -5; never with levelDbfs
    std::string written;                 // the one given as written, with its unit ("-1 dBFS")
};

struct SimOutputLevel {
    double gain = 1.0;                  // the factor on every sample of the summed bands
    const char *rule = "";              // how it was chosen, as the report says it
    std::vector<std::string> warnings;  // sentences, for "warning: " in front
};

enum class SimLevelFailure {
    kNone,
    kNoMeter,    // the loudness meter refused the sample rate
    kScratch,    // the summed bands could not be read back or measured
    kTooFaint,   // no finite gain brings a silent or vanishingly faint output to the level
    kNotFinite,  // a stage overflowed, or the output would: refused as a non-finite input is
};

// The output's level for `simulation`, run over `length` samples at
// sampleRate: a gain under which every sample is a finite float, and under
// a level or loudness a finite float gain (none for a silent output) that
// leaves the peak at most 0 dBFS (1.0).  On a
// failure, `problem` is the sentence for "Error: "; `subject` names the
// input at the start of one ("The input \"a.wav\"").  Preconditions: the
// controls within their ranges, not both given.
SimLevelFailure measure_output_level(const sim::Simulation &simulation, uint64_t length,
                                     uint32_t sampleRate, const SimLevelControls &controls,
                                     const std::string &subject, SimOutputLevel &level,
                                     std::string &problem);

// The values written for `count` samples of the summed bands, in place:
// each times `gain` in double, limited to -1 .. 1 when `limit` (the PCM
// encodings; a float file keeps every value), rounded to float.  Gives the
// count of samples limited.
uint64_t apply_output_gain(float *samples, uint64_t count, double gain, bool limit);

// The same for samples [start, start + count) of an output under `ramp`:
// within a ramp each value is (sample x weight) x gain in double, elsewhere
// sample x gain as above.
uint64_t apply_output_gain(float *samples, uint64_t start, uint64_t count, double gain,
                           const OutputRamp &ramp, bool limit);

// The largest |sample x weight| (in double) of samples [start, start +
// count) under `ramp`, or `peak` when that is larger: the peak that a gain
// then multiplies, so that (peak x gain > 1) is exactly whether a limited
// output is clipped.
double ramped_peak(const float *samples, uint64_t start, uint64_t count, const OutputRamp &ramp,
                   double peak);

#endif
