// What only the vector path has, against the simple path bit for bit on
// every instruction set this processor runs (outputs and whole records
// compared with memcmp): every call length around the kernel's block,
// coefficients of any shape, subnormal histories and non-finite inputs.  The
// table of all paths and settings is signal_paths_test.cpp.
#include "fast_path_support.h"

#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using fast_path_support::isas_here;
using fast_path_support::make_state;
using fast_path_support::Settings;
using record_bytes::copy_of;
using vocoder::detail::VectorIsa;

bool same_bytes(const VocoderState &a, const VocoderState &b)
{
    return std::memcmp(&a, &b, sizeof(VocoderState)) == 0;
}

struct Signal {
    std::vector<float> carrier;  // interleaved
    std::vector<float> modulator;
};

// Speech-like modulator: seeded noise through a two-pole resonance near
// 700 Hz under a syllable-rate envelope; carrier: a saw per channel with a
// little noise.  The last `silent` frames are silence (the carrier's as
// -0.0), where the filter histories decay into subnormal floats.
Signal make_signal(uint32_t frames, uint32_t silent, unsigned channels, uint32_t rate)
{
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double pi = 3.14159265358979323846;
    const double r = 0.995;
    const double w = 2.0 * pi * 700.0 / rate;
    double y1 = 0.0, y2 = 0.0;
    Signal s;
    s.modulator.resize(frames);
    s.carrier.resize(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const double time = double(i) / rate;
        const double y = noise(random) + 2.0 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double envelope = std::pow(std::sin(pi * 4.0 * time), 2.0);
        const bool quiet = i >= frames - silent;
        s.modulator[i] = quiet ? 0.0f : float(0.02 * y * envelope);
        for (unsigned c = 0; c < channels; ++c) {
            const double phase = std::fmod(time * (110.0 + 55.0 * c), 1.0);
            s.carrier[size_t(i) * channels + c] =
                quiet ? -0.0f : float(0.5 * (2.0 * phase - 1.0) + 0.05 * noise(random));
        }
    }
    return s;
}

const char *isa_name(VectorIsa isa)
{
    switch (isa) {
    case VectorIsa::avx512: return "avx512";
    case VectorIsa::avx2: return "avx2";
    case VectorIsa::sse2: return "sse2";
    case VectorIsa::portable: break;
    }
    return "portable";
}

// Runs the vector path over the signal in consecutive calls of the given
// lengths (cycled), writing to `output`, or over the carrier copy in place.
std::vector<float> vector_run(VocoderState &state, const Signal &s, unsigned channels,
                              VectorIsa isa, const std::vector<uint32_t> &calls, bool inPlace)
{
    std::vector<float> carrier = s.carrier;
    // Guard values after the output show a write past its end.
    std::vector<float> output(carrier.size() + 4, 1234.5f);
    const uint32_t frames = uint32_t(s.modulator.size());
    for (uint32_t done = 0, i = 0; done < frames; ++i) {
        uint32_t n = calls[i % calls.size()];
        if (n > frames - done)
            n = frames - done;
        float *at = inPlace ? &carrier[size_t(done) * channels] : &output[size_t(done) * channels];
        vocoder::detail::vocoder_process_vector(&state, &carrier[size_t(done) * channels],
                                                &s.modulator[done], at, n, isa);
        done += n;
    }
    if (inPlace) {
        std::memcpy(output.data(), carrier.data(), carrier.size() * sizeof(float));
    }
    for (size_t i = carrier.size(); i < output.size(); ++i)
        EXPECT_EQ(output[i], 1234.5f) << "write past the end";
    output.resize(carrier.size());
    return output;
}

std::vector<float> simple_run(VocoderState &state, const Signal &s)
{
    std::vector<float> output(s.carrier.size());
    vocoder::detail::vocoder_process_simple(&state, s.carrier.data(), s.modulator.data(),
                                            output.data(), uint32_t(s.modulator.size()));
    return output;
}

bool same_samples(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every call length from 1 to one past the kernel's block, each from a record
// that has already run an odd number of frames: the history slots' roles at
// odd and even lengths, and a call the kernel must cut into two blocks.
TEST(VectorPath, EveryCallLengthUpToOnePastAKernelBlockMatches)
{
    const uint32_t warm = 101;
    const uint32_t longest = vocoder::detail::kKernelFrames + 1;
    for (unsigned channels = 1; channels <= 2; ++channels) {
        const Settings settings{7, 3, channels, 1.3f, 44100};
        const Signal signal = make_signal(warm + longest, 0, channels, 44100);
        const auto start = make_state(settings);
        std::vector<float> scratch(size_t(warm) * channels);
        vocoder::detail::vocoder_process_simple(start.get(), signal.carrier.data(),
                                                signal.modulator.data(), scratch.data(), warm);
        const float *carrier = &signal.carrier[size_t(warm) * channels];
        const float *modulator = &signal.modulator[warm];
        for (uint32_t n = 1; n <= longest; ++n) {
            auto reference = copy_of(*start);
            std::vector<float> expected(size_t(n) * channels);
            vocoder::detail::vocoder_process_simple(reference.get(), carrier, modulator,
                                                    expected.data(), n);
            for (VectorIsa isa : isas_here()) {
                auto state = copy_of(*start);
                std::vector<float> output(size_t(n) * channels);
                vocoder::detail::vocoder_process_vector(state.get(), carrier, modulator,
                                                        output.data(), n, isa);
                EXPECT_TRUE(same_samples(output, expected))
                    << channels << " ch, " << n << " frames, " << isa_name(isa);
                EXPECT_TRUE(same_bytes(*state, *reference))
                    << channels << " ch, " << n << " frames, " << isa_name(isa);
            }
        }
    }
}

// A caller may set any coefficients: b1 not 0, b2 not -b0, and sections of a
// band differing from one another.  A kernel that relied on the designs'
// shape, or used section 0's coefficients for all, would differ here.
TEST(VectorPath, CallerSetCoefficientsOfAnyShapeMatch)
{
    for (unsigned channels = 1; channels <= 2; ++channels) {
        const Settings settings{7, 3, channels, 1.3f, 44100};
        const auto start = make_state(settings);
        std::mt19937 random(77u);
        std::uniform_real_distribution<float> change(0.9f, 1.1f);
        FilterBand *banks[] = {start->modulatorBands, start->carrierBands[0],
                               start->carrierBands[1]};
        for (FilterBand *bank : banks) {
            for (unsigned b = 0; b < settings.bands; ++b) {
                for (unsigned k = 0; k < settings.filters; ++k) {
                    BiquadSection &s = bank[b].sections[k];
                    s.b1 = 0.25f * s.b0 * change(random);
                    s.b2 = -s.b0 * change(random);
                    s.a2 *= 0.999f;
                }
            }
        }
        const Signal signal = make_signal(1200, 200, channels, 44100);
        auto reference = copy_of(*start);
        const std::vector<float> expected = simple_run(*reference, signal);
        for (VectorIsa isa : isas_here()) {
            auto state = copy_of(*start);
            const std::vector<float> output =
                vector_run(*state, signal, channels, isa, {UINT32_MAX}, false);
            EXPECT_TRUE(same_samples(output, expected)) << channels << " ch, " << isa_name(isa);
            EXPECT_TRUE(same_bytes(*state, *reference)) << channels << " ch, " << isa_name(isa);
        }
    }
}

bool is_subnormal(float v)
{
    return v != 0.0f && std::fabs(v) < FLT_MIN;
}

// Histories and stages started just above the smallest normal float and fed
// silence pass through the subnormal floats; nothing may be flushed.
TEST(VectorPath, SubnormalHistoriesDecayAlike)
{
    const Settings settings{9, 2, 2, 1.0f, 8000};
    const auto start = make_state(settings);
    FilterBand *banks[] = {start->modulatorBands, start->carrierBands[0], start->carrierBands[1]};
    for (unsigned b = 0; b < settings.bands; ++b) {
        for (FilterBand *bank : banks) {
            for (unsigned k = 0; k < settings.filters; ++k) {
                BiquadSection &s = bank[b].sections[k];
                s.x1 = 3.0f * FLT_MIN;
                s.x2 = -2.0f * FLT_MIN;
                s.y1 = 5.0f * FLT_MIN * float(b + 1);
                s.y2 = -4.0f * FLT_MIN;
            }
        }
        for (float &stage : start->envelopes[b].stages)
            stage = 1.5f * FLT_MIN;
    }
    Signal signal;
    signal.modulator.assign(3000, 0.0f);
    signal.carrier.assign(6000, 0.0f);
    auto reference = copy_of(*start);
    const std::vector<float> expected = simple_run(*reference, signal);
    // The fixture does reach subnormals in the record.
    bool subnormal = false;
    for (unsigned b = 0; b < settings.bands; ++b)
        for (float stage : reference->envelopes[b].stages)
            subnormal = subnormal || is_subnormal(stage);
    ASSERT_TRUE(subnormal);
    for (VectorIsa isa : isas_here()) {
        auto state = copy_of(*start);
        const std::vector<float> output = vector_run(*state, signal, 2, isa, {1000, 2000}, false);
        EXPECT_TRUE(same_samples(output, expected)) << isa_name(isa);
        EXPECT_TRUE(same_bytes(*state, *reference)) << isa_name(isa);
    }
}

// Bits of a float with every NaN mapped to one pattern: paths may carry
// different NaN payloads (which operand's NaN survives is not fixed).
uint32_t canonical_bits(float v)
{
    if (std::isnan(v))
        return 0x7fc00000u;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

bool same_up_to_nan(const float *a, const float *b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (canonical_bits(a[i]) != canonical_bits(b[i]))
            return false;
    return true;
}

bool same_record_up_to_nan(const VocoderState &a, const VocoderState &b)
{
    static_assert(sizeof(VocoderState) % sizeof(float) == 0, "record is a float array");
    std::vector<float> fa(sizeof(VocoderState) / sizeof(float));
    std::vector<float> fb(fa.size());
    std::memcpy(fa.data(), &a, sizeof(VocoderState));
    std::memcpy(fb.data(), &b, sizeof(VocoderState));
    return same_up_to_nan(fa.data(), fb.data(), fa.size());
}

// A NaN in the modulator and an infinity in one carrier channel go through
// the histories alike: every later sample is NaN or infinite in the same
// places as in the simple path.
TEST(VectorPath, NonFiniteInputsPropagateAlike)
{
    struct Case {
        const char *name;
        uint32_t modulatorAt;  // frame of a NaN in the modulator, or none
        uint32_t carrierAt;    // frame of +inf in the right channel, or none
    };
    const uint32_t none = UINT32_MAX;
    const Case cases[] = {
        {"nan modulator", 300, none}, {"inf carrier", none, 450}, {"both", 500, 200}};
    for (const Case &c : cases) {
        const Settings settings{6, 2, 2, 0.8f, 44100};
        Signal signal = make_signal(900, 0, 2, 44100);
        if (c.modulatorAt != none)
            signal.modulator[c.modulatorAt] = std::nanf("");
        if (c.carrierAt != none)
            signal.carrier[2 * size_t(c.carrierAt) + 1] = INFINITY;
        const auto start = make_state(settings);
        auto reference = copy_of(*start);
        const std::vector<float> expected = simple_run(*reference, signal);
        ASSERT_TRUE(std::isnan(expected.back()) || std::isinf(expected.back())) << c.name;
        for (VectorIsa isa : isas_here()) {
            auto state = copy_of(*start);
            const std::vector<float> output = vector_run(*state, signal, 2, isa, {333}, true);
            EXPECT_TRUE(same_up_to_nan(output.data(), expected.data(), output.size()))
                << c.name << ", " << isa_name(isa);
            EXPECT_TRUE(same_record_up_to_nan(*state, *reference))
                << c.name << ", " << isa_name(isa);
        }
    }
}

}  // namespace
