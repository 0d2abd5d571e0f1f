/*
 * Filters a signal in place, carrying one sample between calls so that each signal needs a fresh
 * object, and computes stateless fade weights for both ends of another.
 */
#include "sim_run/stimulus.h"

#include "sim/exact_math.h"

#include <cmath>
#include <cstdio>

PreEmphasis::PreEmphasis(double cutoffHz, double sampleRate)
{
    on_ = cutoffHz > 0.0;
    // exp(-2 pi fc / rate) = exp(-fc / rate cycles of 2 pi).
    a_ = on_ ? sim::exact_exp(-2.0 * 3.14159265358979323846 * cutoffHz / sampleRate) : 0.0;
}

void PreEmphasis::apply(float *samples, uint64_t count)
{
    if (!on_)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        const float x = samples[i];
        samples[i] =
            static_cast<float>(static_cast<double>(x) - a_ * static_cast<double>(previous_));
        // The unfiltered x is kept, since samples[i] has just been overwritten.
        previous_ = x;
    }
}

std::string pre_emphasis_problem(double cutoffHz, double sampleRate)
{
    if (!(cutoffHz > sampleRate / 4.0))
        return std::string();
    char text[200];
    std::snprintf(text, sizeof text,
                  "The pre-emphasis cutoff %.10g Hz is above a quarter of the sample rate "
                  "(%.10g Hz).",
                  cutoffHz, sampleRate / 4.0);
    return text;
}

uint64_t OutputRamp::samples_for(double milliseconds, double sampleRate)
{
    // Exact halves go to the even count in the default rounding mode: 1 ms at 22500 Hz is 22.5,
    // giving 22.
    return static_cast<uint64_t>(std::nearbyint(milliseconds * sampleRate / 1000.0));
}

namespace {

// (1 - cos(pi k / n)) / 2, k < n: cos(pi k / n) is k / (2 n) cycles.
double onset(uint64_t k, uint64_t n)
{
    // Exactly 1 from the ramp's end on; within it, k = 2 of n = 4 is 0.25 cycles, giving 0.5.
    if (k >= n)
        return 1.0;
    return 0.5 - 0.5 * sim::cos_cycles(static_cast<double>(k) / (2.0 * static_cast<double>(n)));
}

}  // namespace

double OutputRamp::weight(uint64_t n) const
{
    if (samples == 0)
        return 1.0;
    return onset(n, samples) * onset(length - 1 - n, samples);
}
