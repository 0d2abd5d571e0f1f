// The pre-emphasis and the output's ramps against their definitions, and
// the output's values under a ramp: the gain's arithmetic outside it, the
// peak that tells exactly whether a gain clips.
#include "sim_run/output_level.h"
#include "sim_run/stimulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> noise(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float &v : samples)
        v = uniform(generator);
    return samples;
}

struct EmphasisCase {
    double cutoffHz;
    double rate;
};

class PreEmphasisDefinition : public ::testing::TestWithParam<EmphasisCase> {};

// y[n] = x[n] - a x[n-1] with x[-1] = 0 and a = exp(-2 pi fc / rate), the
// same whatever the blocks the signal comes in.
TEST_P(PreEmphasisDefinition, IsTheFirstDifferenceInAnyBlocks)
{
    const EmphasisCase c = GetParam();
    const std::vector<float> x = noise(5000, 7);
    const double a = std::exp(-2.0 * kPi * c.cutoffHz / c.rate);
    EXPECT_NEAR(PreEmphasis(c.cutoffHz, c.rate).coefficient(), a, 1e-15);
    for (const size_t block : {size_t(1), size_t(7), size_t(4096), x.size()}) {
        SCOPED_TRACE(block);
        PreEmphasis filter(c.cutoffHz, c.rate);
        const double exact = filter.coefficient();
        std::vector<float> y = x;
        for (size_t start = 0; start < y.size(); start += block)
            filter.apply(y.data() + start, std::min(block, y.size() - start));
        for (size_t n = 0; n < x.size(); ++n) {
            const double previous = n == 0 ? 0.0 : static_cast<double>(x[n - 1]);
            ASSERT_EQ(y[n], static_cast<float>(static_cast<double>(x[n]) - exact * previous)) << n;
        }
    }
}

// Its gain at f is |1 - a e^(-i 2 pi f / rate)|: a sine's steady state
// measured against it.
TEST_P(PreEmphasisDefinition, HasTheFirstOrderShelfsGain)
{
    const EmphasisCase c = GetParam();
    const double a = std::exp(-2.0 * kPi * c.cutoffHz / c.rate);
    for (const double f : {100.0, 1000.0, c.rate / 8}) {
        SCOPED_TRACE(f);
        const size_t count = 20000;
        std::vector<float> x(count);
        for (size_t n = 0; n < count; ++n)
            x[n] =
                static_cast<float>(0.5 * std::sin(2.0 * kPi * f * static_cast<double>(n) / c.rate));
        PreEmphasis filter(c.cutoffHz, c.rate);
        filter.apply(x.data(), count);
        double squares = 0.0;
        for (size_t n = 1000; n < count; ++n)
            squares += static_cast<double>(x[n]) * x[n];
        const double measured =
            std::sqrt(squares / static_cast<double>(count - 1000)) / (0.5 / std::sqrt(2.0));
        const double w = 2.0 * kPi * f / c.rate;
        const double expected = std::sqrt(1.0 - 2.0 * a * std::cos(w) + a * a);
        EXPECT_NEAR(20 * std::log10(measured), 20 * std::log10(expected), 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(Cutoffs, PreEmphasisDefinition,
                         ::testing::Values(EmphasisCase{50, 16000}, EmphasisCase{1000, 44100},
                                           EmphasisCase{4000, 16000}));

TEST(PreEmphasis, OffLeavesEverySample)
{
    const std::vector<float> x = noise(100, 3);
    std::vector<float> y = x;
    PreEmphasis(0.0, 16000).apply(y.data(), y.size());
    EXPECT_EQ(y, x);
}

struct RampCase {
    uint64_t samples;
    uint64_t length;
};

class RampDefinition : public ::testing::TestWithParam<RampCase> {};

// on(k) = (1 - cos(pi k / N)) / 2 below N, mirrored at the end, their
// product where the two meet; 0 at both ends, 1 between the ramps.
TEST_P(RampDefinition, WeighsEachSample)
{
    const RampCase c = GetParam();
    const OutputRamp ramp{c.samples, c.length};
    const auto on = [&](uint64_t k) {
        return k < c.samples ? (1.0 - std::cos(kPi * static_cast<double>(k) /
                                               static_cast<double>(c.samples))) /
                                   2.0
                             : 1.0;
    };
    EXPECT_EQ(ramp.weight(0), 0.0);
    EXPECT_EQ(ramp.weight(c.length - 1), 0.0);
    for (uint64_t n = 0; n < c.length; ++n) {
        const double expected = on(n) * on(c.length - 1 - n);
        ASSERT_NEAR(ramp.weight(n), expected, 1e-15) << n;
        ASSERT_EQ(ramp.weight(n), ramp.weight(c.length - 1 - n)) << n;
        if (!ramp.ramps(n)) {
            ASSERT_EQ(ramp.weight(n), 1.0) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RampDefinition,
                         ::testing::Values(RampCase{160, 1000}, RampCase{1, 10},
                                           RampCase{600, 1000}, RampCase{1000, 1000}));

TEST(Ramp, LengthInSamples)
{
    EXPECT_EQ(OutputRamp::samples_for(10, 16000), 160u);
    EXPECT_EQ(OutputRamp::samples_for(0, 44100), 0u);
    EXPECT_EQ(OutputRamp::samples_for(1, 22050), 22u);  // 22.05 rounded
}

// Without a ramp the values are those of the plain gain bit for bit; with
// one, the middle is too, and the ends are (sample x weight) x gain.
TEST(OutputGain, UnderARampKeepsTheGainsArithmetic)
{
    const std::vector<float> x = noise(3000, 11);
    const double gain = 1.7;
    std::vector<float> plain = x;
    const uint64_t plainClipped = apply_output_gain(plain.data(), plain.size(), gain, true);
    std::vector<float> none = x;
    EXPECT_EQ(apply_output_gain(none.data(), 0, none.size(), gain, OutputRamp{0, 3000}, true),
              plainClipped);
    EXPECT_EQ(none, plain);
    const OutputRamp ramp{500, 3000};
    std::vector<float> ramped = x;
    // In two blocks, the second starting within the first ramp.
    uint64_t clipped = apply_output_gain(ramped.data(), 0, 200, gain, ramp, true);
    clipped += apply_output_gain(ramped.data() + 200, 200, 2800, gain, ramp, true);
    uint64_t expectedClipped = 0;
    for (uint64_t n = 0; n < x.size(); ++n) {
        double v = ramp.ramps(n) ? (static_cast<double>(x[n]) * ramp.weight(n)) * gain
                                 : static_cast<double>(x[n]) * gain;
        if (v > 1.0 || v < -1.0) {
            v = v > 1.0 ? 1.0 : -1.0;
            ++expectedClipped;
        }
        ASSERT_EQ(ramped[n], static_cast<float>(v)) << n;
    }
    EXPECT_EQ(clipped, expectedClipped);
}

// peak x gain > 1 exactly when some sample is limited, at gains on either
// side of the threshold, with and without a ramp.
TEST(OutputGain, RampedPeakTellsExactlyWhetherAGainClips)
{
    const std::vector<float> x = noise(4000, 5);
    for (const uint64_t rampSamples : {uint64_t(0), uint64_t(1500)}) {
        const OutputRamp ramp{rampSamples, x.size()};
        const double peak = ramped_peak(x.data(), 0, x.size(), ramp, 0.0);
        const double threshold = 1.0 / peak;
        for (const double gain : {std::nextafter(threshold, 0.0), threshold,
                                  std::nextafter(threshold, 2.0), threshold * 1.001}) {
            std::vector<float> y = x;
            const uint64_t clipped = apply_output_gain(y.data(), 0, y.size(), gain, ramp, true);
            EXPECT_EQ(clipped > 0, peak * gain > 1.0) << rampSamples << " " << gain;
        }
    }
}

}  // namespace
