// Test signals for the plugin and the engine's own output on them, computed
// without the plugin, for comparison.
#ifndef PLUGIN_TESTS_PLUGIN_FIXTURES_H
#define PLUGIN_TESTS_PLUGIN_FIXTURES_H

#include "vocoder/vocoder.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace plugin_fixtures {

using Signal = std::vector<float>;

// The plugin's URIs (stereo first) and its channel counts.
struct Variant {
    const char *name;
    const char *uri;
    unsigned channels;
};
inline void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.name;
}
extern const Variant kStereo;
extern const Variant kMono;

// Carrier channels, then the modulator, all `frames` long at 44100 Hz: a
// saw chord (the right channel detuned) and a voiced-and-hissing modulator
// of syllables and fricatives, from fixed numbers and a fixed-seed generator.
std::vector<Signal> make_inputs(unsigned carrierChannels, uint32_t frames);

// The built-in example (make_example, run into a temporary folder): its
// stereo saw chord, then its speech-like modulator, 3.66 s at 44100 Hz.
std::vector<Signal> example_inputs();

// White noise, uniform in [-amplitude, amplitude), from a fixed seed: one
// channel of `frames` samples; each seed gives its own sequence.
Signal white_noise(uint32_t frames, float amplitude, uint64_t seed);

// Integrated loudness (EBU R128, libebur128) in LUFS of channel buffers at
// `sampleRate`.
double loudness(const std::vector<Signal> &channels, uint32_t sampleRate);

// Constant control values as the plugin's control ports take them.
struct Settings {
    float bands = 24;
    float filters = 4;
    float attack = 0.03f;
    float release = 0.03f;
    float formantShift = 1.0f;
    float noise = 0.0f;
    float mix = 1.0f;
    float gainDb = 24.0f;
    float makeup = 1.0f;  // the make-up toggle: on
    // The controls beyond the program's sound, off or neutral.
    float levelFollow = 0.0f;
    float bypass = 0.0f;
    float dry = 0.0f;
    float carrierSource = 0.0f;
    float lowBand = 80.0f;
    float highBand = 0.0f;  // 0: the top centre of the engine's own layout for the bands
};
// Settings{} is the program's own sound (the "Base sound" preset's values
// with the level follower off).

// The band range the plugin sets up for `settings` at `sampleRate`: the
// highest centre held at or below 0.45 of the rate, and whether it is the
// engine's own layout (vocoder_init) for the bands.
struct BandRange {
    double lowest;
    double highest;
    bool own;
};
BandRange band_range(const Settings &settings, uint32_t sampleRate);

// The record the plugin sets up for `settings` (counts, band range, record
// controls); false when refused.
bool set_up_record(VocoderState *state, const Settings &settings, unsigned channels,
                   uint32_t sampleRate);

// The factor the plugin must put on the vocoded signal for `settings`:
// 10^(gain/20) times, with the make-up on, the make-up of their layout
// (layout_makeup), rounded to float once (vocoded_gain).
float vocoded_factor(const Settings &settings, uint32_t sampleRate);

// The engine's make-up gain of a layout, on a record of its own; 0 when the
// set-up or the shift is refused.
double layout_makeup(unsigned bands, unsigned filters, float formantShift, uint32_t sampleRate);

// The output the plugin must give for `inputs` with `settings` held from the
// first frame: one engine record set up with them, run over the whole
// signal, each vocoded sample blended with its carrier sample as the
// program blends (wet_mix_sample: the factor above, the mix), so at mix 1 it
// is factor * v rounded to float, then the modulator added at the dry level.
// The level follower, the bypass and the built-in noise stay off.
// Starting `from` a frame runs a fresh record from there on.
std::vector<Signal> engine_output(const std::vector<Signal> &inputs, const Settings &settings,
                                  uint32_t sampleRate, size_t from = 0);

// The same record run over the whole signal with the record controls
// (attack, release, shift, noise) of `before` up to frame `change` and those
// of `after` from there on, as the setters change them between two calls;
// the layouts must be the same.  Blended with the factor and mix of `before`
// up to the change and of `after` from it.
std::vector<Signal> engine_output_changing(const std::vector<Signal> &inputs,
                                           const Settings &before, const Settings &after,
                                           size_t change, uint32_t sampleRate);

// The control symbols and values of `settings`, for a host.
std::vector<std::pair<std::string, float>> control_values(const Settings &settings);

// Largest absolute sample.
float peak(const std::vector<Signal> &signals);

}  // namespace plugin_fixtures

#endif
