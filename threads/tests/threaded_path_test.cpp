// The threaded path against the simple path, bit for bit: bands split across
// workers whose products are summed in band order afterwards, with rounds
// whose length does not divide the signal and a ring that wraps round many
// times.  Worker counts over the table of settings are in
// signal_paths_test.cpp.
#include "fast_path_support.h"

#include "threads/cpu_budget.h"
#include "threads/round_ring.h"
#include "threads/threaded_vocoder.h"
#include "threads/worker_pool.h"
#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using fast_path_support::isas_here;
using fast_path_support::make_state;
using fast_path_support::Settings;
using record_bytes::copy_of;
using vocoder::detail::VectorIsa;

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
    vocoder::detail::vocoder_process_simple(e.reference.get(), e.carrier.data(), e.modulator.data(),
                                            e.output.data(), frames);
    return e;
}

// One threaded run from the case's start: the output (with guard values past
// its end when it is a separate buffer) and the record must equal the simple
// path's.
void expect_threaded_run_matches(const Expected &e, uint32_t frames, unsigned threads,
                                 VectorIsa isa, uint32_t roundFrames, unsigned slots, bool inPlace,
                                 const std::string &where)
{
    std::vector<float> buffer = e.carrier;
    std::vector<float> output(e.carrier.size() + 2, -7.0f);
    float *out = inPlace ? buffer.data() : output.data();
    auto state = copy_of(*e.start);
    vocoder::ThreadedVocoder vocoder(threads);
    ASSERT_EQ(
        vocoder.process_with(state.get(), buffer.data(), e.modulator.data(), out, frames,
                             vocoder::detail::ThreadedChoices{threads, isa, roundFrames, slots}),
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

// Threads of this process, from the kernel's own count.
unsigned threads_running()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            unsigned count = 0;
            status >> count;
            return count;
        }
    }
    return 0;
}

TEST(ThreadedPath, MatchesSimplePathForWorkerCountsAndRoundLengths)
{
    const Settings table[] = {
        {96, 8, 2, 2.7f, 44100}, {95, 3, 1, 0.5f, 192000}, {24, 4, 1, 1.0f, 44100},
        {7, 1, 2, 1.0f, 8000},   {4, 2, 2, 1.5f, 22050},
    };
    const unsigned threadCounts[] = {1, 2, 3, 15};
    // Rounds of one frame, of a kernel block and a half (the rounds do not
    // divide the signal, and a round ends inside a kernel block), and longer
    // than the signal.
    const uint32_t roundLengths[] = {1, 384, 5000};
    const uint32_t frames = 1301;
    for (const Settings &settings : table) {
        const Expected expected = simple_run(settings, frames);
        for (VectorIsa isa : isas_here()) {
            for (unsigned threads : threadCounts) {
                for (uint32_t roundFrames : roundLengths) {
                    // One-frame rounds are for the small settings only.
                    if (roundFrames == 1 && settings.bands * settings.filters > 100)
                        continue;
                    const bool inPlace = (threads + roundFrames) % 2 == 1;
                    const std::string where = std::to_string(settings.bands) + " bands, " +
                                              std::to_string(threads) + " threads, rounds of " +
                                              std::to_string(roundFrames) + ", isa " +
                                              std::to_string(int(isa));
                    expect_threaded_run_matches(expected, frames, threads, isa, roundFrames, 8,
                                                inPlace, where);
                }
            }
        }
    }
}

// The ring of rounds: many more rounds than slots, down to a single slot
// (every round waits for the sum of the one before), one-frame rounds on 15
// workers, rounds longer than one kernel call (256 frames) and not a
// multiple of it, worker counts whose band spans end inside a vector of
// bands, and the output both separate
// from and in place of the carrier.
TEST(ThreadedPath, RingOfRoundsMatchesSimplePath)
{
    const Settings table[] = {{24, 4, 1, 1.0f, 44100}, {13, 3, 2, 0.8f, 48000}};
    const unsigned threadCounts[] = {2, 5, 15};
    const uint32_t roundLengths[] = {1, 7, 300};
    const unsigned slotCounts[] = {1, 2, 3, 8, 64};
    const uint32_t frames = 1301;
    const VectorIsa isas[] = {VectorIsa::portable, vocoder::detail::best_vector_isa()};
    for (const Settings &settings : table) {
        const Expected expected = simple_run(settings, frames);
        for (VectorIsa isa : isas) {
            for (unsigned threads : threadCounts) {
                for (uint32_t roundFrames : roundLengths) {
                    for (unsigned slots : slotCounts) {
                        for (bool inPlace : {false, true}) {
                            const std::string where =
                                std::to_string(settings.bands) + " bands, " +
                                std::to_string(threads) + " threads, rounds of " +
                                std::to_string(roundFrames) + ", " + std::to_string(slots) +
                                " slots, isa " + std::to_string(int(isa)) +
                                (inPlace ? ", in place" : "");
                            expect_threaded_run_matches(expected, frames, threads, isa, roundFrames,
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

// A run in blocks, as the program's run calls the engine: one object's
// workers are started by the first call that needs them, serve every later
// call (calls of changing length, among them short ones that the calling
// thread does alone) and end with the object.  The blocks together equal
// one simple call.
TEST(ThreadedPath, WorkersPersistAcrossCallsOfOneObject)
{
    // Eight vectors of bands: four band spans of two on four threads.
    const Settings settings{32, 4, 1, 1.0f, 44100};
    const uint32_t frames = 3 * 44100;
    const Expected expected = simple_run(settings, frames);
    std::vector<float> carrier = expected.carrier;
    auto state = copy_of(*expected.start);
    // Counted against the count after the first call rather than before it:
    // a sanitizer's runtime may start a thread of its own with the first
    // thread the process starts.
    unsigned during = 0;
    {
        vocoder::ThreadedVocoder vocoder(4);
        EXPECT_EQ(vocoder.thread_count(), 4u);
        // The first block is long enough for four workers on every
        // instruction set.
        const uint32_t blocks[] = {88200, 700, 30000, 1, 13399};
        uint32_t done = 0;
        for (uint32_t block : blocks) {
            ASSERT_EQ(vocoder.process(state.get(), carrier.data() + done,
                                      expected.modulator.data() + done, carrier.data() + done,
                                      block),
                      1);
            done += block;
            if (during == 0)
                during = threads_running();
            EXPECT_EQ(threads_running(), during) << "after the block ending at " << done;
        }
        ASSERT_EQ(done, frames);
    }
    // A joined thread leaves the process's task list a moment after its join
    // returns (the kernel wakes the joiner before it reaps the thread), so
    // the count is given up to 10 s to settle.
    unsigned after = threads_running();
    for (int wait = 0; wait < 1000 && during - after != 3u; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = threads_running();
    }
    EXPECT_EQ(during - after, 3u) << "three workers between the calls, none after";
    EXPECT_EQ(
        std::memcmp(carrier.data(), expected.output.data(), expected.output.size() * sizeof(float)),
        0);
    EXPECT_EQ(std::memcmp(state.get(), expected.reference.get(), sizeof(VocoderState)), 0);
}

// One thread means the calling thread: a call long enough for any number of
// workers starts none, even with every choice explicit.
TEST(ThreadedPath, OneThreadStartsNoThread)
{
    const Settings settings{96, 8, 2, 1.0f, 44100};
    const uint32_t frames = 20000;
    const Expected expected = simple_run(settings, frames);
    std::vector<float> output(expected.carrier.size());
    auto state = copy_of(*expected.start);
    const unsigned before = threads_running();
    vocoder::ThreadedVocoder vocoder(1);
    EXPECT_EQ(vocoder.process(state.get(), expected.carrier.data(), expected.modulator.data(),
                              output.data(), frames / 2),
              1);
    EXPECT_EQ(vocoder.process_with(
                  state.get(), expected.carrier.data() + frames,
                  expected.modulator.data() + frames / 2, output.data() + frames, frames / 2,
                  vocoder::detail::ThreadedChoices{1, vocoder::detail::best_vector_isa(), 256, 8}),
              1);
    EXPECT_EQ(threads_running(), before);
    EXPECT_EQ(std::memcmp(output.data(), expected.output.data(), output.size() * sizeof(float)), 0);
}

TEST(ThreadedPath, AutomaticCountIsTheCpusThisProcessMayUse)
{
    const unsigned cpus = vocoder::automatic_thread_count();
    EXPECT_GE(cpus, 1u);
    EXPECT_LE(cpus, vocoder::detail::affinity_cpu_count());
    EXPECT_EQ(vocoder::ThreadedVocoder(0).thread_count(), cpus);
    EXPECT_EQ(vocoder::ThreadedVocoder(7).thread_count(), 7u);
    const unsigned free = vocoder::free_thread_count();
    EXPECT_GE(free, 1u);
    EXPECT_LE(free, cpus);
}

TEST(ThreadedPath, RefusesWhatVocoderProcessRefuses)
{
    const auto start = make_state({8, 2, 1, 1.0f, 44100});
    auto state = copy_of(*start);
    float carrier[4] = {0.5f, 0.25f, 0.0f, -0.5f};
    float modulator[4] = {0.5f, 0.25f, 0.0f, -0.5f};
    float output[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    vocoder::ThreadedVocoder vocoder(3);
    const vocoder::detail::ThreadedChoices choices{3, VectorIsa::portable, 256, 8};
    EXPECT_EQ(vocoder_process_threaded(state.get(), carrier, modulator, output, 0), 0);
    EXPECT_EQ(vocoder_process_threaded(state.get(), nullptr, modulator, output, 4), 0);
    EXPECT_EQ(vocoder.process(state.get(), carrier, nullptr, output, 4), 0);
    EXPECT_EQ(vocoder.process(state.get(), carrier, modulator, nullptr, 4), 0);
    EXPECT_EQ(vocoder.process_with(state.get(), carrier, modulator, output, 0, choices), 0);
    EXPECT_EQ(vocoder.process_with(state.get(), nullptr, modulator, output, 4, choices), 0);
    for (float v : output)
        EXPECT_EQ(v, 9.0f);
    EXPECT_EQ(std::memcmp(state.get(), start.get(), sizeof(VocoderState)), 0);
}

}  // namespace

namespace {

// A task that throws on a worker thread must not end the process: the
// worker's part ends there, every other part runs to its end, and the
// exception reaches the caller of run() once all have returned; the pool
// serves the next call as before.
TEST(WorkerPool, ExceptionOfAWorkerReachesTheCaller)
{
    struct Calls {
        std::atomic<unsigned> done{0};
        unsigned throwing = 0;  // the worker that throws; 0 is the calling thread
    };
    const auto task = [](void *context, unsigned worker) {
        Calls &calls = *static_cast<Calls *>(context);
        if (worker == calls.throwing)
            throw std::bad_alloc();
        calls.done.fetch_add(1);
    };
    vocoder::detail::WorkerPool pool;
    ASSERT_EQ(pool.grow_to(3), 3u);
    for (unsigned throwing : {2u, 0u}) {
        Calls calls;
        calls.throwing = throwing;
        EXPECT_THROW(pool.run(3, task, &calls), std::bad_alloc) << "worker " << throwing;
        EXPECT_EQ(calls.done.load(), 2u) << "worker " << throwing;
    }
    Calls calls;
    calls.throwing = 7;
    pool.run(3, task, &calls);
    EXPECT_EQ(calls.done.load(), 3u);
}

}  // namespace
