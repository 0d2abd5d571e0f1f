/*
 * Takes one mono array through planning, simulation, level measurement and the final gain, in that
 * order. The first step to fail ends the work, leaving its kind and sentence in the outcome. The
 * input is pulled block by block through a callback that copies and pre-emphasises it, while the
 * output is first written once the level is known, which lets both be the same array.
 */
#include "sim_run/whole_simulation.h"

#include <algorithm>
#include <cstring>
#include <utility>

std::string too_short_problem(const std::string &subject, uint64_t samples, uint64_t minimum)
{
    return subject + " holds " + std::to_string(samples) +
           " samples; zero-phase filtering at these orders needs at least " +
           std::to_string(minimum) + " (or use --causal).";
}

namespace {

// The plan of the settings at sampleRate for `length` samples, in the
// program's order of refusals; false with the problem.
bool plan_whole(const sim::SimSettings &settings, const SimStimulus &stimulus, uint64_t length,
                uint32_t sampleRate, sim::SimPlan &plan, std::string &problem)
{
    sim::SimParameters parameters;
    if (!sim::resolve_parameters(settings, parameters, problem))
        return false;
    if (!sim::make_plan(parameters, sampleRate, settings.greenwoodK, plan, problem)) {
        // make_plan's own sentence stands unless range_fit_problem has one, such as the advice of
        // 100:7800 for the defaults at 16000 Hz.
        const std::string fit = sim::range_fit_problem(settings, parameters, sampleRate);
        if (!fit.empty())
            problem = fit;
        return false;
    }
    // Checked before the length, so 10 samples with a 5513 Hz cutoff at 22050 Hz are refused for
    // the cutoff, above 5512.5.
    problem = pre_emphasis_problem(stimulus.preEmphasisHz, sampleRate);
    if (!problem.empty())
        return false;
    if (length < plan.minimumLength) {
        problem = too_short_problem("The input", length, plan.minimumLength);
        return false;
    }
    return true;
}

}  // namespace

WholeSimulationOutcome simulate_whole(const sim::SimSettings &settings,
                                      const SimLevelControls &levelControls, const float *input,
                                      uint64_t length, uint32_t sampleRate,
                                      const sim::SimRunOptions &run, float *output,
                                      const SimStimulus &stimulus)
{
    using Failure = WholeSimulationOutcome::Failure;
    WholeSimulationOutcome outcome;
    // Returns a copy of outcome, so its problem must be set before the call.
    auto fail = [&](Failure failure) {
        outcome.failure = failure;
        return outcome;
    };
    sim::SimPlan plan;
    if (!plan_whole(settings, stimulus, length, sampleRate, plan, outcome.problem))
        return fail(Failure::kSettings);

    uint64_t taken = 0;
    PreEmphasis preEmphasis(stimulus.preEmphasisHz, sampleRate);
    // Blocks must be asked for in signal order: taken and the filter's last sample both advance
    // with each call.
    const auto readInput = [&](float *samples, uint64_t count) {
        std::memcpy(samples, input + taken, count * sizeof(float));
        preEmphasis.apply(samples, count);
        taken += count;
        return true;
    };
    sim::Simulation simulation;
    const auto stopped = [&run]() { return run.stop != nullptr && run.stop->load(); };
    // A false from run can mean either ending, so the stop flag decides which is reported.
    if (!simulation.run(plan, run, length, readInput, outcome.problem))
        return fail(stopped() ? Failure::kStopped : Failure::kScratch);
    // A stop that run did not end on still counts, and needs its sentence set here.
    if (stopped()) {
        outcome.problem = sim::kStoppedProblem;
        return fail(Failure::kStopped);
    }

    SimOutputLevel level;
    switch (measure_output_level(simulation, length, sampleRate, levelControls, "The input", level,
                                 outcome.problem)) {
    case SimLevelFailure::kNone: break;
    case SimLevelFailure::kNoMeter:
    case SimLevelFailure::kTooFaint:
    case SimLevelFailure::kNotFinite: return fail(Failure::kSettings);
    case SimLevelFailure::kScratch: return fail(Failure::kScratch);
    }
    if (!simulation.read_output(0, length, output)) {
        outcome.problem = "The scratch file for the passes failed.";
        return fail(Failure::kScratch);
    }
    // The level was measured without the ramps, so they do not alter the gain; 40.5 ms at 22050 Hz
    // gives 893 samples.
    const OutputRamp ramp{OutputRamp::samples_for(stimulus.rampMs, sampleRate), length};
    apply_output_gain(output, 0, length, level.gain, ramp, false);
    outcome.warnings = level.warnings;
    outcome.plan = std::move(plan);
    outcome.result = simulation.result();
    outcome.gain = level.gain;
    outcome.levelRule = level.rule;
    return outcome;
}
