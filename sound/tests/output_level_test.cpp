// Output level and loudness: the measured peak and the measured integrated
// loudness of signals brought to a level, against the R128 reference tones.
#include "audio_out/wave_writer.h"
#include "sound/output_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// A 1 kHz sine of the given peak (dBFS) in every channel, `seconds` long.
std::vector<float> sine(uint32_t channels, uint32_t rate, double peakDbfs, double seconds)
{
    const double amplitude = std::pow(10.0, peakDbfs / 20.0);
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> s(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            s[i * channels + c] =
                float(amplitude * std::sin(2.0 * kPi * 1000.0 * double(i) / rate));
    return s;
}

// Speech-like: noise bursts of varying level with pauses, so that both
// gates of the measurement take part.  Fixed seed.
std::vector<float> bursts(uint32_t channels, uint32_t rate)
{
    std::mt19937 random(20261222);
    std::normal_distribution<double> noise(0.0, 1.0);
    const size_t frames = 6 * size_t(rate);
    std::vector<float> s(frames * channels, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        const size_t burst = i / (rate / 4);
        const double level = burst % 3 == 2 ? 0.0 : double(burst % 5 + 1) * 0.02;
        for (uint32_t c = 0; c < channels; ++c)
            s[i * channels + c] = float(level * noise(random));
    }
    return s;
}

double loudness_of(const std::vector<float> &s, uint32_t channels, uint32_t rate)
{
    LoudnessMeter meter(channels, rate);
    EXPECT_TRUE(meter.ok());
    EXPECT_TRUE(meter.add(s.data(), s.size() / channels));
    return meter.integrated_loudness();
}

// The writer's gain step without its limit: float(gain * x).
std::vector<float> scaled(const std::vector<float> &s, float gain)
{
    std::vector<float> out(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = float(double(gain) * double(s[i]));
    return out;
}

struct ReferenceTone {
    const char *name;
    uint32_t channels;
    uint32_t rate;
    double peakDbfs;
    double lufs;
};

class LoudnessReference : public testing::TestWithParam<ReferenceTone> {};

// 0.02 LU: the K-weighting is normalised at 997 Hz, 1000 Hz reads within a
// few thousandths of a dB of it; channel weights and the gate would be
// whole decibels off.
TEST_P(LoudnessReference, SineMeasuresAsTheStandardSays)
{
    const ReferenceTone &t = GetParam();
    const std::vector<float> s = sine(t.channels, t.rate, t.peakDbfs, 5.0);
    EXPECT_NEAR(loudness_of(s, t.channels, t.rate), t.lufs, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, LoudnessReference,
    testing::Values(ReferenceTone{"MonoFullScale", 1, 44100, 0.0, -3.01},
                    ReferenceTone{"MonoAt48000", 1, 48000, -20.0, -23.01},
                    ReferenceTone{"StereoMinus23", 2, 48000, -23.0, -23.0},
                    ReferenceTone{"StereoMinus33At44100", 2, 44100, -33.0, -33.0}),
    [](const testing::TestParamInfo<ReferenceTone> &p) { return p.param.name; });

TEST(LoudnessMeter, AnySplitIntoBlocksMeasuresTheSame)
{
    const std::vector<float> s = bursts(2, 44100);
    const double whole = loudness_of(s, 2, 44100);
    LoudnessMeter meter(2, 44100);
    std::mt19937 random(7);  // block lengths 1 .. 5000 frames
    size_t frame = 0;
    const size_t frames = s.size() / 2;
    while (frame < frames) {
        const size_t n = std::min<size_t>(frames - frame, 1 + random() % 5000);
        ASSERT_TRUE(meter.add(s.data() + 2 * frame, n));
        frame += n;
    }
    EXPECT_EQ(meter.integrated_loudness(), whole);
}

TEST(GainForPeakLevel, MeasuredPeakLandsOnTheLevel)
{
    const std::vector<float> s = bursts(1, 44100);
    const float peak = peak_absolute(s.data(), s.size());
    for (double level : {-60.0, -20.0, -6.0, -1.0, 0.0}) {
        const float gain = gain_for_peak_level(peak, level);
        const std::vector<float> out = scaled(s, gain);
        // Two roundings to float (the gain, the product): 2 units of 2^-24.
        const double target = std::pow(10.0, level / 20.0);
        EXPECT_NEAR(peak_absolute(out.data(), out.size()), target, target * 2 * 0x1p-24)
            << level << " dBFS";
    }
}

TEST(LoudnessMeter, GatesAsTheLibraryDoes)
{
    // The meter gates the blocks it keeps itself; libebur128's own
    // integrated loudness over the same signal must agree.
    for (uint32_t rate : {11025u, 22050u, 44100u, 48000u}) {
        for (uint32_t channels : {1u, 2u}) {
            const std::vector<float> s = bursts(channels, rate);
            ebur128_state *reference = ebur128_init(channels, rate, EBUR128_MODE_I);
            ASSERT_NE(reference, nullptr);
            ASSERT_EQ(ebur128_add_frames_float(reference, s.data(), s.size() / channels),
                      EBUR128_SUCCESS);
            double expected = 0.0;
            ASSERT_EQ(ebur128_loudness_global(reference, &expected), EBUR128_SUCCESS);
            ebur128_destroy(&reference);
            EXPECT_NEAR(loudness_of(s, channels, rate), expected, 1e-9)
                << rate << " Hz, " << channels << " channels";
        }
    }
}

TEST(GainForLoudness, MeasuredLoudnessLandsOnTheTarget)
{
    for (uint32_t channels : {1u, 2u}) {
        const std::vector<float> s = bursts(channels, 48000);
        LoudnessMeter meter(channels, 48000);
        ASSERT_TRUE(meter.add(s.data(), s.size() / channels));
        const float peak = peak_absolute(s.data(), s.size());
        // Near -70 the quieter bursts drop below the absolute gate as the
        // gain lowers the signal, so the gain is not simply the difference.
        for (double target : {-69.0, -65.0, -60.0, -50.0, -23.0, -16.0}) {
            const LoudnessGain g = gain_for_loudness(meter, peak, target);
            EXPECT_FALSE(g.stoppedAtPeak);
            EXPECT_FALSE(g.measuredAsOneBlock);
            // What is left is float rounding of the gain and the samples.
            EXPECT_NEAR(loudness_of(scaled(s, g.gain), channels, 48000), target, 0.001)
                << channels << " channels, " << target << " LUFS";
            EXPECT_NEAR(g.reachedLufs, target, 0.001);
        }
    }
}

TEST(GainForLoudness, AtTheAbsoluteGateTheLoudestBlockStaysJustAboveIt)
{
    // -70 LUFS is reached only by a signal whose loudest block sits on the
    // gate with every other block below it; the gain keeps that block
    // 0.001 dB clear of the gate, so rounding cannot silence the result.
    const std::vector<float> s = bursts(1, 44100);
    LoudnessMeter meter(1, 44100);
    ASSERT_TRUE(meter.add(s.data(), s.size()));
    const LoudnessGain g = gain_for_loudness(meter, peak_absolute(s.data(), s.size()), -70.0);
    const double result = loudness_of(scaled(s, g.gain), 1, 44100);
    EXPECT_GE(result, -70.0);
    EXPECT_NEAR(result, -70.0, 0.0015);
}

TEST(GainForLoudness, StopsAtFullScalePeak)
{
    // A quiet sine with one loud click: reaching -5 LUFS would need a peak
    // far beyond 0 dBFS.
    std::vector<float> s = sine(1, 44100, -30.0, 4.0);
    s[1000] = 0.9f;
    LoudnessMeter meter(1, 44100);
    ASSERT_TRUE(meter.add(s.data(), s.size()));
    const LoudnessGain g = gain_for_loudness(meter, 0.9f, -5.0);
    EXPECT_TRUE(g.stoppedAtPeak);
    const std::vector<float> out = scaled(s, g.gain);
    EXPECT_NEAR(peak_absolute(out.data(), out.size()), 1.0, 0x1p-23);
    EXPECT_LT(loudness_of(out, 1, 44100), -5.0 - 10.0);
}

TEST(OutputLevel, SilenceStaysSilent)
{
    const std::vector<float> silence(2 * 44100, 0.0f);
    LoudnessMeter meter(2, 44100);
    ASSERT_TRUE(meter.add(silence.data(), 44100));
    EXPECT_EQ(meter.integrated_loudness(), -HUGE_VAL);
    EXPECT_FALSE(meter.measurable());
    const LoudnessGain g = gain_for_loudness(meter, 0.0f, -23.0);
    EXPECT_EQ(g.gain, 1.0f);
    EXPECT_FALSE(g.stoppedAtPeak);
    EXPECT_FALSE(g.measuredAsOneBlock);
    EXPECT_EQ(gain_for_peak_level(0.0f, -3.0), 1.0f);

    // Shorter than a block, and silent: gain 1 as well.
    LoudnessMeter shortMeter(1, 44100);
    ASSERT_TRUE(shortMeter.add(silence.data(), 1000));
    EXPECT_EQ(gain_for_loudness(shortMeter, 0.0f, -23.0).gain, 1.0f);
    EXPECT_EQ(shortMeter.whole_loudness(), -HUGE_VAL);
}

struct ShortCase {
    const char *name;
    uint32_t channels;
    uint32_t rate;
    size_t frames;
    double lufs;  // of the sine at -20 dBFS over its whole length
};
void PrintTo(const ShortCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShortResult : public testing::TestWithParam<ShortCase> {};

// A signal shorter than one 400 ms block is measured as one block over its
// whole length.  A 1 kHz sine at -20 dBFS measures -3.01 - 20 = -23.01 LUFS
// mono and 3.01 more in two channels, to within 0.02 LU at any length down
// to 20 ms (the K-weighting's start and the partial last period: 0.01 at
// most); a mean over the 400 ms window instead of the signal's length
// would be 10 log10(length / 0.4 s) lower, -13 dB at 20 ms.  The gain
// brings it to the target, as the same measurement of the scaled signal
// shows.
TEST_P(ShortResult, IsMeasuredAsOneBlockOverItsWholeLength)
{
    const ShortCase &c = GetParam();
    std::vector<float> s = sine(c.channels, c.rate, -20.0, 1.0);
    s.resize(c.frames * c.channels);
    LoudnessMeter meter(c.channels, c.rate);
    ASSERT_TRUE(meter.add(s.data(), c.frames));
    EXPECT_TRUE(meter.shorter_than_a_block());
    EXPECT_FALSE(meter.measurable());
    EXPECT_NEAR(meter.whole_loudness(), c.lufs, 0.02);

    const LoudnessGain g = gain_for_loudness(meter, peak_absolute(s.data(), s.size()), -16.0);
    EXPECT_TRUE(g.measuredAsOneBlock);
    EXPECT_FALSE(g.stoppedAtPeak);
    EXPECT_NEAR(g.reachedLufs, -16.0, 0.001);
    const std::vector<float> out = scaled(s, g.gain);
    LoudnessMeter after(c.channels, c.rate);
    ASSERT_TRUE(after.add(out.data(), c.frames));
    EXPECT_NEAR(after.whole_loudness(), -16.0, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortResult,
                         testing::ValuesIn(std::vector<ShortCase>{
                             {"mono_20_ms", 1, 44100, 882, -23.01},
                             {"mono_0_3_s", 1, 44100, 13230, -23.01},
                             {"stereo_0_2_s", 2, 48000, 9600, -20.0},
                             {"one_frame_short_of_a_block", 1, 48000, 19199, -23.01},
                         }),
                         [](const testing::TestParamInfo<ShortCase> &p) {
                             return std::string(p.param.name);
                         });

// One frame short of a block, the one-block measure is the library's own
// measure of the 400 ms block one frame longer, to within the one frame's
// share of the mean (10 log10(17640 / 17639) = 0.00025 dB).
TEST(ShortResult, OneBlockMeasureIsTheLibrarysBlock)
{
    const std::vector<float> block = sine(1, 44100, -12.0, 0.4);
    ASSERT_EQ(block.size(), 17640u);
    LoudnessMeter whole(1, 44100);
    ASSERT_TRUE(whole.add(block.data(), 17640));
    ASSERT_TRUE(whole.measurable());
    LoudnessMeter short_(1, 44100);
    ASSERT_TRUE(short_.add(block.data(), 17639));
    EXPECT_NEAR(short_.whole_loudness(), whole.integrated_loudness(), 0.0005);
}

// A result long enough whose blocks hold nothing, its signal all in the
// last, incomplete 100 ms (1 s of silence, then 50 ms of the sine), is
// measured the same way: -23.01 + 10 log10(0.05 / 1.05) = -36.23 LUFS
// (0.01 for the sine's start, as above).  No note: it is not shorter than
// a block.
TEST(ShortResult, SignalOnlyAfterTheLastBlockIsMeasuredOverTheWholeLength)
{
    std::vector<float> s(44100, 0.0f);
    const std::vector<float> tail = sine(1, 44100, -20.0, 0.05);
    s.insert(s.end(), tail.begin(), tail.end());
    LoudnessMeter meter(1, 44100);
    ASSERT_TRUE(meter.add(s.data(), s.size()));
    EXPECT_FALSE(meter.measurable());
    EXPECT_FALSE(meter.shorter_than_a_block());
    EXPECT_NEAR(meter.whole_loudness(), -36.23, 0.02);
    const LoudnessGain g = gain_for_loudness(meter, peak_absolute(s.data(), s.size()), -30.0);
    EXPECT_FALSE(g.measuredAsOneBlock);
    EXPECT_NEAR(g.reachedLufs, -30.0, 0.001);
}

TEST(GainForLoudness, SignalBelowTheGateIsBroughtUp)
{
    // At -83 LUFS no block passes the gate, but the signal is not silent.
    const std::vector<float> faint = sine(1, 44100, -80.0, 2.0);
    EXPECT_EQ(loudness_of(faint, 1, 44100), -HUGE_VAL);
    LoudnessMeter meter(1, 44100);
    ASSERT_TRUE(meter.add(faint.data(), faint.size()));
    const LoudnessGain g =
        gain_for_loudness(meter, peak_absolute(faint.data(), faint.size()), -23.0);
    EXPECT_FALSE(g.measuredAsOneBlock);
    EXPECT_NEAR(loudness_of(scaled(faint, g.gain), 1, 44100), -23.0, 0.001);
}

}  // namespace
