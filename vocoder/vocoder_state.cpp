#include "filter_bank.h"
#include "vocoder.h"

#include <cmath>

namespace {

constexpr float kDefaultReactionTime = 0.03f;  // seconds
constexpr float kMinReactionTime = 0.002f;
constexpr float kMaxReactionTime = 2.0f;
constexpr float kMinFormantShift = 0.25f;
constexpr float kMaxFormantShift = 4.0f;

void clear_history(BiquadSection &section)
{
    section.x1 = 0.0f;
    section.x2 = 0.0f;
    section.y1 = 0.0f;
    section.y2 = 0.0f;
}

void clear_signal_state(VocoderState *state)
{
    for (unsigned band = 0; band < state->bandCount; ++band) {
        for (unsigned k = 0; k < state->filtersPerBand; ++k) {
            clear_history(state->modulatorBands[band].sections[k]);
            clear_history(state->carrierBands[0][band].sections[k]);
            clear_history(state->carrierBands[1][band].sections[k]);
        }
        for (float &stage : state->envelopes[band].stages)
            stage = 0.0f;
    }
}

// c such that c^(sampleRate * reactionTime) = 0.01: one stage falls by 40 dB
// over the reaction time.  Rounded to float here: stored state.
void update_follower_coefficients(VocoderState *state)
{
    const double samples = double(state->sampleRate) * double(state->reactionTime);
    const float coefficient = float(std::pow(0.01, 1.0 / samples));
    for (unsigned band = 0; band < state->bandCount; ++band)
        state->envelopes[band].coefficient = coefficient;
}

}  // namespace

int vocoder_init(VocoderState *state, uint8_t bandCount, uint8_t filtersPerBand,
                 uint32_t sampleRate, uint8_t channelCount)
{
    if (state == nullptr)
        return 0;
    if (bandCount < 4 || bandCount > VOCODER_MAX_BANDS)
        return 0;
    if (filtersPerBand < 1 || filtersPerBand > VOCODER_MAX_FILTERS_PER_BAND)
        return 0;
    if (sampleRate < 8000 || sampleRate > 192000)
        return 0;
    if (channelCount < 1 || channelCount > VOCODER_MAX_CHANNELS)
        return 0;

    state->reactionTime = kDefaultReactionTime;
    state->formantShift = 1.0f;
    state->sampleRate = sampleRate;
    state->filtersPerBand = filtersPerBand;
    state->bandCount = bandCount;
    state->channelCount = channelCount;

    clear_signal_state(state);
    update_filter_bank(state, 0);
    update_follower_coefficients(state);
    return 1;
}

void vocoder_reset(VocoderState *state)
{
    clear_signal_state(state);
}

int vocoder_set_reaction_time(VocoderState *state, float seconds)
{
    // Written so that NaN fails the test.
    if (!(seconds >= kMinReactionTime && seconds <= kMaxReactionTime))
        return 0;
    state->reactionTime = seconds;
    update_follower_coefficients(state);
    return 1;
}

float vocoder_get_reaction_time(const VocoderState *state)
{
    return state->reactionTime;
}

int vocoder_set_formant_shift(VocoderState *state, float ratio)
{
    if (!(ratio >= kMinFormantShift && ratio <= kMaxFormantShift))
        return 0;
    state->formantShift = ratio;
    update_filter_bank(state, 1);
    return 1;
}

float vocoder_get_formant_shift(const VocoderState *state)
{
    return state->formantShift;
}
