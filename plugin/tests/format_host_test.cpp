// The plugin's CLAP and VST3 builds in our own offline hosts (format_hosts.h):
// their parameters are the core's control table, and each gives the LV2
// build's output bit for bit at the same controls and block sizes, with
// controls set before the run, changed during it, restored from a saved
// state and loaded from a preset.
#include "format_hosts.h"
#include "lilv_host.h"
#include "plugin_fixtures.h"

#include "plugin/plugin_presets.h"
#include "plugin/vocoder_plugin.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using format_hosts::Host;
using format_hosts::Signal;
using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;
using vocoder_plugin::kPresets;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 22050;
constexpr uint32_t kMaxBlock = 4096;

struct Format {
    const char *name;
    std::unique_ptr<Host> (*open)(const std::string &, double, uint32_t);
    const char *path;
    std::vector<uint32_t> inputBuses;  // channels of each input bus
};
void PrintTo(const Format &f, std::ostream *os)
{
    *os << f.name;
}
const Format kFormats[] = {
    // The carrier on the main bus, the modulator on a side-chain bus.
    {"Clap", format_hosts::open_clap, VOCODER_CLAP_PATH, {2, 1}},
    // One bus of three channels: the framework's VST3 processing reads
    // the first input bus alone.
    {"Vst3", format_hosts::open_vst3, VOCODER_VST3_PATH, {3}},
};

// A value for every control, in table order; unset ones keep the default.
using Values = std::array<double, kControlCount>;

Values defaults()
{
    Values v;
    for (unsigned c = 0; c < kControlCount; ++c)
        v[c] = kControlRanges[c].defaultValue;
    return v;
}

Values with(std::initializer_list<std::pair<const char *, double>> changes)
{
    Values v = defaults();
    for (const auto &[symbol, value] : changes) {
        bool found = false;
        for (unsigned c = 0; c < kControlCount; ++c)
            if (std::strcmp(kControlRanges[c].symbol, symbol) == 0) {
                v[c] = value;
                found = true;
            }
        EXPECT_TRUE(found) << symbol;
    }
    return v;
}

const char *name_of(unsigned control)
{
    return kControlRanges[control].label;
}

// Sets every control in the format's host and the value the plugin takes
// from it in the LV2 build, so that both hold the same values.
void set_both(Host &host, lilv_host::Instance &lv2, const Values &values)
{
    for (unsigned c = 0; c < kControlCount; ++c) {
        const float held = host.set(name_of(c), values[c]);
        ASSERT_FALSE(std::isnan(held)) << "no parameter " << name_of(c);
        ASSERT_TRUE(lv2.set(kControlRanges[c].symbol, held)) << kControlRanges[c].symbol;
    }
}

long first_difference(const std::vector<Signal> &a, const std::vector<Signal> &b)
{
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            if (std::memcmp(&a[ch][i], &b[ch][i], sizeof(float)) != 0)
                return long(i);
    return -1;
}

class FormatHost : public ::testing::TestWithParam<Format> {
protected:
    std::unique_ptr<Host> open(double rate = kRate)
    {
        auto host = GetParam().open(GetParam().path, rate, kMaxBlock);
        EXPECT_EQ(host->error(), "") << GetParam().path;
        return host;
    }
    static lilv_host::Instance lv2() { return {plugin_fixtures::kStereo.uri, kRate, kMaxBlock}; }
};

// The buses a host routes to, and the parameters: the core's controls in
// table order, with the names, ranges, defaults and steps the LV2 bundle
// gives its ports.
TEST_P(FormatHost, BusesAndParameters)
{
    const auto host = open();
    ASSERT_EQ(host->error(), "");
    EXPECT_EQ(host->input_buses(), GetParam().inputBuses);
    EXPECT_EQ(host->output_buses(), std::vector<uint32_t>{2});
    const auto parameters = host->parameters();
    ASSERT_EQ(parameters.size(), kControlCount);
    for (unsigned c = 0; c < kControlCount; ++c) {
        SCOPED_TRACE(kControlRanges[c].symbol);
        const auto &p = parameters[c];
        EXPECT_EQ(p.name, name_of(c));
        EXPECT_EQ(float(p.minimum), kControlRanges[c].minimum);
        EXPECT_EQ(float(p.maximum), kControlRanges[c].maximum);
        // VST3 carries the default as a normalised value: back in the
        // control's range it may be a rounding away.
        const double rounding = 1e-6 * (p.maximum - p.minimum);
        EXPECT_NEAR(p.defaultValue, kControlRanges[c].defaultValue, rounding);
        const PortScale scale = kControlRanges[c].scale;
        EXPECT_EQ(p.integer, scale == PortScale::kInteger || scale == PortScale::kToggle);
        // Two whole values, 0 and 1, are two states to a host, whatever
        // their labels.
        const bool twoStates = scale == PortScale::kToggle ||
                               (scale == PortScale::kInteger && kControlRanges[c].minimum == 0 &&
                                kControlRanges[c].maximum == 1);
        EXPECT_EQ(p.toggle, twoStates);
        // The bypass is the host's own: its button, not a parameter among
        // the others.
        EXPECT_EQ(p.bypass, kControlRanges[c].hostBypass);
        EXPECT_NEAR(host->get(p.name), kControlRanges[c].defaultValue, rounding);
    }
}

struct ValuesCase {
    const char *name;
    Values values;
};

// Made when first used: the control table is filled at start-up.
const std::vector<ValuesCase> &values_cases()
{
    static const std::vector<ValuesCase> cases = {
        {"Defaults", defaults()},
        {"Changed", with({{"bands", 40},
                          {"filters", 3},
                          {"attack", 0.005},
                          {"release", 0.12},
                          {"formant_shift", 1.5},
                          {"noise", 0.25},
                          {"mix", 0.8},
                          {"gain", 18},
                          {"makeup", 0}})},
        // Held to the ranges by the format (VST3's normalised values) or by
        // the core (CLAP carries plain values as they are).
        {"OutOfRange", with({{"bands", 500}, {"attack", 5}, {"gain", -100}, {"mix", -1}})},
    };
    return cases;
}

// Every block size gives the LV2 build's output: the sizes on either side of
// the core's short-block edge and its own block of 256, a host's usual
// sizes, and sizes from 1 to 4096 changing from call to call.
TEST_P(FormatHost, MatchesLv2AtEveryBlockSize)
{
    const auto inputs = plugin_fixtures::make_inputs(2, kFrames);
    std::vector<std::vector<uint32_t>> runs;
    for (const uint32_t block : {1u, 2u, 5u, 6u, 64u, 255u, 256u, 257u, 1000u, 4096u})
        runs.push_back({block});
    uint32_t seed = 4242u;
    runs.emplace_back();
    for (int i = 0; i < 64; ++i) {
        seed = seed * 1664525u + 1013904223u;
        runs.back().push_back(i % 2 == 0 ? 1 + (seed >> 8) % 8 : 1 + (seed >> 8) % kMaxBlock);
    }
    for (const auto &c : values_cases()) {
        for (const auto &sizes : runs) {
            SCOPED_TRACE(std::string(c.name) + ", first block size " + std::to_string(sizes[0]));
            const auto host = open();
            ASSERT_EQ(host->error(), "");
            auto reference = lv2();
            ASSERT_TRUE(reference.ok());
            set_both(*host, reference, c.values);
            EXPECT_EQ(first_difference(host->run_sizes(inputs, sizes),
                                       reference.run_sizes(inputs, sizes)),
                      -1);
        }
    }
}

// MIDI notes play the built-in synth as in the LV2 build, bit for bit, at any
// block size: chords, a steal, a bend with its range set, all notes off.
TEST_P(FormatHost, NotesMatchLv2)
{
    const auto inputs = plugin_fixtures::make_inputs(2, kFrames);
    const std::vector<format_hosts::Note> notes = {
        {0, {0x90, 48, 100}},       {0, {0x90, 55, 90}},      {64, {0x90, 60, 127}},
        {4095, {0x90, 64, 70}},     {4096, {0x90, 67, 50}},   {6000, {0x80, 55, 0}},
        {6100, {0xB0, 101, 0}},     {6100, {0xB0, 100, 0}},   {6101, {0xB0, 6, 7}},
        {6200, {0xE0, 0x20, 0x5D}}, {8192, {0x91, 72, 1}},    {9000, {0xE1, 0x68, 0x07}},
        {9100, {0x91, 76, 127}},    {9101, {0x90, 79, 100}},  {12000, {0x80, 48, 0}},
        {14000, {0xB0, 123, 0}},    {15000, {0x90, 36, 127}}, {20000, {0x80, 36, 0}}};
    std::vector<lilv_host::TimedMessage> lv2Notes;
    for (const auto &n : notes)
        lv2Notes.push_back({n.frame, {n.bytes[0], n.bytes[1], n.bytes[2]}});
    const auto probe = open();
    ASSERT_EQ(probe->error(), "");
    if (!probe->takes_notes())
        GTEST_SKIP() << GetParam().name << " build has no note input";
    for (const std::vector<uint32_t> &sizes :
         {std::vector<uint32_t>{1}, {64}, {4096}, {7, 300, 1, 2048}}) {
        for (const double mix : {1.0, 0.0}) {
            SCOPED_TRACE("first block size " + std::to_string(sizes[0]) + ", mix " +
                         std::to_string(mix));
            const auto host = open();
            ASSERT_EQ(host->error(), "");
            auto reference = lv2();
            ASSERT_TRUE(reference.ok());
            set_both(*host, reference,
                     with({{"carrier_source", 2}, {"voices", 4}, {"waveform", 1}, {"mix", mix}}));
            host->set_notes(notes);
            reference.set_notes(lv2Notes);
            const auto played = host->run_sizes(inputs, sizes);
            EXPECT_EQ(first_difference(played, reference.run_sizes(inputs, sizes)), -1);
            double energy = 0;
            for (const float x : played[0])
                energy += double(x) * x;
            EXPECT_GT(energy, 1.0);
        }
    }
}

// Parameters changed between blocks take effect at the same block as in the
// LV2 build: a new layout (crossfaded), a new gain (ramped) and new
// follower times, then the layout changed again during the crossfade.
TEST_P(FormatHost, ParameterChangesBetweenBlocks)
{
    const auto inputs = plugin_fixtures::make_inputs(2, kFrames);
    const Values first = with({{"bands", 40}, {"gain", 12}, {"attack", 0.01}});
    const Values second = with({{"bands", 12}, {"gain", 12}, {"attack", 0.01}, {"filters", 2}});
    for (const uint32_t block : {100u, 512u}) {
        SCOPED_TRACE("block size " + std::to_string(block));
        const auto host = open();
        ASSERT_EQ(host->error(), "");
        auto reference = lv2();
        ASSERT_TRUE(reference.ok());
        std::vector<Signal> expected;
        auto changes = [&](Host *h, lilv_host::Instance *l) {
            return [h, l, &first, &second, block](uint64_t frame) {
                const Values *next = frame == 8 * block   ? &first
                                     : frame == 9 * block ? &second
                                                          : nullptr;
                if (next == nullptr)
                    return;
                for (unsigned c = 0; c < kControlCount; ++c) {
                    if (kControlRanges[c].output)
                        continue;  // a meter: the plugin writes it
                    if (h != nullptr)
                        h->set(name_of(c), (*next)[c]);
                    else
                        l->set(kControlRanges[c].symbol, float((*next)[c]));
                }
            };
        };
        // The values here are ones both formats carry exactly.
        const auto got = host->run_sizes(inputs, {block}, changes(host.get(), nullptr));
        expected = reference.run(inputs, block, changes(nullptr, &reference));
        EXPECT_EQ(first_difference(got, expected), -1);
        for (unsigned c = 0; c < kControlCount; ++c) {
            if (kControlRanges[c].output)
                continue;  // a meter: the plugin writes it
            EXPECT_EQ(float(host->get(name_of(c))), float(second[c])) << name_of(c);
        }
    }
}

// A saved state brought into a new instance gives back every value and the
// same sound as the values set directly.
TEST_P(FormatHost, StateSavedAndRestored)
{
    const auto inputs = plugin_fixtures::make_inputs(2, kFrames);
    const Values values = values_cases()[1].values;
    std::vector<char> state;
    Values held;
    {
        const auto saved = open();
        ASSERT_EQ(saved->error(), "");
        for (unsigned c = 0; c < kControlCount; ++c) {
            if (kControlRanges[c].output)
                continue;  // a meter: the plugin writes it
            held[c] = saved->set(name_of(c), values[c]);
        }
        saved->run_sizes(inputs, {4096});
        ASSERT_TRUE(saved->save_state(state));
        ASSERT_FALSE(state.empty());
    }
    const auto restored = open();
    ASSERT_EQ(restored->error(), "");
    ASSERT_TRUE(restored->load_state(state));
    auto reference = lv2();
    ASSERT_TRUE(reference.ok());
    for (unsigned c = 0; c < kControlCount; ++c) {
        if (kControlRanges[c].output)
            continue;  // a meter: the plugin writes it
        EXPECT_EQ(float(restored->get(name_of(c))), float(held[c])) << name_of(c);
        reference.set(kControlRanges[c].symbol, float(held[c]));
    }
    EXPECT_EQ(first_difference(restored->run_sizes(inputs, {512}), reference.run(inputs, 512)), -1);
}

// Each preset a format offers sets every control to the bundle's values
// and sounds as the LV2 build does at them.
TEST_P(FormatHost, PresetsSetEveryControl)
{
    const auto probe = open();
    ASSERT_EQ(probe->error(), "");
    if (probe->preset_count() == 0)
        GTEST_SKIP() << GetParam().name << " carries no presets from this framework";
    ASSERT_EQ(probe->preset_count(), sizeof kPresets / sizeof kPresets[0]);
    const auto inputs = plugin_fixtures::make_inputs(2, kFrames / 2);
    for (unsigned p = 0; p < probe->preset_count(); ++p) {
        SCOPED_TRACE(kPresets[p].label);
        const auto host = open();
        EXPECT_EQ(host->preset_name(p), kPresets[p].label);
        ASSERT_TRUE(host->load_preset(p));
        auto reference = lv2();
        ASSERT_TRUE(reference.ok());
        for (unsigned c = 0; c < kControlCount; ++c) {
            if (kControlRanges[c].output)
                continue;  // a meter: the plugin writes it
            EXPECT_EQ(float(host->get(name_of(c))), kPresets[p].values[c]) << name_of(c);
            reference.set(kControlRanges[c].symbol, kPresets[p].values[c]);
        }
        EXPECT_EQ(first_difference(host->run_sizes(inputs, {256}), reference.run(inputs, 256)), -1);
    }
}

// A sample rate the engine refuses leaves the output silent; nothing fails.
TEST_P(FormatHost, RefusedSampleRateIsSilent)
{
    const auto host = open(4000);
    ASSERT_EQ(host->error(), "");
    const auto output = host->run_sizes(plugin_fixtures::make_inputs(2, 4096), {1000});
    EXPECT_EQ(plugin_fixtures::peak(output), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatHost, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format> &p) { return p.param.name; });

}  // namespace
