#include "sound/wet_mix.h"

float wet_mix_sample(float vocoded, float carrier, float vocodedGain, double wet)
{
    const double p = double(vocodedGain) * double(vocoded);
    // The ends bypass the sum so that 0 * carrier (and a -0.0 product) leave
    // no trace in them.
    if (wet == 1.0)
        return float(p);
    if (wet == 0.0)
        return carrier;
    return float(wet * p + (1.0 - wet) * double(carrier));
}

void wet_mix(float *out, const float *vocoded, const float *carrier, size_t sampleCount,
             float vocodedGain, double wet)
{
    for (size_t i = 0; i < sampleCount; ++i)
        out[i] = wet_mix_sample(vocoded[i], carrier[i], vocodedGain, wet);
}
