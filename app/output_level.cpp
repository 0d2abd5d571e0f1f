/*
 * Computes the linear gain that brings a signal to a peak level or a loudness. For loudness,
 * blocks go through LoudnessMeter::add first; integrated_loudness then gives the figure for
 * gain_for_loudness, which answers a non-finite one with gain 1.
 */
#include "output_level.h"

#include <ebur128.h>

#include <cmath>

float gain_for_peak_level(float peak, double levelDbfs)
{
    // Written as a negation so that NaN is caught along with 0, before the division.
    if (!(peak > 0.0f))
        return 1.0f;
    // For example, -20 dBFS with peak 0.5 gives 0.1 / 0.5 = 0.2.
    return float(std::pow(10.0, levelDbfs / 20.0) / double(peak));
}

LoudnessMeter::LoudnessMeter(uint32_t channelCount, uint32_t sampleRate)
    : state_(channelCount == 0 || sampleRate == 0
                 ? nullptr
                 : ebur128_init(channelCount, sampleRate, EBUR128_MODE_I))
{
    // The library's default map makes channels 0 and 1 left and right and
    // a third the centre; every channel beyond the first two counts as a
    // front channel of weight 1 here too.
    if (state_ != nullptr) {
        for (unsigned c = 2; c < channelCount; ++c)
            ebur128_set_channel(state_, c, EBUR128_CENTER);
    }
}

LoudnessMeter::~LoudnessMeter()
{
    if (state_ != nullptr)
        ebur128_destroy(&state_);
}

bool LoudnessMeter::add(const float *interleaved, size_t frameCount)
{
    if (state_ == nullptr)
        return false;
    return ebur128_add_frames_float(state_, interleaved, frameCount) == EBUR128_SUCCESS;
}

double LoudnessMeter::integrated_loudness() const
{
    double lufs = -HUGE_VAL;
    // A library failure reads the same as silence here.
    if (state_ == nullptr || ebur128_loudness_global(state_, &lufs) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return lufs;
}

LoudnessGain gain_for_loudness(double measuredLufs, float peak, double targetLufs)
{
    LoudnessGain result;
    if (!std::isfinite(measuredLufs) || !(peak > 0.0f)) {
        result.unmeasurable = true;
        return result;
    }
    double gain = std::pow(10.0, (targetLufs - measuredLufs) / 20.0);
    // Measured -20, target -14 and peak 0.8 ask for a gain of about 1.995, but the limit is 1.25,
    // so 1.25 is used and stoppedAtPeak is set.
    const double peakLimit = 1.0 / double(peak);
    if (gain > peakLimit) {
        gain = peakLimit;
        result.stoppedAtPeak = true;
    }
    result.gain = float(gain);
    return result;
}
