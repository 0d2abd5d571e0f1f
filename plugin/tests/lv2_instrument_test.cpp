// The LV2 build played as an instrument: MIDI messages at its note input play
// the built-in synth, heard as the carrier when the carrier source is the
// synth.  With the mix at 0 the output is the carrier itself, so the synth
// is measured alone.
#include "lilv_host.h"
#include "plugin_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using lilv_host::Signal;
using lilv_host::TimedMessage;
using plugin_fixtures::Variant;

constexpr double kRate = 44100;
constexpr uint32_t kMaxBlock = 4096;
constexpr uint32_t kSynthSource = 2;
// The release of a note: 30 ms.
constexpr uint64_t kReleaseFrames = 1323;

TimedMessage on(uint64_t frame, uint8_t key, uint8_t velocity = 100, uint8_t channel = 0)
{
    return {frame, {uint8_t(0x90 | channel), key, velocity}};
}
TimedMessage off(uint64_t frame, uint8_t key, uint8_t channel = 0)
{
    return {frame, {uint8_t(0x80 | channel), key, 0}};
}
TimedMessage control(uint64_t frame, uint8_t number, uint8_t value, uint8_t channel = 0)
{
    return {frame, {uint8_t(0xB0 | channel), number, value}};
}
TimedMessage bend(uint64_t frame, int value, uint8_t channel = 0)
{
    return {frame, {uint8_t(0xE0 | channel), uint8_t(value & 0x7F), uint8_t(value >> 7)}};
}

// The plugin's output for `inputs` with the synth as the carrier, the
// controls given and the notes played, in blocks of `block` frames.
std::vector<Signal> play(const Variant &v, const std::vector<Signal> &inputs,
                         const std::vector<TimedMessage> &notes, uint32_t block,
                         const lilv_host::Controls &controls = {})
{
    lilv_host::Instance instance(v.uri, kRate, kMaxBlock);
    EXPECT_TRUE(instance.ok());
    EXPECT_TRUE(instance.has_note_port());
    if (!instance.ok())
        return {};
    instance.set("carrier_source", kSynthSource);
    for (const auto &[symbol, value] : controls)
        EXPECT_TRUE(instance.set(symbol, value)) << symbol;
    instance.set_notes(notes);
    return instance.run(inputs, block);
}

// Inputs of `frames` with a steady noise as the modulator.
std::vector<Signal> noise_inputs(unsigned channels, uint32_t frames)
{
    std::vector<Signal> inputs(channels, Signal(frames, 0.0f));
    inputs.push_back(plugin_fixtures::white_noise(frames, 0.3f, 7));
    return inputs;
}

std::vector<double> part_of(const Signal &s, size_t from, size_t count)
{
    return std::vector<double>(s.begin() + long(from), s.begin() + long(from + count));
}

// Chords, a note held past its neighbours, a steal, a bend with the range
// set by registered parameter 0, notes on a second channel and all notes
// off, some of them on the frames where blocks of 64 and 4096 meet.
std::vector<TimedMessage> busy_notes()
{
    return {on(0, 48),
            on(0, 55, 90),
            on(64, 60, 127),
            on(4095, 64, 70),
            on(4096, 67, 50),
            off(6000, 55),
            control(6100, 101, 0),
            control(6100, 100, 0),
            control(6101, 6, 7),
            bend(6200, 12000),
            on(8192, 72, 1, 1),
            bend(9000, 1000, 1),
            on(9100, 76, 127, 1),
            on(9101, 79),
            on(9102, 83),
            on(9103, 84),
            off(12000, 48),
            off(12000, 60),
            control(14000, 123, 0),
            on(15000, 36, 127),
            off(20000, 36),
            control(20001, 123, 0, 1)};
}

class Instrument : public ::testing::TestWithParam<Variant> {};

// The same notes give the same output, bit for bit, whatever the host's
// block size: the vocoded output and the synth heard alone.
TEST_P(Instrument, SameBitsAtEveryBlockSize)
{
    const Variant &v = GetParam();
    const auto inputs = plugin_fixtures::make_inputs(v.channels, 26000);
    const auto notes = busy_notes();
    for (const float mix : {1.0f, 0.0f}) {
        SCOPED_TRACE(mix);
        const lilv_host::Controls controls = {{"voices", 5}, {"mix", mix}};
        const auto reference = play(v, inputs, notes, kMaxBlock, controls);
        ASSERT_EQ(reference.size(), v.channels);
        double energy = 0;
        for (const float x : reference[0])
            energy += double(x) * x;
        EXPECT_GT(energy, 1.0);
        for (const uint32_t block : {1u, 64u, 1000u}) {
            SCOPED_TRACE(block);
            const auto outputs = play(v, inputs, notes, block, controls);
            ASSERT_EQ(outputs.size(), reference.size());
            for (size_t ch = 0; ch < outputs.size(); ++ch)
                EXPECT_TRUE(outputs[ch] == reference[ch]) << "channel " << ch;
        }
    }
}

// More messages in one block than the plugin takes at once: the block is run
// in parts, and sounds as the same messages spread over small blocks.
TEST_P(Instrument, ManyMessagesInOneBlock)
{
    const Variant &v = GetParam();
    const auto inputs = plugin_fixtures::make_inputs(v.channels, 8192);
    std::vector<TimedMessage> notes;
    for (uint64_t frame = 0; frame < 8192; frame += 5) {
        const auto key = uint8_t(40 + frame % 40);
        notes.push_back(on(frame, key));
        notes.push_back(off(frame + 3, key));
    }
    const auto reference = play(v, inputs, notes, 64, {{"mix", 0}});
    const auto outputs = play(v, inputs, notes, kMaxBlock, {{"mix", 0}});
    ASSERT_EQ(outputs.size(), v.channels);
    for (size_t ch = 0; ch < outputs.size(); ++ch)
        EXPECT_TRUE(outputs[ch] == reference[ch]) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(Variants, Instrument,
                         ::testing::Values(plugin_fixtures::kStereo, plugin_fixtures::kMono),
                         [](const ::testing::TestParamInfo<Variant> &p) {
                             return std::string(p.param.name);
                         });

// A held note's fundamental, fitted over a second of it, within a cent of
// its key's pitch, the bend applied with the range in force.
struct PitchCase {
    const char *name;
    uint8_t key;
    float waveform;
    std::vector<TimedMessage> before;  // at frame 0, ahead of the note
    double expected;                   // Hz
};

void PrintTo(const PitchCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeldNote : public ::testing::TestWithParam<PitchCase> {};

TEST_P(HeldNote, FundamentalWithinACent)
{
    const PitchCase &c = GetParam();
    constexpr uint32_t kFrames = 66150;  // 1.5 s
    std::vector<TimedMessage> notes = c.before;
    notes.push_back(on(0, c.key, 127));
    const auto out = play(plugin_fixtures::kMono, noise_inputs(1, kFrames), notes, 512,
                          {{"mix", 0}, {"waveform", c.waveform}});
    ASSERT_EQ(out.size(), 1u);
    const auto held = part_of(out[0], 11025, 44100);
    const double f = test_support::fitted_frequency(held, kRate, c.expected);
    EXPECT_NEAR(1200.0 * std::log2(f / c.expected), 0.0, 1.0) << f << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldNote,
    ::testing::Values(
        PitchCase{"A4", 69, 0, {}, 440.0}, PitchCase{"A2", 45, 0, {}, 110.0},
        PitchCase{"MiddleCPulse", 60, 1, {}, 440.0 * std::pow(2.0, -9.0 / 12.0)},
        PitchCase{"BentUpTwoSemitones",
                  81,
                  0,
                  {bend(0, 16383)},
                  880.0 * std::pow(2.0, 2.0 * 8191.0 / 8192.0 / 12.0)},
        PitchCase{"BentDownAnOctaveByItsOwnRange",
                  57,
                  0,
                  {control(0, 101, 0), control(0, 100, 0), control(0, 6, 12), bend(0, 0)},
                  110.0},
        PitchCase{"RangeUnchangedWithoutParameterZero",
                  57,
                  0,
                  {control(0, 101, 0), control(0, 100, 1), control(0, 6, 12), bend(0, 0)},
                  220.0 * std::pow(2.0, -2.0 / 12.0)}),
    [](const ::testing::TestParamInfo<PitchCase> &p) { return std::string(p.param.name); });

// The velocity is the voice's linear amplitude.
TEST(InstrumentLevel, VelocityScalesTheVoice)
{
    constexpr uint32_t kFrames = 8000;
    const auto inputs = noise_inputs(1, kFrames);
    const auto loud = play(plugin_fixtures::kMono, inputs, {on(10, 62, 127)}, 256, {{"mix", 0}});
    const auto soft = play(plugin_fixtures::kMono, inputs, {on(10, 62, 32)}, 256, {{"mix", 0}});
    ASSERT_EQ(loud.size(), 1u);
    ASSERT_EQ(soft.size(), 1u);
    double peak = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        EXPECT_NEAR(soft[0][i], loud[0][i] * 32.0 / 127.0, 1e-6) << i;
        peak = std::max(peak, std::fabs(double(loud[0][i])));
    }
    EXPECT_GT(peak, 0.2);
}

// More notes than the voice count: the oldest gives way at once, and from
// that frame on the output is that of the newer notes alone.
TEST(InstrumentVoices, OldestGivesWay)
{
    constexpr uint32_t kFrames = 12000;
    constexpr uint64_t kThird = 6000;
    const auto inputs = noise_inputs(1, kFrames);
    const std::vector<TimedMessage> three = {on(0, 60), on(2000, 64), on(kThird, 67)};
    const std::vector<TimedMessage> newer = {on(2000, 64), on(kThird, 67)};
    const auto two = play(plugin_fixtures::kMono, inputs, three, 333, {{"mix", 0}, {"voices", 2}});
    const auto alone =
        play(plugin_fixtures::kMono, inputs, newer, 333, {{"mix", 0}, {"voices", 16}});
    const auto roomy =
        play(plugin_fixtures::kMono, inputs, three, 333, {{"mix", 0}, {"voices", 3}});
    ASSERT_EQ(two.size(), 1u);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(roomy.size(), 1u);
    const Signal before(two[0].begin(), two[0].begin() + long(kThird));
    const Signal after(two[0].begin() + long(kThird), two[0].end());
    EXPECT_FALSE(before == Signal(alone[0].begin(), alone[0].begin() + long(kThird)));
    EXPECT_TRUE(after == Signal(alone[0].begin() + long(kThird), alone[0].end()));
    // With room for three, the first note sounds on.
    EXPECT_FALSE(Signal(roomy[0].begin() + long(kThird), roomy[0].end()) == after);
}

// How a note ends: silence from the end of its release on (or at once for
// all sound off); a message for another key or channel leaves it sounding.
struct EndCase {
    const char *name;
    std::vector<TimedMessage> notes;  // the note starts at 0; the end at kEnd
    uint64_t silentFrom;              // 0: never silent
};

constexpr uint64_t kEnd = 5000;

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoteEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(NoteEnd, SilentAfterItsRelease)
{
    const EndCase &c = GetParam();
    constexpr uint32_t kFrames = 9000;
    const auto out =
        play(plugin_fixtures::kMono, noise_inputs(1, kFrames), c.notes, 700, {{"mix", 0}});
    ASSERT_EQ(out.size(), 1u);
    const Signal &s = out[0];
    auto silent = [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i)
            if (s[i] != 0.0f)
                return false;
        return true;
    };
    EXPECT_FALSE(silent(kEnd - 200, kEnd));
    if (c.silentFrom == 0) {
        EXPECT_FALSE(silent(kFrames - 200, kFrames));
    } else {
        EXPECT_FALSE(silent(c.silentFrom - 40, c.silentFrom));
        EXPECT_TRUE(silent(c.silentFrom, kFrames));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoteEnd,
    ::testing::Values(
        EndCase{"NoteOff", {on(0, 64), off(kEnd, 64)}, kEnd + kReleaseFrames},
        EndCase{"NoteOnAtVelocityZero", {on(0, 64), on(kEnd, 64, 0)}, kEnd + kReleaseFrames},
        EndCase{
            "AllNotesOff", {on(0, 64), on(10, 67), control(kEnd, 123, 0)}, kEnd + kReleaseFrames},
        EndCase{"AllSoundOff", {on(0, 64), on(10, 67), control(kEnd, 120, 0)}, kEnd},
        EndCase{"OffForAnotherChannel", {on(0, 64), off(kEnd, 64, 3)}, 0},
        EndCase{"OffForAnotherKey", {on(0, 64), off(kEnd, 65)}, 0},
        EndCase{"AllNotesOffOnAnotherChannel", {on(0, 64), control(kEnd, 123, 0, 1)}, 0},
        EndCase{"TwoOffsForTwoOfOneKey",
                {on(0, 64), on(100, 64), off(kEnd - 300, 64), off(kEnd, 64)},
                kEnd + kReleaseFrames}),
    [](const ::testing::TestParamInfo<EndCase> &p) { return std::string(p.param.name); });

// With another carrier source the notes are not heard; played while it is
// in force, they sound once the synth is chosen.
TEST(InstrumentSource, NotesHeardOnlyFromTheSynth)
{
    constexpr uint32_t kFrames = 8000;
    const auto inputs = noise_inputs(1, kFrames);
    lilv_host::Instance instance(plugin_fixtures::kMono.uri, kRate, kMaxBlock);
    ASSERT_TRUE(instance.ok());
    instance.set("mix", 0);
    instance.set_notes({on(0, 60, 127)});
    const auto out = instance.run(inputs, 1000, [&](uint64_t frame) {
        instance.set("carrier_source", frame >= 4000 ? float(kSynthSource) : 0.0f);
    });
    ASSERT_EQ(out.size(), 1u);
    for (size_t i = 0; i < 4000; ++i)
        ASSERT_EQ(out[0][i], 0.0f) << i;
    // Crossfaded in over 10 ms, then the held note.
    double energy = 0;
    for (size_t i = 4441; i < kFrames; ++i)
        energy += double(out[0][i]) * out[0][i];
    EXPECT_GT(energy, 10.0);
}

}  // namespace
