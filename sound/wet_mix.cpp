/*
 * Blends index by index, reading both inputs before each write, so in-place output works.
 */
#include "sound/wet_mix.h"

void wet_mix(float *out, const float *vocoded, const float *carrier, size_t sampleCount,
             float vocodedGain, double wet)
{
    for (size_t i = 0; i < sampleCount; ++i)
        out[i] = wet_mix_sample(vocoded[i], carrier[i], vocodedGain, wet);
}
