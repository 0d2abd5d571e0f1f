/*
 * Picks the one gain for a simulation's output and applies it to samples in place. The choice
 * starts from the RMS rule and is replaced if a peak or loudness target is given. A peak target
 * needs only the peak stored in the result, while loudness reads the summed bands back. The
 * simulation must have run first, and the caller carries the gain from one step to the other.
 */
#include "sim_run/output_level.h"

#include "sound/output_level.h"

#include <algorithm>

SimLevelFailure measure_output_level(const sim::Simulation &simulation, uint64_t length,
                                     uint32_t sampleRate, const SimLevelControls &controls,
                                     SimOutputLevel &level, std::string &problem)
{
    const sim::SimResult &result = simulation.result();
    // Clears warnings left in a reused object.
    level = SimOutputLevel{};
    level.gain = simulation.rms_rule_gain();
    level.rule = "rms of the input within the analysis range";
    if (controls.levelDbfs) {
        level.gain = gain_for_peak_level(result.outputPeak, *controls.levelDbfs);
        level.rule = "peak level (dBFS)";
        return SimLevelFailure::kNone;
    }
    if (!controls.loudnessLufs)
        return SimLevelFailure::kNone;
    LoudnessMeter meter(1, sampleRate);
    if (!meter.ok()) {
        problem = "The loudness meter could not be set up.";
        return SimLevelFailure::kNoMeter;
    }
    const uint64_t block = 65536;
    // One block is held at a time: 70000 samples are read as 65536 and then 4464.
    std::vector<float> samples(static_cast<size_t>(std::min(block, length)));
    for (uint64_t start = 0; start < length; start += block) {
        const uint64_t count = std::min(block, length - start);
        if (!simulation.read_output(start, count, samples.data()) ||
            !meter.add(samples.data(), count)) {
            problem = "The scratch file for the passes failed.";
            return SimLevelFailure::kScratch;
        }
    }
    const LoudnessGain loudness =
        gain_for_loudness(meter, result.outputPeak, *controls.loudnessLufs);
    level.gain = loudness.gain;
    level.rule = "integrated loudness (LUFS, EBU R128)";
    if (loudness.stoppedAtPeak)
        level.warnings.push_back("the loudness was not reached: the peak stops at 0 dBFS.");
    if (loudness.measuredAsOneBlock)
        level.warnings.push_back(
            "the output is shorter than 0.4 s; its loudness was measured as one block.");
    return SimLevelFailure::kNone;
}

uint64_t apply_output_gain(float *samples, uint64_t count, double gain, bool limit)
{
    uint64_t limited = 0;
    for (uint64_t i = 0; i < count; ++i) {
        double v = static_cast<double>(samples[i]) * gain;
        // Exactly 1.0 is not counted: 0.5 times 2 passes, while 0.8 times 1.5 gives 1.2, is stored
        // as 1 and counts.
        if (limit && (v > 1.0 || v < -1.0)) {
            v = v > 1.0 ? 1.0 : -1.0;
            ++limited;
        }
        samples[i] = static_cast<float>(v);
    }
    return limited;
}
