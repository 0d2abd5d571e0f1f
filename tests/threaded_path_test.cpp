// The threaded path against the simple path, bit for bit: bands split across
// workers whose products are summed in band order afterwards, with rounds
// whose length does not divide the signal and a ring that wraps round many
// times.  Worker counts over the table of settings are in
// signal_paths_test.cpp.
#include "fast_path_support.h"

#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"
#include "vocoder/vocoder_threads.h"

#include <gtest/gtest.h>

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

// Seeded noise under a syllable envelope as modulator, saws as carrier, and
// a silent tail.
void make_signal(uint32_t frames, unsigned channels, std::vector<float> &carrier,
                 std::vector<float> &modulator)
{
    std::mt19937 random(5150u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    modulator.resize(frames);
    carrier.resize(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const bool quiet = i >= frames - frames / 4;
        const float envelope = float(std::fabs(std::sin(i * 0.003)));
        modulator[i] = quiet ? 0.0f : 0.3f * envelope * noise(random);
        for (unsigned c = 0; c < channels; ++c)
            carrier[size_t(i) * channels + c] =
                quiet ? 0.0f : float(std::fmod(i * (0.0025 + 0.001 * c), 1.0) - 0.5);
    }
}

// The simple path's output and final record for one case: what every
// threaded run of the case must reproduce bit for bit.
struct Expected {
    std::vector<float> carrier, modulator;
    std::unique_ptr<VocoderState> start, reference;
    std::vector<float> output;
};

Expected simple_run(const Settings &settings, uint32_t frames)
{
    Expected e;
    make_signal(frames, settings.channels, e.carrier, e.modulator);
    e.start = make_state(settings);
    e.reference = copy_of(*e.start);
    e.output.resize(e.carrier.size());
    vocoder_detail::vocoder_process_simple(e.reference.get(), e.carrier.data(), e.modulator.data(),
                                           e.output.data(), frames);
    return e;
}

// One threaded run from the case's start: the output (with guard values past
// its end when it is a separate buffer) and the record must equal the simple
// path's.
void expect_threaded_run_matches(const Expected &e, uint32_t frames, unsigned threads,
                                 VectorIsa isa, uint32_t chunk, unsigned slots, bool inPlace,
                                 const std::string &where)
{
    std::vector<float> buffer = e.carrier;
    std::vector<float> output(e.carrier.size() + 2, -7.0f);
    float *out = inPlace ? buffer.data() : output.data();
    auto state = copy_of(*e.start);
    ASSERT_EQ(vocoder_detail::vocoder_process_threaded_with(state.get(), buffer.data(),
                                                            e.modulator.data(), out, frames,
                                                            threads, isa, chunk, slots),
              1)
        << where;
    if (inPlace)
        std::memcpy(output.data(), buffer.data(), buffer.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(output.data(), e.output.data(), e.output.size() * sizeof(float)), 0)
        << where;
    if (!inPlace) {
        EXPECT_EQ(output[e.carrier.size()], -7.0f) << where;
        EXPECT_EQ(output[e.carrier.size() + 1], -7.0f) << where;
    }
    EXPECT_EQ(std::memcmp(state.get(), e.reference.get(), sizeof(VocoderState)), 0) << where;
}

// The ring of rounds: many more rounds than slots, down to a single slot
// (every round waits for the sum of the one before), one-frame rounds on 15
// workers, rounds longer than a sum job and not a multiple of it, worker
// counts whose shares of the bands end inside a cascade, and the output
// both separate from and in place of the carrier.
TEST(ThreadedPath, RingOfRoundsMatchesSimplePath)
{
    const Settings table[] = {{24, 4, 1, 1.0f, 44100}, {13, 3, 2, 0.8f, 48000}};
    const unsigned threadCounts[] = {2, 5, 15};
    const uint32_t chunks[] = {1, 7, 300};
    const unsigned slotCounts[] = {1, 2, 3, vocoder_detail::kDefaultRingSlots};
    const uint32_t frames = 1301;
    const VectorIsa isas[] = {VectorIsa::portable, vocoder_detail::best_vector_isa()};
    for (const Settings &settings : table) {
        const Expected expected = simple_run(settings, frames);
        for (VectorIsa isa : isas) {
            for (unsigned threads : threadCounts) {
                for (uint32_t chunk : chunks) {
                    for (unsigned slots : slotCounts) {
                        for (bool inPlace : {false, true}) {
                            const std::string where = std::to_string(settings.bands) + " bands, " +
                                                      std::to_string(threads) + " threads, chunk " +
                                                      std::to_string(chunk) + ", " +
                                                      std::to_string(slots) + " slots, isa " +
                                                      std::to_string(int(isa)) +
                                                      (inPlace ? ", in place" : "");
                            expect_threaded_run_matches(expected, frames, threads, isa, chunk,
                                                        slots, inPlace, where);
                        }
                    }
                }
            }
        }
    }
}

// The public entry point, with the default thread count and a signal long
// enough to start threads, then continued by vocoder_process: the signal goes
// on across the two entry points as across any two calls.
TEST(ThreadedPath, PublicEntryPointContinuesLikeAnyCall)
{
    const Settings settings{32, 4, 2, 1.2f, 44100};
    const uint32_t frames = 40000;
    const Expected expected = simple_run(settings, frames);
    std::vector<float> carrier = expected.carrier;
    const std::vector<float> &modulator = expected.modulator;
    auto state = copy_of(*expected.start);
    const uint32_t first = 31000;
    EXPECT_EQ(vocoder_process_threaded(state.get(), carrier.data(), modulator.data(),
                                       carrier.data(), first),
              1);
    EXPECT_EQ(vocoder_process(state.get(), carrier.data() + 2 * first, modulator.data() + first,
                              carrier.data() + 2 * first, frames - first),
              1);
    EXPECT_EQ(
        std::memcmp(carrier.data(), expected.output.data(), expected.output.size() * sizeof(float)),
        0);
    EXPECT_EQ(std::memcmp(state.get(), expected.reference.get(), sizeof(VocoderState)), 0);
}

TEST(ThreadedPath, RefusesWhatVocoderProcessRefuses)
{
    const auto start = make_state({8, 2, 1, 1.0f, 44100});
    auto state = copy_of(*start);
    float carrier[4] = {0.5f, 0.25f, 0.0f, -0.5f};
    float modulator[4] = {0.5f, 0.25f, 0.0f, -0.5f};
    float output[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    EXPECT_EQ(vocoder_process_threaded(state.get(), carrier, modulator, output, 0), 0);
    EXPECT_EQ(vocoder_process_threaded(state.get(), nullptr, modulator, output, 4), 0);
    EXPECT_EQ(vocoder_process_threaded(state.get(), carrier, nullptr, output, 4), 0);
    EXPECT_EQ(vocoder_process_threaded(state.get(), carrier, modulator, nullptr, 4), 0);
    for (float v : output)
        EXPECT_EQ(v, 9.0f);
    EXPECT_EQ(std::memcmp(state.get(), start.get(), sizeof(VocoderState)), 0);
}

}  // namespace
