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

// What all workers share.  Products of one round: frame t, channel c and
// band b at ((t * channels + c) * bands + b).
struct Job {
    VocoderState *state;
    const float *carrier;
    const float *modulator;
    float *output;
    uint32_t frameCount;
    uint32_t chunkFrames;
    unsigned channels;
    unsigned bands;
    unsigned lanes;
    unsigned workers;
    VectorIsa isa;
    double *buffers[2];
    SpinBarrier *barrier;
};

size_t round_doubles(const Job &job)
{
    return size_t(job.chunkFrames) * job.channels * job.bands;
}

// Bands in whole lane groups, as evenly as the groups allow.
void band_share(const Job &job, unsigned worker, unsigned &begin, unsigned &end)
{
    const unsigned groups = (job.bands + job.lanes - 1) / job.lanes;
    begin = groups * worker / job.workers * job.lanes;
    end = groups * (worker + 1) / job.workers * job.lanes;
    if (end > job.bands)
        end = job.bands;
}

void compute_products(const Job &job, unsigned begin, unsigned end, uint32_t first, uint32_t frames,
                      double *products)
{
    if (begin >= end)
        return;
    for (uint32_t done = 0; done < frames; done += kKernelFrames) {
        BandRun run{};
        run.carrier = job.carrier + size_t(first + done) * job.channels;
        run.modulator = job.modulator + first + done;
        run.frameCount = frames - done < kKernelFrames ? frames - done : kKernelFrames;
        run.bandBegin = begin;
        run.bandEnd = end;
        run.bandStride = job.bands;
        run.products = products + size_t(done) * job.channels * job.bands;
        run_bands(*job.state, run, job.isa);
    }
}

// Frames [from, to) of the round starting at `first`: every band's product
// added in band order from 0.0, then rounded to float once.  Four frames at a
// time, so that four independent sums are in flight.
void sum_products(const Job &job, uint32_t first, uint32_t from, uint32_t to,
                  const double *products)
{
    const size_t rows = size_t(to - from) * job.channels;
    const double *row = products + size_t(from) * job.channels * job.bands;
    float *out = job.output + (size_t(first) + from) * job.channels;
    const unsigned bands = job.bands;
    size_t r = 0;
    for (; r + 4 <= rows; r += 4, row += 4 * size_t(bands)) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (unsigned b = 0; b < bands; ++b) {
            s0 = s0 + row[b];
            s1 = s1 + row[bands + b];
            s2 = s2 + row[2 * bands + b];
            s3 = s3 + row[3 * bands + b];
        }
        out[r] = float(s0);
        out[r + 1] = float(s1);
        out[r + 2] = float(s2);
        out[r + 3] = float(s3);
    }
    for (; r < rows; ++r, row += bands) {
        double sum = 0.0;
        for (unsigned b = 0; b < bands; ++b)
            sum = sum + row[b];
        out[r] = float(sum);
    }
}

// Round n computes its products into buffer n % 2 and, after the barrier,
// sums them.  Meanwhile nobody writes that buffer again before the next
// barrier, and every carrier frame of the round has been read before its
// output is written, so the output may be the carrier buffer.
void work(const Job &job, unsigned worker)
{
    unsigned begin, end;
    band_share(job, worker, begin, end);
    unsigned round = 0;
    for (uint32_t first = 0; first < job.frameCount; first += job.chunkFrames, ++round) {
        const uint32_t left = job.frameCount - first;
        const uint32_t frames = left < job.chunkFrames ? left : job.chunkFrames;
        double *products = job.buffers[round % 2];
        compute_products(job, begin, end, first, frames, products);
        job.barrier->arrive_and_wait();
        const uint32_t from = uint32_t(uint64_t(frames) * worker / job.workers);
        const uint32_t to = uint32_t(uint64_t(frames) * (worker + 1) / job.workers);
        sum_products(job, first, from, to, products);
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
    job.lanes = vector_lanes(isa);
    job.isa = isa;
    const unsigned groups = (job.bands + job.lanes - 1) / job.lanes;
    unsigned workers = threadCount == 0 ? 1 : threadCount;
    if (workers > groups)
        workers = groups;

    // Both product buffers in one block; without it, or with one worker,
    // the single-threaded path does the same work.
    double *memory = nullptr;
    if (workers > 1) {
        job.workers = workers;
        memory = static_cast<double *>(std::malloc(2 * round_doubles(job) * sizeof(double)));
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
