// The library's own exp, log, sine and cosine against the C library's
// long-double functions (64-bit mantissa, so their rounding is far below a
// double's), over the ranges the library uses them in: within 1.5 units in
// the last place of the double result for exp, log, sine and cosine (the
// fdlibm kernels' bound, 1 ulp, plus the final rounding), plus 1e-17
// absolute for sine and cosine, whose reduced argument r 2 pi is rounded
// once (so near a zero the result is off by up to 2^-53 |r 2 pi|).
#include "sim/exact_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

struct MathCase {
    std::string name;
    std::function<double(double)> mine;
    std::function<long double(long double)> reference;
    double lo;
    double hi;
    double ulps;      // allowed error in units in the last place
    double absolute;  // and absolute
};

constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;

class ExactMath : public ::testing::TestWithParam<MathCase> {};

TEST_P(ExactMath, WithinOneAndAHalfUnitsInTheLastPlace)
{
    const MathCase &c = GetParam();
    const int points = 20001;
    double worst = 0.0;
    for (int i = 0; i < points; ++i) {
        const double x = c.lo + (c.hi - c.lo) * i / (points - 1);
        const long double expected = c.reference(x);
        const double got = c.mine(x);
        const double expectedDouble = static_cast<double>(expected);
        // One unit in the last place of the expected value (of 1e-300 for
        // an expected zero).
        const double ulp = std::nextafter(std::fabs(expectedDouble) + 1e-300, INFINITY) -
                           (std::fabs(expectedDouble) + 1e-300);
        const double error =
            (static_cast<double>(std::fabs(static_cast<long double>(got) - expected)) -
             c.absolute) /
            ulp;
        worst = std::max(worst, error);
    }
    EXPECT_LE(worst, c.ulps) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, ExactMath,
    ::testing::Values(
        // Greenwood's 10^(2.1 x) and the ziggurat's exp(-x^2 / 2).
        MathCase{"exp", sim::exact_exp, [](long double x) { return expl(x); }, -40.0, 12.0, 1.5,
                 0.0},
        MathCase{"exp_small", sim::exact_exp, [](long double x) { return expl(x); }, -1e-3, 1e-3,
                 1.5, 0.0},
        MathCase{"log", sim::exact_log, [](long double x) { return logl(x); }, 1e-6, 3.0, 1.5, 0.0},
        MathCase{"log_wide", sim::exact_log, [](long double x) { return logl(x); }, 3.0, 1e6, 1.5,
                 0.0},
        // 10^x = e^(x ln 10): the product is rounded, a relative error of
        // up to 2^-53 |x ln 10|, 5 ulp at x = 2.2, on top of exp's.
        MathCase{"pow10", sim::exact_pow10, [](long double x) { return powl(10.0L, x); }, -1.0, 2.2,
                 8.0, 0.0},
        // Sine carriers: phases in cycles within one cycle; designs: an
        // eighth of a cycle to half of one.
        MathCase{"sin_cycles", sim::sin_cycles, [](long double c) { return sinl(kTwoPi * c); }, 0.0,
                 1.0, 1.5, 1e-17},
        MathCase{"cos_cycles", sim::cos_cycles, [](long double c) { return cosl(kTwoPi * c); },
                 -1.0, 1.0, 1.5, 1e-17},
        MathCase{"tan_half_cycles", sim::tan_half_cycles,
                 // A quotient of two results: their errors add.
                 [](long double h) { return tanl(kTwoPi / 2 * h); }, 0.0, 0.45, 3.0, 1e-17}),
    [](const ::testing::TestParamInfo<MathCase> &param) { return param.param.name; });

// Exactly known values: the reduction to an eighth of a cycle is exact, so
// quarter cycles land on the axes.
TEST(ExactMathValues, QuarterCyclesAndIdentities)
{
    EXPECT_EQ(sim::sin_cycles(0.0), 0.0);
    EXPECT_EQ(sim::sin_cycles(0.25), 1.0);
    EXPECT_EQ(sim::sin_cycles(0.5), 0.0);
    EXPECT_EQ(sim::sin_cycles(0.75), -1.0);
    EXPECT_EQ(sim::cos_cycles(0.0), 1.0);
    EXPECT_EQ(sim::cos_cycles(0.5), -1.0);
    EXPECT_EQ(sim::exact_exp(0.0), 1.0);
    EXPECT_EQ(sim::exact_log(1.0), 0.0);
    EXPECT_EQ(sim::exact_exp(-800.0), 0.0);
    EXPECT_EQ(sim::exact_exp(710.0), HUGE_VAL);
    // tan(pi / 4) = 1: the bisection finds a quarter of a half cycle.
    EXPECT_NEAR(sim::atan_half_cycles(1.0), 0.25, 1e-16);
    for (double t : {1e-4, 0.3, 2.0, 50.0})
        EXPECT_NEAR(sim::tan_half_cycles(sim::atan_half_cycles(t)), t, 4e-16 * t * (1 + t * t));
}

}  // namespace
