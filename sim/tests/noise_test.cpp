// The noise carrier's generator: streams that repeat for a seed and band
// and differ otherwise, and standard normal statistics.  The statistics are
// taken over one million deviates of fixed seeds (recorded in each test),
// with bounds of five standard errors, so a correct generator fails them
// with odds below one in a million and the run is the same every time.
#include "sim/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr size_t kCount = 1000000;

std::vector<double> stream(uint32_t seed, uint32_t band, size_t count = kCount)
{
    sim::GaussianNoise noise(seed, band);
    std::vector<double> values(count);
    noise.fill(values.data(), count);
    return values;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b, size_t lag = 0)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + lag < a.size(); ++i) {
        ab += a[i] * b[i + lag];
        aa += a[i] * a[i];
        bb += b[i + lag] * b[i + lag];
    }
    return ab / std::sqrt(aa * bb);
}

TEST(NoiseStreams, RepeatForASeedAndBandAndDifferOtherwise)
{
    EXPECT_EQ(stream(1, 0, 1000), stream(1, 0, 1000));
    EXPECT_EQ(stream(4294967295u, 63, 1000), stream(4294967295u, 63, 1000));
    // A stream drawn in pieces is the stream drawn at once.
    sim::GaussianNoise pieces(7, 3);
    std::vector<double> split(1000);
    pieces.fill(split.data(), 1);
    pieces.fill(split.data() + 1, 998);
    pieces.fill(split.data() + 999, 1);
    EXPECT_EQ(split, stream(7, 3, 1000));
    // Neighbouring seeds and bands are uncorrelated: |r| below 5 / sqrt(n).
    const std::vector<double> base = stream(1, 0);
    for (const auto &other : {stream(1, 1), stream(2, 0), stream(0, 0), stream(1, 63)}) {
        EXPECT_NE(other, base);
        EXPECT_LT(std::fabs(correlation(base, other)), 5.0 / std::sqrt(double(kCount)));
    }
}

// Every pair of streams whose seeds and bands lie within two of each other,
// at the bottom of both ranges and at their top: distinct, and uncorrelated
// at lags -2 to 2, so that none is another's copy, its negation or its
// copy a sample or two late.  (s, b + 1) against (s + 1, b) is among them,
// as are (s, b + 2) against (s + 1, b) and (s, b) against (s + 1, b + 1).
// For independent streams r has a standard deviation of 1 / sqrt(n): the
// bound 5 / sqrt(n) is 5 standard deviations, and a shared or shifted
// stream gives |r| = 1.
TEST(NoiseStreams, NearbySeedsAndBandsAreDistinctAndUncorrelated)
{
    const size_t n = size_t(1) << 17;
    const double bound = 5.0 / std::sqrt(double(n));
    struct Key {
        uint32_t seed, band;
    };
    for (const Key origin : {Key{0, 0}, Key{17, 30}, Key{4294967293u, 60}}) {
        std::vector<Key> keys;
        std::vector<std::vector<double>> streams;
        for (uint32_t ds = 0; ds < 3; ++ds) {
            for (uint32_t db = 0; db < 4; ++db) {
                keys.push_back({origin.seed + ds, origin.band + db});
                streams.push_back(stream(keys.back().seed, keys.back().band, n));
            }
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            for (size_t j = i + 1; j < streams.size(); ++j) {
                const std::string pair = "(" + std::to_string(keys[i].seed) + ", " +
                                         std::to_string(keys[i].band) + ") and (" +
                                         std::to_string(keys[j].seed) + ", " +
                                         std::to_string(keys[j].band) + ")";
                ASSERT_NE(streams[i], streams[j]) << pair;
                for (size_t lag = 0; lag <= 2; ++lag) {
                    EXPECT_LT(std::fabs(correlation(streams[i], streams[j], lag)), bound)
                        << pair << ", the second " << lag << " later";
                    EXPECT_LT(std::fabs(correlation(streams[j], streams[i], lag)), bound)
                        << pair << ", the first " << lag << " later";
                }
            }
        }
    }
}

TEST(NoiseStatistics, StandardNormal)
{
    const std::vector<double> x = stream(1, 0);
    const double n = static_cast<double>(x.size());
    double sum = 0, squares = 0, fourth = 0;
    size_t tail = 0;
    for (double v : x) {
        sum += v;
        squares += v * v;
        fourth += v * v * v * v;
        tail += std::fabs(v) > 3.6541528853610088 ? 1 : 0;
    }
    const double mean = sum / n;
    const double variance = squares / n - mean * mean;
    // Standard errors: mean 1 / sqrt(n); variance sqrt(2 / n); the fourth
    // moment (3 for a normal) sqrt(96 / n).
    EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n));
    EXPECT_NEAR(variance, 1.0, 5.0 * std::sqrt(2.0 / n));
    EXPECT_NEAR(fourth / n, 3.0, 5.0 * std::sqrt(96.0 / n));
    // The ziggurat's tail, beyond R = 3.6541528853610088, has probability
    // erfc(R / sqrt 2) = 2.5829e-4: 258.3 of a million, standard error 16.1.
    EXPECT_NEAR(static_cast<double>(tail), 258.3, 5.0 * 16.1);
    // White: no correlation from one sample to the next.
    EXPECT_LT(std::fabs(correlation(x, x, 1)), 5.0 / std::sqrt(n));
}

// The whole distribution: the Kolmogorov-Smirnov distance to the normal
// distribution function is below 1.95 / sqrt(n) (the 0.1 % point).
TEST(NoiseStatistics, DistributionFunction)
{
    std::vector<double> x = stream(12345, 5);
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double distance = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = 0.5 * std::erfc(-x[i] / std::sqrt(2.0));
        const double below = static_cast<double>(i) / n;
        const double above = static_cast<double>(i + 1) / n;
        distance = std::max({distance, std::fabs(expected - below), std::fabs(expected - above)});
    }
    EXPECT_LT(distance, 1.95 / std::sqrt(n));
}

}  // namespace
