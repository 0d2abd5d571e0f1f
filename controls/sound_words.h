// The words of the sound options that are more than one number: what
// --synth, --voice and --modulator-channel ask for, read whole and strictly.
#ifndef CONTROLS_SOUND_WORDS_H
#define CONTROLS_SOUND_WORDS_H

#include "audio_in/modulator_channel.h"
#include "sound/note_synth.h"
#include "sound/synth_carrier.h"

// Reads `N` (decimal digits only, 1 to 65535; leading zeros allowed) or the
// word `mix`.  Gives false, leaving `choice` unchanged, for anything else.
bool parse_modulator_channel(const char *text, ModulatorChannel &choice);

// The second line of the bad-value error: the accepted values.
const char *modulator_channel_accepted_values();

// Reads `saw:F[,F...]`, `pulse:F[,F...]:WIDTH` or `noise[:SEED]`: F a
// frequency from 20 to 20000 or a note name (parse_note_name), or F*N@C, N
// copies of F (2 to 8) spread evenly from -C/2 to +C/2 cents (C from 0 to
// 100), their phases from the seed; at most kMaxSynthFrequencies voices in
// all (copies counted); WIDTH from 0.05 to 0.95, numbers read whole with
// strtod; SEED decimal digits from 0 to 4294967295 (default 1).  Gives
// false, leaving `request` unchanged, for anything else.
bool parse_synth_request(const char *text, SynthRequest &request);

// The second line of the bad-value error: the accepted forms.
const char *synth_accepted_forms();

// Reads a note name in scientific pitch (A4 = 440 Hz, equal temperament): a
// letter A to G in either case, one optional # or b, an octave from -1 to
// 9 (C-1 is 8.18 Hz, G9 12543.85 Hz).  Gives false, leaving `frequency`
// unchanged, for anything else.
bool parse_note_name(const char *text, double &frequency);

// Reads `saw`, `pulse:WIDTH` (0.05 to 0.95) or `noise`: the wave of the
// notes of a MIDI file.  Gives false, leaving `shape` unchanged, for
// anything else.
bool parse_voice_shape(const char *text, VoiceShape &shape);
const char *voice_accepted_forms();

#endif
