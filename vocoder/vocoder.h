/*
 * Channel vocoder engine.
 *
 * The whole engine state is one plain, caller-owned record of fixed capacity:
 * the engine never allocates, prints or keeps anything outside it.  This
 * header compiles as C and as C++.
 *
 * Calling order: vocoder_init first; once it has returned 1, the setters,
 * getters, vocoder_reset and vocoder_process may be called in any order on
 * the same record (one thread at a time).  Only vocoder_init checks the
 * record pointer.
 */
#ifndef VOCODER_VOCODER_H
#define VOCODER_VOCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOCODER_MAX_BANDS 96
#define VOCODER_MAX_FILTERS_PER_BAND 8
#define VOCODER_MAX_CHANNELS 2

/*
 * One second-order section, normalised so that a0 = 1:
 *   y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2
 * a1 and a2 carry the sign they have in the denominator and are subtracted.
 */
typedef struct BiquadSection {
    /* coefficients */
    float b0;
    float b1;
    float b2;
    float a1;
    float a2;
    /* history: previous input, the one before; previous output, the one before */
    float x1;
    float x2;
    float y1;
    float y2;
} BiquadSection;

/* One band's filter: sections 0 .. filtersPerBand-1 in series, section 0 first. */
typedef struct FilterBand {
    BiquadSection sections[VOCODER_MAX_FILTERS_PER_BAND];
} FilterBand;

/*
 * Four one-pole smoothers in series on the rectified band signal:
 *   s[k] <- c*s[k] + (1-c)*input,  input = |m| for stage 0, else the new s[k-1]
 * The coefficient makes one stage fall to 1 % over the reaction time.
 */
typedef struct EnvelopeFollower {
    float coefficient;
    float stages[4];
} EnvelopeFollower;

typedef struct VocoderState {
    FilterBand modulatorBands[VOCODER_MAX_BANDS];
    EnvelopeFollower envelopes[VOCODER_MAX_BANDS];
    FilterBand carrierBands[VOCODER_MAX_CHANNELS][VOCODER_MAX_BANDS];
    float reactionTime;     /* seconds, 0.002 .. 2.0 */
    float formantShift;     /* carrier centre-frequency ratio, 0.25 .. 4.0 */
    uint32_t sampleRate;    /* Hz, 8000 .. 192000 */
    uint8_t bandCount;      /* 4 .. 96 */
    uint8_t filtersPerBand; /* 1 .. 8 */
    uint8_t channelCount;   /* carrier channels, 1 or 2 */
} VocoderState;

/*
 * Sets the record up: stores the parameters, reaction time 0.03 s and formant
 * shift 1.0, clears the history of the bands and sections in use and designs
 * all banks.  Returns 0 and writes nothing when state is null or an argument
 * is out of range (bands 4..96, filters 1..8, rate 8000..192000 Hz,
 * channels 1..2); otherwise 1.  Bands and sections beyond the counts in use
 * are never written.
 */
int vocoder_init(VocoderState *state, uint8_t bandCount, uint8_t filtersPerBand,
                 uint32_t sampleRate, uint8_t channelCount);

/* Clears every filter history and follower stage in use; coefficients stay. */
void vocoder_reset(VocoderState *state);

/* Accepts 0.002 <= seconds <= 2.0 (float comparisons) and recomputes the
 * follower coefficients; returns 0 and changes nothing otherwise (NaN too). */
int vocoder_set_reaction_time(VocoderState *state, float seconds);
float vocoder_get_reaction_time(const VocoderState *state);

/* Accepts 0.25 <= ratio <= 4.0 and redesigns the carrier banks; returns 0 and
 * changes nothing otherwise (NaN too).  Filter histories carry on. */
int vocoder_set_formant_shift(VocoderState *state, float ratio);
float vocoder_get_formant_shift(const VocoderState *state);

/*
 * Vocodes frameCount frames.  carrier and output hold frameCount *
 * channelCount interleaved samples, modulator frameCount samples.  output may
 * be carrier itself; otherwise it must not overlap an input.  Returns 0 and
 * touches nothing when frameCount is 0 or a buffer is null, else 1.  No sample
 * value is tested: NaN and infinity propagate through the histories.
 */
int vocoder_process(VocoderState *state, const float *carrier, const float *modulator,
                    float *output, uint32_t frameCount);

#ifdef __cplusplus
}
#endif

#endif
