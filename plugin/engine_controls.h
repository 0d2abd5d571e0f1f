// The follower times and the noise amount, applied to a record through the
// engine's setters.  Engines without separate attack and release setters
// (VOCODER_HAS_SOUND_CONTROLS undefined) take the attack as the reaction time
// of both directions and have no noise; every other part of the plugin is the
// same either way.
#ifndef PLUGIN_ENGINE_CONTROLS_H
#define PLUGIN_ENGINE_CONTROLS_H

#include "vocoder/vocoder.h"

namespace vocoder_plugin {

// Each returns the setter's result: 1 accepted, 0 refused (nothing changed).
inline int apply_attack_time(VocoderState *state, float seconds)
{
#ifdef VOCODER_HAS_SOUND_CONTROLS
    return vocoder_set_attack_time(state, seconds);
#else
    return vocoder_set_reaction_time(state, seconds);
#endif
}

inline int apply_release_time(VocoderState *state, float seconds)
{
#ifdef VOCODER_HAS_SOUND_CONTROLS
    return vocoder_set_release_time(state, seconds);
#else
    (void)state;
    return seconds >= 0.002f && seconds <= 2.0f;
#endif
}

inline int apply_noise_amount(VocoderState *state, float amount)
{
#ifdef VOCODER_HAS_SOUND_CONTROLS
    return vocoder_set_noise_amount(state, amount);
#else
    (void)state;
    return amount >= 0.0f && amount <= 1.0f;
#endif
}

}  // namespace vocoder_plugin

#endif
