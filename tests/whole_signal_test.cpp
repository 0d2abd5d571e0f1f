// The run's steps on whole signals in memory (run/whole_signal.h), which
// the Python module calls, against the built program's --bits 32 file for
// the same inputs: bit for bit, over the options that shape the output.
#include "sound_fixtures.h"
#include "test_support.h"

#include "run/whole_signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Each row states its controls twice, typed for the direct calls and as words for the program.
// Change both together, or the two sides run with different settings and the comparison fails.
struct Case {
    const char *name;
    unsigned channels;
    size_t carrierFrames;
    size_t modulatorFrames;
    EngineControls engine;
    OutputControls output;
    std::vector<std::string> words;  // the same controls for the program
};

EngineControls layout(uint32_t bands, uint32_t filters, double shift)
{
    EngineControls c;
    c.bandCount = bands;
    c.filtersPerBand = filters;
    c.formantShift = shift;
    return c;
}

// These four values must stay equal to the words of the "followers and noise" row.
EngineControls followers()
{
    EngineControls c;
    c.reactionTime = 0.01;
    c.attackTime = 0.004;
    c.releaseTime = 0.25;
    c.noiseAmount = 0.6;
    return c;
}

const std::vector<Case> &cases()
{
    // The layout row has the shorter modulator and the followers row the shorter carrier, so both
    // ways of choosing the output length are run. In the last row 5000 frames at 16000 Hz last
    // 0.3125 s, less than the 0.4 s gating block of loudness measurement.
    static const std::vector<Case> all = {
        {"plain", 1, 16000, 16000, {}, {}, {}},
        {"layout", 2, 16000, 12000, layout(40, 6, 1.5), {}, {"-b", "40", "-f", "6", "-s", "1.5"}},
        {"followers and noise",
         1,
         12000,
         16000,
         followers(),
         {},
         {"-r", "0.01", "--attack", "0.004", "--release", "0.25", "--noise", "0.6"}},
        {"mix", 2, 16000, 16000, {}, {0.7, {}, {}}, {"--mix", "0.7"}},
        {"level", 1, 16000, 16000, {}, {{}, -4.5, {}}, {"--level", "-4.5"}},
        {"mix and loudness",
         2,
         16000,
         16000,
         {},
         {0.4, {}, -18.0},
         {"--mix", "0.4", "--loudness", "-18"}},
        {"loudness, shorter than a gating block",
         1,
         5000,
         5000,
         {},
         {{}, {}, -20.0},
         {"--loudness", "-20"}},
    };
    return all;
}

TEST(WholeSignal, EqualsTheProgramsFloatFile)
{
    // One rate serves the written files, the engine and the finishing passes; the rows' frame
    // counts are durations at this rate.
    constexpr uint32_t kRate = 16000;
    TempDir dir;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<float> carrier =
            sound_fixtures::low_pad(c.carrierFrames, kRate, int(c.channels));
        // The modulator has one channel in every row, also where the carrier has two.
        const std::vector<float> modulator =
            sound_fixtures::speech_like(c.modulatorFrames, kRate, 1600);
        sound_fixtures::write_float_wave(dir.file("c.wav"), int(c.channels), kRate, carrier);
        sound_fixtures::write_float_wave(dir.file("m.wav"), 1, kRate, modulator);
        // With 32-bit output the file's samples can be compared exactly, with no rounding to
        // integers in between.
        std::vector<std::string> words = {"-c", dir.file("c.wav"), "-m",     dir.file("m.wav"),
                                          "-o", dir.file("o.wav"), "--bits", "32"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const test_support::ProcessResult run = test_support::run_vocoder(words);
        // An ASSERT leaves the whole test, so a failed run also skips the rows after it.
        ASSERT_EQ(run.status, 0) << run.out;
        const test_support::DecodedSound expected = sound_fixtures::decoded(dir.file("o.wav"));

        // The shorter input sets the length: 16000 carrier and 12000 modulator frames give 12000.
        const size_t frames =
            c.carrierFrames < c.modulatorFrames ? c.carrierFrames : c.modulatorFrames;
        auto state = std::make_unique<VocoderState>();
        ASSERT_TRUE(set_up_engine(*state, c.engine, kRate, c.channels));
        // Blocks of 1000 frames: any split gives the whole call's result.
        vocoder::ThreadedVocoder threads(2);
        std::vector<float> out(frames * c.channels);
        vocode_whole(threads, state.get(), carrier.data(), modulator.data(), out.data(), frames,
                     1000);
        // The finish works in place, so the vocoded samples are copied before the first one; the
        // second finish must start from the same unfinished samples.
        std::vector<float> inBlocks = out;
        finish_whole_output(out.data(), carrier.data(), frames, c.channels, kRate, c.output);
        ASSERT_EQ(expected.frames, frames);
        EXPECT_EQ(expected.samples, out);
        // And the passes after it in blocks of 999 frames, the last one
        // short.
        bool between = false;
        // 999 divides none of the lengths: 16000 frames leave a last block of 16, 12000 one of 12
        // and 5000 one of 5.
        finish_whole_output(
            inBlocks.data(), carrier.data(), frames, c.channels, kRate, c.output,
            [&between]() { between = true; }, 999);
        EXPECT_TRUE(between);
        EXPECT_EQ(expected.samples, inBlocks);
    }
}

// The callback throws while a loudness target is set, with 3000 frames in blocks of 1000; the
// exception has to reach the caller unchanged in type.
TEST(WholeSignal, WhatIsThrownBetweenBlocksEndsTheFinish)
{
    const std::vector<float> carrier = sound_fixtures::low_pad(3000, 16000, 1);
    std::vector<float> vocoded = carrier;
    OutputControls loudness;
    loudness.loudnessLufs = -20.0;
    EXPECT_THROW(finish_whole_output(
                     vocoded.data(), carrier.data(), 3000, 1, 16000, loudness,
                     []() { throw std::runtime_error("stop"); }, 1000),
                 std::runtime_error);
}

TEST(WholeSignal, SetUpRefusesWhatTheEngineRefuses)
{
    // One state serves all five calls, so the last one also shows that refused set-ups leave it
    // fit for a good one.
    auto state = std::make_unique<VocoderState>();
    // 260 bands would wrap to 4 in the engine's 8-bit field.
    EXPECT_FALSE(set_up_engine(*state, layout(260, 4, 1.0), 16000, 1));
    EXPECT_FALSE(set_up_engine(*state, layout(24, 9, 1.0), 16000, 1));
    EXPECT_FALSE(set_up_engine(*state, {}, 7999, 1));
    // This differs from the accepted call below only in its channel count, so the third channel is
    // what gets refused.
    EXPECT_FALSE(set_up_engine(*state, {}, 16000, 3));
    EXPECT_TRUE(set_up_engine(*state, {}, 16000, 2));
}

}  // namespace
