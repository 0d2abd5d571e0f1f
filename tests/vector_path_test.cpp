// The vector path against the simple path, bit for bit: output buffers and
// the whole record compared with memcmp, on every instruction set this
// processor runs, over band counts that leave every lane remainder, one and
// two channels, in place and out of place, in one call and split into calls.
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
using vocoder_detail::VectorIsa;

std::string describe(const Settings &s)
{
    return std::to_string(s.bands) + " bands, " + std::to_string(s.filters) + " filters, " +
           std::to_string(s.channels) + " ch, shift " + std::to_string(s.shift) + ", " +
           std::to_string(s.rate) + " Hz";
}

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
    return isa == VectorIsa::avx2 ? "avx2" : isa == VectorIsa::sse2 ? "sse2" : "portable";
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
        vocoder_detail::vocoder_process_vector(&state, &carrier[size_t(done) * channels],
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
    vocoder_detail::vocoder_process_simple(&state, s.carrier.data(), s.modulator.data(),
                                           output.data(), uint32_t(s.modulator.size()));
    return output;
}

bool same_samples(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every band count from the table meets every filter count and both channel
// counts; shifts and rates rotate through all their pairs.
std::vector<Settings> settings_table()
{
    const unsigned bands[] = {4, 5, 7, 24, 95, 96};
    const unsigned filters[] = {1, 3, 8};
    const float shifts[] = {0.5f, 1.0f, 2.7f};
    const uint32_t rates[] = {8000, 44100, 192000};
    std::vector<Settings> table;
    unsigned i = 0;
    for (unsigned b : bands)
        for (unsigned f : filters)
            for (unsigned c = 1; c <= 2; ++c, ++i)
                table.push_back({b, f, c, shifts[i % 3], rates[(i / 3) % 3]});
    return table;
}

TEST(VectorPath, MatchesSimplePathBitForBitOverSettingsCallSplitsAndBuffers)
{
    // Splits: one call; calls crossing the kernel's 256-frame blocks at odd
    // places; single frames.
    const std::vector<std::vector<uint32_t>> splits{{UINT32_MAX}, {1, 255, 258, 97}, {1}};
    for (const Settings &settings : settings_table()) {
        const uint32_t frames =
            settings.bands * settings.filters * settings.channels > 1000 ? 900 : 1800;
        const Signal signal = make_signal(frames, frames / 3, settings.channels, settings.rate);
        const auto start = make_state(settings);
        auto reference = copy_of(*start);
        const std::vector<float> expected = simple_run(*reference, signal);
        for (VectorIsa isa : isas_here()) {
            for (size_t split = 0; split < splits.size(); ++split) {
                for (bool inPlace : {false, true}) {
                    // Single-frame calls are slow to the simple path's pace
                    // only once per setting.
                    if (split == 2 && inPlace)
                        continue;
                    auto state = copy_of(*start);
                    const std::vector<float> output =
                        vector_run(*state, signal, settings.channels, isa, splits[split], inPlace);
                    EXPECT_TRUE(same_samples(output, expected))
                        << describe(settings) << ", " << isa_name(isa) << ", split " << split
                        << (inPlace ? ", in place" : "");
                    EXPECT_TRUE(same_bytes(*state, *reference))
                        << describe(settings) << ", " << isa_name(isa) << ", split " << split;
                }
            }
        }
    }
}

TEST(VectorPath, DispatchedEntryPointMatchesSimplePath)
{
    const Settings settings{24, 4, 2, 1.0f, 44100};
    const Signal signal = make_signal(700, 100, 2, 44100);
    const auto start = make_state(settings);
    auto reference = copy_of(*start);
    const std::vector<float> expected = simple_run(*reference, signal);
    auto state = copy_of(*start);
    std::vector<float> output(signal.carrier.size());
    ASSERT_EQ(vocoder_process(state.get(), signal.carrier.data(), signal.modulator.data(),
                              output.data(), 700),
              1);
    EXPECT_TRUE(same_samples(output, expected));
    EXPECT_TRUE(same_bytes(*state, *reference));
}

// Every call length from 1 to one past the kernel's block, each from a record
// that has already run an odd number of frames: the history slots' roles at
// odd and even lengths, and a call the kernel must cut into two blocks.
TEST(VectorPath, EveryCallLengthUpToOnePastAKernelBlockMatches)
{
    const uint32_t warm = 101;
    const uint32_t longest = vocoder_detail::kKernelFrames + 1;
    for (unsigned channels = 1; channels <= 2; ++channels) {
        const Settings settings{7, 3, channels, 1.3f, 44100};
        const Signal signal = make_signal(warm + longest, 0, channels, 44100);
        const auto start = make_state(settings);
        std::vector<float> scratch(size_t(warm) * channels);
        vocoder_detail::vocoder_process_simple(start.get(), signal.carrier.data(),
                                               signal.modulator.data(), scratch.data(), warm);
        const float *carrier = &signal.carrier[size_t(warm) * channels];
        const float *modulator = &signal.modulator[warm];
        for (uint32_t n = 1; n <= longest; ++n) {
            auto reference = copy_of(*start);
            std::vector<float> expected(size_t(n) * channels);
            vocoder_detail::vocoder_process_simple(reference.get(), carrier, modulator,
                                                   expected.data(), n);
            for (VectorIsa isa : isas_here()) {
                auto state = copy_of(*start);
                std::vector<float> output(size_t(n) * channels);
                vocoder_detail::vocoder_process_vector(state.get(), carrier, modulator,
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

// Bands whose products are 1, -1 and 2^-60 in this order, all others 0: in
// band order the sum is (1 - 1) + 2^-60 = 2^-60 exactly, while any other
// order of additions loses the small term to rounding.  The output samples
// are rounded to float, which hides most reorderings of a double sum; this
// fixture does not.  One section per band passes its input times b0; the
// followers (c = 0) pass |m|; the modulator and the carrier are 1.
void set_witness(VocoderState &state, unsigned at)
{
    const float gains[] = {1.0f, -1.0f, 0x1p-60f};
    for (unsigned b = 0; b < state.bandCount; ++b) {
        const float gain = b >= at && b < at + 3 ? gains[b - at] : 0.0f;
        FilterBand *bands[] = {&state.modulatorBands[b], &state.carrierBands[0][b],
                               &state.carrierBands[1][b]};
        for (FilterBand *band : bands) {
            BiquadSection &s = band->sections[0];
            s.b0 = band == bands[0] ? 1.0f : gain;
            s.b1 = s.b2 = s.a1 = s.a2 = 0.0f;
        }
        state.envelopes[b].coefficient = 0.0f;
    }
}

TEST(VectorPath, BandsAreSummedInBandOrder)
{
    for (unsigned bands : {5u, 13u}) {
        for (unsigned at = 0; at + 3 <= bands; ++at) {
            const Settings settings{bands, 1, 2, 1.0f, 44100};
            const auto start = make_state(settings);
            set_witness(*start, at);
            Signal signal;
            signal.modulator.assign(3, 1.0f);
            signal.carrier.assign(6, 1.0f);
            for (VectorIsa isa : isas_here()) {
                auto state = copy_of(*start);
                const std::vector<float> output =
                    vector_run(*state, signal, 2, isa, {UINT32_MAX}, false);
                for (float v : output)
                    EXPECT_EQ(v, 0x1p-60f) << bands << " bands, at " << at << ", " << isa_name(isa);
            }
        }
    }
}

// Section terms b0*x, b1*x1, b2*x2, a1*y1, a2*y2 chosen so that adding them
// in any other order or grouping (apart from swapping the first two, which
// addition allows) changes the result: each fixture loses a different small
// term to rounding.  With x and all histories 1 the terms are the
// coefficients themselves.
TEST(VectorPath, SectionTermsAreAddedInTheirOrder)
{
    const float terms[][5] = {
        {0x1p-30f, -0x1.8p45f, 0x1.8p45f, -0x1p-45f, -0x1.8p-45f},
        {0x1p-30f, -0x1p-20f, 0x1p45f, 0x1p45f, -0x1p-20f},
        {1.0f, -1.0f, 0x1p-60f, 0.0f, 0.0f},
    };
    const unsigned fixtures = sizeof terms / sizeof terms[0];
    const Settings settings{7, 1, 2, 1.0f, 44100};
    const auto start = make_state(settings);
    FilterBand *banks[] = {start->modulatorBands, start->carrierBands[0], start->carrierBands[1]};
    for (unsigned bank = 0; bank < 3; ++bank) {
        for (unsigned b = 0; b < settings.bands; ++b) {
            const float *t = terms[(b + bank) % fixtures];
            BiquadSection &s = banks[bank][b].sections[0];
            s.b0 = t[0];
            s.b1 = t[1];
            s.b2 = t[2];
            s.a1 = t[3];
            s.a2 = t[4];
            s.x1 = s.x2 = s.y1 = s.y2 = 1.0f;
        }
    }
    Signal signal;
    signal.modulator.assign(1, 1.0f);
    signal.carrier.assign(2, 1.0f);
    for (VectorIsa isa : isas_here()) {
        auto state = copy_of(*start);
        vector_run(*state, signal, 2, isa, {1}, false);
        VocoderState &after = *state;
        FilterBand *done[] = {after.modulatorBands, after.carrierBands[0], after.carrierBands[1]};
        for (unsigned bank = 0; bank < 3; ++bank) {
            for (unsigned b = 0; b < settings.bands; ++b) {
                const float *t = terms[(b + bank) % fixtures];
                const double y = ((((double(t[0]) + t[1]) + t[2]) - t[3]) - t[4]);
                EXPECT_EQ(done[bank][b].sections[0].y1, float(y))
                    << "bank " << bank << ", band " << b << ", " << isa_name(isa);
            }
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
