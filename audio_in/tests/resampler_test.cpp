// Sample-rate conversion: exact output lengths, a converted signal against
// the same signal made at the target rate, block invariance, and equal
// rates passing through untouched.
#include "audio_in/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

TEST(ResampledLength, RoundsHalvesUpExactly)
{
    struct Case {
        uint64_t frames;
        uint32_t in, out;
        uint64_t length;
    };
    const Case cases[] = {
        {0, 22050, 44100, 0},
        {1, 44100, 48000, 1},                 // 1.088
        {3, 44100, 22050, 2},                 // 1.5 rounds up
        {1, 44100, 22050, 1},                 // 0.5 rounds up
        {12345, 48000, 44100, 11342},         // 11341.97
        {100000, 44100, 8000, 18141},         // 18140.59
        {99999, 44100, 48000, 108842},        // 108842.449
        {1ull << 40, 3, 2, 733007751851ull},  // 733007751850.67
        {std::numeric_limits<uint64_t>::max(), 192000, 8000, 768614336404564651ull},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resampled_length(c.frames, c.in, c.out), c.length)
            << c.frames << " frames " << c.in << " -> " << c.out;
}

// Speech-like: a voiced chord up to 9 kHz under a 3 Hz syllable envelope,
// faded in and out over 20 ms, so that it is band-limited below 10 kHz at
// either rate and both versions are the same continuous signal.
std::vector<float> speech_like(uint32_t rate, double seconds)
{
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double fade = 1.0;
        if (t < 0.02)
            fade = 0.5 - 0.5 * std::cos(kPi * t / 0.02);
        if (seconds - t < 0.02)
            fade *= 0.5 - 0.5 * std::cos(kPi * (seconds - t) / 0.02);
        const double syllables = 0.5 - 0.5 * std::cos(2 * kPi * 3.0 * t);
        const double voice =
            0.3 * std::sin(2 * kPi * 150 * t) + 0.2 * std::sin(2 * kPi * 730 * t + 1) +
            0.1 * std::sin(2 * kPi * 2400 * t + 2) + 0.05 * std::sin(2 * kPi * 6100 * t + 0.5) +
            0.02 * std::sin(2 * kPi * 9000 * t);
        s[i] = float(fade * syllables * voice);
    }
    return s;
}

TEST(Resampler, ConvertedSignalMatchesTheSameSignalMadeAtTheTargetRate)
{
    const std::vector<float> converted = resample(speech_like(22050, 2.0), 22050, 44100);
    const std::vector<float> native = speech_like(44100, 2.0);
    ASSERT_EQ(converted.size(), native.size());
    // The very-high-quality filter is accurate to about -170 dB; what is
    // left is float rounding of both signals, a few units of 2^-24 at a
    // peak near 0.7 (6e-8 measured).  2e-7 is -134 dBFS: a high-quality
    // (20-bit) filter or a frame of misalignment would be far beyond it.
    double worst = 0.0;
    for (size_t i = 0; i < native.size(); ++i)
        worst = std::max(worst, std::fabs(double(converted[i]) - double(native[i])));
    EXPECT_LT(worst, 2e-7);
}

struct RatePair {
    uint32_t in, out;
    size_t frames;
};

class ResamplerBlocks : public testing::TestWithParam<RatePair> {};

// Pieces of input and rooms for output of random sizes (0 included) give
// the frames of one whole call, bit for bit, and exactly the rounded length.
TEST_P(ResamplerBlocks, AnySplitGivesTheSameFramesAndTheExactLength)
{
    const RatePair p = GetParam();
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(p.frames);
    for (float &x : input)
        x = noise(random);
    const std::vector<float> whole = resample(input, p.in, p.out);
    EXPECT_EQ(whole.size(), resampled_length(p.frames, p.in, p.out));

    Resampler resampler(p.in, p.out, p.frames);
    ASSERT_TRUE(resampler.ok());
    // The stated length is followed by input that must be dropped.
    std::vector<float> offered = input;
    offered.insert(offered.end(), 100, 0.75f);
    std::vector<float> blocks;
    size_t at = 0;
    for (int calls = 0;; ++calls) {
        ASSERT_LT(calls, 1000000) << "no end";
        const bool end = at == offered.size();
        const size_t offer = std::min<size_t>(offered.size() - at, random() % 3000);
        std::vector<float> room(random() % 5000, -9.0f);
        size_t taken = 0;
        size_t made = 0;
        ASSERT_TRUE(resampler.convert(end ? nullptr : offered.data() + at, offer, taken,
                                      room.data(), room.size(), made));
        ASSERT_LE(taken, offer);
        ASSERT_LE(made, room.size());
        if (made < room.size()) {
            EXPECT_EQ(room[made], -9.0f) << "written past the frames made";
        }
        blocks.insert(blocks.end(), room.begin(), room.begin() + long(made));
        at += taken;
        if (end && made == 0 && !room.empty())
            break;
    }
    ASSERT_EQ(blocks.size(), whole.size());
    EXPECT_TRUE(whole.empty() ||
                std::memcmp(blocks.data(), whole.data(), whole.size() * sizeof(float)) == 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerBlocks,
                         testing::Values(RatePair{22050, 44100, 30000},
                                         RatePair{48000, 44100, 25001}, RatePair{44100, 48000, 17},
                                         RatePair{8000, 192000, 4000},
                                         RatePair{192000, 8000, 50000}, RatePair{44100, 22050, 1},
                                         RatePair{22050, 44100, 0}, RatePair{44100, 44100, 9999}),
                         [](const testing::TestParamInfo<RatePair> &p) {
                             return std::to_string(p.param.in) + "To" +
                                    std::to_string(p.param.out) + "With" +
                                    std::to_string(p.param.frames);
                         });

// Converts `input` offered in pieces of `piece` frames into rooms of
// `room` frames.
std::vector<float> convert_in_pieces(Resampler &resampler, const std::vector<float> &input,
                                     size_t piece, size_t room)
{
    std::vector<float> out;
    std::vector<float> block(room);
    size_t at = 0;
    for (;;) {
        const bool end = at == input.size();
        size_t taken = 0;
        size_t made = 0;
        if (!resampler.convert(end ? nullptr : input.data() + at,
                               std::min(piece, input.size() - at), taken, block.data(), room, made))
            break;
        out.insert(out.end(), block.begin(), block.begin() + long(made));
        at += taken;
        if (end && made == 0)
            break;
    }
    return out;
}

TEST(Resampler, EqualRatesPassThroughBitForBit)
{
    const std::vector<float> input = {
        0.25f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-40f, -1.5f, 0.999f, 0.0f};
    Resampler resampler(44100, 44100, input.size());
    const std::vector<float> out = convert_in_pieces(resampler, input, 3, 2);
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(0, std::memcmp(out.data(), input.data(), input.size() * sizeof(float)));
}

// A modulator of 1 Hz under a 192000 Hz carrier: one input frame is 192000
// output frames.  Pulled a small block at a time, the output comes in
// blocks no larger than asked, of the exact length, the converted signal
// first (the 0.5 Hz band passes the near-constant input; its edges ring
// with the input's jumps) and then, past the input's end, the filter's
// tail and the zeros of the completion.
TEST(Resampler, ExtremeRatioIsPulledInSmallBlocks)
{
    const std::vector<float> input = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    Resampler resampler(1, 192000, input.size());
    ASSERT_TRUE(resampler.ok());
    const std::vector<float> out = convert_in_pieces(resampler, input, 1, 4096);
    ASSERT_EQ(out.size(), 5u * 192000);
    // Mid-signal, 2.5 input frames in, the output is near the input's 0.5.
    EXPECT_NEAR(out[2 * 192000 + 96000], 0.5f, 0.1f);
}

TEST(Resampler, ZeroRateIsRefused)
{
    Resampler resampler(0, 44100, 10);
    EXPECT_FALSE(resampler.ok());
    const float x = 0.5f;
    float out = -9.0f;
    size_t taken = 1;
    size_t made = 1;
    EXPECT_FALSE(resampler.convert(&x, 1, taken, &out, 1, made));
    EXPECT_FALSE(resampler.convert(nullptr, 0, taken, &out, 1, made));
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(out, -9.0f);
    EXPECT_FALSE(Resampler(44100, 0, 10).ok());
}

}  // namespace
