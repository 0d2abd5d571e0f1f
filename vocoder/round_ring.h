// The ring of rounds: how the workers of one threaded call hand their values
// on without a barrier.  Round r covers frames [r * roundFrames, ...) and
// lives in ring slot r % slots.  Each worker runs its own slices round after
// round; a round whose slices have all run is summed, in sum jobs of
// kSumFrames frames, by whoever is free; a slot is written again only once
// its last round has been summed.  A worker that cannot go on takes a sum
// job or runs the next round of the slice furthest behind, whoever owns it,
// so a worker the system has descheduled holds the others up by one round
// of one slice at most.
#ifndef VOCODER_ROUND_RING_H
#define VOCODER_ROUND_RING_H

#include "parking.h"
#include "process_paths.h"
#include "thread_plan.h"
#include "vocoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace vocoder_detail {

// Frames per round and rounds in flight by default.  At the largest settings
// a round holds 96 envelopes and two channels of 96 filtered carrier values a
// frame: the ring of 8 rounds of 256 frames takes 4.7 MB.
constexpr uint32_t kDefaultRoundFrames = 256;
constexpr unsigned kDefaultRingSlots = 8;
constexpr unsigned kMaxRingSlots = 16;

// Frames of one sum job: a long round is summed in several jobs, so that
// several free workers can share it.
constexpr uint32_t kSumFrames = 256;

// Storage for the ring: 64-byte aligned (the kernel's stores need 32), freed
// by its owner on every path.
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
    // Sets the ring up for one call by the plan's workers; allocates only
    // when the plan needs more memory than an earlier call did.
    // `roundFrames` must be the plan's; `slots` is 1 .. kMaxRingSlots.
    void prepare(const ThreadPlan &plan, const RoundCall &call, uint32_t roundFrames,
                 unsigned slots);

    // The loop of worker `worker` (0 .. plan.workers - 1): returns once
    // every slice has run every round and every sum job has been taken, the
    // worker's own taken ones done.  The call is finished once every worker
    // has returned.
    void work(unsigned worker);

private:
    struct alignas(64) Counter {
        std::atomic<uint64_t> value{0};
    };

    uint32_t round_frames(uint64_t round) const;
    bool round_complete(uint64_t round) const;
    bool round_summed(uint64_t round) const;
    bool slot_free(uint64_t round) const;
    bool take_sum(uint64_t lastRound);
    bool run_slice_round(unsigned slice);
    bool steal_slice_round();
    void run_slice(const Slice &slice, uint32_t first, uint32_t frames, double *slot) const;
    void sum_round(uint32_t first, uint32_t from, uint32_t to, const double *slot) const;
    double *slot_values(unsigned slot) { return storage_.data() + slot * plan_->slotDoubles; }

    const ThreadPlan *plan_ = nullptr;
    RoundCall call_{};
    uint32_t roundFrames_ = 0;
    uint32_t rounds_ = 0;
    unsigned slots_ = 0;
    unsigned sumJobsPerRound_ = 0;
    uint64_t sumJobs_ = 0;
    unsigned sliceCount_ = 0;

    std::vector<double, CacheAlignedAllocator<double>> storage_;
    // done[s] counts, over all rounds of slot s so far, the slice rounds
    // finished there: round r is complete when it reaches sliceCount * (r /
    // slots + 1).  summed[s] counts the sum jobs finished there likewise,
    // sumJobsPerRound a round.  Sum jobs are numbered round *
    // sumJobsPerRound + job and taken in that order from nextSum, each only
    // once its round is complete.
    Counter done_[kMaxRingSlots];
    Counter summed_[kMaxRingSlots];
    Counter nextSum_;
    Counter slicesFinished_;
    // Per slice, 2 * (the next round it runs), plus 1 while a worker runs
    // it: whoever moves it from even to odd owns the slice's record bands
    // for that round.
    std::unique_ptr<Counter[]> tickets_;
    size_t ticketCount_ = 0;
    // Counts every finished slice round and sum job, for the workers that
    // wait.
    Parking progress_;
};

}  // namespace vocoder_detail

#endif
