// The plugin loaded through lilv from the staged bundle: its
// output against the engine's at several host block sizes, its handling of
// control values a host may send, band changes at run time, and its level.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include "plugin/vocoder_plugin.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using lilv_host::Instance;
using plugin_fixtures::engine_output;
using plugin_fixtures::make_inputs;
using plugin_fixtures::Settings;
using plugin_fixtures::Signal;
using plugin_fixtures::Variant;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 22050;
constexpr uint32_t kMaxBlock = 4096;

void apply(Instance &instance, const Settings &settings)
{
    for (const auto &[symbol, value] : plugin_fixtures::control_values(settings))
        ASSERT_TRUE(instance.set(symbol, value)) << symbol;
}

// Index of the first sample that differs, or -1.
long first_difference(const std::vector<Signal> &a, const std::vector<Signal> &b, size_t from = 0)
{
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = from; i < a[ch].size(); ++i)
            if (std::memcmp(&a[ch][i], &b[ch][i], sizeof(float)) != 0)
                return long(i);
    return -1;
}

struct SettingsCase {
    const char *name;
    Settings settings;
    uint32_t rate;
};

void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

Settings with(void (*change)(Settings &))
{
    Settings s;
    change(s);
    return s;
}

const SettingsCase kSettingsCases[] = {
    {"BaseSound", Settings{}, kRate},
    {"FewBandsShiftedFastFollowers", with([](Settings &s) {
         s.bands = 16;
         s.filters = 2;
         s.formantShift = 1.5f;
         s.attack = s.release = 0.01f;
         s.gainDb = 6;
     }),
     kRate},
    {"AllBandsAllFiltersLowShift", with([](Settings &s) {
         s.bands = 96;
         s.filters = 8;
         s.formantShift = 0.25f;
         s.gainDb = -6;
     }),
     48000},
    {"HalfMix", with([](Settings &s) { s.mix = 0.25f; }), kRate},
    {"FastAttackSlowReleaseNoise", with([](Settings &s) {
         s.attack = 0.005f;
         s.release = 0.3f;
         s.noise = 0.5f;
     }),
     kRate},
    // A band range of its own, the shift and the noise laid over it.
    {"BandRangeShiftedNoisy", with([](Settings &s) {
         s.bands = 20;
         s.lowBand = 150.0f;
         s.highBand = 5000.0f;
         s.formantShift = 1.3f;
         s.noise = 0.6f;
     }),
     kRate},
    // The highest centre asked for lies above 0.45 of the rate: held there.
    {"BandRangeHeldAtTheTop", with([](Settings &s) {
         s.bands = 16;
         s.highBand = 20000.0f;
     }),
     32000},
    {"DryModulator", with([](Settings &s) {
         s.dry = 0.5f;
         s.mix = 0.75f;
     }),
     kRate},
};

class MatchesEngine : public ::testing::TestWithParam<std::tuple<Variant, SettingsCase>> {};

// The host's block size never changes the output: every size gives the
// engine's output on the whole signal, bit for bit.  Blocks of up to
// kShortBlockFrames take the engine's simple path, longer ones the vector
// path: the sizes on either side of that edge, the engine's own block of
// 256 and its neighbours, and a host's usual sizes.
TEST_P(MatchesEngine, AtEveryBlockSize)
{
    const auto &[variant, c] = GetParam();
    const auto inputs = make_inputs(variant.channels, kFrames);
    const auto expected = engine_output(inputs, c.settings, c.rate);
    for (const uint32_t block : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 64u, 255u, 256u, 257u, 1000u, 4096u}) {
        Instance instance(variant.uri, c.rate, kMaxBlock);
        ASSERT_TRUE(instance.ok()) << variant.uri << " not staged or refused";
        ASSERT_EQ(instance.audio_inputs(), variant.channels + 1);
        ASSERT_EQ(instance.audio_outputs(), variant.channels);
        apply(instance, c.settings);
        const auto output = instance.run(inputs, block);
        EXPECT_EQ(first_difference(output, expected), -1) << "block size " << block;
    }
}

// A host that splits its blocks at automation events calls with a new size
// each time: sizes from 1 to 4096 in a fixed-seed order, short and long
// mixed, so that the record passes between the two paths at every kind of
// boundary.
TEST_P(MatchesEngine, AtChangingBlockSizes)
{
    const auto &[variant, c] = GetParam();
    const auto inputs = make_inputs(variant.channels, kFrames);
    std::vector<uint32_t> sizes;
    uint32_t seed = 12345u;
    for (int i = 0; i < 64; ++i) {
        seed = seed * 1664525u + 1013904223u;  // a linear congruential step
        const uint32_t r = seed >> 8;
        // Half of them short (1 .. 8 frames), the rest up to 4096.
        sizes.push_back(i % 2 == 0 ? 1 + r % 8 : 1 + r % kMaxBlock);
    }
    Instance instance(variant.uri, c.rate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    apply(instance, c.settings);
    EXPECT_EQ(first_difference(instance.run_sizes(inputs, sizes),
                               engine_output(inputs, c.settings, c.rate)),
              -1);
}

// Outputs sharing the carrier inputs' buffers (in place) change nothing.
TEST_P(MatchesEngine, InPlace)
{
    const auto &[variant, c] = GetParam();
    const auto inputs = make_inputs(variant.channels, kFrames);
    Instance instance(variant.uri, c.rate, kMaxBlock, true);
    ASSERT_TRUE(instance.ok());
    apply(instance, c.settings);
    EXPECT_EQ(
        first_difference(instance.run(inputs, 1000), engine_output(inputs, c.settings, c.rate)),
        -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchesEngine,
                         ::testing::Combine(::testing::Values(plugin_fixtures::kStereo,
                                                              plugin_fixtures::kMono),
                                            ::testing::ValuesIn(kSettingsCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Variant, SettingsCase>> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).name;
                         });

// Values a host may send outside the ports' ranges: every control holds
// them to its range (counts rounded to the nearest whole number, the toggle
// on above 0), and NaN leaves the last accepted value, here the control's
// default (the plugin's, not the program's).  Each must sound exactly like its stated equivalent.
// The other controls are those of kBadValueBase: 8 bands and a shift of 1.5, so that the layout's
// make-up is not 1 and the toggle shows.
struct BadValueCase {
    const char *name;
    const char *symbol;
    float sent;
    Settings equivalent;
    int keepsDefaultOf = -1;  // a vocoder_plugin::Control whose default the equivalent has
};

Settings bad_value_base(void (*change)(Settings &))
{
    Settings s;
    s.bands = 8;
    // The highest centre of the engine's own layout for 8 bands, sent as a
    // value of its own: a change of bands keeps it.
    s.highBand = vocoder_plugin::layout_top_centre(8, kRate);
    s.formantShift = 1.5f;
    change(s);
    return s;
}

// A case whose equivalent keeps the plugin's default of a control: the
// defaults are read from the option rows at load time, so the table names
// the control and the test fills the value in.
void take_default(Settings &s, vocoder_plugin::Control c)
{
    const float value = vocoder_plugin::kControlRanges[c].defaultValue;
    switch (c) {
    case vocoder_plugin::kBands: s.bands = value; break;
    case vocoder_plugin::kAttack: s.attack = value; break;
    case vocoder_plugin::kHighBand: s.highBand = value; break;
    default: FAIL() << "no field for control " << c;
    }
}

const BadValueCase kBadValueCases[] = {
    {"BandsAboveRange", "bands", 500.0f, bad_value_base([](Settings &s) { s.bands = 96; })},
    {"BandsRoundedUp", "bands", 11.6f, bad_value_base([](Settings &s) { s.bands = 12; })},
    {"BandsNaN", "bands", NAN, bad_value_base([](Settings &) {}), vocoder_plugin::kBands},
    {"FiltersBelowRange", "filters", -3.0f, bad_value_base([](Settings &s) { s.filters = 1; })},
    {"AttackNaN", "attack", NAN, bad_value_base([](Settings &) {}), vocoder_plugin::kAttack},
    {"AttackAboveRange", "attack", 5.0f, bad_value_base([](Settings &s) { s.attack = 2.0f; })},
    {"FormantShiftBelowRange", "formant_shift", 0.1f,
     bad_value_base([](Settings &s) { s.formantShift = 0.25f; })},
    {"FormantShiftInfinite", "formant_shift", INFINITY,
     bad_value_base([](Settings &s) { s.formantShift = 4.0f; })},
    {"FormantShiftNaN", "formant_shift", NAN,
     bad_value_base([](Settings &s) { s.formantShift = 1.0f; })},
    {"ReleaseBelowRange", "release", 0.001f,
     bad_value_base([](Settings &s) { s.release = 0.002f; })},
    {"NoiseAboveRange", "noise", 1.5f, bad_value_base([](Settings &s) { s.noise = 1.0f; })},
    {"GainInfinite", "gain", INFINITY, bad_value_base([](Settings &s) { s.gainDb = 48.0f; })},
    {"GainBelowRange", "gain", -100.0f, bad_value_base([](Settings &s) { s.gainDb = -24.0f; })},
    {"GainNaN", "gain", NAN, bad_value_base([](Settings &) {})},
    {"MixNegative", "mix", -1.0f, bad_value_base([](Settings &s) { s.mix = 0.0f; })},
    {"MakeupNegative", "makeup", -2.0f, bad_value_base([](Settings &s) { s.makeup = 0.0f; })},
    {"MakeupSmallPositive", "makeup", 0.25f, bad_value_base([](Settings &) {})},
    {"MakeupNaN", "makeup", NAN, bad_value_base([](Settings &) {})},
    {"DryAboveRange", "dry", 3.0f, bad_value_base([](Settings &s) { s.dry = 1.0f; })},
    {"DryNaN", "dry", NAN, bad_value_base([](Settings &) {})},
    {"SourceRoundedDown", "carrier_source", 0.4f, bad_value_base([](Settings &) {})},
    {"BypassNegative", "bypass", -1.0f, bad_value_base([](Settings &) {})},
    {"FollowerNegative", "level_follow", -1.0f, bad_value_base([](Settings &) {})},
    {"LowBandBelowRange", "low_band", 1.0f, bad_value_base([](Settings &s) { s.lowBand = 20.0f; })},
    {"HighBandInfinite", "high_band", INFINITY,
     bad_value_base([](Settings &s) { s.highBand = 20000.0f; })},
    {"HighBandNaN", "high_band", NAN, bad_value_base([](Settings &) {}), vocoder_plugin::kHighBand},
};

void PrintTo(const BadValueCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadControlValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(BadControlValue, SoundsLikeItsEquivalent)
{
    const BadValueCase &c = GetParam();
    const auto inputs = make_inputs(2, 4096);
    Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    apply(instance, bad_value_base([](Settings &) {}));
    ASSERT_TRUE(instance.set(c.symbol, c.sent));
    const auto output = instance.run(inputs, 512);
    Settings equivalent = c.equivalent;
    if (c.keepsDefaultOf >= 0)
        take_default(equivalent, vocoder_plugin::Control(c.keepsDefaultOf));
    EXPECT_EQ(first_difference(output, engine_output(inputs, equivalent, kRate)), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadControlValue, ::testing::ValuesIn(kBadValueCases),
                         [](const ::testing::TestParamInfo<BadValueCase> &p) {
                             return std::string(p.param.name);
                         });

// A change of bands or filters while running: the old record is heard up to
// the change, the two are crossfaded, and afterwards the output is exactly
// that of a fresh record set up at the change (its followers starting from
// zero), whatever the block size.  A record control changed in the same
// block is in force in the fresh record, and so is heard after the fade.
struct LayoutChangeCase {
    const char *name;
    Settings after;
};

void PrintTo(const LayoutChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

const LayoutChangeCase kLayoutChangeCases[] = {
    {"BandsAndFilters", with([](Settings &s) {
         s.bands = 8;
         s.filters = 2;
     })},
    {"BandsAndAttack", with([](Settings &s) {
         s.bands = 8;
         s.attack = 0.4f;
     })},
    {"FiltersAndRelease", with([](Settings &s) {
         s.filters = 2;
         s.release = 0.5f;
     })},
    {"BandsAndShift", with([](Settings &s) {
         s.bands = 40;
         s.formantShift = 1.5f;
     })},
    {"FiltersAndNoise", with([](Settings &s) {
         s.filters = 6;
         s.noise = 0.7f;
     })},
};

class LayoutChange : public ::testing::TestWithParam<LayoutChangeCase> {};

TEST_P(LayoutChange, CrossfadesToAFreshRecord)
{
    const auto inputs = make_inputs(2, kFrames);
    const size_t change = 8192;
    const Settings before;
    const Settings &after = GetParam().after;
    // Only the layout changes: the old record sounds through the fade as
    // it did before, so the fade is a blend of two known signals, under a
    // factor that ramps from the old layout's to the new one's.
    const bool layoutOnly = after.attack == before.attack && after.release == before.release &&
                            after.formantShift == before.formantShift &&
                            after.noise == before.noise;
    const auto fade = size_t(std::lround(vocoder_plugin::kCrossfadeSeconds * kRate));
    const auto old = engine_output(inputs, before, kRate);
    const float largestFactor = std::max(plugin_fixtures::vocoded_factor(before, kRate),
                                         plugin_fixtures::vocoded_factor(after, kRate));
    Settings raw = before, rawAfter = after;
    raw.gainDb = rawAfter.gainDb = 0.0f;
    raw.makeup = rawAfter.makeup = 0.0f;
    const auto oldRaw = engine_output(inputs, raw, kRate);

    for (const uint32_t block : {64u, 1000u}) {
        Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
        ASSERT_TRUE(instance.ok());
        apply(instance, before);
        // The change lands at the first block that starts at or after it.
        size_t changedAt = 0;
        const auto output = instance.run(inputs, block, [&](uint64_t frame) {
            if (frame >= change && changedAt == 0) {
                changedAt = size_t(frame);
                apply(instance, after);
            }
        });
        ASSERT_GE(changedAt, change);
        const auto fresh = engine_output(inputs, after, kRate, changedAt);
        const auto freshRaw = engine_output(inputs, rawAfter, kRate, changedAt);
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < changedAt; ++i)
                ASSERT_EQ(output[ch][i], old[ch][i]) << "before the change, frame " << i;
            for (size_t i = 0; layoutOnly && i < fade; ++i) {
                // A blend of the two raw signals, never beyond the larger,
                // under a factor between the two layouts' (a float
                // rounding on each of the blend and the factor).
                const float bound =
                    std::max(std::fabs(oldRaw[ch][changedAt + i]), std::fabs(freshRaw[ch][i])) *
                    largestFactor;
                EXPECT_LE(std::fabs(output[ch][changedAt + i]), bound * (1 + 3e-7f) + 1e-30f)
                    << "fade frame " << i;
            }
            for (size_t i = changedAt + fade; i < kFrames; ++i)
                ASSERT_EQ(output[ch][i], fresh[ch][i - changedAt])
                    << "block " << block << ", after the fade, frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutChange, ::testing::ValuesIn(kLayoutChangeCases),
                         [](const ::testing::TestParamInfo<LayoutChangeCase> &p) {
                             return std::string(p.param.name);
                         });

// A second change of bands that arrives while the first crossfade runs
// waits for its end, even when the host sends the same values from then on:
// the first block after the fade starts the second crossfade, and after it
// the output is that of a record set up at that block.
TEST(LayoutChangeDuringAFade, IsTakenUpAfterTheFade)
{
    const auto inputs = make_inputs(2, kFrames);
    const uint32_t block = 64;
    const size_t first = 8192;  // a multiple of the block
    Settings middle, last;
    middle.bands = 8;
    last.bands = 40;
    const auto fade = size_t(std::lround(vocoder_plugin::kCrossfadeSeconds * kRate));
    // The first block that starts at or after the end of the first fade.
    const size_t second = (first + fade + block - 1) / block * block;

    Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    apply(instance, Settings{});
    const auto output = instance.run(inputs, block, [&](uint64_t frame) {
        if (frame == first)
            apply(instance, middle);
        else if (frame == first + block)
            apply(instance, last);
    });
    const auto fresh = engine_output(inputs, last, kRate, second);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = second + fade; i < kFrames; ++i)
            ASSERT_EQ(output[ch][i], fresh[ch][i - second]) << "frame " << i;
}

// A change of the factor on the vocoded signal (the gain, the make-up
// toggle, or a formant shift, which changes the layout's make-up) moves
// linearly to the new factor over the ramp and holds it exactly from then
// on; nothing overshoots.  The record carries on through the change.
struct RampCase {
    const char *name;
    Settings before;
    Settings after;
};

void PrintTo(const RampCase &c, std::ostream *os)
{
    *os << c.name;
}

const RampCase kRampCases[] = {
    {"Gain", Settings{}, with([](Settings &s) { s.gainDb = 0; })},
    {"MakeupOff", with([](Settings &s) { s.bands = 8; }), with([](Settings &s) {
         s.bands = 8;
         s.makeup = 0;
     })},
    {"ShiftUp", Settings{}, with([](Settings &s) { s.formantShift = 3.0f; })},
    {"ShiftDownAtFewBands", with([](Settings &s) { s.bands = 6; }), with([](Settings &s) {
         s.bands = 6;
         s.formantShift = 0.4f;
     })},
};

class FactorChange : public ::testing::TestWithParam<RampCase> {};

TEST_P(FactorChange, RampsThenHolds)
{
    const RampCase &c = GetParam();
    const auto inputs = make_inputs(2, kFrames);
    const size_t change = 6000;
    const auto expected =
        plugin_fixtures::engine_output_changing(inputs, c.before, c.after, change, kRate);
    Settings raw = c.before, rawAfter = c.after;
    raw.gainDb = rawAfter.gainDb = 0.0f;
    raw.makeup = rawAfter.makeup = 0.0f;
    const auto vocoded =
        plugin_fixtures::engine_output_changing(inputs, raw, rawAfter, change, kRate);
    const float factors[2] = {plugin_fixtures::vocoded_factor(c.before, kRate),
                              plugin_fixtures::vocoded_factor(c.after, kRate)};
    ASSERT_NE(factors[0], factors[1]) << "the case changes nothing";
    const auto ramp = size_t(std::lround(vocoder_plugin::kGainRampSeconds * kRate));

    Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    apply(instance, c.before);
    const auto output = instance.run(inputs, 500, [&](uint64_t frame) {
        if (frame == change)
            apply(instance, c.after);
    });
    const float lo = std::min(factors[0], factors[1]);
    const float hi = std::max(factors[0], factors[1]);
    for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < change; ++i)
            ASSERT_EQ(output[ch][i], expected[ch][i]) << "frame " << i;
        for (size_t i = change; i < change + ramp; ++i) {
            // The factor lies between the two; one float rounding each of
            // the factor and the product.
            const float v = std::fabs(vocoded[ch][i]);
            EXPECT_GE(std::fabs(output[ch][i]), lo * v * (1 - 3e-7f)) << "frame " << i;
            EXPECT_LE(std::fabs(output[ch][i]), hi * v * (1 + 3e-7f)) << "frame " << i;
        }
        for (size_t i = change + ramp; i < kFrames; ++i)
            ASSERT_EQ(output[ch][i], expected[ch][i]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FactorChange, ::testing::ValuesIn(kRampCases),
                         [](const ::testing::TestParamInfo<RampCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(Instantiation, RefusesRatesTheEngineRefuses)
{
    for (const auto &[rate, accepted] : {std::pair{7999.0, false}, std::pair{8000.0, true},
                                         std::pair{192000.0, true}, std::pair{192001.0, false}}) {
        for (const Variant &v : {plugin_fixtures::kStereo, plugin_fixtures::kMono}) {
            Instance instance(v.uri, rate, 64);
            EXPECT_EQ(instance.ok(), accepted) << v.uri << " at " << rate << " Hz";
        }
    }
}

// Instantiate, run across a band change and a shift change, free: run under
// valgrind by CTest to show no invalid access or leak.
TEST(Lifecycle, InstantiateRunFree)
{
    for (const Variant &v : {plugin_fixtures::kStereo, plugin_fixtures::kMono}) {
        const auto inputs = make_inputs(v.channels, 3000);
        Instance instance(v.uri, kRate, 512);
        ASSERT_TRUE(instance.ok());
        const auto output = instance.run(inputs, 500, [&](uint64_t frame) {
            if (frame == 1000) {
                instance.set("bands", 40);
                instance.set("formant_shift", 2.0f);
            }
        });
        for (const Signal &s : output)
            for (float x : s)
                ASSERT_TRUE(std::isfinite(x));
    }
}

// The default gain on the raw output of the built-in example (speech over a
// saw chord) at the program's own sound: a usable peak, well below clipping
// and well above a whisper.  At the plugin's defaults (the level follower
// on) the peak is usable too.
TEST(OutputLevel, DefaultGainGivesAUsablePeak)
{
    test_support::TempDir dir;
    const auto made = test_support::run_program(MAKE_EXAMPLE_EXECUTABLE, {dir.path()});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const auto carrier = test_support::read_sound_file(dir.file("carrier.wav"));
    const auto modulator = test_support::read_sound_file(dir.file("modulator.wav"));
    ASSERT_TRUE(carrier.ok && modulator.ok);
    std::vector<Signal> inputs(3, Signal(modulator.frames));
    for (size_t i = 0; i < modulator.frames; ++i) {
        inputs[0][i] = carrier.samples[2 * i];
        inputs[1][i] = carrier.samples[2 * i + 1];
        inputs[2][i] = modulator.samples[i];
    }
    Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    apply(instance, Settings{});
    const float peakDb = 20.0f * std::log10(plugin_fixtures::peak(instance.run(inputs, 1024)));
    Instance defaults(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(defaults.ok());
    const float defaultsDb = 20.0f * std::log10(plugin_fixtures::peak(defaults.run(inputs, 1024)));
    RecordProperty("defaults_peak_dbfs", std::to_string(defaultsDb));
    EXPECT_GT(defaultsDb, -24.0f);
    EXPECT_LT(defaultsDb, -1.0f);
    Settings unity;
    unity.gainDb = 0;
    const float rawDb =
        20.0f * std::log10(plugin_fixtures::peak(engine_output(inputs, unity, kRate)));
    RecordProperty("raw_peak_dbfs", std::to_string(rawDb));
    RecordProperty("default_gain_peak_dbfs", std::to_string(peakDb));
    EXPECT_NEAR(peakDb, rawDb + 24.0f, 0.01f);
    EXPECT_GT(peakDb, -12.0f);
    EXPECT_LT(peakDb, -3.0f);
}

}  // namespace
