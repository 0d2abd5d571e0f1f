// Band edges against Greenwood's function computed here with the C
// library (F = 165.4 (10^(2.1 x) - k), x = mm / 35), and the refusals of
// edges that cannot be used.
#include "sim/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

double place_mm(double hz, double k)
{
    return 35.0 * std::log10(hz / 165.4 + k) / 2.1;
}

double hz_at_mm(double mm, double k)
{
    return 165.4 * (std::pow(10.0, 2.1 * mm / 35.0) - k);
}

struct GreenwoodCase {
    uint32_t bands;
    double low;
    double high;
    double k;
};

class GreenwoodEdges : public ::testing::TestWithParam<GreenwoodCase> {};

// Within 0.01 Hz of the formula, and equally spaced in mm to 1e-9 mm.
TEST_P(GreenwoodEdges, FollowTheFormulaAndAreEqualInMm)
{
    const GreenwoodCase &c = GetParam();
    const std::vector<double> edges =
        sim::band_edges(sim::Spacing::kGreenwood, c.bands, c.low, c.high, c.k);
    ASSERT_EQ(edges.size(), c.bands + 1);
    EXPECT_EQ(edges.front(), c.low);
    EXPECT_EQ(edges.back(), c.high);
    const double lo = place_mm(c.low, c.k);
    const double step = (place_mm(c.high, c.k) - lo) / c.bands;
    for (uint32_t i = 0; i <= c.bands; ++i) {
        EXPECT_NEAR(edges[i], hz_at_mm(lo + i * step, c.k), 0.01) << "edge " << i;
        EXPECT_NEAR(sim::greenwood_mm(edges[i], c.k), lo + i * step, 1e-9) << "edge " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GreenwoodEdges,
    ::testing::Values(GreenwoodCase{8, 100, 8000, 0.88}, GreenwoodCase{4, 100, 8000, 0.88},
                      GreenwoodCase{16, 100, 8000, 0.88}, GreenwoodCase{22, 188, 7938, 0.88},
                      GreenwoodCase{8, 100, 8000, 1.0}, GreenwoodCase{64, 20, 20000, 0.88},
                      GreenwoodCase{1, 300, 5000, 0.88}));

// The eight default bands, as scipy-based scripts print them (the formula
// in double precision), and the k = 1 variant, whose inner edges lie up to
// 3.6 % away (at the lowest inner edge: the constant matters most near the
// apex).
TEST(GreenwoodEdgesPublished, DefaultEightBands)
{
    const double expected[] = {100.0,       234.848086,  443.749758,  767.372511, 1268.716922,
                               2045.381161, 3248.560704, 5112.481998, 8000.0};
    const std::vector<double> edges = sim::band_edges(sim::Spacing::kGreenwood, 8, 100, 8000, 0.88);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(edges[i], expected[i], 1e-6);
    const std::vector<double> variant =
        sim::band_edges(sim::Spacing::kGreenwood, 8, 100, 8000, 1.0);
    double largest = 0.0;
    for (int i = 1; i < 8; ++i)
        largest = std::max(largest, std::fabs(variant[i] / edges[i] - 1.0));
    EXPECT_GT(largest, 0.02);
    EXPECT_LT(largest, 0.037);
}

TEST(OtherSpacings, EqualRatiosAndEqualWidths)
{
    const std::vector<double> logEdges = sim::band_edges(sim::Spacing::kLog, 6, 125, 8000, 0.88);
    // 8000 / 125 = 64 = 2^6: one octave a band.
    for (int i = 0; i <= 6; ++i)
        EXPECT_NEAR(logEdges[i], 125.0 * std::pow(2.0, i), 1e-9 * logEdges[i]);
    const std::vector<double> linear = sim::band_edges(sim::Spacing::kLinear, 5, 100, 1100, 0.88);
    for (int i = 0; i <= 5; ++i)
        EXPECT_NEAR(linear[i], 100.0 + 200.0 * i, 1e-9);
}

// A shift moves every edge by the same distance along the cochlea.
TEST(Shift, MovesEveryEdgeByTheGivenMillimetres)
{
    const std::vector<double> edges = sim::band_edges(sim::Spacing::kGreenwood, 8, 100, 8000, 0.88);
    for (double shift : {2.0, 4.0, 6.0, 8.0, -3.0}) {
        const std::vector<double> moved = sim::shifted_edges(edges, shift, 0.88);
        for (size_t i = 0; i < edges.size(); ++i) {
            EXPECT_NEAR(place_mm(moved[i], 0.88) - place_mm(edges[i], 0.88), shift, 1e-9);
            EXPECT_NEAR(moved[i], hz_at_mm(place_mm(edges[i], 0.88) + shift, 0.88),
                        1e-9 * moved[i]);
        }
    }
}

// The peak of a band-pass lies where tan(pi f / fs) is the geometric mean
// of the edges' tangents: near sqrt(lo hi) low in the spectrum, above it
// higher up (the tangent grows faster than its argument): 0.5 % for
// 2045 - 3249 Hz at 22050 Hz, 1.5 % for 3000 - 5000 Hz.
TEST(Centre, IsTheBandPassPeak)
{
    const double pi = 3.14159265358979323846;
    struct Band {
        double lo, hi, aboveGeometricMean;
    };
    for (const Band &band :
         {Band{100, 234.85, 0.0}, Band{2045.4, 3248.6, 0.0051}, Band{3000, 5000, 0.0152}}) {
        const double centre = sim::band_centre_hz(band.lo, band.hi, 22050);
        EXPECT_NEAR(std::tan(pi * centre / 22050),
                    std::sqrt(std::tan(pi * band.lo / 22050) * std::tan(pi * band.hi / 22050)),
                    1e-12);
        EXPECT_NEAR(centre / std::sqrt(band.lo * band.hi) - 1.0, band.aboveGeometricMean, 1e-4);
    }
}

struct EdgeProblem {
    std::vector<double> edges;
    double rate;
    double k;
    std::string message;  // empty: usable
};

class EdgeProblems : public ::testing::TestWithParam<EdgeProblem> {};

TEST_P(EdgeProblems, NameTheBand)
{
    const EdgeProblem &c = GetParam();
    EXPECT_EQ(sim::edge_problem(c.edges, c.rate, c.k, "synthesis"), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeProblems,
    ::testing::Values(
        EdgeProblem{{100, 1000, 8000}, 22050, 0.88, ""},
        // Half of 16000 is 8000: an edge there is refused.
        EdgeProblem{{100, 1000, 8000},
                    16000,
                    0.88,
                    "Synthesis band 2 reaches 8000.00 Hz, not below half the sample rate (8000 "
                    "Hz)."},
        // The apex is at 165.4 (1 - 0.88) = 19.848 Hz; the base at
        // 165.4 (10^2.1 - 0.88) = 165.4 x 125.0125 = 20677.07 Hz.
        EdgeProblem{{15, 1000},
                    44100,
                    0.88,
                    "Synthesis band 1 lies off the cochlea: its edge 15.00 Hz is outside 19.85 "
                    "to 20677.07 Hz (0 to 35 mm)."},
        EdgeProblem{{15, 1000}, 44100, 1.0, ""},
        EdgeProblem{{1000, 21000},
                    48000,
                    0.88,
                    "Synthesis band 1 lies off the cochlea: its edge 21000.00 Hz is outside 19.85 "
                    "to 20677.07 Hz (0 to 35 mm)."},
        EdgeProblem{{100, 300, 200},
                    22050,
                    0.88,
                    "The synthesis band edges must increase (edge 2: 200 Hz)."}));

}  // namespace
