// The ring of rounds: how the spans of one threaded call hand a round's sums
// on without a barrier.  Round r covers frames [r * roundFrames, ...) and
// its sums live in ring slot r % slots.  Span 0 starts a round's sums from
// 0.0, each later span adds its bands once the span before has finished
// that round, and the last span rounds the sums to the output; a slot is
// started again only once its last round has reached the output.  A worker
// whose own span cannot go on runs the next round of any span that can,
// the one furthest behind first, so that a worker the system has
// descheduled holds the others up by one round of one span at most.
#ifndef THREADS_ROUND_RING_H
#define THREADS_ROUND_RING_H

#include "threads/parking.h"
#include "threads/thread_plan.h"
#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace vocoder::detail {

// The most rounds in flight: a pipeline of S spans keeps S rounds busy and
// needs a few more slots for the spans that run ahead.
constexpr unsigned kMaxRingSlots = 64;

// Storage for the ring, 64-byte aligned so that no two slots share a cache
// line when a slot is a whole number of lines; freed by its owner on every
// path.
template <typename T> struct CacheAlignedAllocator {
    using value_type = T;
    CacheAlignedAllocator() = default;
    template <typename U> CacheAlignedAllocator(const CacheAlignedAllocator<U> &) {}
    T *allocate(size_t n)
    {
        return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(64)));
    }
    void deallocate(T *p, size_t) { ::operator delete(p, std::align_val_t(64)); }
    template <typename U> bool operator==(const CacheAlignedAllocator<U> &) const { return true; }
    template <typename U> bool operator!=(const CacheAlignedAllocator<U> &) const { return false; }
};

// What one call vocodes: arguments as vocoder_process, already checked.
struct RoundCall {
    VocoderState *state;
    const float *carrier;
    const float *modulator;
    float *output;
    uint32_t frameCount;
    VectorIsa isa;
};

class RoundRing {
public:
    // Sets the ring up for one call of the plan's spans, one worker each;
    // allocates only when the plan needs more memory than an earlier call
    // did.  `roundFrames` must be the plan's; `slots` is 1 .. kMaxRingSlots.
    void prepare(const ThreadPlan &plan, const RoundCall &call, uint32_t roundFrames,
                 unsigned slots);

    // The loop of worker `worker` (0 .. spans - 1): returns once every
    // span has run every round, so the call is finished when any worker
    // has returned; the others return without touching the ring again.
    void work(unsigned worker);

private:
    struct alignas(64) Counter {
        std::atomic<uint64_t> value{0};
    };

    bool finished(unsigned span, uint64_t round) const;
    bool runnable(unsigned span, uint64_t round) const;
    bool run_span_round(unsigned span);
    bool steal_stage_round();
    void run_span(unsigned span, uint64_t round);

    const ThreadPlan *plan_ = nullptr;
    RoundCall call_{};
    unsigned channels_ = 1;
    uint32_t roundFrames_ = 0;
    uint32_t rounds_ = 0;
    unsigned slots_ = 0;
    unsigned spanCount_ = 0;

    std::vector<double, CacheAlignedAllocator<double>> storage_;
    // Per span, 2 * (the next round it runs), plus 1 while a worker runs it:
    // whoever moves it from even to odd owns the span's record bands and its
    // part of the round for that round.
    std::unique_ptr<Counter[]> tickets_;
    size_t ticketCount_ = 0;
    // Band spans that have run their last round.
    Counter spansFinished_;
    // Counts every finished round of a span, for the workers that wait.
    Parking progress_;
};

}  // namespace vocoder::detail

#endif
