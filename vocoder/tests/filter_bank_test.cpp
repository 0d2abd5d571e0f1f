// Band layout and band-pass design of the vocoder banks.
#include "vocoder/filter_bank.h"
#include "vocoder/vocoder.h"

#include "record_bytes.h"
#include "reference_vocoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using record_bytes::all_bytes;
using record_bytes::copy_of;
using record_bytes::sentinel_record;

// Values printed to six significant digits are within half a unit of the
// sixth digit of the true value, which is at most 5e-6 of it.
constexpr double kSixDigits = 5e-6;

// The tolerance scales with the printed value, so 12000 is allowed 0.06 either way. fabs keeps it
// positive for negative coefficients such as a1; a printed value of 0 would demand an exact match.
void expect_printed(double actual, double printed, const char *what, unsigned band)
{
    EXPECT_NEAR(actual, printed, std::fabs(printed) * kSixDigits) << what << " of band " << band;
}

// Comparing bit patterns is stricter than ==: 0.0f and -0.0f differ here, and a NaN equals a NaN
// with the same bits. memcpy reads the float's bytes without breaking the aliasing rules.
uint32_t bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The designed part of a section alone, without its history, so that a design can be compared with
// a section that has already run.
struct Coefficients {
    float b0, b1, b2, a1, a2;
};

// The design, written out step by step with its float rounding points; a
// design that would not be finite is a silent section.
Coefficients reference_design(float centre, float sampleRate, float bandwidth, bool guarded = true)
{
    // The angle is rounded to float before sin and cos see it. For 80 Hz at 44100 Hz it is about
    // 0.011398.
    const float w0 = static_cast<float>(6.283185307179586 * double(centre) / double(sampleRate));
    const float s = static_cast<float>(std::sin(double(w0)));
    const float c = static_cast<float>(std::cos(double(w0)));
    // The constant is half of ln 2. Near half the sample rate s approaches 0 and the quotient
    // grows without bound, which is where a design can stop being finite.
    const double x = 0.34657359027997264 * double(bandwidth) * double(w0) / double(s);
    // The cast is the point of overflow: from x of about 89.4 sinh exceeds the float range and h
    // becomes infinite. Alpha is then infinite too, and alpha / a0 is NaN.
    const float h = static_cast<float>(std::sinh(x));
    // Above half the rate s is negative, but x and h then take the same sign, so alpha stays
    // positive and a0 does not fall below 1.
    const double alpha = double(h) * double(s);
    const double a0 = 1.0 + alpha;
    // For 80 Hz at 44100 Hz and bandwidth 1.2321695, alpha is about 0.0050167. That gives b0 =
    // 0.0050167 / 1.0050167, about 0.0049917, and a2 of about 0.990017.
    Coefficients k{static_cast<float>(alpha / a0), 0.0f, static_cast<float>(-alpha / a0),
                   static_cast<float>(-2.0 * double(c) / a0),
                   static_cast<float>((1.0 - alpha) / a0)};
    // Checked after the rounding to float, on the values that would be stored. b1 is left out
    // because it is the constant 0.
    const bool finite =
        std::isfinite(k.b0) && std::isfinite(k.b2) && std::isfinite(k.a1) && std::isfinite(k.a2);
    // One bad value clears the whole section, since a partly cleared one would be a different
    // filter. Passing guarded as false returns the raw result, which lets a test see whether the
    // formula itself broke down.
    if (guarded && !finite)
        k = Coefficients{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    return k;
}

bool all_finite(const Coefficients &k)
{
    return std::isfinite(k.b0) && std::isfinite(k.b1) && std::isfinite(k.b2) &&
           std::isfinite(k.a1) && std::isfinite(k.a2);
}

Coefficients coefficients_of(const BiquadSection &s)
{
    return Coefficients{s.b0, s.b1, s.b2, s.a1, s.a2};
}

::testing::AssertionResult same_bits(const BiquadSection &s, const Coefficients &k)
{
    const float got[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    const float want[5] = {k.b0, k.b1, k.b2, k.a1, k.a2};
    static const char *const names[5] = {"b0", "b1", "b2", "a1", "a2"};
    // Stops at the first coefficient that differs and names it. The order of got, want and names
    // must stay the same, or the message would blame the wrong one.
    for (int i = 0; i < 5; ++i) {
        if (bits(got[i]) != bits(want[i]))
            return ::testing::AssertionFailure()
                   << names[i] << " is " << got[i] << ", expected " << want[i];
    }
    return ::testing::AssertionSuccess();
}

// Ignores the history, so two sections match when they carry the same design even if they hold
// different signal states.
bool same_coefficients(const BiquadSection &a, const BiquadSection &b)
{
    return bits(a.b0) == bits(b.b0) && bits(a.b1) == bits(b.b1) && bits(a.b2) == bits(b.b2) &&
           bits(a.a1) == bits(b.a1) && bits(a.a2) == bits(b.a2);
}

// Centres by repeated multiplication from 80 Hz; upper edge = centre * r;
// bandwidth parameter = (upper - lower) / centre, lower edge of band 0 = 0.
struct Layout {
    // The three vectors run in parallel and are indexed by band; upper[i] is the same double as
    // centre[i + 1].
    double ratio = 0.0;
    std::vector<double> centre, upper, bandwidth;
};

Layout layout_for(uint32_t sampleRate, unsigned bands)
{
    Layout l;
    // The base is the top edge divided by 80 Hz. Above 12 kHz it is fixed at 150, which puts the
    // top edge at 12000 Hz; below, rate / 80 puts it at the sample rate. At exactly 12000 Hz both
    // give 150.
    const double base = sampleRate > 12000 ? 150.0 : double(sampleRate) / 80.0;
    // The ratio raised to the number of bands gives the base, so the bands divide the range into
    // equal steps of pitch.
    l.ratio = std::pow(base, 1.0 / double(bands));
    // With a lower edge of 0, band 0 gets the bandwidth r, while later bands get r - 1/r. For
    // 44100 Hz and 24 bands that is 1.23217 against 0.420593.
    double lower = 0.0;
    double centre = 80.0;
    for (unsigned i = 0; i < bands; ++i) {
        const double upper = centre * l.ratio;
        l.centre.push_back(centre);
        l.upper.push_back(upper);
        l.bandwidth.push_back((upper - lower) / centre);
        lower = centre;
        // Carrying the product forward fixes the rounding of each centre. Computing it as 80 *
        // pow(ratio, i) could differ in the last bits and break the bit comparisons with the
        // engine.
        centre = upper;
    }
    return l;
}

Coefficients layout_design(const Layout &l, unsigned band, uint32_t sampleRate, float shift = 1.0f)
{
    // The shift is applied in double and the product rounded to float once; rounding the centre
    // first could give another float. The bandwidth is passed on unshifted, since it is already
    // relative to the centre.
    const float centre = static_cast<float>(l.centre[band] * double(shift));
    return reference_design(centre, static_cast<float>(sampleRate),
                            static_cast<float>(l.bandwidth[band]));
}

// |H(e^{jw})| of one section, evaluated in double from its float coefficients.
double magnitude_at(const BiquadSection &s, double w)
{
    // z1 stands for a delay of one sample. The feedback terms are added in the denominator because
    // the section step subtracts a1*y1 and a2*y2.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    const std::complex<double> den = 1.0 + double(s.a1) * z1 + double(s.a2) * z2;
    return std::abs(num / den);
}

// b1 and b2 have no column: the test requires them to be exactly 0 and -b0.
struct PrintedRow {
    double centre, upper, bandwidth, b0, a1, a2;
};

// Each row's upper edge is the centre of the next row, and from band 1 on the bandwidth stays the
// same, so a mistyped number stands out against its neighbours.
const PrintedRow k44100Table[24] = {
    {80, 98.5736, 1.23217, 0.00499166, -1.98989, 0.990017},
    {98.5736, 121.459, 0.420593, 0.00205024, -1.9957, 0.995899},
    {121.459, 149.659, 0.420593, 0.00252504, -1.99465, 0.99495},
    {149.659, 184.405, 0.420593, 0.00310946, -1.99333, 0.993781},
    {184.405, 227.218, 0.420593, 0.00382862, -1.99166, 0.992343},
    {227.218, 279.971, 0.420593, 0.00471332, -1.98953, 0.990573},
    {279.971, 344.972, 0.420593, 0.00580126, -1.98682, 0.988397},
    {344.972, 425.063, 0.420593, 0.00713853, -1.98332, 0.985723},
    {425.063, 523.75, 0.420593, 0.00878134, -1.9788, 0.982437},
    {523.75, 645.349, 0.420593, 0.0107981, -1.9729, 0.978404},
    {645.349, 795.179, 0.420593, 0.0132719, -1.96512, 0.973456},
    {795.179, 979.796, 0.420593, 0.016303, -1.95478, 0.967394},
    {979.796, 1207.27, 0.420593, 0.0200125, -1.94091, 0.959975},
    {1207.27, 1487.57, 0.420593, 0.0245451, -1.92212, 0.95091},
    {1487.57, 1832.93, 0.420593, 0.0300728, -1.89645, 0.939854},
    {1832.93, 2258.49, 0.420593, 0.0367989, -1.86109, 0.926402},
    {2258.49, 2782.84, 0.420593, 0.0449602, -1.81204, 0.91008},
    {2782.84, 3428.93, 0.420593, 0.0548298, -1.74369, 0.89034},
    {3428.93, 4225.02, 0.420593, 0.0667169, -1.64821, 0.866566},
    {4225.02, 5205.94, 0.420593, 0.0809648, -1.51498, 0.83807},
    {5205.94, 6414.6, 0.420593, 0.0979452, -1.33018, 0.80411},
    {6414.6, 7903.88, 0.420593, 0.118048, -1.07711, 0.763903},
    {7903.88, 9738.92, 0.420593, 0.141672, -0.738459, 0.716657},
    {9738.92, 12000, 0.420593, 0.169221, -0.302755, 0.661559},
};

struct PrintedLayoutRow {
    double centre, upper, bandwidth;
};

// Reads from left to right, three bands to a line. From band 21 (4498.73 Hz) the centres lie above
// half the sample rate of 8000 Hz.
const PrintedLayoutRow k8000Table[24] = {
    {80, 96.9222, 1.21153},       {96.9222, 117.424, 0.386123}, {117.424, 142.262, 0.386123},
    {142.262, 172.355, 0.386123}, {172.355, 208.813, 0.386123}, {208.813, 252.982, 0.386123},
    {252.982, 306.495, 0.386123}, {306.495, 371.327, 0.386123}, {371.327, 449.873, 0.386123},
    {449.873, 545.034, 0.386123}, {545.034, 660.323, 0.386123}, {660.323, 800, 0.386123},
    {800, 969.222, 0.386123},     {969.222, 1174.24, 0.386123}, {1174.24, 1422.62, 0.386123},
    {1422.62, 1723.55, 0.386123}, {1723.55, 2088.13, 0.386123}, {2088.13, 2529.82, 0.386123},
    {2529.82, 3064.95, 0.386123}, {3064.95, 3713.27, 0.386123}, {3713.27, 4498.73, 0.386123},
    {4498.73, 5450.34, 0.386123}, {5450.34, 6603.23, 0.386123}, {6603.23, 8000, 0.386123},
};

TEST(BandLayout, FortyFourKilohertzTwentyFourBandsGivesTheTable)
{
    const Layout l = layout_for(44100, 24);
    EXPECT_DOUBLE_EQ(l.ratio, 1.2321695416111111);

    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 1), 1);
    for (unsigned i = 0; i < 24; ++i) {
        const PrintedRow &row = k44100Table[i];
        // The printed numbers check the layout computed in this test, and further down the
        // engine's coefficients as well. An error shared by the engine and the reference design
        // would therefore still show against the table.
        expect_printed(l.centre[i], row.centre, "centre", i);
        expect_printed(l.upper[i], row.upper, "upper edge", i);
        expect_printed(l.bandwidth[i], row.bandwidth, "bandwidth", i);

        const BiquadSection &s = state->modulatorBands[i].sections[0];
        expect_printed(s.b0, row.b0, "b0", i);
        expect_printed(s.a1, row.a1, "a1", i);
        expect_printed(s.a2, row.a2, "a2", i);
        // Compared as bits, so a negative zero in b1 would fail.
        EXPECT_EQ(bits(s.b1), bits(0.0f)) << "band " << i;
        EXPECT_EQ(bits(s.b2), bits(-s.b0)) << "band " << i;
        // The table vouches for six digits; this comparison extends the match to the last bit of
        // all five coefficients.
        EXPECT_TRUE(same_bits(s, layout_design(l, i, 44100))) << "band " << i;
    }
}

TEST(BandLayout, EightKilohertzReachesTheSampleRate)
{
    const Layout l = layout_for(8000, 24);
    // Here the base is 8000 / 80 = 100, so the ratio is the 24th root of 100. EXPECT_DOUBLE_EQ
    // allows 4 units in the last place.
    EXPECT_DOUBLE_EQ(l.ratio, 1.2115276586285884);

    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 8000, 1), 1);
    for (unsigned i = 0; i < 24; ++i) {
        expect_printed(l.centre[i], k8000Table[i].centre, "centre", i);
        expect_printed(l.upper[i], k8000Table[i].upper, "upper edge", i);
        expect_printed(l.bandwidth[i], k8000Table[i].bandwidth, "bandwidth", i);
        EXPECT_TRUE(same_bits(state->modulatorBands[i].sections[0], layout_design(l, i, 8000)))
            << "band " << i;
    }
}

// Layouts given by their step ratio, first and later bandwidth parameters
// (r and r - 1/r) and top band; the engine's bank must be the design of
// exactly this layout.
struct LayoutCase {
    uint32_t sampleRate;
    unsigned bands;
    double ratio;
    // Needed because the ratios are given with different numbers of digits: 5e-16 suits the one
    // with 16 decimals, 5e-10 those with 9.
    double ratioTolerance;  // half a unit of the last printed digit
    double firstBandwidth, laterBandwidth;
    double topCentre, topUpper;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the parameter would appear as raw bytes.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.sampleRate << " Hz, " << c.bands << " bands";
}

class BandLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BandLayoutCases, EngineDesignsTheLayout)
{
    const LayoutCase &c = GetParam();
    const Layout l = layout_for(c.sampleRate, c.bands);
    const unsigned top = c.bands - 1;
    EXPECT_NEAR(l.ratio, c.ratio, c.ratioTolerance);
    expect_printed(l.bandwidth[0], c.firstBandwidth, "bandwidth", 0);
    // Starts at 1 because band 0 has its own, wider bandwidth, checked just above.
    for (unsigned i = 1; i < c.bands; ++i)
        expect_printed(l.bandwidth[i], c.laterBandwidth, "bandwidth", i);
    expect_printed(l.centre[top], c.topCentre, "centre", top);
    expect_printed(l.upper[top], c.topUpper, "upper edge", top);

    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), static_cast<uint8_t>(c.bands), 2, c.sampleRate, 2), 1);
    for (unsigned i = 0; i < c.bands; ++i)
        EXPECT_TRUE(
            same_bits(state->modulatorBands[i].sections[0], layout_design(l, i, c.sampleRate)))
            << "band " << i;
}

// Every rate above 12 kHz, and 12 kHz itself (12000 / 80 = 150), shares the
// 44.1 kHz layout; only the coefficients differ with the rate.
INSTANTIATE_TEST_SUITE_P(
    Rates, BandLayoutCases,
    ::testing::Values(
        LayoutCase{44100, 24, 1.2321695416111111, 5e-16, 1.23217, 0.420593, 9738.92, 12000},
        LayoutCase{12000, 24, 1.2321695416111111, 5e-16, 1.23217, 0.420593, 9738.92, 12000},
        LayoutCase{16000, 24, 1.2321695416111111, 5e-16, 1.23217, 0.420593, 9738.92, 12000},
        LayoutCase{192000, 24, 1.2321695416111111, 5e-16, 1.23217, 0.420593, 9738.92, 12000},
        LayoutCase{11025, 24, 1.227826565, 5e-10, 1.22783, 0.413379, 8979.28, 11025},
        LayoutCase{44100, 4, 3.499635512, 5e-10, 3.49964, 3.21389, 3428.93, 12000}),
    [](const ::testing::TestParamInfo<LayoutCase> &p) {
        // GoogleTest accepts only letters, digits and underscores here, and the names must be
        // unique. 44100 Hz occurs twice, so the band count has to be part of the name.
        return std::to_string(p.param.sampleRate) + "Hz_" + std::to_string(p.param.bands) + "bands";
    });

TEST(BandLayout, ElevenKilohertzBaseIsRateOverEighty)
{
    // 11025 / 80 = 137.8125 exactly, so the top edge is the sample rate.
    const Layout l = layout_for(11025, 24);
    // Undoing the root must give back the base, apart from the rounding of the two pow calls.
    EXPECT_NEAR(std::pow(l.ratio, 24.0), 137.8125, 1e-12);
    // The looser tolerance leaves room for the rounding of 24 successive multiplications.
    EXPECT_NEAR(l.upper[23], 11025.0, 1e-9);
}

TEST(DesignBandPass, LowestBandOfTheFortyFourKilohertzTable)
{
    BiquadSection s;
    // Values that no design would write are placed in the history. The exact comparisons at the
    // end show that designing a section leaves its running signal state alone.
    s.x1 = 0.25f;
    s.x2 = -0.5f;
    s.y1 = 3.0f;
    s.y2 = -7.0f;
    vocoder_design_band_pass(&s, 80.0f, 44100.0f, 1.2321695f);
    expect_printed(s.b0, 0.00499166, "b0", 0);
    expect_printed(s.b2, -0.00499166, "b2", 0);
    expect_printed(s.a1, -1.98989, "a1", 0);
    expect_printed(s.a2, 0.990017, "a2", 0);
    EXPECT_EQ(bits(s.b1), bits(0.0f));
    EXPECT_EQ(bits(s.b2), bits(-s.b0));
    EXPECT_TRUE(same_bits(s, reference_design(80.0f, 44100.0f, 1.2321695f)));
    EXPECT_EQ(s.x1, 0.25f);
    EXPECT_EQ(s.x2, -0.5f);
    EXPECT_EQ(s.y1, 3.0f);
    EXPECT_EQ(s.y2, -7.0f);
}

// The rounding points (w0, sin, cos and sinh to float, alpha in double) are
// what the bit comparison checks; a random sweep reaches centres up to the
// sample rate, as the formant shift does.
TEST(DesignBandPass, MatchesTheStepwiseDesignBitForBit)
{
    // The standard fixes the sequence of mt19937, so with this seed the same 2000 cases are drawn
    // on each platform.
    std::mt19937 random(20240611u);
    const float rates[] = {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    for (int n = 0; n < 2000; ++n) {
        const float rate = rates[random() % 7];
        // One draw per statement keeps the order of the draws defined. Centres run from 20 Hz to
        // just under 20 Hz above the rate, and the bandwidths below from 0.05 to just under 3.55.
        const float centre = 20.0f + static_cast<float>(random() % 1000000u) * 1e-6f * rate;
        const float bandwidth = 0.05f + static_cast<float>(random() % 1000000u) * 3.5e-6f;
        BiquadSection s{};
        vocoder_design_band_pass(&s, centre, rate, bandwidth);
        // ASSERT ends the test at the first mismatch, which keeps a wrong rounding point from
        // printing up to 2000 failures.
        ASSERT_TRUE(same_bits(s, reference_design(centre, rate, bandwidth)))
            << "centre " << centre << " rate " << rate << " bandwidth " << bandwidth;
    }
}

// A section designed for centre f peaks at 0 dB at f, or for a centre between
// half the rate and the rate, at its alias rate - f.  Float coefficients move
// the peak level of the narrowest (lowest) band by about 3e-5; 1e-4 allows for
// that and nothing more.
TEST(DesignBandPass, PeaksAtZeroDecibelsAtTheCentreOrItsAlias)
{
    struct Case {
        uint32_t rate;
        unsigned bands;
    };
    // The 44100 Hz layout keeps all its centres below half the rate, the 8000 Hz one reaches the
    // aliased range, and 96 bands at 48000 Hz give the narrowest filters.
    for (const Case c : {Case{44100, 24}, Case{8000, 24}, Case{48000, 96}}) {
        const Layout l = layout_for(c.rate, c.bands);
        auto state = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(state.get(), static_cast<uint8_t>(c.bands), 1, c.rate, 1), 1);
        for (unsigned i = 0; i < c.bands; ++i) {
            const BiquadSection &s = state->modulatorBands[i].sections[0];
            // Uses the same rounded angle as the design, so the response is evaluated where the
            // filter really peaks.
            const double w0 = double(static_cast<float>(
                6.283185307179586 * double(static_cast<float>(l.centre[i])) / double(c.rate)));
            // Folds an angle above pi back into the audible half. At 8000 Hz, band 22 has its
            // centre at 5450.34 Hz and so peaks at 8000 - 5450.34 = 2549.66 Hz.
            const double peak = w0 < 3.141592653589793 ? w0 : 6.283185307179586 - w0;
            EXPECT_NEAR(magnitude_at(s, peak), 1.0, 1e-4) << c.rate << " Hz band " << i;
            // Being lower 3% to either side proves a peak, not merely unit gain at that point. The
            // upper probe is capped just below pi so that it does not cross half the rate.
            EXPECT_LT(magnitude_at(s, peak * 0.97), 1.0) << c.rate << " Hz band " << i;
            EXPECT_LT(magnitude_at(s, std::min(peak * 1.03, 3.1415)), 1.0)
                << c.rate << " Hz band " << i;
        }
    }
}

TEST(FormantShift, OneCopiesTheModulatorBankBitForBit)
{
    for (const uint32_t rate : {8000u, 44100u, 96000u}) {
        auto state = sentinel_record();
        ASSERT_EQ(vocoder_init(state.get(), 37, 3, rate, 1), 1);
        // Going through 2.0 first gives the carrier banks other coefficients, so the step back to
        // 1.0 has something to restore and cannot pass on what vocoder_init left there.
        ASSERT_EQ(vocoder_set_formant_shift(state.get(), 2.0f), 1);
        ASSERT_EQ(vocoder_set_formant_shift(state.get(), 1.0f), 1);
        // Both carrier channels are checked although the record was set up for one, since the
        // design is written to both.
        for (unsigned ch = 0; ch < 2; ++ch) {
            for (unsigned i = 0; i < 37; ++i) {
                for (unsigned k = 0; k < 3; ++k)
                    EXPECT_TRUE(same_coefficients(state->carrierBands[ch][i].sections[k],
                                                  state->modulatorBands[i].sections[0]))
                        << rate << " Hz channel " << ch << " band " << i << " section " << k;
            }
        }
    }
}

TEST(FormantShift, CarrierBandsAreDesignedAtTheShiftedCentreWithTheirOwnBandwidth)
{
    struct Case {
        uint32_t rate;
        unsigned bands;
        float shift;
    };
    // The shifts include 0.25 and 4.0 as well as values between. At 8000 Hz with shift 2 the top
    // centre moves from 6603.23 to about 13206 Hz, beyond the sample rate itself.
    const Case cases[] = {{44100, 24, 2.0f}, {44100, 24, 0.5f},  {8000, 24, 2.0f},
                          {48000, 61, 3.7f}, {22050, 96, 0.25f}, {44100, 4, 4.0f}};
    for (const Case &c : cases) {
        const Layout l = layout_for(c.rate, c.bands);
        auto state = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(state.get(), static_cast<uint8_t>(c.bands), 2, c.rate, 2), 1);
        ASSERT_EQ(vocoder_set_formant_shift(state.get(), c.shift), 1);
        for (unsigned i = 0; i < c.bands; ++i) {
            EXPECT_TRUE(same_bits(state->carrierBands[0][i].sections[0],
                                  layout_design(l, i, c.rate, c.shift)))
                << c.rate << " Hz shift " << c.shift << " band " << i;
            // The modulator bank must still hold the unshifted design after the shift has been
            // set.
            EXPECT_TRUE(
                same_bits(state->modulatorBands[i].sections[0], layout_design(l, i, c.rate)))
                << c.rate << " Hz shift " << c.shift << " band " << i;
        }
    }
}

TEST(UpdateFilterBank, CarrierOnlyLeavesTheModulatorBankAsItStands)
{
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 2), 1);
    // Coefficients that no design gives: with the shift at 1.0 the carrier
    // banks take the modulator's coefficients as they stand.
    for (unsigned i = 0; i < 24; ++i) {
        // Runs over all 8 sections, not just the 4 in use, so the memcmp of the whole bank also
        // covers those that should stay untouched.
        for (BiquadSection &s : state->modulatorBands[i].sections) {
            s.b0 = 0.125f + float(i);
            s.b1 = -0.5f;
            s.b2 = 3.0f;
            s.a1 = 0.75f;
            // Band 0 gets -0.0f here, so the later copy has to keep the sign of zero as well.
            s.a2 = -float(i);
        }
    }
    const auto before = copy_of(*state);

    // The field is written directly instead of through the setter, so the redesign comes from the
    // call under test alone.
    state->formantShift = 1.5f;
    vocoder_update_filter_bank(state.get(), 1);
    EXPECT_EQ(
        std::memcmp(state->modulatorBands, before->modulatorBands, sizeof state->modulatorBands),
        0);
    // With a shift other than 1.0 the carrier is computed from the layout, not from the planted
    // numbers, so the two must differ.
    EXPECT_FALSE(same_coefficients(state->carrierBands[0][5].sections[0],
                                   state->modulatorBands[5].sections[0]));

    state->formantShift = 1.0f;
    vocoder_update_filter_bank(state.get(), 1);
    EXPECT_EQ(
        std::memcmp(state->modulatorBands, before->modulatorBands, sizeof state->modulatorBands),
        0);
    for (unsigned ch = 0; ch < 2; ++ch) {
        for (unsigned i = 0; i < 24; ++i) {
            // All sections of a band were planted with the same values, so comparing with the
            // modulator's section 0 is enough for each k.
            for (unsigned k = 0; k < 4; ++k)
                EXPECT_TRUE(same_coefficients(state->carrierBands[ch][i].sections[k],
                                              state->modulatorBands[i].sections[0]))
                    << "channel " << ch << " band " << i << " section " << k;
        }
    }
}

TEST(UpdateFilterBank, NeverTouchesHistoriesOrFollowers)
{
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 30, 5, 48000, 2), 1);
    // Counts up by 1 for each field planted. The last value is 9697, far below 2^24, so all of
    // them are exact and distinct, and a value moved to another field would be noticed.
    float v = 1.0f;
    // Captures v by reference so that the count goes on from one section to the next. Coefficients
    // are left out because the redesign is expected to change them.
    auto mark = [&v](BiquadSection &s) {
        s.x1 = v += 1.0f;
        s.x2 = v += 1.0f;
        s.y1 = v += 1.0f;
        s.y2 = v += 1.0f;
    };
    // Fills the full capacity, beyond the 30 bands and 5 sections in use, so a stray write to an
    // unused section is caught too.
    for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i) {
        for (unsigned k = 0; k < VOCODER_MAX_FILTERS_PER_BAND; ++k) {
            mark(state->modulatorBands[i].sections[k]);
            mark(state->carrierBands[0][i].sections[k]);
            mark(state->carrierBands[1][i].sections[k]);
        }
        state->envelopes[i].coefficient = v += 1.0f;
        for (float &stage : state->envelopes[i].stages)
            stage = v += 1.0f;
    }
    const auto before = copy_of(*state);
    auto expect_history_kept = [&](const char *step) {
        EXPECT_EQ(std::memcmp(state->envelopes, before->envelopes, sizeof state->envelopes), 0)
            << step;
        for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i) {
            for (unsigned k = 0; k < VOCODER_MAX_FILTERS_PER_BAND; ++k) {
                const BiquadSection *now[3] = {&state->modulatorBands[i].sections[k],
                                               &state->carrierBands[0][i].sections[k],
                                               &state->carrierBands[1][i].sections[k]};
                const BiquadSection *was[3] = {&before->modulatorBands[i].sections[k],
                                               &before->carrierBands[0][i].sections[k],
                                               &before->carrierBands[1][i].sections[k]};
                // Compares four floats starting at x1, which relies on x1, x2, y1 and y2 being
                // adjacent in the record. Reordering those fields would make this check look at
                // the wrong data.
                for (int b = 0; b < 3; ++b)
                    ASSERT_EQ(std::memcmp(&now[b]->x1, &was[b]->x1, 4 * sizeof(float)), 0)
                        << step << ": bank " << b << " band " << i << " section " << k;
            }
        }
    };

    // The flag 0 redesigns the modulator bank and the carrier banks; 1 redesigns the carrier banks
    // alone. Both ways, and the setter, must keep the histories.
    vocoder_update_filter_bank(state.get(), 0);
    expect_history_kept("full redesign");
    state->formantShift = 2.5f;
    vocoder_update_filter_bank(state.get(), 1);
    expect_history_kept("carrier redesign");
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 0.75f), 1);
    expect_history_kept("vocoder_set_formant_shift");
}

TEST(UpdateFilterBank, WritesOnlyTheBandsAndSectionsInUse)
{
    // The record starts filled with the byte 0x7F, so any byte that no longer holds it has been
    // written.
    auto state = sentinel_record();
    ASSERT_EQ(vocoder_init(state.get(), 24, 1, 44100, 1), 1);
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 1.5f), 1);
    for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i) {
        const FilterBand *banks[3] = {&state->modulatorBands[i], &state->carrierBands[0][i],
                                      &state->carrierBands[1][i]};
        // A band in use has its section 0 written, which leaves sections 1 to 7 to check. From
        // band 24 on nothing may be written, so all 8 sections are checked.
        const unsigned firstUnused = i < 24 ? 1 : 0;
        for (int b = 0; b < 3; ++b) {
            const BiquadSection *unused = &banks[b]->sections[firstUnused];
            EXPECT_TRUE(all_bytes(
                unused, (VOCODER_MAX_FILTERS_PER_BAND - firstUnused) * sizeof(BiquadSection), 0x7F))
                << "bank " << b << " band " << i;
        }
        if (i >= 24) {
            EXPECT_TRUE(all_bytes(&state->envelopes[i], sizeof(EnvelopeFollower), 0x7F))
                << "band " << i;
        }
    }

    // With no bands in use nothing at all is written.
    auto empty = sentinel_record();
    // The other settings are valid ones, so the band count of 0 is the sole reason for nothing to
    // be written.
    empty->sampleRate = 44100;
    empty->bandCount = 0;
    empty->filtersPerBand = 4;
    empty->formantShift = 2.0f;
    const auto before = copy_of(*empty);
    vocoder_update_filter_bank(empty.get(), 0);
    EXPECT_EQ(std::memcmp(empty.get(), before.get(), sizeof(VocoderState)), 0);
}

TEST(UpdateFilterBank, AllSectionsAndBothCarrierChannelsShareTheDesign)
{
    struct Case {
        uint8_t filters, channels;
        float shift;
    };
    // Shift 1.0 takes the path that copies the modulator's coefficients, the other shifts the path
    // that designs the carrier anew. The cases with one channel show that the second carrier bank
    // is filled all the same.
    for (const Case c : {Case{8, 1, 1.0f}, Case{8, 2, 1.7f}, Case{3, 1, 0.6f}, Case{1, 1, 1.0f}}) {
        auto state = sentinel_record();
        ASSERT_EQ(vocoder_init(state.get(), 40, c.filters, 32000, c.channels), 1);
        ASSERT_EQ(vocoder_set_formant_shift(state.get(), c.shift), 1);
        for (unsigned i = 0; i < 40; ++i) {
            const BiquadSection &mod0 = state->modulatorBands[i].sections[0];
            const BiquadSection &car0 = state->carrierBands[0][i].sections[0];
            for (unsigned k = 0; k < c.filters; ++k) {
                EXPECT_TRUE(same_coefficients(state->modulatorBands[i].sections[k], mod0))
                    << int(c.filters) << " filters, band " << i << " section " << k;
                EXPECT_TRUE(same_coefficients(state->carrierBands[0][i].sections[k], car0))
                    << int(c.filters) << " filters, band " << i << " section " << k;
                EXPECT_TRUE(same_coefficients(state->carrierBands[1][i].sections[k], car0))
                    << int(c.channels) << " channels, band " << i << " section " << k;
            }
        }
    }
}

// A centre within a hair of half the sample rate (or one the formant shift
// puts there) makes sin(w0) so small that sinh overflows the float range; such
// a design is stored as a silent section, all five coefficients 0.
struct NonFiniteCase {
    uint32_t rate;
    uint8_t bands;
    float shift;
    // The two indices are separate because a formant shift moves the carrier centre alone: a
    // carrier band can fall silent while the modulator band of the same index keeps its design.
    int silentModulatorBand;  // -1: none
    int silentCarrierBand;    // -1: none
};

void PrintTo(const NonFiniteCase &c, std::ostream *os)
{
    *os << c.rate << " Hz, " << unsigned(c.bands) << " bands, shift " << c.shift;
}

class NonFiniteDesign : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteDesign, BecomesASilentSectionAndEveryOtherDesignStands)
{
    const NonFiniteCase &c = GetParam();
    const Layout l = layout_for(c.rate, c.bands);
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), c.bands, 4, c.rate, 2), 1);
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), c.shift), 1);

    for (unsigned i = 0; i < c.bands; ++i) {
        const float rate = static_cast<float>(c.rate);
        const float bw = static_cast<float>(l.bandwidth[i]);
        const float modCentre = static_cast<float>(l.centre[i]);
        const float carCentre = static_cast<float>(l.centre[i] * double(c.shift));
        // Works in both directions: the named band must break down without the guard, and no other
        // band may. This confirms that the case really reaches the overflow it was chosen for.
        EXPECT_EQ(!all_finite(reference_design(modCentre, rate, bw, false)),
                  int(i) == c.silentModulatorBand)
            << "modulator band " << i;
        EXPECT_EQ(!all_finite(reference_design(carCentre, rate, bw, false)),
                  int(i) == c.silentCarrierBand)
            << "carrier band " << i;

        // The reference applies the same guard, so the silent band is compared with zeros and the
        // remaining bands with the plain formula.
        EXPECT_TRUE(same_bits(state->modulatorBands[i].sections[0], layout_design(l, i, c.rate)))
            << "modulator band " << i;
        EXPECT_TRUE(
            same_bits(state->carrierBands[0][i].sections[0], layout_design(l, i, c.rate, c.shift)))
            << "carrier band " << i;
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_TRUE(all_finite(coefficients_of(state->modulatorBands[i].sections[k])));
            EXPECT_TRUE(all_finite(coefficients_of(state->carrierBands[0][i].sections[k])));
            EXPECT_TRUE(all_finite(coefficients_of(state->carrierBands[1][i].sections[k])));
        }
    }
    const Coefficients silent{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // -1 means that no band is expected to be silent, so it must not be used as an index.
    if (c.silentModulatorBand >= 0) {
        EXPECT_TRUE(same_bits(state->modulatorBands[c.silentModulatorBand].sections[0], silent));
    }
    if (c.silentCarrierBand >= 0) {
        // Looks at the second channel's last section in use, to show that the zeros reach beyond
        // the first section of the first channel.
        EXPECT_TRUE(same_bits(state->carrierBands[1][c.silentCarrierBand].sections[3], silent));
    }
}

// Overflow also occurs at odd multiples of half the rate. With 8000 Hz, 16 bands and shift 2,
// carrier band 15 lands near 11998 Hz, close to 12000 = 3 * 4000, where the sine is almost 0
// again.
INSTANTIATE_TEST_SUITE_P(NearHalfTheRate, NonFiniteDesign,
                         ::testing::Values(NonFiniteCase{8000, 93, 1.0f, 79,
                                                         79},  // band 79 at 3999.58 Hz
                                           NonFiniteCase{16000, 37, 1.0f, 34, 34},  //
                                           NonFiniteCase{22050, 59, 1.0f, 58, 58},  //
                                           NonFiniteCase{11025, 64, 1.0f, 55, 55},  //
                                           NonFiniteCase{12000, 94, 1.0f, 81, 81},  //
                                           NonFiniteCase{8000, 16, 2.0f, -1, 15},   //
                                           NonFiniteCase{16000, 8, 1.25f, -1, 7},   //
                                           // Carrier band 27 lands 110 Hz below half the rate:
                                           // alpha is about 2e7, large but finite, so the
                                           // formula's values stand (a2 rounds to -1).
                                           NonFiniteCase{44100, 32, 4.0f, -1, -1}),
                         [](const ::testing::TestParamInfo<NonFiniteCase> &p) {
                             // The shift goes into the name as a whole number of hundredths, 1.25
                             // as 125, because a decimal point is not allowed there.
                             return std::to_string(p.param.rate) + "Hz_" +
                                    std::to_string(p.param.bands) + "bands_shift" +
                                    std::to_string(int(p.param.shift * 100.0f));
                         });

TEST(NonFiniteDesignGuard, WideFiniteDesignIsKeptAsTheFormulaGives)
{
    // 16 kHz at the default 24 bands: band 22 (7903.88 Hz) is 96 Hz below half
    // the rate, very wide yet finite.
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 16000, 1), 1);
    // The guard is for values that are not finite, not for very wide filters. Silencing this band
    // as well would remove a band that has a usable design.
    const BiquadSection &s = state->modulatorBands[22].sections[0];
    EXPECT_NEAR(s.a2, -0.99934, 5e-6);  // printed to five significant digits
    EXPECT_TRUE(same_bits(s, layout_design(layout_for(16000, 24), 22, 16000)));
}

TEST(NonFiniteDesignGuard, NoiseThroughASilentBandGivesFiniteOutput)
{
    auto state = std::make_unique<VocoderState>();
    // In this layout band 79 is the silent one, and it runs here among 92 ordinary bands.
    ASSERT_EQ(vocoder_init(state.get(), 93, 4, 8000, 1), 1);
    const uint32_t frames = 3 * 8000;
    // Different seeds keep the carrier and the modulator from being the same signal.
    const std::vector<float> carrier = test_signals::noise(frames, 1, 7001u);
    const std::vector<float> modulator = test_signals::noise(frames, 1, 7002u);
    std::vector<float> out(frames);
    ASSERT_EQ(vocoder_process(state.get(), carrier.data(), modulator.data(), out.data(), frames),
              1);
    // The output adds up all bands, so one NaN coefficient would spoil the whole sample. It would
    // also stay in the section's history and carry on into later frames, which is why the full
    // three seconds are scanned.
    for (uint32_t i = 0; i < frames; ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << "frame " << i;
}

}  // namespace
