// The words of the sound options that are more than one number: what
// --synth and --modulator-channel ask for, read whole and strictly.
#ifndef CONTROLS_SOUND_WORDS_H
#define CONTROLS_SOUND_WORDS_H

#include "audio_in/modulator_channel.h"
#include "sound/synth_carrier.h"

// Reads `N` (decimal digits only, 1 to 65535; leading zeros allowed) or the
// word `mix`.  Gives false, leaving `choice` unchanged, for anything else.
bool parse_modulator_channel(const char *text, ModulatorChannel &choice);

// The second line of the bad-value error: the accepted values.
const char *modulator_channel_accepted_values();

// Reads `saw:F[,F...]`, `pulse:F[,F...]:WIDTH` or `noise[:SEED]`: F from 20
// to 20000 (at most kMaxSynthFrequencies of them), WIDTH from 0.05 to 0.95,
// both read whole with strtod; SEED decimal digits from 0 to 4294967295
// (default 1).  Gives false, leaving `request` unchanged, for anything else.
bool parse_synth_request(const char *text, SynthRequest &request);

// The second line of the bad-value error: the accepted forms.
const char *synth_accepted_forms();

#endif
