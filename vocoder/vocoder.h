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
 * The ranges the operations accept, inclusive.  The decimal bounds are
 * doubles; the setters compare their float argument with the float nearest
 * to each (so 0.002 itself is accepted), a caller that reads doubles can
 * compare with the bound as it stands.
 */
#define VOCODER_MIN_BANDS 4
#define VOCODER_MIN_FILTERS_PER_BAND 1
#define VOCODER_MIN_CHANNELS 1
#define VOCODER_MIN_SAMPLE_RATE 8000
#define VOCODER_MAX_SAMPLE_RATE 192000
/* Reaction, attack and release times, seconds. */
#define VOCODER_MIN_TIME 0.002
#define VOCODER_MAX_TIME 2.0
#define VOCODER_MIN_FORMANT_SHIFT 0.25
#define VOCODER_MAX_FORMANT_SHIFT 4.0
#define VOCODER_MIN_NOISE_AMOUNT 0.0
#define VOCODER_MAX_NOISE_AMOUNT 1.0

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
 * The coefficient makes one stage fall to 1 % over the reaction time.  With
 * separate attack and release times (VocoderState.attackTime differs from
 * releaseTime) `coefficient` is the attack one, used by a stage whose input
 * is greater than its stored value (compared in double, the unrounded input
 * against the stored float); a stage whose input is equal, lower or NaN
 * takes VocoderState.releaseCoefficient instead.  With equal times every
 * stage takes `coefficient`, whatever the input.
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

    /* Sound controls beyond the plain vocoder; all fields above keep their
     * places. */
    float attackTime;         /* seconds, 0.002 .. 2.0: how fast a follower rises */
    float releaseTime;        /* seconds, 0.002 .. 2.0: how fast it falls */
    float releaseCoefficient; /* a falling stage's c while releaseTime != attackTime */
    float noiseAmount;        /* 0 .. 1; 0: no noise */
    /* Per band: the level of the noise mixed into its carrier input,
     * noiseAmount times the band's weight (vocoder_set_noise_amount). */
    float noiseGains[VOCODER_MAX_BANDS];
    /* Per carrier channel and band: the noise generator's state, never 0.
     * Advanced only while noise is on, by the code that runs that band. */
    uint32_t noiseStates[VOCODER_MAX_CHANNELS][VOCODER_MAX_BANDS];
} VocoderState;

/*
 * Sets the record up: stores the parameters, reaction time 0.03 s (attack and
 * release alike) and formant shift 1.0, noise off, clears the history of the
 * bands and sections in use, seeds their noise generators and designs all
 * banks.  Returns 0 and writes nothing when state is null or an argument
 * is out of range (bands 4..96, filters 1..8, rate 8000..192000 Hz,
 * channels 1..2); otherwise 1.  Bands and sections beyond the counts in use
 * are never written.
 */
int vocoder_init(VocoderState *state, uint8_t bandCount, uint8_t filtersPerBand,
                 uint32_t sampleRate, uint8_t channelCount);

/*
 * A checked set-up beside vocoder_init: the same work, with counts wide
 * enough that a value out of range is seen as such (vocoder_init's 8-bit
 * counts receive 300 as 44 from a C caller), and a status that names the
 * first argument refused, tested in the order state, bands, filters, rate,
 * channels.  On any status but VOCODER_OK nothing is written.
 */
typedef enum VocoderStatus {
    VOCODER_OK = 0,
    VOCODER_BAD_BANDS = 1,    /* bandCount outside 4 .. 96 */
    VOCODER_BAD_FILTERS = 2,  /* filtersPerBand outside 1 .. 8 */
    VOCODER_BAD_RATE = 3,     /* sampleRate outside 8000 .. 192000 Hz */
    VOCODER_BAD_CHANNELS = 4, /* channelCount outside 1 .. 2 */
    VOCODER_BAD_STATE = 5     /* state is null */
} VocoderStatus;

VocoderStatus vocoder_init_checked(VocoderState *state, unsigned bandCount, unsigned filtersPerBand,
                                   uint32_t sampleRate, unsigned channelCount);

/*
 * The sentence that says what a status means, in the words of the program's
 * messages (without their "Error: " prefix): for VOCODER_BAD_BANDS
 * "The bands parameter is out of range.\nThe allowed range is between 4 and
 * 96 (inclusive)."  Static text, never null; a value outside the enum gives
 * "Unknown status."
 */
const char *vocoder_status_text(VocoderStatus status);

/* Clears every filter history and follower stage in use and reseeds the noise
 * generators; coefficients and parameters stay. */
void vocoder_reset(VocoderState *state);

/* Accepts 0.002 <= seconds <= 2.0 (float comparisons) and recomputes the
 * follower coefficients; returns 0 and changes nothing otherwise (NaN too).
 * Sets the attack and the release time both, so that the followers are the
 * plain four one-pole smoothers again. */
int vocoder_set_reaction_time(VocoderState *state, float seconds);
float vocoder_get_reaction_time(const VocoderState *state);

/*
 * Attack and release: the times over which a rising and a falling follower
 * stage move by 40 dB, each turned into a coefficient as the reaction time
 * is, c = pow(0.01, 1 / (sampleRate * seconds)).  The attack setter stores
 * its coefficient into every follower's `coefficient`, the release setter
 * into releaseCoefficient.  Each accepts 0.002 <= seconds <= 2.0 (float
 * comparisons) and returns 1; otherwise, NaN too, it returns 0 and changes
 * nothing.  Neither changes reactionTime.  Stages carry on from their present
 * values.
 */
int vocoder_set_attack_time(VocoderState *state, float seconds);
float vocoder_get_attack_time(const VocoderState *state);
int vocoder_set_release_time(VocoderState *state, float seconds);
float vocoder_get_release_time(const VocoderState *state);

/*
 * Noise for unvoiced sounds.  A fricative lives in the modulator's upper
 * bands; a carrier with little energy there (a soft pad, a low chord) gives
 * those envelopes nothing to shape, and the sound vanishes.  So white noise
 * is added to the carrier input of the upper bands, before their filters:
 * each band's filter makes it band noise, and the band's envelope shapes it
 * like any carrier.  Vowels keep their sound, because their envelopes in the
 * upper bands are small.  Adding at the carrier input, rather than passing
 * the modulator's own upper band through, keeps every output a product of a
 * carrier band and an envelope: the formant shift and the followers act on
 * the noise too, and nothing of the modulator leaks through unvocoded.
 *
 * Each band and carrier channel has its own generator (xorshift32, seeded
 * from the band and channel at set-up and reset), advanced once a frame by
 * the code that runs that band, so the noise is the same on every path and
 * in every split of the signal into calls.  Band k gets noise of level
 * amount * w(k) (full scale: uniform in [-1, 1)), where w is 0 for a
 * modulator band centre at or below 2 kHz, 1 at or above 4 kHz and
 * log2(centre / 2 kHz) between.  The level is absolute, not measured from
 * the carrier.
 *
 * Accepts 0 <= amount <= 1 and returns 1; otherwise, NaN too, returns 0 and
 * changes nothing.  With 0 the generators stand still and the output is the
 * plain vocoder's, bit for bit.
 */
int vocoder_set_noise_amount(VocoderState *state, float amount);
float vocoder_get_noise_amount(const VocoderState *state);

/* Accepts 0.25 <= ratio <= 4.0 and redesigns the carrier banks; returns 0 and
 * changes nothing otherwise (NaN too).  Filter histories carry on. */
int vocoder_set_formant_shift(VocoderState *state, float ratio);
float vocoder_get_formant_shift(const VocoderState *state);

/*
 * The make-up gain of the record's band layout: a factor for the output of
 * vocoder_process that keeps it about as loud whatever the bands, filters,
 * formant shift and rate (vocoder/level_makeup.h gives the model; 1 for 24
 * bands of 4 filters at shift 1 and 44100 Hz, within 0.1 dB of 1 for that
 * layout at any rate from 24000 Hz).  It does not bring the raw output to
 * the carrier's level, which is some 30 dB above it at the default layout:
 * it keeps that distance as the layout changes.  Computed afresh on each
 * call from the coefficients (about 15 KB of stack, no allocation, a few
 * thousand complex products: call it when the layout changes, not every
 * block).  Relies on a record that vocoder_init has accepted; 0 for null.
 */
double vocoder_makeup_gain(const VocoderState *state);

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
