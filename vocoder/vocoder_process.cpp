#include "signal_step.h"
#include "vocoder.h"

using vocoder_detail::cascade_step;
using vocoder_detail::follower_step;

namespace {

void process_mono(VocoderState *state, const float *carrier, const float *modulator, float *output,
                  uint32_t frameCount)
{
    const unsigned bands = state->bandCount;
    const unsigned sections = state->filtersPerBand;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const double mod = modulator[i];
        const double car = carrier[i];
        double sum = 0.0;
        for (unsigned k = 0; k < bands; ++k) {
            const double m = cascade_step(state->modulatorBands[k], sections, mod);
            const double yc = cascade_step(state->carrierBands[0][k], sections, car);
            const double e = follower_step(state->envelopes[k], m);
            sum = sum + yc * e;
        }
        output[i] = float(sum);
    }
}

void process_stereo(VocoderState *state, const float *carrier, const float *modulator,
                    float *output, uint32_t frameCount)
{
    const unsigned bands = state->bandCount;
    const unsigned sections = state->filtersPerBand;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const double mod = modulator[i];
        const double left = carrier[2 * size_t(i)];
        const double right = carrier[2 * size_t(i) + 1];
        double sumL = 0.0;
        double sumR = 0.0;
        for (unsigned k = 0; k < bands; ++k) {
            const double m = cascade_step(state->modulatorBands[k], sections, mod);
            const double yl = cascade_step(state->carrierBands[0][k], sections, left);
            const double yr = cascade_step(state->carrierBands[1][k], sections, right);
            const double e = follower_step(state->envelopes[k], m);
            sumL = sumL + yl * e;
            sumR = sumR + yr * e;
        }
        output[2 * size_t(i)] = float(sumL);
        output[2 * size_t(i) + 1] = float(sumR);
    }
}

}  // namespace

int vocoder_process(VocoderState *state, const float *carrier, const float *modulator,
                    float *output, uint32_t frameCount)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    if (state->channelCount == 2)
        process_stereo(state, carrier, modulator, output, frameCount);
    else
        process_mono(state, carrier, modulator, output, frameCount);
    return 1;
}
