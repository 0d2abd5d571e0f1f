// The plugin's level across band layouts, measured as a listener's meter
// does (EBU R128 integrated loudness, libebur128), on the built-in example
// (speech over a saw chord) and on the same speech over white noise: with
// the make-up on, a change of layout leaves the output about as loud; with
// it off, the raw level moves by some 30 dB.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include "plugin/plugin_presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using lilv_host::Instance;
using plugin_fixtures::layout_makeup;
using plugin_fixtures::Signal;

constexpr uint32_t kRate = 44100;

struct Layout {
    const char *name;
    float bands;
    float filters;
    float shift;
};

// Row 0 is the default layout, rows 0 to 3 keep the shift at 1.
const Layout kLayouts[] = {
    {"24x4", 24, 4, 1.0f}, {"4x1", 4, 1, 1.0f},         {"24x8", 24, 8, 1.0f},
    {"96x8", 96, 8, 1.0f}, {"shift0.25", 24, 4, 0.25f}, {"shift4", 24, 4, 4.0f},
};
constexpr size_t kUnshifted = 4;
constexpr size_t kRows = sizeof kLayouts / sizeof kLayouts[0];

// The plugin at the program's own sound (the level follower off) and its
// default gain, the layout's controls set, in 1024-frame blocks.
double loudness_of(const std::vector<Signal> &inputs, const Layout &layout, bool makeup)
{
    Instance instance(plugin_fixtures::kStereo.uri, kRate, 1024);
    if (!instance.ok())
        return NAN;
    plugin_fixtures::Settings s;
    s.bands = layout.bands;
    s.filters = layout.filters;
    s.formantShift = layout.shift;
    s.makeup = makeup ? 1.0f : 0.0f;
    for (const auto &[symbol, value] : plugin_fixtures::control_values(s))
        instance.set(symbol, value);
    return plugin_fixtures::loudness(instance.run(inputs, 1024), kRate);
}

// The plugin with `values` (symbol, value) set over its defaults.
double loudness_with(const std::vector<Signal> &inputs,
                     const std::vector<std::pair<std::string, float>> &values)
{
    Instance instance(plugin_fixtures::kStereo.uri, kRate, 1024);
    if (!instance.ok())
        return NAN;
    for (const auto &[symbol, value] : values)
        if (!instance.set(symbol, value))
            return NAN;
    return plugin_fixtures::loudness(instance.run(inputs, 1024), kRate);
}

struct Carrier {
    const char *name;
    std::vector<Signal> inputs;  // carrier left, right, modulator
};

std::vector<Carrier> carriers()
{
    std::vector<Carrier> result;
    const auto example = plugin_fixtures::example_inputs();
    if (example.size() != 3)
        return result;
    const auto frames = uint32_t(example[2].size());
    result.push_back({"saw_chord", example});
    result.push_back({"white_noise",
                      {plugin_fixtures::white_noise(frames, 0.5f, 1),
                       plugin_fixtures::white_noise(frames, 0.5f, 2), example[2]}});
    return result;
}

TEST(Level, StaysPutAcrossLayouts)
{
    const auto all = carriers();
    ASSERT_EQ(all.size(), 2u) << "make_example failed";
    double shiftDeviation[2][2];  // [carrier][shift row - kUnshifted], from the default row
    for (size_t c = 0; c < all.size(); ++c) {
        double madeUp[kRows], raw[kRows];
        for (size_t r = 0; r < kRows; ++r) {
            madeUp[r] = loudness_of(all[c].inputs, kLayouts[r], true);
            raw[r] = loudness_of(all[c].inputs, kLayouts[r], false);
            ASSERT_TRUE(std::isfinite(madeUp[r]) && std::isfinite(raw[r])) << kLayouts[r].name;
            RecordProperty(std::string(all[c].name) + "_" + kLayouts[r].name + "_LUFS",
                           std::to_string(madeUp[r]));
            RecordProperty(std::string(all[c].name) + "_" + kLayouts[r].name + "_raw_LUFS",
                           std::to_string(raw[r]));
        }
        // The default layout's factor is 1: the level it always had.
        EXPECT_EQ(madeUp[0], raw[0]) << all[c].name;

        // Bands and filters: within +-3 dB of the rows' middle (measured:
        // 1.6 dB apart over the saw chord, 3.4 over noise), where the raw
        // level spans 29 and 31 dB.
        const auto [lo, hi] = std::minmax_element(madeUp, madeUp + kUnshifted);
        EXPECT_LE(*hi - *lo, 6.0) << all[c].name;
        const auto [rawLo, rawHi] = std::minmax_element(raw, raw + kUnshifted);
        EXPECT_GT(*rawHi - *rawLo, 25.0) << all[c].name;

        // The formant shift: the carrier decides which way the level goes
        // (raw, at shift 4 noise gains 8 dB, the saw chord loses 3), so no
        // factor of the layout holds both within 3 dB; the make-up takes
        // the middle, about 6 dB either way (measured 3.4 to 6.0).
        for (size_t r = kUnshifted; r < kRows; ++r) {
            shiftDeviation[c][r - kUnshifted] = madeUp[r] - madeUp[0];
            EXPECT_LE(std::fabs(madeUp[r] - madeUp[0]), 7.0)
                << all[c].name << " " << kLayouts[r].name;
        }
    }
    for (size_t s = 0; s < 2; ++s) {
        // Opposite ways for the two carriers, about evenly (measured: the
        // two deviations' mean -1.2 dB at shift 0.25, +0.5 dB at 4).
        EXPECT_LT(shiftDeviation[0][s] * shiftDeviation[1][s], 0.0)
            << kLayouts[kUnshifted + s].name;
        EXPECT_LE(std::fabs(shiftDeviation[0][s] + shiftDeviation[1][s]) / 2, 2.0)
            << kLayouts[kUnshifted + s].name;
    }
}

// With the level follower on, the presets and the plugin's defaults (with
// the follower turned on, as every preset has it) keep
// one loudness over each carrier (each within 1 LU of the middle of their
// range), and the formant shift from 0.25 to 4 moves it by at most 3 dB:
// the follower holds the output at a fixed distance from the carrier's own
// level, where a factor of the layout alone moved it 5 to 6 dB and the
// presets 4.5 to 11 LU.  Measured on this built-in speech: 1.7 LU apart over
// its saw chord, 0.4 over noise (scripts/measure_sound.py on spoken
// sentences: 0.5 and 0.3).
TEST(Level, FollowerKeepsPresetsAndShiftsTogether)
{
    const auto all = carriers();
    ASSERT_EQ(all.size(), 2u) << "make_example failed";
    for (const Carrier &carrier : all) {
        // The defaults with the follower on, as every preset has it.
        std::vector<double> levels = {loudness_with(carrier.inputs, {{"level_follow", 1.0f}})};
        for (const vocoder_plugin::Preset &p : vocoder_plugin::kPresets) {
            std::vector<std::pair<std::string, float>> values;
            for (unsigned c = 0; c < vocoder_plugin::kControlCount; ++c)
                if (!vocoder_plugin::kControlRanges[c].output)
                    values.emplace_back(vocoder_plugin::kControlRanges[c].symbol, p.values[c]);
            levels.push_back(loudness_with(carrier.inputs, values));
            RecordProperty(std::string(carrier.name) + "_" + p.fragment + "_LUFS",
                           std::to_string(levels.back()));
        }
        for (double level : levels)
            ASSERT_TRUE(std::isfinite(level)) << carrier.name;
        const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_LE(*hi - *lo, 2.0) << carrier.name;

        for (const float shift : {0.25f, 0.5f, 2.0f, 4.0f}) {
            const double level =
                loudness_with(carrier.inputs, {{"formant_shift", shift}, {"level_follow", 1.0f}});
            EXPECT_LE(std::fabs(level - levels[0]), 3.0) << carrier.name << " shift " << shift;
        }
    }
}

// The model's make-up of the default layout: exactly 1 at 44100 Hz, by its
// definition, and within 0.1 dB of it at every rate whose half lies above
// the layout's 12 kHz top (the bands sit at the same frequencies; only the
// warping of the designs near half the rate differs).  Below, bands fold
// about half the rate or sit next to it, and the level changes: at 16 kHz
// band 22 (7904 Hz) lies next to 8 kHz, where its design is very wide, and
// the raw output is 17 dB louder (measured on the built-in example
// resampled with sox); the model gives -18 dB.
TEST(LayoutMakeup, DefaultLayoutKeepsItsLevelAtEveryRate)
{
    EXPECT_EQ(layout_makeup(24, 4, 1.0f, 44100), 1.0);
    for (const uint32_t rate : {24000u, 32000u, 48000u, 88200u, 96000u, 192000u})
        EXPECT_NEAR(20 * std::log10(layout_makeup(24, 4, 1.0f, rate)), 0.0, 0.1) << rate << " Hz";
    EXPECT_NEAR(20 * std::log10(layout_makeup(24, 4, 1.0f, 16000)), -17.0, 3.0);
}

}  // namespace
