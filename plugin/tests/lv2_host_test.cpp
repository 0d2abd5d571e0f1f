// The plugin loaded through lilv from the staged bundle: its
// output against the engine's at several host block sizes, its handling of
// control values a host may send, band changes at run time, and its level.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include "plugin/vocoder_plugin.h"
#include "test_support.h"

#include <gtest/gtest.h>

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
    {"Defaults", Settings{}, kRate},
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
};

class MatchesEngine : public ::testing::TestWithParam<std::tuple<Variant, SettingsCase>> {};

// The host's block size never changes the output: every size gives the
// engine's output on the whole signal, bit for bit.
TEST_P(MatchesEngine, AtEveryBlockSize)
{
    const auto &[variant, c] = GetParam();
    const auto inputs = make_inputs(variant.channels, kFrames);
    const auto expected = engine_output(inputs, c.settings, c.rate);
    for (const uint32_t block : {1u, 64u, 1000u, 4096u}) {
        Instance instance(variant.uri, c.rate, kMaxBlock);
        ASSERT_TRUE(instance.ok()) << variant.uri << " not staged or refused";
        ASSERT_EQ(instance.audio_inputs(), variant.channels + 1);
        ASSERT_EQ(instance.audio_outputs(), variant.channels);
        apply(instance, c.settings);
        const auto output = instance.run(inputs, block);
        EXPECT_EQ(first_difference(output, expected), -1) << "block size " << block;
    }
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

// Values a host may send outside the ports' ranges: counts are rounded and
// held to their range, other values out of range or NaN leave the last
// accepted one.  Each must sound exactly like its stated equivalent.
struct BadValueCase {
    const char *name;
    const char *symbol;
    float sent;
    Settings equivalent;
};

const BadValueCase kBadValueCases[] = {
    {"BandsAboveRange", "bands", 500.0f, with([](Settings &s) { s.bands = 96; })},
    {"BandsRoundedUp", "bands", 11.6f, with([](Settings &s) { s.bands = 12; })},
    {"BandsNaN", "bands", NAN, Settings{}},
    {"FiltersBelowRange", "filters", -3.0f, with([](Settings &s) { s.filters = 1; })},
    {"AttackNaN", "attack", NAN, Settings{}},
    {"AttackAboveRange", "attack", 5.0f, Settings{}},
    {"FormantShiftBelowRange", "formant_shift", 0.1f, Settings{}},
    {"ReleaseBelowRange", "release", 0.001f, Settings{}},
    {"NoiseAboveRange", "noise", 1.5f, Settings{}},
    {"GainInfinite", "gain", INFINITY, Settings{}},
    {"MixNegative", "mix", -1.0f, Settings{}},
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
    ASSERT_TRUE(instance.set(c.symbol, c.sent));
    const auto output = instance.run(inputs, 512);
    EXPECT_EQ(first_difference(output, engine_output(inputs, c.equivalent, kRate)), -1);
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
    // it did before, so the fade is a blend of two known signals.
    const bool layoutOnly = after.attack == before.attack && after.release == before.release &&
                            after.formantShift == before.formantShift &&
                            after.noise == before.noise;
    const auto fade = size_t(std::lround(vocoder_plugin::kCrossfadeSeconds * kRate));
    const auto old = engine_output(inputs, before, kRate);

    for (const uint32_t block : {64u, 1000u}) {
        Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
        ASSERT_TRUE(instance.ok());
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
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < changedAt; ++i)
                ASSERT_EQ(output[ch][i], old[ch][i]) << "before the change, frame " << i;
            for (size_t i = 0; layoutOnly && i < fade; ++i) {
                const float a = old[ch][changedAt + i];
                const float b = fresh[ch][i];
                const float y = output[ch][changedAt + i];
                // A blend of the two, never beyond either.
                EXPECT_LE(y, std::max(a, b) + 1e-6f) << "fade frame " << i;
                EXPECT_GE(y, std::min(a, b) - 1e-6f) << "fade frame " << i;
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

// A change of gain moves linearly to the new gain over the ramp and holds
// it exactly from then on; nothing overshoots.
TEST(GainChange, RampsThenHolds)
{
    const auto inputs = make_inputs(2, kFrames);
    const size_t change = 6000;
    Settings loud;
    Settings quiet = loud;
    quiet.gainDb = 0;
    const auto before = engine_output(inputs, loud, kRate);
    const auto after = engine_output(inputs, quiet, kRate);
    const auto ramp = size_t(std::lround(vocoder_plugin::kGainRampSeconds * kRate));

    Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    const auto output = instance.run(inputs, 500, [&](uint64_t frame) {
        if (frame == change)
            instance.set("gain", quiet.gainDb);
    });
    for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < change; ++i)
            ASSERT_EQ(output[ch][i], before[ch][i]) << "frame " << i;
        for (size_t i = change; i < change + ramp; ++i) {
            const float lo = std::min(std::fabs(before[ch][i]), std::fabs(after[ch][i]));
            const float hi = std::max(std::fabs(before[ch][i]), std::fabs(after[ch][i]));
            EXPECT_GE(std::fabs(output[ch][i]), lo * (1 - 1e-6f)) << "frame " << i;
            EXPECT_LE(std::fabs(output[ch][i]), hi * (1 + 1e-6f)) << "frame " << i;
        }
        for (size_t i = change + ramp; i < kFrames; ++i)
            ASSERT_EQ(output[ch][i], after[ch][i]) << "frame " << i;
    }
}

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
// saw chord): a usable peak, well below clipping and well above a whisper.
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
    const float peakDb = 20.0f * std::log10(plugin_fixtures::peak(instance.run(inputs, 1024)));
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
