// The designs measured: an impulse run through each cascade, its response
// taken by a DFT at chosen frequencies and held against the Butterworth
// magnitude written in the prewarped analog variable W = tan(pi f / fs):
//   band-pass  |H|^2 = 1 / (1 + ((W^2 - W1 W2) / (W (W2 - W1)))^(2N))
//   low-pass   |H|^2 = 1 / (1 + (W / Wc)^(2N))
// so 0 dB at the centre, -3.01 dB at the edges and the order's slope
// outside, from the magnitude alone (the design places poles instead).
#include "sim/butterworth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The response at f of the cascade, from its impulse response (long enough
// for the slowest design here to decay below 1e-15).
double measured_db(const sim::Cascade &cascade, double f, double rate)
{
    const size_t length = 1 << 16;
    std::vector<double> h(length, 0.0);
    h[0] = 1.0;
    sim::CascadeState state;
    sim::run_cascade(cascade, state, h.data(), length);
    std::complex<long double> sum = 0;
    std::complex<long double> phasor = 1;
    const std::complex<long double> step = std::polar<long double>(1.0L, -2.0L * kPi * f / rate);
    for (size_t n = 0; n < length; ++n) {
        sum += static_cast<long double>(h[n]) * phasor;
        phasor *= step;
    }
    return 20.0 * std::log10(static_cast<double>(std::abs(sum)));
}

double band_pass_db(uint32_t order, double lo, double hi, double f, double rate)
{
    const double w = std::tan(kPi * f / rate);
    const double w1 = std::tan(kPi * lo / rate), w2 = std::tan(kPi * hi / rate);
    const double e = (w * w - w1 * w2) / (w * (w2 - w1));
    return -10.0 * std::log10(1.0 + std::pow(e * e, order));
}

double low_pass_db(uint32_t order, double fc, double f, double rate)
{
    const double e = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    return -10.0 * std::log10(1.0 + std::pow(e * e, order));
}

struct BandCase {
    uint32_t order;
    double lo;
    double hi;
    double rate;
};

class BandPass : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandPass, MeasuresAsTheButterworthMagnitude)
{
    const BandCase &c = GetParam();
    const sim::Cascade cascade = sim::design_band_pass(c.order, c.lo, c.hi, c.rate);
    EXPECT_EQ(cascade.count, c.order);
    const double centre = std::sqrt(c.lo * c.hi);
    // The edges at -3.0103 dB (half power) and the skirts, down to -150 dB
    // (below that the rounding of the double arithmetic, about 1e-16 of the
    // peak response, shows).
    for (double f : {c.lo, c.hi, centre, c.lo / 2, c.lo / 4, c.hi * 1.5, c.hi * 2}) {
        if (f >= c.rate / 2)
            continue;
        const double expected = band_pass_db(c.order, c.lo, c.hi, f, c.rate);
        if (expected < -150)
            continue;
        // 1e-6 dB: the DFT of the decayed response in long double; far down
        // the skirt the double arithmetic of the filter itself sets the
        // floor (1e-3 dB).
        EXPECT_NEAR(measured_db(cascade, f, c.rate), expected, expected > -60 ? 1e-6 : 1e-3)
            << f << " Hz";
    }
    EXPECT_NEAR(measured_db(cascade, c.lo, c.rate), -3.0103, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Designs, BandPass,
    ::testing::Values(BandCase{3, 100, 234.848086, 22050}, BandCase{3, 5112.48, 8000, 22050},
                      BandCase{1, 500, 1000, 16000}, BandCase{4, 1000, 1200, 44100},
                      BandCase{8, 100, 130, 44100}, BandCase{6, 100, 8000, 44100},
                      BandCase{3, 100, 8000, 16100}),
    [](const ::testing::TestParamInfo<BandCase> &param) {
        const BandCase &c = param.param;
        return "order" + std::to_string(c.order) + "_" + std::to_string(int(c.lo)) + "to" +
               std::to_string(int(c.hi)) + "_at" + std::to_string(int(c.rate));
    });

TEST(BandPassSlope, SixDecibelsAnOctaveAnOrderFarOutside)
{
    // Far above the band |H| falls as W^-N, and W = tan(pi f / fs) grows by
    // 2.023 from 1600 to 3200 Hz at 48000 Hz: 20 log10(2.023) = 6.12 dB an
    // order (6.02 where the tangent is still straight).  0.1 dB an order:
    // the skirt is 8 to 16 times the upper edge away, not yet asymptotic.
    const double octave =
        20.0 * std::log10(std::tan(kPi * 3200 / 48000) / std::tan(kPi * 1600 / 48000));
    EXPECT_NEAR(octave, 6.12, 0.01);
    for (uint32_t order : {1u, 3u, 5u}) {
        const sim::Cascade cascade = sim::design_band_pass(order, 100, 200, 48000);
        const double drop = measured_db(cascade, 1600, 48000) - measured_db(cascade, 3200, 48000);
        EXPECT_NEAR(drop, octave * order, 0.1 * order) << "order " << order;
    }
}

struct LowCase {
    uint32_t order;
    double cutoff;
    double rate;
};

class LowPass : public ::testing::TestWithParam<LowCase> {};

TEST_P(LowPass, MeasuresAsTheButterworthMagnitude)
{
    const LowCase &c = GetParam();
    const sim::Cascade cascade = sim::design_low_pass(c.order, c.cutoff, c.rate);
    EXPECT_EQ(cascade.count, (c.order + 1) / 2);
    for (double f : {c.cutoff, c.cutoff / 2, c.cutoff * 2, c.cutoff * 8}) {
        const double expected = low_pass_db(c.order, c.cutoff, f, c.rate);
        EXPECT_NEAR(measured_db(cascade, f, c.rate), expected, 1e-6) << f << " Hz";
    }
    EXPECT_NEAR(measured_db(cascade, 0.0, c.rate), 0.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Designs, LowPass,
                         ::testing::Values(LowCase{2, 160, 22050}, LowCase{1, 50, 16000},
                                           LowCase{3, 160, 44100}, LowCase{4, 400, 22050},
                                           LowCase{8, 50, 44100}),
                         [](const ::testing::TestParamInfo<LowCase> &param) {
                             const LowCase &c = param.param;
                             return "order" + std::to_string(c.order) + "_" +
                                    std::to_string(int(c.cutoff)) + "_at" +
                                    std::to_string(int(c.rate));
                         });

// The odd extension's length, as scipy.signal.sosfiltfilt takes it:
// 3 (2 sections + 1 - first-order sections).
TEST(PadLength, AsSosfiltfiltTakesIt)
{
    EXPECT_EQ(sim::pad_length(sim::design_band_pass(3, 100, 200, 22050)), 21u);  // 3 x 7
    EXPECT_EQ(sim::pad_length(sim::design_band_pass(8, 100, 200, 22050)), 51u);  // 3 x 17
    EXPECT_EQ(sim::pad_length(sim::design_low_pass(2, 160, 22050)), 9u);         // 3 x 3
    EXPECT_EQ(sim::pad_length(sim::design_low_pass(3, 160, 22050)), 12u);        // 3 x (5 - 1)
    EXPECT_EQ(sim::pad_length(sim::design_low_pass(1, 160, 22050)), 6u);         // 3 x (3 - 1)
}

// Any split into blocks gives the values of one call, bit for bit; a
// constant input started in its steady state stays at the DC gain.
TEST(Cascade, BlockInvariantAndSteadyState)
{
    const sim::Cascade cascade = sim::design_band_pass(4, 300, 700, 16000);
    std::vector<double> whole(5000);
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = std::sin(0.01 * static_cast<double>(i * i)) + 0.25;
    std::vector<double> split = whole;
    sim::CascadeState one;
    sim::run_cascade(cascade, one, whole.data(), whole.size());
    sim::CascadeState pieces;
    size_t done = 0;
    for (size_t piece : {1, 2, 999, 3, 0, 1995}) {
        sim::run_cascade(cascade, pieces, split.data() + done, piece);
        done += piece;
    }
    sim::run_cascade(cascade, pieces, split.data() + done, split.size() - done);
    EXPECT_EQ(whole, split);

    const sim::Cascade low = sim::design_low_pass(3, 160, 22050);
    std::vector<double> constant(2000, 0.7);
    sim::CascadeState steady = sim::steady_state(low, 0.7);
    sim::run_cascade(low, steady, constant.data(), constant.size());
    for (double v : constant)
        ASSERT_NEAR(v, 0.7, 1e-12);  // the low-pass passes DC at 0 dB
    std::vector<double> band(2000, 0.7);
    steady = sim::steady_state(cascade, 0.7);
    sim::run_cascade(cascade, steady, band.data(), band.size());
    for (double v : band)
        ASSERT_NEAR(v, 0.0, 1e-12);  // the band-pass has a zero at DC
}

}  // namespace
