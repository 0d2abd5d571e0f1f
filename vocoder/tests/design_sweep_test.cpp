// Filter designs over the whole range of settings: every sample rate in
// steps (plus the rates whose layouts put a centre next to half the rate),
// every band count and a spread of formant shifts.  Every coefficient must
// be finite and every section stable, or one of the marginal designs that
// the formula gives at the very edge; and the settings where a centre sits
// on half the sample rate must vocode noise to a finite signal no louder
// than a neighbouring shift gives.
#include "vocoder/filter_bank.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr float kShifts[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

std::vector<uint32_t> sweep_rates()
{
    std::vector<uint32_t> rates;
    for (uint32_t rate = 8000; rate <= 192000; rate += 1000)
        rates.push_back(rate);
    for (uint32_t rate : {11025u, 22050u, 44100u, 88200u, 176400u})
        rates.push_back(rate);
    return rates;
}

enum class Verdict { Stable, Silent, Marginal, Broken };

// The marginal designs sit where alpha is huge and the section passes almost
// everything: a2 = (1 - alpha) / (1 + alpha) within a few float steps of -1
// and a1 = -2c / (1 + alpha) tiny, the poles at 0 and half the sample rate
// on (or a rounding step beyond) the unit circle, where the zeros of
// b0 (1 - z^-2) cancel them.  a1 and a2 are rounded to float separately, so
// the triangle's edge |a1| = 1 + a2 can be crossed by up to their two
// roundings near 1: 2^-24 each.  A real instability (a1 near 1, a2 below -1)
// is far beyond that.
constexpr float kRoundingSlack = 0x1p-23f;
constexpr float kMarginalA2 = -0.999f;

Verdict judge(const BiquadSection &s, float *violation = nullptr)
{
    const float c[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
    for (float v : c) {
        if (!std::isfinite(v))
            return Verdict::Broken;
    }
    if (s.b1 != 0.0f || s.b2 != -s.b0)
        return Verdict::Broken;
    if (s.b0 == 0.0f && s.a1 == 0.0f && s.a2 == 0.0f)
        return Verdict::Silent;
    if (std::fabs(s.a2) < 1.0f && std::fabs(s.a1) < 1.0f + s.a2)
        return Verdict::Stable;
    const float over = std::fabs(s.a1) - (1.0f + s.a2);
    if (violation != nullptr)
        *violation = over;
    if (s.a2 >= -1.0f && s.a2 < kMarginalA2 && over <= kRoundingSlack)
        return Verdict::Marginal;
    return Verdict::Broken;
}

struct Setting {
    uint32_t rate;
    uint8_t bands;
    float shift;
};

TEST(DesignSweep, EveryDesignIsFiniteAndStableOrMarginal)
{
    auto state = std::make_unique<VocoderState>();
    uint64_t designs = 0, silent = 0, marginal = 0, onMinusOne = 0;
    float largestA1 = 0.0f, largestViolation = 0.0f;
    std::vector<Setting> broken;
    for (uint32_t rate : sweep_rates()) {
        for (unsigned bands = 4; bands <= VOCODER_MAX_BANDS; ++bands) {
            ASSERT_EQ(vocoder_init(state.get(), uint8_t(bands), 1, rate, 1), 1);
            for (float shift : kShifts) {
                ASSERT_EQ(vocoder_set_formant_shift(state.get(), shift), 1);
                for (unsigned band = 0; band < bands; ++band) {
                    // The modulator bank is designed once per layout; the
                    // carrier bank again for every shift.
                    const bool first = shift == kShifts[0];
                    for (const BiquadSection *s : {&state->modulatorBands[band].sections[0],
                                                   &state->carrierBands[0][band].sections[0]}) {
                        if (s == &state->modulatorBands[band].sections[0] && !first)
                            continue;
                        ++designs;
                        float violation = 0.0f;
                        switch (judge(*s, &violation)) {
                        case Verdict::Stable: break;
                        case Verdict::Silent: ++silent; break;
                        case Verdict::Marginal:
                            ++marginal;
                            onMinusOne += s->a2 == -1.0f ? 1 : 0;
                            largestA1 = std::fmax(largestA1, std::fabs(s->a1));
                            largestViolation = std::fmax(largestViolation, violation);
                            break;
                        case Verdict::Broken:
                            broken.push_back({rate, uint8_t(bands), shift});
                            break;
                        }
                    }
                }
            }
        }
    }
    std::printf("%llu designs: %llu silenced by the guard, %llu marginal (%llu with a2 = -1; "
                "largest |a1| %g,"
                " largest |a1| - (1 + a2) %g)\n",
                (unsigned long long)designs, (unsigned long long)silent,
                (unsigned long long)marginal, (unsigned long long)onMinusOne, double(largestA1),
                double(largestViolation));
    ASSERT_TRUE(broken.empty()) << broken.size() << " broken designs, the first at "
                                << broken[0].rate << " Hz, " << int(broken[0].bands)
                                << " bands, shift " << broken[0].shift;
}

// The layouts that put a centre within a few hertz of half the sample rate:
// the design there overflows and the guard silences the section.
TEST(DesignSweep, CentresOnHalfTheRateAreSilenced)
{
    struct Case {
        uint32_t rate;
        uint8_t bands;
        unsigned band;
    };
    auto state = std::make_unique<VocoderState>();
    for (const Case &c : {Case{8000, 93, 79}, Case{16000, 37, 34}, Case{22050, 59, 58},
                          Case{11025, 64, 55}, Case{12000, 94, 81}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << int(c.bands) << " bands");
        ASSERT_EQ(vocoder_init(state.get(), c.bands, 4, c.rate, 2), 1);
        for (const BiquadSection *s : {&state->modulatorBands[c.band].sections[3],
                                       &state->carrierBands[1][c.band].sections[3]})
            EXPECT_EQ(judge(*s), Verdict::Silent);
    }
}

// Uniform noise in [-0.5, 0.5) from a 32-bit linear congruential generator,
// seed 20240611.
std::vector<float> noise(size_t count, uint32_t seed = 20240611u)
{
    std::vector<float> s(count);
    for (float &v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / 16777216.0f - 0.5f;
    }
    return s;
}

double rms_of_vocoded(uint32_t rate, uint8_t bands, float shift, size_t frames)
{
    auto state = std::make_unique<VocoderState>();
    EXPECT_EQ(vocoder_init(state.get(), bands, 4, rate, 1), 1);
    EXPECT_EQ(vocoder_set_formant_shift(state.get(), shift), 1);
    std::vector<float> carrier = noise(frames, 7u);
    const std::vector<float> modulator = noise(frames);
    EXPECT_EQ(vocoder_process(state.get(), carrier.data(), modulator.data(), carrier.data(),
                              uint32_t(frames)),
              1);
    double sum = 0.0;
    for (float v : carrier) {
        if (!std::isfinite(v))
            return INFINITY;
        sum += double(v) * v;
    }
    return std::sqrt(sum / double(frames));
}

TEST(DesignSweep, NoiseAtTheEdgeSettingsStaysFiniteAndNoLouder)
{
    struct Case {
        uint32_t rate;
        uint8_t bands;
        float shift;
    };
    // Five seconds of noise at each of the layouts above, and at shifts that
    // put a carrier centre on half the rate (8000 Hz with 16 bands and shift
    // 2, 44100 Hz with 32 bands and shift 4) or give marginal designs.
    for (const Case &c :
         {Case{8000, 93, 1.0f}, Case{16000, 37, 1.0f}, Case{22050, 59, 1.0f}, Case{11025, 64, 1.0f},
          Case{12000, 94, 1.0f}, Case{8000, 16, 2.0f}, Case{44100, 32, 4.0f}}) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << int(c.bands) << " bands, shift " << c.shift);
        const size_t frames = size_t(c.rate) * 5;
        const double edge = rms_of_vocoded(c.rate, c.bands, c.shift, frames);
        const double neighbour = rms_of_vocoded(c.rate, c.bands, c.shift * 0.99f, frames);
        ASSERT_TRUE(std::isfinite(edge));
        // One band of dozens moves a little between the two shifts; a growing
        // or ringing section would be many times louder, not a few percent.
        EXPECT_LE(edge, neighbour * 1.1);
        std::printf("%u Hz %d bands shift %g: rms %g, at shift %g: %g\n", c.rate, int(c.bands),
                    double(c.shift), edge, double(c.shift * 0.99f), neighbour);
    }
}

}  // namespace
