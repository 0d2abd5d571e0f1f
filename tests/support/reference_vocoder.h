// A plain, frame-by-frame transcription of the vocoding algorithm, with the
// separate attack and release and the carrier noise, written apart from the
// engine's own step functions.  Every engine path (the simple one and any
// faster one) must match it bit for bit: the arithmetic of a frame is in
// double, the five section terms are added in their fixed order, and a value
// is rounded to float only where it is stored into the record or the output.
#ifndef TESTS_REFERENCE_VOCODER_H
#define TESTS_REFERENCE_VOCODER_H

#include "vocoder/vocoder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace reference_detail {

inline double reference_section(BiquadSection &s, double x)
{
    double y = double(s.b0) * x;
    y = y + double(s.b1) * double(s.x1);
    y = y + double(s.b2) * double(s.x2);
    y = y - double(s.a1) * double(s.y1);
    y = y - double(s.a2) * double(s.y2);
    s.x2 = s.x1;
    s.x1 = static_cast<float>(x);
    s.y2 = s.y1;
    s.y1 = static_cast<float>(y);
    return y;
}

inline double reference_cascade(FilterBand &band, unsigned sectionCount, double x)
{
    double v = x;
    for (unsigned k = 0; k < sectionCount; ++k)
        v = reference_section(band.sections[k], v);
    return v;
}

// With `separate` false every stage takes the follower's coefficient.  With
// it true a stage takes that coefficient (the attack) when its input is
// above its stored value, and `release` when the input is not above it.
inline double reference_follower(EnvelopeFollower &f, double m, bool separate, float release)
{
    double input = std::fabs(m);
    for (unsigned i = 0; i < 4; ++i) {
        const double stored = double(f.stages[i]);
        const bool rising = input > stored;
        const double c = double(separate && !rising ? release : f.coefficient);
        const double d = 1.0 - c;
        const double value = c * stored + d * input;
        f.stages[i] = static_cast<float>(value);
        input = value;
    }
    return input;
}

// Noise in the carrier: the band's generator (xorshift32, shifts 13, 17, 5)
// steps once, its new state read as a signed 32-bit number over 2^31 is the
// noise, and the band's carrier input becomes the sample plus gain times
// noise, rounded to float.
inline double reference_noisy_input(VocoderState &s, unsigned channel, unsigned band, double sample)
{
    uint32_t x = s.noiseStates[channel][band];
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s.noiseStates[channel][band] = x;
    const double noise = double(static_cast<int32_t>(x)) / 2147483648.0;
    return double(static_cast<float>(sample + double(s.noiseGains[band]) * noise));
}

}  // namespace reference_detail

// Vocodes `frames` frames with the record's counts; `out` may be `carrier`.
// No argument checks: the caller passes valid buffers and a set-up record.
inline void reference_process(VocoderState *state, const float *carrier, const float *modulator,
                              float *out, uint32_t frames)
{
    using reference_detail::reference_cascade;
    using reference_detail::reference_follower;
    using reference_detail::reference_noisy_input;

    const unsigned bands = state->bandCount;
    const unsigned sections = state->filtersPerBand;
    const unsigned channels = state->channelCount == 2 ? 2u : 1u;
    const bool separate = state->attackTime != state->releaseTime;
    const bool noise = state->noiseAmount > 0.0f;

    for (uint32_t i = 0; i < frames; ++i) {
        const std::size_t at = std::size_t(i) * channels;
        const double mod = double(modulator[i]);
        double input[2] = {double(carrier[at]), 0.0};
        if (channels == 2)
            input[1] = double(carrier[at + 1]);
        double sum[2] = {0.0, 0.0};

        for (unsigned k = 0; k < bands; ++k) {
            const double m = reference_cascade(state->modulatorBands[k], sections, mod);
            double band[2] = {0.0, 0.0};
            for (unsigned ch = 0; ch < channels; ++ch) {
                const double x =
                    noise ? reference_noisy_input(*state, ch, k, input[ch]) : input[ch];
                band[ch] = reference_cascade(state->carrierBands[ch][k], sections, x);
            }
            const double e =
                reference_follower(state->envelopes[k], m, separate, state->releaseCoefficient);
            for (unsigned ch = 0; ch < channels; ++ch)
                sum[ch] = sum[ch] + band[ch] * e;
        }

        for (unsigned ch = 0; ch < channels; ++ch)
            out[at + ch] = static_cast<float>(sum[ch]);
    }
}

// Deterministic test signals.  Uniform values are taken from the raw 32-bit
// output of std::mt19937, whose sequence is fixed by the C++ standard (unlike
// the library's distributions), so a seed gives the same signal everywhere.
namespace test_signals {

class Uniform {
public:
    explicit Uniform(uint32_t seed) : generator_(seed) {}
    // In [-1, 1), a multiple of 2^-23.
    double next() { return double(generator_() >> 8) * (1.0 / 8388608.0) - 1.0; }
    // In [0, 1).
    double unit() { return double(generator_() >> 8) * (1.0 / 16777216.0); }

private:
    std::mt19937 generator_;
};

inline std::vector<float> noise(uint32_t frames, unsigned channels, uint32_t seed)
{
    Uniform u(seed);
    std::vector<float> v(std::size_t(frames) * channels);
    for (float &x : v)
        x = static_cast<float>(0.5 * u.next());
    return v;
}

// Syllables of 40 to 240 ms, voiced (harmonics of a drifting 90-250 Hz pitch)
// or unvoiced (noise), under a raised-cosine envelope, with pauses between.
inline std::vector<float> speech_like(uint32_t frames, uint32_t sampleRate, uint32_t seed)
{
    const double pi = 3.141592653589793;
    Uniform u(seed);
    std::vector<float> v(frames, 0.0f);
    uint32_t at = 0;
    while (at < frames) {
        const uint32_t length = uint32_t((0.04 + 0.2 * u.unit()) * sampleRate) + 1;
        const uint32_t pause = uint32_t(0.05 * u.unit() * sampleRate);
        const bool voiced = u.unit() < 0.7;
        const double level = 0.1 + 0.7 * u.unit();
        const double pitch = 90.0 + 160.0 * u.unit();
        const double drift = 0.3 * u.next();
        double phase = 0.0;
        for (uint32_t n = 0; n < length && at + n < frames; ++n) {
            const double t = double(n) / length;
            const double envelope = 0.5 - 0.5 * std::cos(2.0 * pi * t);
            double x;
            if (voiced) {
                phase += 2.0 * pi * pitch * (1.0 + drift * t) / sampleRate;
                x = 0.0;
                for (int h = 1; h <= 12; ++h)
                    x += std::sin(h * phase) / h;
                x = 0.4 * x + 0.05 * u.next();
            } else {
                x = u.next();
            }
            v[at + n] = static_cast<float>(level * envelope * x);
        }
        at += length + pause;
    }
    return v;
}

// A sawtooth chord, a different one per channel, with a little noise.
inline std::vector<float> chord(uint32_t frames, uint32_t sampleRate, unsigned channels,
                                uint32_t seed)
{
    Uniform u(seed);
    const double notes[2][3] = {{110.0, 138.59, 164.81}, {146.83, 185.0, 220.0}};
    std::vector<float> v(std::size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            double x = 0.0;
            for (double f : notes[ch]) {
                const double p = f * i / sampleRate;
                x += 2.0 * (p - std::floor(p)) - 1.0;
            }
            v[std::size_t(i) * channels + ch] = static_cast<float>(0.25 * x + 0.02 * u.next());
        }
    }
    return v;
}

}  // namespace test_signals

#endif
