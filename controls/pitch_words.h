// The words of the options that shape the carrier following the
// modulator's pitch: --chord and --scale, read whole and strictly.
#ifndef CONTROLS_PITCH_WORDS_H
#define CONTROLS_PITCH_WORDS_H

#include "sound/pitch_carrier.h"

#include <vector>

// Reads 1 to kMaxChordOffsets whole numbers of semitones (an optional sign
// and decimal digits), each from -kMaxChordOffset to kMaxChordOffset,
// separated by commas.  Gives false, leaving `offsets` unchanged, for
// anything else.
bool parse_chord(const char *text, std::vector<int> &offsets);
const char *chord_accepted_values();

// Reads KEY:MODE: KEY a letter A to G in either case with an optional #
// or b, MODE one of the scale words.  Gives false, leaving `scale`
// unchanged, for anything else.
bool parse_scale(const char *text, PitchScale &scale);
const char *scale_accepted_values();

#endif
