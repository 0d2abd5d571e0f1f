// The dry/wet blend of the vocoded signal with the carrier it was made from.
#ifndef SOUND_WET_MIX_H
#define SOUND_WET_MIX_H

#include <cstddef>

// The blend's range: 0 the carrier alone, 1 the vocoded signal alone.
constexpr double kMinWet = 0.0;
constexpr double kMaxWet = 1.0;

// One blended sample:
//     p = vocodedGain * vocoded          (two floats: exact in double)
//     y = wet * p + (1 - wet) * carrier  (in double, each operation rounded
//                                         to double in this order)
// rounded to float once at the end.  The ends are exact: wet 1 gives
// float(p), the very value the writer's gain step forms before its limit
// (the limit at +-1 and the rounding to float give the same result in
// either order), so a blend written with gain 1 equals the vocoded signal
// written with vocodedGain; wet 0 gives the carrier sample itself, bit for
// bit.  No limit is applied here: the writer's limit follows.
// Precondition: 0 <= wet <= 1.  Inline, so that the LV2 plugin blends with
// it without linking the sound library.
inline float wet_mix_sample(float vocoded, float carrier, float vocodedGain, double wet)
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

// wet_mix_sample over sampleCount interleaved samples, vocoded[i] with
// carrier[i]; `out` may be `vocoded` or `carrier`.  The carrier is the
// input the engine was given for these frames (same channels, same order).
void wet_mix(float *out, const float *vocoded, const float *carrier, size_t sampleCount,
             float vocodedGain, double wet);

#endif
