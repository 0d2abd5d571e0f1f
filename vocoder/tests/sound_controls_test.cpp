// The engine's sound controls beyond the plain vocoder: separate attack and
// release times for the envelope followers, and noise mixed into the
// carrier for unvoiced sounds.  Off (attack equal to release, noise 0) the
// engine gives the plain vocoder's results bit for bit, checked against
// results stored from it; on, each control shows the property it is for.
// That every path computes them alike is signal_paths_test.cpp's table.
#include "vocoder/vocoder.h"

#include "record_bytes.h"
#include "reference_vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using record_bytes::copy_of;
using record_bytes::same_record;

uint64_t fnv1a(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::unique_ptr<VocoderState> set_up(unsigned bands, unsigned filters, uint32_t rate,
                                     unsigned channels)
{
    auto state = std::make_unique<VocoderState>();
    EXPECT_EQ(vocoder_init(state.get(), uint8_t(bands), uint8_t(filters), rate, uint8_t(channels)),
              1);
    return state;
}

// ---- Off: the plain vocoder ------------------------------------------------

// Hashes of the output and of the record's plain part (everything up to
// channelCount), taken from the engine before it had sound controls, on a
// zeroed record set up with vocoder_init, the reaction time and the shift,
// over test_signals::chord (seed 515) and test_signals::speech_like (seed
// 616).  The signals and the filter designs go through libm's sin, cos, sinh
// and pow, so the hashes hold for a libm that rounds those as this
// platform's (glibc 2.36, x86-64) does.
struct Stored {
    unsigned bands, filters;
    uint32_t rate;
    unsigned channels;
    float reaction, shift;
    uint32_t frames;
    uint64_t output, record;
};

const Stored kStored[] = {
    {24, 4, 44100, 1, 0.03f, 1.0f, 4410, 0xadfb962ad4700ff4ull, 0x5c7a6a2d287c1686ull},
    {96, 8, 48000, 2, 0.004f, 1.5f, 2000, 0x4a3ebcc50dbeb681ull, 0x2fc305e11fa4735bull},
    {7, 3, 8000, 2, 1.0f, 0.5f, 3000, 0x1546308d4fdbafabull, 0x3a5b8a363cd2a3dbull},
    {5, 1, 192000, 1, 0.002f, 4.0f, 3000, 0xf3e3f81724735fd6ull, 0x83f293663b6518ddull},
};

// Ways of arriving at the plain followers and no noise.
enum class PlainBy { reaction_time, attack_and_release, noise_back_to_zero };

TEST(ControlsOff, GiveThePlainVocodersStoredResults)
{
    for (PlainBy way :
         {PlainBy::reaction_time, PlainBy::attack_and_release, PlainBy::noise_back_to_zero}) {
        for (const Stored &s : kStored) {
            const std::string where = std::to_string(s.bands) + " bands, " +
                                      std::to_string(s.rate) + " Hz, way " +
                                      std::to_string(int(way));
            auto state = set_up(s.bands, s.filters, s.rate, s.channels);
            switch (way) {
            case PlainBy::reaction_time:
                ASSERT_EQ(vocoder_set_reaction_time(state.get(), s.reaction), 1);
                break;
            case PlainBy::attack_and_release:
                // Apart first, then both to the same time.
                ASSERT_EQ(vocoder_set_reaction_time(state.get(), s.reaction), 1);
                ASSERT_EQ(vocoder_set_attack_time(state.get(), 0.7f), 1);
                ASSERT_EQ(vocoder_set_release_time(state.get(), 0.05f), 1);
                ASSERT_EQ(vocoder_set_attack_time(state.get(), s.reaction), 1);
                ASSERT_EQ(vocoder_set_release_time(state.get(), s.reaction), 1);
                break;
            case PlainBy::noise_back_to_zero:
                ASSERT_EQ(vocoder_set_reaction_time(state.get(), s.reaction), 1);
                ASSERT_EQ(vocoder_set_noise_amount(state.get(), 0.8f), 1);
                ASSERT_EQ(vocoder_set_noise_amount(state.get(), 0.0f), 1);
                break;
            }
            ASSERT_EQ(vocoder_set_formant_shift(state.get(), s.shift), 1);
            const std::vector<float> carrier =
                test_signals::chord(s.frames, s.rate, s.channels, 515u);
            const std::vector<float> modulator = test_signals::speech_like(s.frames, s.rate, 616u);
            std::vector<float> output(carrier.size());
            ASSERT_EQ(vocoder_process(state.get(), carrier.data(), modulator.data(), output.data(),
                                      s.frames),
                      1);
            EXPECT_EQ(fnv1a(output.data(), output.size() * sizeof(float)), s.output) << where;
            EXPECT_EQ(fnv1a(state.get(), offsetof(VocoderState, channelCount) + 1), s.record)
                << where;
        }
    }
}

// ---- Setters ---------------------------------------------------------------
// (their bounds and refusals are the setter table of vocoder_state_test.cpp)

void excite(VocoderState *state)
{
    ASSERT_TRUE(record_bytes::excite(state));
}

// Each time setter writes its own time and coefficient only; the reaction
// time writes both and leaves the followers plain.  The coefficients are
// pow(0.01, 1 / (rate * seconds)) as floats: 0.999947786 for 2 s and
// 0.94912684 for 2 ms at 44100 Hz.
TEST(ControlSetters, TimesGoToTheirOwnCoefficients)
{
    auto state = set_up(24, 4, 44100, 1);
    EXPECT_EQ(vocoder_get_attack_time(state.get()), 0.03f);
    EXPECT_EQ(vocoder_get_release_time(state.get()), 0.03f);
    EXPECT_EQ(vocoder_get_noise_amount(state.get()), 0.0f);
    EXPECT_EQ(state->releaseCoefficient, state->envelopes[0].coefficient);

    ASSERT_EQ(vocoder_set_attack_time(state.get(), 2.0f), 1);
    for (unsigned b = 0; b < 24; ++b)
        EXPECT_FLOAT_EQ(state->envelopes[b].coefficient, 0.999947786f) << "band " << b;
    EXPECT_FLOAT_EQ(state->releaseCoefficient, 0.996525168f);
    EXPECT_EQ(vocoder_get_reaction_time(state.get()), 0.03f);

    ASSERT_EQ(vocoder_set_release_time(state.get(), 0.002f), 1);
    EXPECT_FLOAT_EQ(state->releaseCoefficient, 0.94912684f);
    EXPECT_FLOAT_EQ(state->envelopes[0].coefficient, 0.999947786f);
    EXPECT_EQ(vocoder_get_attack_time(state.get()), 2.0f);

    ASSERT_EQ(vocoder_set_reaction_time(state.get(), 0.5f), 1);
    EXPECT_EQ(vocoder_get_attack_time(state.get()), 0.5f);
    EXPECT_EQ(vocoder_get_release_time(state.get()), 0.5f);
    EXPECT_EQ(state->releaseCoefficient, state->envelopes[23].coefficient);
}

// ---- Attack and release ----------------------------------------------------

// Four bands that pass the modulator and the carrier unchanged (b0 = 1),
// followers with attack coefficient 1/2 and release 1/4 and every stage at
// 1/2.  Frame 0 (|m| = 1) raises all four stages; frame 1 (m = 0) lowers
// all four; in frame 2 (|m| = 3/8) stage 1 rises and stages 2 to 4, whose
// inputs stay below them, fall.  Every value is a short binary fraction.
TEST(AttackAndRelease, EachStageRisesOrFallsByItsInputAgainstItsValue)
{
    auto state = set_up(4, 1, 44100, 1);
    ASSERT_EQ(vocoder_set_attack_time(state.get(), 0.01f), 1);
    ASSERT_EQ(vocoder_set_release_time(state.get(), 0.1f), 1);
    state->releaseCoefficient = 0.25f;
    for (unsigned b = 0; b < 4; ++b) {
        for (BiquadSection *s :
             {&state->modulatorBands[b].sections[0], &state->carrierBands[0][b].sections[0]}) {
            s->b0 = 1.0f;
            s->b1 = s->b2 = s->a1 = s->a2 = 0.0f;
        }
        state->envelopes[b].coefficient = 0.5f;
        for (float &stage : state->envelopes[b].stages)
            stage = 0.5f;
    }
    const float modulator[3] = {-1.0f, 0.0f, 0.375f};
    const float carrier[3] = {1.0f, 1.0f, 1.0f};
    const float expected[3][4] = {
        {0.75f, 0.625f, 0.5625f, 0.53125f},
        {0.1875f, 0.296875f, 0.36328125f, 0.4052734375f},
        {0.28125f, 0.28515625f, 0.3046875f, 0.329833984375f},
    };
    for (unsigned t = 0; t < 3; ++t) {
        float out = 0.0f;
        ASSERT_EQ(vocoder_process(state.get(), carrier + t, modulator + t, &out, 1), 1);
        for (unsigned b = 0; b < 4; ++b)
            for (unsigned i = 0; i < 4; ++i)
                EXPECT_EQ(state->envelopes[b].stages[i], expected[t][i])
                    << "frame " << t << ", band " << b << ", stage " << i + 1;
        EXPECT_EQ(out, 4.0f * expected[t][3]) << "frame " << t;
    }
}

// A step of the band signal, on and then off: four equal one-pole stages
// whose coefficient makes each fall by 40 dB over T reach half the step
// 0.797 T after it (the median of a gamma distribution of shape 4 is 3.672
// time constants, and T is ln 100 = 4.605 of them).  During the rise every
// stage's input lies above it, during the fall below it, so the rise
// follows the attack time alone and the fall the release time alone.  The
// bands pass their input unchanged, so the band signal is the modulator
// itself.  The per-sample recursion at 44100 Hz comes within 0.2 % of the
// continuous response for T >= 20 ms; the tolerance is 1 %.
void step_times(float attack, float release, double &rise, double &fall)
{
    const uint32_t rate = 44100;
    auto state = set_up(4, 1, rate, 1);
    EXPECT_EQ(vocoder_set_attack_time(state.get(), attack), 1);
    EXPECT_EQ(vocoder_set_release_time(state.get(), release), 1);
    for (unsigned b = 0; b < 4; ++b) {
        for (BiquadSection *s :
             {&state->modulatorBands[b].sections[0], &state->carrierBands[0][b].sections[0]}) {
            s->b0 = 1.0f;
            s->b1 = s->b2 = s->a1 = s->a2 = 0.0f;
        }
    }
    // Long enough for the stages to settle: after 8 T less than 1e-6 of the
    // step is left.
    const uint32_t length = uint32_t(8.0 * (attack > release ? attack : release) * rate);
    const float step = 0.5f;
    const float carrier = 1.0f;
    uint32_t half[2] = {0, 0};
    for (unsigned phase = 0; phase < 2; ++phase) {
        const float m = phase == 0 ? step : 0.0f;
        for (uint32_t t = 0; t < length; ++t) {
            float out;
            EXPECT_EQ(vocoder_process(state.get(), &carrier, &m, &out, 1), 1);
            const float e = state->envelopes[0].stages[3];
            if (half[phase] == 0 && (phase == 0 ? e >= 0.5f * step : e <= 0.5f * step))
                half[phase] = t + 1;
        }
    }
    rise = double(half[0]) / rate;
    fall = double(half[1]) / rate;
}

TEST(AttackAndRelease, RiseFollowsTheAttackAndFallTheRelease)
{
    struct Row {
        float attack, release;
    };
    const Row rows[] = {{0.03f, 0.03f}, {0.02f, 0.5f}, {0.5f, 0.02f}, {0.1f, 1.0f}, {1.0f, 0.1f}};
    // Half the step is reached 3.672 / ln 100 = 0.7974 of the 40 dB time
    // after it (step_times above).
    const double median = 0.7974;
    for (const Row &r : rows) {
        double rise = 0.0, fall = 0.0;
        step_times(r.attack, r.release, rise, fall);
        EXPECT_NEAR(rise / (median * r.attack), 1.0, 0.01)
            << "attack " << r.attack << ", release " << r.release << ": rise " << rise << " s";
        EXPECT_NEAR(fall / (median * r.release), 1.0, 0.01)
            << "attack " << r.attack << ", release " << r.release << ": fall " << fall << " s";
    }
}

// ---- Noise -----------------------------------------------------------------

// Radix-2 FFT, in place; the size is a power of two.
void fft(std::vector<std::complex<double>> &a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * 3.141592653589793 / double(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// Energy of x[from, from + 4096) in the bins at and above `cutoff` Hz, under
// a Hann window; and the whole energy with cutoff 0.
double band_energy(const std::vector<float> &x, std::size_t from, double cutoff, uint32_t rate)
{
    const std::size_t n = 4096;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[from + i] * (0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * double(i) / n));
    fft(a);
    double e = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k)
        if (double(k) * rate / n >= cutoff)
            e += std::norm(a[k]);
    return e;
}

TEST(Noise, FricativesGainHighEnergyWhileVowelsChangeLittle)
{
    const uint32_t rate = 44100;
    const uint32_t segment = 11025;  // 0.25 s: vowel, fricative, vowel, ...
    const unsigned segments = 8;
    const uint32_t frames = segment * segments;
    const double pi = 3.141592653589793;

    // Carrier: band-limited sawtooth chord, harmonics below 3.5 kHz only.
    std::vector<float> carrier(frames);
    for (uint32_t t = 0; t < frames; ++t) {
        double x = 0.0;
        for (double f : {110.0, 138.59, 164.81})
            for (int h = 1; h * f < 3500.0; ++h)
                x += std::sin(2.0 * pi * h * f * t / rate) / h;
        carrier[t] = float(0.15 * x);
    }
    // Modulator: a 140 Hz harmonic tone (vowel) and differenced white noise
    // (fricative) in turn, each under a raised cosine.
    std::vector<float> modulator(frames);
    test_signals::Uniform u(99u);
    double previous = 0.0;
    for (uint32_t t = 0; t < frames; ++t) {
        const unsigned s = t / segment;
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (t % segment) / segment);
        double x;
        if (s % 2 == 0) {
            x = 0.0;
            for (int h = 1; h * 140.0 < 5000.0; ++h)
                x += std::sin(2.0 * pi * h * 140.0 * t / rate) / h;
            x *= 0.3;
        } else {
            const double n = u.next();
            x = 0.5 * (n - previous);
            previous = n;
        }
        modulator[t] = float(w * x);
    }

    std::vector<float> plain(frames), noisy(frames);
    auto a = set_up(24, 4, rate, 1);
    ASSERT_EQ(vocoder_process(a.get(), carrier.data(), modulator.data(), plain.data(), frames), 1);
    auto b = set_up(24, 4, rate, 1);
    ASSERT_EQ(vocoder_set_noise_amount(b.get(), 0.5f), 1);
    ASSERT_EQ(vocoder_process(b.get(), carrier.data(), modulator.data(), noisy.data(), frames), 1);

    // 4096 frames from the middle of each segment.  Without noise the
    // output has next to nothing above 5 kHz (only what the filters' skirts
    // pass of a carrier that has nothing there); with noise 0.5 the
    // fricatives bring it up by far more than 20 dB.  The vowels' envelopes
    // in the upper bands are small, so their output as a whole changes by
    // about 0.01 dB; 0.5 dB is the bound.
    for (unsigned s = 0; s < segments; ++s) {
        const std::size_t middle = std::size_t(s) * segment + segment / 2 - 2048;
        const double highPlain = band_energy(plain, middle, 5000.0, rate);
        const double highNoisy = band_energy(noisy, middle, 5000.0, rate);
        const double allPlain = band_energy(plain, middle, 0.0, rate);
        const double allNoisy = band_energy(noisy, middle, 0.0, rate);
        const double highRise = 10.0 * std::log10(highNoisy / highPlain);
        const double allChange = 10.0 * std::log10(allNoisy / allPlain);
        if (s % 2 == 1) {
            EXPECT_GE(highRise, 20.0) << "fricative " << s / 2;
        } else {
            EXPECT_LT(std::fabs(allChange), 0.5) << "vowel " << s / 2;
            // And the vowels' noise stays far below the fricatives' (about
            // 29 dB here).
            EXPECT_LT(highNoisy, 1e-2 * band_energy(noisy, middle + segment, 5000.0, rate))
                << "vowel " << s / 2;
        }
    }
}

// The noise gain of a band is the amount times a weight of its modulator
// centre: 0 up to 2 kHz, 1 from 4 kHz, log2(centre / 2 kHz) between; the
// generators start distinct and non-zero and stand still while the noise
// is off.
TEST(Noise, GainsFollowTheBandCentresAndGeneratorsStandStillWhenOff)
{
    auto state = set_up(24, 4, 44100, 2);
    for (unsigned b = 0; b < 24; ++b)
        EXPECT_EQ(state->noiseGains[b], 0.0f) << "band " << b;
    std::vector<uint32_t> seeds;
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned b = 0; b < 24; ++b)
            seeds.push_back(state->noiseStates[c][b]);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        EXPECT_NE(seeds[i], 0u) << i;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(seeds[i], seeds[j]) << i << " " << j;
    }
    excite(state.get());
    EXPECT_EQ(std::memcmp(state->noiseStates[0], seeds.data(), 24 * sizeof(uint32_t)), 0);

    ASSERT_EQ(vocoder_set_noise_amount(state.get(), 0.8f), 1);
    // 24 bands at 44100 Hz: band b's centre is 80 * 150^(b/24) Hz, its gain
    // 0.8 * log2(centre / 2000) between 2 and 4 kHz, 0 below, 0.8 above.
    // Bands 0 .. 15 lie at or below 1832.93 Hz.
    for (unsigned b = 0; b < 16; ++b)
        EXPECT_EQ(state->noiseGains[b], 0.0f) << "band " << b;
    EXPECT_NEAR(state->noiseGains[16], 0.140285016, 1e-6);  // 2258.49 Hz
    EXPECT_NEAR(state->noiseGains[17], 0.381245639, 1e-6);  // 2782.84 Hz
    EXPECT_NEAR(state->noiseGains[18], 0.622206262, 1e-6);  // 3428.93 Hz
    // Bands 19 .. 23 lie at or above 4225.02 Hz.
    for (unsigned b = 19; b < 24; ++b)
        EXPECT_EQ(state->noiseGains[b], 0.8f) << "band " << b;
}

// Reset puts the generators back to their seeds: after it the record gives
// what a fresh one gives, noise included.
TEST(Noise, ResetRepeatsTheNoiseOfAFreshRecord)
{
    const uint32_t frames = 2000;
    const std::vector<float> carrier = test_signals::chord(frames, 44100, 2, 5u);
    const std::vector<float> modulator = test_signals::speech_like(frames, 44100, 6u);
    auto fresh = set_up(24, 4, 44100, 2);
    ASSERT_EQ(vocoder_set_noise_amount(fresh.get(), 1.0f), 1);
    auto used = copy_of(*fresh);
    excite(used.get());
    vocoder_reset(used.get());
    EXPECT_TRUE(same_record(*used, *fresh));
    std::vector<float> a(carrier.size()), b(carrier.size());
    ASSERT_EQ(vocoder_process(fresh.get(), carrier.data(), modulator.data(), a.data(), frames), 1);
    ASSERT_EQ(vocoder_process(used.get(), carrier.data(), modulator.data(), b.data(), frames), 1);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
