// The presets shipped in the bundle (presets.ttl), one table for the Turtle
// writer and the tests.  Each sets every control; how each was chosen is in
// docs/plugin.md.
#ifndef PLUGIN_PLUGIN_PRESETS_H
#define PLUGIN_PLUGIN_PRESETS_H

#include "vocoder_plugin.h"

namespace vocoder_plugin {

struct Preset {
    const char *fragment;  // the preset's URI is the plugin's, '#', this
    const char *label;
    const char *comment;  // one line
    float values[kControlCount];
};

// Controls in port order: bands, filters, attack, release, formant shift,
// noise, mix, gain, make-up, level follower, bypass, dry level, carrier
// source, lowest and highest band centre, three meters (not preset), the
// synth's voices and wave.
inline const Preset kPresets[] = {
    {"base",
     "Base sound",
     "The plain vocoder, the command line's sound: 24 bands of 4 filters, 30 ms attack and "
     "release, no noise.",
     {24, 4, 0.03f, 0.03f, 1, 0, 1, 24, 1, 1, 0, 0, 0, 80, 9738.92f, 0, 0, 0, 8, 0}},
    {"clear-speech",
     "Clear speech",
     "Fast followers (2 ms attack, 10 ms release) keep each syllable's shape; noise 0.3 keeps "
     "the fricatives.",
     {24, 4, 0.002f, 0.01f, 1, 0.3f, 1, 24, 1, 1, 0, 0, 0, 80, 9738.92f, 0, 0, 0, 8, 0}},
    {"whisper",
     "Whisper",
     "The built-in noise carrier shaped by the voice: a whisper, as loud as the carrier input "
     "would sound.",
     {28, 3, 0.002f, 0.004f, 1, 0, 1, 24, 1, 1, 0, 0, 1, 80, 10033.76f, 0, 0, 0, 8, 0}},
    {"pad",
     "Pad",
     "A 0.4 s release holds each band through the gaps between syllables, for sustained "
     "chords; 1 dB less gain keeps its loudness with the others.",
     {24, 4, 0.03f, 0.4f, 1, 0, 1, 23, 1, 1, 0, 0, 0, 80, 9738.92f, 0, 0, 0, 8, 0}},
};

}  // namespace vocoder_plugin

#endif
