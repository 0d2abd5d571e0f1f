#include "vocoder_threads.h"

#include "process_paths.h"
#include "vocoder.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace vocoder_detail {
namespace {

// Section steps of a whole call below which starting and joining threads
// costs about as much as it saves (measured with bench/, see RESULTS.md).
constexpr uint64_t kThreadBreakEvenSteps = uint64_t(1) << 20;

// Sense-reversing barrier.  Rounds last well over a millisecond, so a short
// spin catches the common case and yielding keeps an oversubscribed machine
// moving.
class SpinBarrier {
public:
    explicit SpinBarrier(unsigned parties) : parties_(parties), waiting_(0), phase_(0) {}

    void arrive_and_wait()
    {
        const unsigned phase = phase_.load(std::memory_order_acquire);
        if (waiting_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
            waiting_.store(0, std::memory_order_relaxed);
            phase_.store(phase + 1, std::memory_order_release);
            return;
        }
        for (unsigned spins = 0; phase_.load(std::memory_order_acquire) == phase; ++spins) {
            if (spins > 1000)
                std::this_thread::yield();
        }
    }

private:
    const unsigned parties_;
    std::atomic<unsigned> waiting_;
    std::atomic<unsigned> phase_;
};

// Bands of one unit of work: two AVX2 vectors, which the kernel overlaps; a
// unit of one vector runs about 30 % slower, so such units are used only
// where the larger ones would leave workers idle.  Each unit writes its own
// block of the round buffer, so no two workers write the same cache line
// while they compute.
constexpr unsigned kUnitBands = 8;
constexpr unsigned kSmallUnitBands = 4;

// What all workers share.  The work of a round is cut into units, one
// cascade (the modulator with its followers, or one carrier channel) over a
// range of unitBands bands; unit u runs cascade u / ranges over range
// u % ranges.  Its values for frame t sit at
// buffer[(u * chunkFrames + t) * unitBands + band - range * unitBands].
// Workers take units in turn from an atomic counter, one per buffer.
struct Job {
    VocoderState *state;
    const float *carrier;
    const float *modulator;
    float *output;
    uint32_t frameCount;
    uint32_t chunkFrames;
    unsigned channels;
    unsigned bands;
    unsigned unitBands;
    unsigned ranges;
    unsigned units;
    unsigned workers;
    VectorIsa isa;
    double *buffers[2];
    std::atomic<unsigned> next[2];
    SpinBarrier *barrier;
};

size_t round_doubles(const Job &job)
{
    return size_t(job.units) * job.chunkFrames * job.unitBands;
}

void compute_unit(const Job &job, unsigned unit, uint32_t first, uint32_t frames, double *buffer)
{
    const unsigned range = unit % job.ranges;
    const unsigned begin = range * job.unitBands;
    const unsigned end = begin + job.unitBands < job.bands ? begin + job.unitBands : job.bands;
    double *block = buffer + size_t(unit) * job.chunkFrames * job.unitBands;
    for (uint32_t done = 0; done < frames; done += kKernelFrames) {
        BandRun run{};
        run.carrier = job.carrier + size_t(first + done) * job.channels;
        run.modulator = job.modulator + first + done;
        run.frameCount = frames - done < kKernelFrames ? frames - done : kKernelFrames;
        run.bandBegin = begin;
        run.bandEnd = end;
        run.values = block + size_t(done) * job.unitBands;
        run.cascade = unit / job.ranges;
        run.valueStride = job.unitBands;
        run_bands(*job.state, run, job.isa);
    }
}

// Frames [from, to) of the round starting at `first`: every band's product
// carrier band * envelope added in band order from 0.0, then rounded to
// float once.  Four frames at a time, so that four independent sums are in
// flight.
void sum_products(const Job &job, uint32_t first, uint32_t from, uint32_t to, const double *buffer)
{
    const unsigned w = job.unitBands;
    const size_t block = size_t(job.chunkFrames) * w;
    const unsigned channels = job.channels;
    float *out = job.output + size_t(first) * channels;
    for (unsigned c = 0; c < channels; ++c) {
        const double *envelopes = buffer;
        const double *carriers = buffer + size_t(1 + c) * job.ranges * block;
        uint32_t t = from;
        for (; t + 4 <= to; t += 4) {
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (unsigned r = 0; r < job.ranges; ++r) {
                const double *e = envelopes + r * block + size_t(t) * w;
                const double *y = carriers + r * block + size_t(t) * w;
                const unsigned width = job.bands - r * w < w ? job.bands - r * w : w;
                for (unsigned l = 0; l < width; ++l) {
                    s0 = s0 + y[l] * e[l];
                    s1 = s1 + y[w + l] * e[w + l];
                    s2 = s2 + y[2 * w + l] * e[2 * w + l];
                    s3 = s3 + y[3 * w + l] * e[3 * w + l];
                }
            }
            out[size_t(t) * channels + c] = float(s0);
            out[size_t(t + 1) * channels + c] = float(s1);
            out[size_t(t + 2) * channels + c] = float(s2);
            out[size_t(t + 3) * channels + c] = float(s3);
        }
        for (; t < to; ++t) {
            double sum = 0.0;
            for (unsigned r = 0; r < job.ranges; ++r) {
                const double *e = envelopes + r * block + size_t(t) * w;
                const double *y = carriers + r * block + size_t(t) * w;
                const unsigned width = job.bands - r * w < w ? job.bands - r * w : w;
                for (unsigned l = 0; l < width; ++l)
                    sum = sum + y[l] * e[l];
            }
            out[size_t(t) * channels + c] = float(sum);
        }
    }
}

// Round n computes its units into buffer n % 2 and, after the barrier, sums
// them.  Meanwhile nobody writes that buffer again before the next barrier,
// and every carrier frame of the round has been read before its output is
// written, so the output may be the carrier buffer.  The counter of buffer
// n % 2 is set back to 0 after the barrier of round n, when every worker has
// stopped taking units from it, and before the barrier of round n + 1, after
// which round n + 2 takes from it.
void work(Job &job, unsigned worker)
{
    unsigned round = 0;
    for (uint32_t first = 0; first < job.frameCount; first += job.chunkFrames, ++round) {
        const uint32_t left = job.frameCount - first;
        const uint32_t frames = left < job.chunkFrames ? left : job.chunkFrames;
        double *buffer = job.buffers[round % 2];
        std::atomic<unsigned> &next = job.next[round % 2];
        for (unsigned unit; (unit = next.fetch_add(1, std::memory_order_relaxed)) < job.units;)
            compute_unit(job, unit, first, frames, buffer);
        job.barrier->arrive_and_wait();
        if (worker == 0)
            next.store(0, std::memory_order_relaxed);
        const uint32_t from = uint32_t(uint64_t(frames) * worker / job.workers);
        const uint32_t to = uint32_t(uint64_t(frames) * (worker + 1) / job.workers);
        sum_products(job, first, from, to, buffer);
    }
}

}  // namespace

int vocoder_process_threaded_with(VocoderState *state, const float *carrier, const float *modulator,
                                  float *output, uint32_t frameCount, unsigned threadCount,
                                  VectorIsa isa, uint32_t chunkFrames)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    Job job{};
    job.state = state;
    job.carrier = carrier;
    job.modulator = modulator;
    job.output = output;
    job.frameCount = frameCount;
    job.chunkFrames = chunkFrames == 0 ? 1 : chunkFrames;
    job.channels = state->channelCount == 2 ? 2 : 1;
    job.bands = state->bandCount;
    unsigned workers = threadCount == 0 ? 1 : threadCount;
    job.unitBands = kUnitBands;
    if ((1 + job.channels) * ((job.bands + kUnitBands - 1) / kUnitBands) < workers)
        job.unitBands = kSmallUnitBands;
    job.ranges = (job.bands + job.unitBands - 1) / job.unitBands;
    job.units = (1 + job.channels) * job.ranges;
    job.isa = isa;
    job.next[0].store(0);
    job.next[1].store(0);
    if (workers > job.units)
        workers = job.units;

    // Both round buffers in one block, 64-byte aligned (each unit's block is
    // a multiple of 32 bytes long, as the kernel's stores need); without it, or with one worker,
    // the single-threaded path does the same work.
    double *memory = nullptr;
    if (workers > 1) {
        job.workers = workers;
        memory = static_cast<double *>(
            std::aligned_alloc(64, (2 * round_doubles(job) * sizeof(double) + 63) / 64 * 64));
    }
    if (memory == nullptr) {
        vocoder_process_vector(state, carrier, modulator, output, frameCount, isa);
        return 1;
    }
    job.buffers[0] = memory;
    job.buffers[1] = memory + round_doubles(job);

    // The split depends on the number of workers, so threads that cannot be
    // started shrink it before any work begins: they wait for the count.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    Job *shared = &job;
    try {
        threads.reserve(workers - 1);
        for (unsigned w = 1; w < workers; ++w) {
            threads.emplace_back([shared, &go, w] {
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                if (w < shared->workers)
                    work(*shared, w);
            });
        }
    } catch (const std::exception &) {
    }
    job.workers = 1 + unsigned(threads.size());
    SpinBarrier barrier(job.workers);
    job.barrier = &barrier;
    go.store(true, std::memory_order_release);
    if (job.workers == 1)
        vocoder_process_vector(state, carrier, modulator, output, frameCount, isa);
    else
        work(job, 0);
    for (std::thread &thread : threads)
        thread.join();
    std::free(memory);
    return 1;
}

}  // namespace vocoder_detail

int vocoder_process_threaded(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frameCount, unsigned threadCount)
{
    using namespace vocoder_detail;
    if (threadCount == 0)
        threadCount = std::thread::hardware_concurrency();
    // Section steps of the whole call; below this starting and joining the
    // threads costs about as much as it saves.
    const uint64_t steps = uint64_t(frameCount) * state->bandCount * state->filtersPerBand *
                           (1u + (state->channelCount == 2 ? 2u : 1u));
    if (steps < kThreadBreakEvenSteps)
        threadCount = 1;
    return vocoder_process_threaded_with(state, carrier, modulator, output, frameCount, threadCount,
                                         best_vector_isa(), kDefaultChunkFrames);
}
