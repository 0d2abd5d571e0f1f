/*
 * Sets up the engine record and changes its settings, refreshing whatever depends on a setting as
 * soon as it is stored, so that processing finds finished values. Follower coefficients depend on
 * the times and the sample rate, noise gains on the amount and the band centres, and the carrier
 * filters on the formant shift. The helpers loop over the counts stored in the record, so set-up
 * has to store counts and rate before calling them. Setters test their argument before the first
 * write, which leaves the record unchanged on refusal.
 */
#include "filter_bank.h"
#include "vocoder.h"

#include <cmath>

namespace {

constexpr float kDefaultReactionTime = 0.03f;  // seconds
constexpr float kMinReactionTime = float(VOCODER_MIN_TIME);
constexpr float kMaxReactionTime = float(VOCODER_MAX_TIME);
constexpr float kMinFormantShift = float(VOCODER_MIN_FORMANT_SHIFT);
constexpr float kMaxFormantShift = float(VOCODER_MAX_FORMANT_SHIFT);

// Noise reaches the bands whose modulator centre lies above kNoiseFrom, at
// full level from kNoiseFull on (Hz).
constexpr double kNoiseFrom = 2000.0;
// Must stay above kNoiseFrom, because noise_weight divides by the logarithm of their ratio, here
// log2(2) = 1.
constexpr double kNoiseFull = 4000.0;

void clear_history(BiquadSection &section)
{
    section.x1 = 0.0f;
    section.x2 = 0.0f;
    section.y1 = 0.0f;
    section.y2 = 0.0f;
}

// A distinct, non-zero start for the generator of every band and channel:
// the index times an odd constant (2^32 / golden ratio) is never 0 modulo
// 2^32 for indices 1 .. 2^32-1.
uint32_t noise_seed(unsigned channel, unsigned band)
{
    // Channel 0 takes the indices 1 to 96 and channel 1 takes 97 to 192, so no two generators
    // start alike. Zero must be avoided because xorshift maps it to itself and would stay silent.
    return uint32_t(1u + band + VOCODER_MAX_BANDS * channel) * 0x9E3779B9u;
}

void clear_signal_state(VocoderState *state)
{
    for (unsigned band = 0; band < state->bandCount; ++band) {
        // Both channels are seeded and cleared even in a mono record.
        for (unsigned channel = 0; channel < VOCODER_MAX_CHANNELS; ++channel)
            state->noiseStates[channel][band] = noise_seed(channel, band);
        for (unsigned k = 0; k < state->filtersPerBand; ++k) {
            clear_history(state->modulatorBands[band].sections[k]);
            clear_history(state->carrierBands[0][band].sections[k]);
            clear_history(state->carrierBands[1][band].sections[k]);
        }
        for (float &stage : state->envelopes[band].stages)
            stage = 0.0f;
    }
}

// c such that c^(sampleRate * seconds) = 0.01: one stage moves by 40 dB over
// that time.  Rounded to float here: stored state.
float follower_coefficient(const VocoderState *state, float seconds)
{
    // At 44100 Hz and 0.03 s this is 1323 samples, giving c of about 0.9965. The shortest case,
    // 8000 Hz and 0.002 s, is 16 samples and c of about 0.75, so the division below never meets
    // zero for accepted settings.
    const double samples = double(state->sampleRate) * double(seconds);
    return float(std::pow(0.01, 1.0 / samples));
}

void store_attack_coefficient(VocoderState *state, float coefficient)
{
    // Each follower in use holds its own copy of the attack coefficient, so all of them must be
    // rewritten together.
    for (unsigned band = 0; band < state->bandCount; ++band)
        state->envelopes[band].coefficient = coefficient;
}

// attack = release = reaction time: the plain followers.
void set_follower_times(VocoderState *state, float seconds)
{
    state->reactionTime = seconds;
    state->attackTime = seconds;
    state->releaseTime = seconds;
    const float coefficient = follower_coefficient(state, seconds);
    store_attack_coefficient(state, coefficient);
    // Stored although equal times leave it unread: if the attack time alone is changed later,
    // falling stages start using this value and it must already be right.
    state->releaseCoefficient = coefficient;
}

bool valid_time(float seconds)
{
    // Written so that NaN fails the test.
    return seconds >= kMinReactionTime && seconds <= kMaxReactionTime;
}

// 0 up to kNoiseFrom, 1 from kNoiseFull, rising with log frequency between.
double noise_weight(double centre)
{
    if (centre <= kNoiseFrom)
        return 0.0;
    if (centre >= kNoiseFull)
        return 1.0;
    // The weight follows octaves, not hertz: a centre of 3000 Hz gives log2(1.5) / log2(2), about
    // 0.585, where a linear ramp would give 0.5.
    return std::log2(centre / kNoiseFrom) / std::log2(kNoiseFull / kNoiseFrom);
}

// Rounded to float here: stored state.
void update_noise_gains(VocoderState *state)
{
    double centres[VOCODER_MAX_BANDS + 1];
    vocoder_band_centres(state, centres);
    // An amount of 0 makes every gain 0.
    for (unsigned band = 0; band < state->bandCount; ++band)
        state->noiseGains[band] = float(double(state->noiseAmount) * noise_weight(centres[band]));
}

}  // namespace

VocoderStatus vocoder_init_checked(VocoderState *state, unsigned bandCount, unsigned filtersPerBand,
                                   uint32_t sampleRate, unsigned channelCount)
{
    if (state == nullptr)
        return VOCODER_BAD_STATE;
    if (bandCount < VOCODER_MIN_BANDS || bandCount > VOCODER_MAX_BANDS)
        return VOCODER_BAD_BANDS;
    if (filtersPerBand < VOCODER_MIN_FILTERS_PER_BAND ||
        filtersPerBand > VOCODER_MAX_FILTERS_PER_BAND)
        return VOCODER_BAD_FILTERS;
    if (sampleRate < VOCODER_MIN_SAMPLE_RATE || sampleRate > VOCODER_MAX_SAMPLE_RATE)
        return VOCODER_BAD_RATE;
    if (channelCount < VOCODER_MIN_CHANNELS || channelCount > VOCODER_MAX_CHANNELS)
        return VOCODER_BAD_CHANNELS;

    // All arguments have passed by now, so writing may begin. These fields come first because
    // every helper called below reads some of them.
    state->formantShift = 1.0f;
    state->sampleRate = sampleRate;
    state->filtersPerBand = uint8_t(filtersPerBand);
    // The narrowing loses nothing, as the checks above cap the count at 96.
    state->bandCount = uint8_t(bandCount);
    state->channelCount = uint8_t(channelCount);
    state->noiseAmount = 0.0f;

    clear_signal_state(state);
    // The 0 asks for all banks; the formant setter passes 1 to redesign the carrier banks alone.
    vocoder_update_filter_bank(state, 0);
    set_follower_times(state, kDefaultReactionTime);
    // The amount is 0 at this point, so this writes zeros, which gives the gains in use a defined
    // value.
    update_noise_gains(state);
    return VOCODER_OK;
}

int vocoder_init(VocoderState *state, uint8_t bandCount, uint8_t filtersPerBand,
                 uint32_t sampleRate, uint8_t channelCount)
{
    return vocoder_init_checked(state, bandCount, filtersPerBand, sampleRate, channelCount) ==
           VOCODER_OK;
}

const char *vocoder_status_text(VocoderStatus status)
{
    switch (status) {
    case VOCODER_OK: return "Success.";
    case VOCODER_BAD_BANDS:
        // The limits are spelled out in the text, so a change to the VOCODER_MIN and VOCODER_MAX
        // macros needs a matching edit in these messages.
        return "The bands parameter is out of range.\n"
               "The allowed range is between 4 and 96 (inclusive).";
    case VOCODER_BAD_FILTERS:
        return "The filters per band parameter is out of range.\n"
               "The allowed range is between 1 and 8 (inclusive).";
    case VOCODER_BAD_RATE:
        return "The sample rate is not supported.\n"
               "The allowed range is between 8000 and 192000 Hz (inclusive).";
    case VOCODER_BAD_CHANNELS:
        return "The channel count is not supported.\n"
               "The allowed range is between 1 and 2 (inclusive).";
    case VOCODER_BAD_STATE: return "The vocoder state is missing (a null pointer).";
    }
    // Reached only by a value that is no enumerator. Without a default label, compilers can warn
    // when a new status lacks its case.
    return "Unknown status.";
}

void vocoder_reset(VocoderState *state)
{
    // Seeds and cleared histories are the same each time, so a signal replayed after a reset with
    // unchanged settings gives the same output again.
    clear_signal_state(state);
}

int vocoder_set_reaction_time(VocoderState *state, float seconds)
{
    if (!valid_time(seconds))
        return 0;
    set_follower_times(state, seconds);
    return 1;
}

float vocoder_get_reaction_time(const VocoderState *state)
{
    return state->reactionTime;
}

int vocoder_set_formant_shift(VocoderState *state, float ratio)
{
    // The negated form refuses NaN, for which both comparisons are false.
    if (!(ratio >= kMinFormantShift && ratio <= kMaxFormantShift))
        return 0;
    state->formantShift = ratio;
    // The noise gains need no update, since they are weighted by the modulator's band centres,
    // which the shift does not move.
    vocoder_update_filter_bank(state, 1);
    return 1;
}

float vocoder_get_formant_shift(const VocoderState *state)
{
    return state->formantShift;
}

int vocoder_set_attack_time(VocoderState *state, float seconds)
{
    if (!valid_time(seconds))
        return 0;
    state->attackTime = seconds;
    store_attack_coefficient(state, follower_coefficient(state, seconds));
    return 1;
}

float vocoder_get_attack_time(const VocoderState *state)
{
    return state->attackTime;
}

int vocoder_set_release_time(VocoderState *state, float seconds)
{
    if (!valid_time(seconds))
        return 0;
    state->releaseTime = seconds;
    // One value serves all bands, unlike the attack coefficient, so no loop is needed.
    state->releaseCoefficient = follower_coefficient(state, seconds);
    return 1;
}

float vocoder_get_release_time(const VocoderState *state)
{
    return state->releaseTime;
}

int vocoder_set_noise_amount(VocoderState *state, float amount)
{
    if (!(amount >= float(VOCODER_MIN_NOISE_AMOUNT) && amount <= float(VOCODER_MAX_NOISE_AMOUNT)))
        return 0;
    state->noiseAmount = amount;
    // Only the gains change here. The generators are not reseeded, so noise switched on again
    // resumes from where it stopped.
    update_noise_gains(state);
    return 1;
}

float vocoder_get_noise_amount(const VocoderState *state)
{
    return state->noiseAmount;
}
