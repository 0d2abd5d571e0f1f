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
// noise, mix, gain, make-up.
inline const Preset kPresets[] = {
    {"base",
     "Base sound",
     "The plain vocoder: 24 bands of 4 filters, 30 ms followers, no noise.",
     {24, 4, 0.03f, 0.03f, 1, 0, 1, 24, 1}},
    {"clear-speech", "Clear speech", "PLACEHOLDER", {32, 4, 0.005f, 0.02f, 1, 0, 1, 24, 1}},
    {"whisper", "Whisper", "PLACEHOLDER", {24, 4, 0.03f, 0.03f, 1, 1, 1, 24, 1}},
    {"pad", "Pad", "PLACEHOLDER", {24, 4, 0.03f, 0.5f, 1, 0, 1, 24, 1}},
};

}  // namespace vocoder_plugin

#endif
