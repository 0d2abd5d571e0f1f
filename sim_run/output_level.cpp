#include "sim_run/output_level.h"

#include "sound/output_level.h"

#include <algorithm>
#include <cmath>

namespace {

// A gain as small as it must be for the peak to stay at or below 1.0 once
// rounded to float: 1 / peak where peak x gain would round above.  A
// gain of 1 / peak gives a product within a double's step of 1, which
// rounds to 1.0f.
double within_full_scale(float peak, double gain)
{
    return static_cast<float>(static_cast<double>(peak) * gain) > 1.0f
               ? 1.0 / static_cast<double>(peak)
               : gain;
}

// An output far from full scale is measured times a power of two that
// brings its peak to [0.5, 1): exact for every sample that stays a normal
// float, and within the meter's range however loud or faint the output.
// Nearer full scale it is measured as it is.  The power of two's exponent.
int measuring_shift(float peak)
{
    int exponent = 0;
    std::frexp(peak, &exponent);
    return exponent > 64 || exponent < -64 ? -exponent : 0;
}

// The first `length` samples of the simulation's output, times 2^shift,
// added to `meter`: false when the output cannot be read back or the
// meter cannot take it.
bool meter_output(const sim::Simulation &simulation, uint64_t length, int shift,
                  LoudnessMeter &meter)
{
    const uint64_t block = 65536;
    std::vector<float> samples(static_cast<size_t>(std::min(block, length)));
    for (uint64_t start = 0; start < length; start += block) {
        const uint64_t count = std::min(block, length - start);
        if (!simulation.read_output(start, count, samples.data()))
            return false;
        if (shift != 0) {
            for (uint64_t i = 0; i < count; ++i)
                samples[i] = static_cast<float>(std::ldexp(static_cast<double>(samples[i]), shift));
        }
        if (!meter.add(samples.data(), count))
            return false;
    }
    return true;
}

}  // namespace

SimLevelFailure measure_output_level(const sim::Simulation &simulation, uint64_t length,
                                     uint32_t sampleRate, const SimLevelControls &controls,
                                     const std::string &subject, SimOutputLevel &level,
                                     std::string &problem)
{
    const sim::SimResult &result = simulation.result();
    level = SimOutputLevel{};
    const float peak = result.outputPeak;
    const auto not_finite = [&]() {
        problem = subject + " contains samples that are not finite numbers.";
        return SimLevelFailure::kNotFinite;
    };
    const auto too_faint = [&]() {
        problem = "The input is too faint to be brought to " + controls.written + ".";
        return SimLevelFailure::kTooFaint;
    };
    if (!result.finite)
        return not_finite();
    if (controls.levelDbfs) {
        const float gain = gain_for_peak_level(peak, *controls.levelDbfs);
        if (!(peak > 0.0f) || !std::isfinite(gain))
            return too_faint();
        level.gain = within_full_scale(peak, gain);
        level.rule = "peak level (dBFS)";
        return SimLevelFailure::kNone;
    }
    if (!controls.loudnessLufs) {
        level.gain = simulation.rms_rule_gain();
        level.rule = "rms of the input within the analysis range";
        if (!std::isfinite(static_cast<float>(static_cast<double>(peak) * level.gain)))
            return not_finite();
        return SimLevelFailure::kNone;
    }
    if (!(peak > 0.0f))
        return too_faint();
    LoudnessMeter meter(1, sampleRate);
    if (!meter.ok()) {
        problem = "The loudness meter could not be set up.";
        return SimLevelFailure::kNoMeter;
    }
    const int shift = measuring_shift(peak);
    if (!meter_output(simulation, length, shift, meter)) {
        problem = "The scratch file for the passes failed.";
        return SimLevelFailure::kScratch;
    }
    if (!meter.measurable() && !std::isfinite(meter.whole_loudness()))
        return too_faint();
    const float measuredPeak = static_cast<float>(std::ldexp(static_cast<double>(peak), shift));
    const LoudnessGain loudness = gain_for_loudness(meter, measuredPeak, *controls.loudnessLufs);
    // As a peak level's, the gain must be a finite float.
    const double gain = std::ldexp(static_cast<double>(loudness.gain), shift);
    if (!std::isfinite(static_cast<float>(gain)) || !(gain > 0.0))
        return too_faint();
    level.gain = within_full_scale(peak, gain);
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

uint64_t apply_output_gain(float *samples, uint64_t start, uint64_t count, double gain,
                           const OutputRamp &ramp, bool limit)
{
    if (ramp.samples == 0)
        return apply_output_gain(samples, count, gain, limit);
    uint64_t limited = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t n = start + i;
        double v = static_cast<double>(samples[i]);
        v = ramp.ramps(n) ? (v * ramp.weight(n)) * gain : v * gain;
        if (limit && (v > 1.0 || v < -1.0)) {
            v = v > 1.0 ? 1.0 : -1.0;
            ++limited;
        }
        samples[i] = static_cast<float>(v);
    }
    return limited;
}

double ramped_peak(const float *samples, uint64_t start, uint64_t count, const OutputRamp &ramp,
                   double peak)
{
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t n = start + i;
        double v = std::fabs(static_cast<double>(samples[i]));
        if (ramp.samples != 0 && ramp.ramps(n))
            v *= ramp.weight(n);
        peak = std::max(peak, v);
    }
    return peak;
}
