// The controls beyond the program's sound, through our lilv host: the
// bypass's crossfade, the meters' rise and fall, the built-in noise carrier,
// and the level follower's output at every block size; and the band levels
// the core gives a UI.
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include "plugin/vocoder_plugin.h"
#include "vocoder/band_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lilv_host::Instance;
using plugin_fixtures::Settings;
using plugin_fixtures::Signal;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 22050;
constexpr uint32_t kMaxBlock = 4096;
constexpr double kPi = 3.141592653589793;

void apply(Instance &instance, const Settings &settings)
{
    for (const auto &[symbol, value] : plugin_fixtures::control_values(settings))
        ASSERT_TRUE(instance.set(symbol, value)) << symbol;
}

bool same_bits(const std::vector<Signal> &a, const std::vector<Signal> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t ch = 0; ch < a.size(); ++ch)
        if (a[ch].size() != b[ch].size() ||
            std::memcmp(a[ch].data(), b[ch].data(), a[ch].size() * sizeof(float)) != 0)
            return false;
    return true;
}

// A bypass switched on and off again: the output is the effect's up to the
// switch, the carrier input itself once the crossfade is over, the effect's
// again after the way back (the engine ran on meanwhile), and between them
// no sample steps further from the one before than the two signals' own
// steps and the crossfade's share of the gap between them allow.  A hard
// switch would step by the whole gap.
TEST(Bypass, CrossfadesWithoutAClick)
{
    // Smooth carriers (sines), so that a click stands out from their steps.
    auto inputs = plugin_fixtures::make_inputs(2, kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        inputs[0][i] = float(0.5 * std::sin(2 * kPi * 220.0 * double(i) / kRate));
        inputs[1][i] = float(0.5 * std::sin(2 * kPi * 330.0 * double(i) / kRate));
    }
    const uint32_t block = 500;
    const size_t on = 6000, off = 14000;  // multiples of the block
    const auto ramp = size_t(std::lround(vocoder_plugin::kBypassSeconds * kRate));

    Instance plain(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(plain.ok());
    apply(plain, Settings{});
    const auto effect = plain.run(inputs, block);

    Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    apply(instance, Settings{});
    const auto output = instance.run(inputs, block, [&](uint64_t frame) {
        if (frame == on)
            instance.set("bypass", 1);
        else if (frame == off)
            instance.set("bypass", 0);
    });

    for (size_t ch = 0; ch < 2; ++ch) {
        const Signal &carrier = inputs[ch];
        float ownStep = 0.0f, gap = 0.0f;
        for (size_t i = 1; i < kFrames; ++i) {
            ownStep = std::max({ownStep, std::fabs(effect[ch][i] - effect[ch][i - 1]),
                                std::fabs(carrier[i] - carrier[i - 1])});
            gap = std::max(gap, std::fabs(effect[ch][i] - carrier[i]));
        }
        const float bound = ownStep + gap / float(ramp) * 1.01f + 1e-6f;
        ASSERT_GT(gap, 4 * bound) << "the case would not show a click";
        for (size_t i = 0; i < kFrames; ++i) {
            if (i < on || i >= off + ramp) {
                ASSERT_EQ(output[ch][i], effect[ch][i]) << "frame " << i;
            } else if (i >= on + ramp && i < off) {
                ASSERT_EQ(output[ch][i], carrier[i]) << "frame " << i;
            }
            if (i > 0) {
                ASSERT_LE(std::fabs(output[ch][i] - output[ch][i - 1]), bound) << "frame " << i;
            }
        }
    }
}

// A meter shows the block's peak in dBFS at once and then falls by 20 dB a
// second, block by block, to its floor; the output meter follows the
// output.
TEST(Meters, RiseAtOnceAndFallTwentyDbASecond)
{
    const uint32_t block = 441;  // 10 ms: a fall of 0.2 dB a block
    Instance instance(plugin_fixtures::kMono.uri, kRate, block);
    ASSERT_TRUE(instance.ok());

    // One block of a sine peaking at 0.5 on the carrier, 0.25 on the
    // modulator, then silence.
    for (uint32_t i = 0; i < block; ++i) {
        const double phase = 2 * kPi * 1000.0 * i / kRate;
        instance.input_buffer(0)[i] = float(0.5 * std::sin(phase + kPi / 2));
        instance.input_buffer(1)[i] = float(0.25 * std::sin(phase + kPi / 2));
    }
    instance.run_block(block);
    EXPECT_NEAR(instance.get("carrier_level"), 20 * std::log10(0.5), 1e-4);
    EXPECT_NEAR(instance.get("modulator_level"), 20 * std::log10(0.25), 1e-4);
    EXPECT_GT(instance.get("output_level"), vocoder_plugin::kMeterFloorDb);

    std::fill_n(instance.input_buffer(0), block, 0.0f);
    std::fill_n(instance.input_buffer(1), block, 0.0f);
    for (int k = 1; k <= 500; ++k) {
        instance.run_block(block);
        const double fallen = 20 * std::log10(0.5) - 0.2 * k;
        EXPECT_NEAR(instance.get("carrier_level"),
                    std::max(fallen, double(vocoder_plugin::kMeterFloorDb)), 1e-3)
            << "block " << k;
    }
    EXPECT_EQ(instance.get("modulator_level"), vocoder_plugin::kMeterFloorDb);
    EXPECT_EQ(instance.get("output_level"), vocoder_plugin::kMeterFloorDb);
}

// The built-in noise takes the carrier input's place: whatever the input
// (a saw chord or silence), the output is the same, and it is not silent.
TEST(NoiseCarrier, ReplacesTheCarrierInput)
{
    for (const plugin_fixtures::Variant &v : {plugin_fixtures::kStereo, plugin_fixtures::kMono}) {
        auto inputs = plugin_fixtures::make_inputs(v.channels, 8192);
        auto silent = inputs;
        for (unsigned ch = 0; ch < v.channels; ++ch)
            std::fill(silent[ch].begin(), silent[ch].end(), 0.0f);
        Settings noisy;
        noisy.carrierSource = 1;
        std::vector<Signal> outputs[2];
        for (int k = 0; k < 2; ++k) {
            Instance instance(v.uri, kRate, kMaxBlock);
            ASSERT_TRUE(instance.ok());
            apply(instance, noisy);
            outputs[k] = instance.run(k == 0 ? inputs : silent, 512);
        }
        EXPECT_TRUE(same_bits(outputs[0], outputs[1])) << v.uri;
        EXPECT_GT(plugin_fixtures::peak(outputs[0]), 1e-3f) << v.uri;
    }
}

// The level follower, the noise carrier and the dry level are worked out
// frame by frame: the host's block size never changes the output.
TEST(LevelFollower, SameOutputAtEveryBlockSize)
{
    const auto inputs = plugin_fixtures::make_inputs(2, kFrames);
    struct Case {
        const char *name;
        Settings settings;
    };
    Settings follow;
    follow.levelFollow = 1;
    Settings noisyDry = follow;
    noisyDry.carrierSource = 1;
    noisyDry.dry = 0.3f;
    noisyDry.mix = 0.8f;
    for (const Case &c : {Case{"follower", follow}, Case{"noise carrier, dry", noisyDry}}) {
        std::vector<Signal> first;
        for (const uint32_t block : {64u, 1u, 7u, 256u, 4096u}) {
            Instance instance(plugin_fixtures::kStereo.uri, kRate, kMaxBlock);
            ASSERT_TRUE(instance.ok());
            apply(instance, c.settings);
            const auto output = instance.run(inputs, block);
            if (first.empty())
                first = output;
            else
                EXPECT_TRUE(same_bits(output, first)) << c.name << ", block " << block;
        }
        // The follower changes the level: not the fixed factor's output.
        EXPECT_FALSE(same_bits(first, plugin_fixtures::engine_output(inputs, Settings{}, kRate)))
            << c.name;
    }
}

// Each band's envelope level for a UI: as many as the record heard has
// bands, the band over a 1 kHz modulator the loudest, none before a run.
TEST(BandLevels, FollowTheModulatorsBands)
{
    auto plugin = vocoder_plugin::VocoderPlugin::create(kRate, 1);
    ASSERT_NE(plugin, nullptr);
    float levels[VOCODER_MAX_BANDS];
    const unsigned before = plugin->band_levels(levels);
    EXPECT_EQ(before, 0u);

    const uint32_t frames = 4096;
    std::vector<float> carrier(frames), modulator(frames), out(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        carrier[i] = float(0.5 * std::sin(2 * kPi * 110.0 * i / kRate));
        modulator[i] = float(0.5 * std::sin(2 * kPi * 1000.0 * i / kRate));
    }
    float values[vocoder_plugin::kControlCount];
    const float *controls[vocoder_plugin::kControlCount];
    for (unsigned c = 0; c < vocoder_plugin::kControlCount; ++c) {
        values[c] = vocoder_plugin::kControlRanges[c].defaultValue;
        controls[c] = &values[c];
    }
    const float *carriers[] = {carrier.data()};
    float *outputs[] = {out.data()};
    plugin->run(carriers, modulator.data(), outputs, controls, frames);
    const unsigned count = plugin->band_levels(levels);
    ASSERT_EQ(count, unsigned(vocoder_plugin::kControlRanges[vocoder_plugin::kBands].defaultValue));
    double centres[VOCODER_MAX_BANDS + 1];
    vocoder::band_range_centres(
        count, 80.0, vocoder_plugin::kControlRanges[vocoder_plugin::kHighBand].defaultValue,
        centres);
    const auto loudest = unsigned(std::max_element(levels, levels + count) - levels);
    unsigned nearest = 0;
    for (unsigned b = 1; b < count; ++b)
        if (std::fabs(std::log(centres[b] / 1000.0)) <
            std::fabs(std::log(centres[nearest] / 1000.0)))
            nearest = b;
    EXPECT_EQ(loudest, nearest);
    EXPECT_GT(levels[loudest], 100 * levels[0]);

    // A change of bands: the new record's count once its fade is over.
    values[vocoder_plugin::kBands] = 8;
    plugin->run(carriers, modulator.data(), outputs, controls, frames);
    EXPECT_EQ(plugin->band_levels(levels), 8u);
}

}  // namespace

// A caller that knows nothing changed passes null controls: the output and
// the meters are those of the same values read again, bit for bit, at the
// first call after creation (the defaults) and after an activation (the
// values last read, in force again from its first block), through a change
// of bands whose fade outlasts several calls, a second change that arrives
// during the fade and waits for its end, and the ramps of gain and bypass.
TEST(NullControls, SameAsTheLastValuesReadAgain)
{
    using vocoder_plugin::Control;
    using vocoder_plugin::kControlCount;
    using vocoder_plugin::VocoderPlugin;
    const std::vector<Signal> inputs = plugin_fixtures::make_inputs(2, kFrames);
    // Calls of these sizes, from these frames on with these values.
    const uint32_t sizes[] = {1, 7, 64, 3, 256, 5, 1};
    struct Change {
        uint32_t frame;
        Control control;
        float value;
    };
    const Change changes[] = {
        {1000, vocoder_plugin::kBands, 16},  {1020, vocoder_plugin::kBands, 40},
        {6000, vocoder_plugin::kGain, 6},    {9000, vocoder_plugin::kFormantShift, 1.5f},
        {12000, vocoder_plugin::kBypass, 1},
    };
    auto read = VocoderPlugin::create(kRate, 2);
    auto vouched = VocoderPlugin::create(kRate, 2);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(vouched, nullptr);
    float values[kControlCount];
    const float *controls[kControlCount];
    for (unsigned c = 0; c < kControlCount; ++c) {
        values[c] = vocoder_plugin::kControlRanges[c].defaultValue;
        controls[c] = &values[c];
    }
    for (const bool activated : {false, true}) {
        if (activated) {
            read->activate();
            vouched->activate();
        }
        std::vector<Signal> out[2] = {std::vector<Signal>(2, Signal(kFrames)),
                                      std::vector<Signal>(2, Signal(kFrames))};
        size_t next = 0;
        for (uint32_t at = 0, k = 0; at < kFrames; ++k) {
            const uint32_t n = std::min(sizes[k % std::size(sizes)], kFrames - at);
            bool changed = false;
            for (; next < std::size(changes) && changes[next].frame <= at; ++next) {
                values[changes[next].control] = changes[next].value;
                changed = true;
            }
            const float *carrier[2] = {inputs[0].data() + at, inputs[1].data() + at};
            for (unsigned p = 0; p < 2; ++p) {
                float *output[2] = {out[p][0].data() + at, out[p][1].data() + at};
                (p == 0 ? read : vouched)
                    ->run(carrier, inputs[2].data() + at, output,
                          p == 0 || changed ? controls : nullptr, n);
            }
            for (const Control meter :
                 {vocoder_plugin::kCarrierLevel, vocoder_plugin::kOutputLevel})
                ASSERT_EQ(read->output_value(meter), vouched->output_value(meter))
                    << "frame " << at << (activated ? " after activation" : "");
            at += n;
        }
        EXPECT_GT(plugin_fixtures::peak(out[0]), 0.01f);
        EXPECT_TRUE(same_bits(out[0], out[1])) << (activated ? "after activation" : "new");
    }
}
