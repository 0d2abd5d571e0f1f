// A whole simulation of a mono signal held in memory, for callers that hold
// arrays rather than files (the Python module): what vocoder-sim does
// between reading its input and writing it (the settings resolved and
// planned at the rate, the length checked, the simulation, the output's
// level), ending in the values its 32-bit float file stores.
#ifndef SIM_RUN_WHOLE_SIMULATION_H
#define SIM_RUN_WHOLE_SIMULATION_H

#include "sim/settings.h"
#include "sim/simulation.h"
#include "sim_run/output_level.h"
#include "sim_run/stimulus.h"

#include <cstdint>
#include <string>
#include <vector>

struct WholeSimulationOutcome {
    enum class Failure {
        kNone,
        kSettings,  // the settings do not suit the signal: rate, length, meter, level, overflow
        kScratch,   // the scratch file for the passes failed
        kStopped,   // run.stop ended the run
    };
    Failure failure = Failure::kNone;
    std::string problem;                // a sentence, for "Error: " in front
    std::vector<std::string> warnings;  // sentences, for "warning: " in front
    // What vocoder-sim's report tells of a run that succeeded: the plan,
    // the simulation's measures, and the gain on the summed bands with the
    // rule that chose it.
    sim::SimPlan plan;
    sim::SimResult result;
    double gain = 1.0;
    const char *levelRule = "";
};

// What shapes the stimulus around the simulation (sim_run/stimulus.h): a
// pre-emphasis of the input, at most a quarter of the rate, and the
// output's raised-cosine ramps; 0 leaves each out.
struct SimStimulus {
    double preEmphasisHz = 0.0;
    double rampMs = 0.0;  // 0 .. 1000
};

// The problem of an input of `samples` samples that is shorter than zero
// phase filtering needs (SimPlan::minimumLength); `subject` names it at the
// start of the sentence ("The input \"a.wav\"").
std::string too_short_problem(const std::string &subject, uint64_t samples, uint64_t minimum);

// Simulates `length` samples of `input` at sampleRate into `output` (as
// many samples; it may be `input` itself), the input pre-emphasised and
// the output ramped as `stimulus` asks.  The problems name the signal
// "The input".  Preconditions: length >= 1, every sample finite, no
// sim::settings_conflict, the level controls within their ranges and not
// both given, run.threads >= 1.  A run.stop set while it works ends it
// early, before the output is measured, with kStopped.
WholeSimulationOutcome simulate_whole(const sim::SimSettings &settings,
                                      const SimLevelControls &levelControls, const float *input,
                                      uint64_t length, uint32_t sampleRate,
                                      const sim::SimRunOptions &run, float *output,
                                      const SimStimulus &stimulus = SimStimulus());

#endif
