// Every signal path against the independent transcription in
// reference_vocoder.h, bit for bit: one table of paths (the simple path, the
// vector kernel on each instruction set, the dispatched entry point, the
// threaded driver on 1, 2, 3 and 15 threads, and on 3, 6, 8 and 15 with
// spans that cut cascades) times one table of settings
// (band and filter counts that leave every lane remainder, one and two
// channels, formant shifts, sample rates, odd lengths, calls split across
// kernel blocks, in place and out of place, and the sound controls: separate
// attack and release, noise, both).  Outputs and whole records are
// compared with memcmp; the records start from a fixed byte pattern, so a
// write to anything no path may touch shows too.
//
// Beside the table, the exact fixtures that show the order of the band sum
// and of the section terms, on every path.
#include "fast_path_support.h"
#include "record_bytes.h"
#include "reference_vocoder.h"

#include "threads/threaded_vocoder.h"
#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using record_bytes::copy_of;
using record_bytes::same_record;
using vocoder::detail::VectorIsa;

enum class Path {
    simple,
    portable,
    sse2,
    avx2,
    avx512,
    dispatched,
    threaded_1,
    threaded_2,
    threaded_3,
    threaded_15,
    cut_3,
    cut_6,
    cut_8,
    cut_15
};

const Path kPaths[] = {Path::simple,     Path::portable,    Path::sse2,       Path::avx2,
                       Path::avx512,     Path::dispatched,  Path::threaded_1, Path::threaded_2,
                       Path::threaded_3, Path::threaded_15, Path::cut_3,      Path::cut_6,
                       Path::cut_8,      Path::cut_15};

const char *path_name(Path p)
{
    switch (p) {
    case Path::simple: return "simple";
    case Path::portable: return "portable";
    case Path::sse2: return "sse2";
    case Path::avx2: return "avx2";
    case Path::avx512: return "avx512";
    case Path::dispatched: return "dispatched";
    case Path::threaded_1: return "threaded1";
    case Path::threaded_2: return "threaded2";
    case Path::threaded_3: return "threaded3";
    case Path::threaded_15: return "threaded15";
    case Path::cut_3: return "cut3";
    case Path::cut_6: return "cut6";
    case Path::cut_8: return "cut8";
    case Path::cut_15: return "cut15";
    }
    return "?";
}

bool runs_here(Path p)
{
    const VectorIsa best = vocoder::detail::best_vector_isa();
    if (p == Path::avx512)
        return best == VectorIsa::avx512;
    if (p == Path::avx2 || p == Path::threaded_2 || p == Path::cut_6)
        return best == VectorIsa::avx2 || best == VectorIsa::avx512;
    if (p == Path::sse2 || p == Path::cut_8)
        return best != VectorIsa::portable;
    return true;
}

// One call of the path, arguments as vocoder_process.  The threaded runs
// differ in workers, instruction set and round length: rounds of a kernel
// block and a half (a round ends inside a block), of 7 frames (many rounds,
// the ring wraps), and longer than any signal here.  The "cut" runs take
// spans that cut cascades wherever the plan can make them (a span may hold
// the last sections of one vector, whole vectors and the first sections of
// another), on each instruction set.
int run_path(Path p, VocoderState *state, const float *carrier, const float *modulator,
             float *output, uint32_t frames)
{
    using namespace vocoder::detail;
    switch (p) {
    case Path::simple: vocoder_process_simple(state, carrier, modulator, output, frames); return 1;
    case Path::portable:
        vocoder_process_vector(state, carrier, modulator, output, frames, VectorIsa::portable);
        return 1;
    case Path::sse2:
        vocoder_process_vector(state, carrier, modulator, output, frames, VectorIsa::sse2);
        return 1;
    case Path::avx2:
        vocoder_process_vector(state, carrier, modulator, output, frames, VectorIsa::avx2);
        return 1;
    case Path::avx512:
        vocoder_process_vector(state, carrier, modulator, output, frames, VectorIsa::avx512);
        return 1;
    case Path::dispatched: return vocoder_process(state, carrier, modulator, output, frames);
    case Path::threaded_1:
        return vocoder_process_threaded(state, carrier, modulator, output, frames, 1);
    case Path::threaded_2: {
        vocoder::ThreadedVocoder vocoder(2);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{2, VectorIsa::avx2, 384, 8});
    }
    case Path::threaded_3: {
        vocoder::ThreadedVocoder vocoder(3);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{3, VectorIsa::portable, 5000, 8});
    }
    case Path::threaded_15: {
        vocoder::ThreadedVocoder vocoder(15);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{15, best_vector_isa(), 7, 8});
    }
    case Path::cut_3: {
        vocoder::ThreadedVocoder vocoder(3);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{3, VectorIsa::portable, 300, 4, true});
    }
    case Path::cut_6: {
        vocoder::ThreadedVocoder vocoder(6);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{6, VectorIsa::avx2, 100, 16, true});
    }
    case Path::cut_8: {
        vocoder::ThreadedVocoder vocoder(8);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{8, VectorIsa::sse2, 7, 8, true});
    }
    case Path::cut_15: {
        vocoder::ThreadedVocoder vocoder(15);
        return vocoder.process_with(state, carrier, modulator, output, frames,
                                    ThreadedChoices{15, best_vector_isa(), 64, 40, true});
    }
    }
    return 0;
}

// The sound controls of a case; a time of 0 leaves the reaction time's.
struct Controls {
    const char *name;
    float attack;
    float release;
    float noise;
};

const Controls kControls[] = {{"", 0.0f, 0.0f, 0.0f},
                              {"_attack3ms_release250ms", 0.003f, 0.25f, 0.0f},
                              {"_noise60", 0.0f, 0.0f, 0.6f},
                              {"_attack500ms_release4ms_noise30", 0.5f, 0.004f, 0.3f}};

struct Case {
    unsigned bands;
    unsigned filters;
    unsigned channels;
    float shift;
    uint32_t rate;
    uint32_t frames;
    bool inPlace;
    std::vector<uint32_t> calls;  // lengths of consecutive calls, cycled
    Controls controls;
};

// Every band count meets every filter count and both channel counts; the
// shifts, rates, lengths, splits, buffer choices and controls rotate through
// them, each control setting meeting both channel counts and both buffer
// choices.
std::vector<Case> settings_table()
{
    const unsigned bands[] = {4, 5, 7, 24, 95, 96};
    const unsigned filters[] = {1, 3, 8};
    const float shifts[] = {0.5f, 1.0f, 2.7f, 0.25f, 4.0f};
    const uint32_t rates[] = {8000, 44100, 192000, 22050};
    const uint32_t lengths[] = {701, 1301, 999};
    const std::vector<uint32_t> splits[] = {{UINT32_MAX}, {1, 255, 258, 97}, {300, 700}};
    std::vector<Case> table;
    unsigned i = 0;
    for (unsigned b : bands)
        for (unsigned f : filters)
            for (unsigned c = 1; c <= 2; ++c, ++i)
                table.push_back({b, f, c, shifts[i % 5], rates[(i / 3) % 4], lengths[i % 3],
                                 (i / 2) % 2 == 0, splits[(i / 3) % 3], kControls[(i / 4) % 4]});
    return table;
}

std::string case_name(const Case &c)
{
    std::string shift = std::to_string(int(c.shift * 100.0f + 0.5f));
    return std::to_string(c.bands) + "b" + std::to_string(c.filters) + "f" +
           std::to_string(c.channels) + "ch_shift" + shift + "_" + std::to_string(c.rate) + "Hz_" +
           std::to_string(c.frames) + "frames" + (c.inPlace ? "_inplace" : "") + c.controls.name;
}

struct Signal {
    std::vector<float> carrier;  // interleaved
    std::vector<float> modulator;
};

// Speech-like modulator and a chord; the last quarter is silence, the
// carrier's as -0.0, where the histories decay through the subnormal floats.
Signal make_signal(const Case &c)
{
    Signal s{test_signals::chord(c.frames, c.rate, c.channels, 31u),
             test_signals::speech_like(c.frames, c.rate, 37u)};
    for (uint32_t i = c.frames - c.frames / 4; i < c.frames; ++i) {
        s.modulator[i] = 0.0f;
        for (unsigned ch = 0; ch < c.channels; ++ch)
            s.carrier[size_t(i) * c.channels + ch] = -0.0f;
    }
    return s;
}

std::unique_ptr<VocoderState> start_record(const Case &c)
{
    auto state = fast_path_support::make_state({c.bands, c.filters, c.channels, c.shift, c.rate});
    if (c.controls.attack != 0.0f) {
        EXPECT_EQ(vocoder_set_attack_time(state.get(), c.controls.attack), 1);
    }
    if (c.controls.release != 0.0f) {
        EXPECT_EQ(vocoder_set_release_time(state.get(), c.controls.release), 1);
    }
    EXPECT_EQ(vocoder_set_noise_amount(state.get(), c.controls.noise), 1);
    return state;
}

// Runs `call` over the signal in consecutive calls of the case's lengths;
// the output goes over a copy of the carrier (in place) or into a separate
// buffer with guard values past its end.
template <class Call> std::vector<float> run_in_calls(const Case &c, const Signal &s, Call call)
{
    std::vector<float> carrier = s.carrier;
    const float guard = 1234.5f;
    std::vector<float> output(carrier.size() + 4, guard);
    for (uint32_t done = 0, i = 0; done < c.frames; ++i) {
        uint32_t n = c.calls[i % c.calls.size()];
        if (n > c.frames - done)
            n = c.frames - done;
        const size_t at = size_t(done) * c.channels;
        call(&carrier[at], &s.modulator[done], c.inPlace ? &carrier[at] : &output[at], n);
        done += n;
    }
    for (size_t i = carrier.size(); i < output.size(); ++i)
        EXPECT_EQ(output[i], guard) << "write past the end";
    if (c.inPlace)
        return carrier;
    output.resize(carrier.size());
    return output;
}

bool same_samples(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class SignalPaths : public ::testing::TestWithParam<std::tuple<Path, Case>> {};

TEST_P(SignalPaths, MatchReferenceBitForBit)
{
    const Path path = std::get<0>(GetParam());
    const Case &c = std::get<1>(GetParam());
    if (!runs_here(path))
        GTEST_SKIP() << path_name(path) << " does not run on this processor";
    const Signal s = make_signal(c);
    const auto start = start_record(c);

    auto expectedRecord = copy_of(*start);
    const std::vector<float> expected =
        run_in_calls(c, s, [&](const float *car, const float *mod, float *out, uint32_t n) {
            reference_process(expectedRecord.get(), car, mod, out, n);
        });

    auto record = copy_of(*start);
    const std::vector<float> output =
        run_in_calls(c, s, [&](const float *car, const float *mod, float *out, uint32_t n) {
            EXPECT_EQ(run_path(path, record.get(), car, mod, out, n), 1);
        });
    EXPECT_TRUE(same_samples(output, expected));
    EXPECT_TRUE(same_record(*record, *expectedRecord));
}

INSTANTIATE_TEST_SUITE_P(Table, SignalPaths,
                         ::testing::Combine(::testing::ValuesIn(kPaths),
                                            ::testing::ValuesIn(settings_table())),
                         [](const ::testing::TestParamInfo<std::tuple<Path, Case>> &row) {
                             return std::string(path_name(std::get<0>(row.param))) + "_" +
                                    case_name(std::get<1>(row.param));
                         });

class PathFixtures : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        if (!runs_here(GetParam()))
            GTEST_SKIP() << path_name(GetParam()) << " does not run on this processor";
    }
};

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

// Mono and stereo records take separate loops on the simple path: both are
// witnessed.
TEST_P(PathFixtures, BandsAreSummedInBandOrder)
{
    for (unsigned channels : {1u, 2u}) {
        for (unsigned bands : {5u, 13u}) {
            for (unsigned at = 0; at + 3 <= bands; ++at) {
                auto state = fast_path_support::make_state({bands, 1, channels, 1.0f, 44100});
                set_witness(*state, at);
                const std::vector<float> carrier(3 * channels, 1.0f);
                const std::vector<float> modulator(3, 1.0f);
                std::vector<float> output(3 * channels, 0.0f);
                ASSERT_EQ(run_path(GetParam(), state.get(), carrier.data(), modulator.data(),
                                   output.data(), 3),
                          1);
                for (float v : output)
                    EXPECT_EQ(v, 0x1p-60f)
                        << channels << " channels, " << bands << " bands, at " << at;
            }
        }
    }
}

// Section terms b0*x, b1*x1, b2*x2, a1*y1, a2*y2 chosen so that adding them
// in any other order or grouping (apart from swapping the first two, which
// addition allows) changes the result: each fixture loses a different small
// term to rounding.  With x and all histories 1 the terms are the
// coefficients themselves.
TEST_P(PathFixtures, SectionTermsAreAddedInTheirOrder)
{
    const float terms[][5] = {
        {0x1p-30f, -0x1.8p45f, 0x1.8p45f, -0x1p-45f, -0x1.8p-45f},
        {0x1p-30f, -0x1p-20f, 0x1p45f, 0x1p45f, -0x1p-20f},
        {1.0f, -1.0f, 0x1p-60f, 0.0f, 0.0f},
    };
    const unsigned fixtures = sizeof terms / sizeof terms[0];
    const unsigned bandCount = 7;
    auto state = fast_path_support::make_state({bandCount, 1, 2, 1.0f, 44100});
    FilterBand *banks[] = {state->modulatorBands, state->carrierBands[0], state->carrierBands[1]};
    for (unsigned bank = 0; bank < 3; ++bank) {
        for (unsigned b = 0; b < bandCount; ++b) {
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
    const float carrier[2] = {1.0f, 1.0f};
    const float modulator[1] = {1.0f};
    float output[2];
    ASSERT_EQ(run_path(GetParam(), state.get(), carrier, modulator, output, 1), 1);
    for (unsigned bank = 0; bank < 3; ++bank) {
        for (unsigned b = 0; b < bandCount; ++b) {
            const float *t = terms[(b + bank) % fixtures];
            const double y = ((((double(t[0]) + t[1]) + t[2]) - t[3]) - t[4]);
            EXPECT_EQ(banks[bank][b].sections[0].y1, float(y)) << "bank " << bank << ", band " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, PathFixtures, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path> &row) {
                             return std::string(path_name(row.param));
                         });

}  // namespace
