// Vocoding on several threads: the bands are split into spans, one a
// worker, that add their products to each round's sums one after another in
// band order while working on successive rounds at once, so the output and
// the final record are bit-identical to vocoder_process.  C++ only; links the
// thread library (target vocoder_threads), which the engine itself does not.
#ifndef THREADS_THREADED_VOCODER_H
#define THREADS_THREADED_VOCODER_H

#include "vocoder/vocoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vocoder::detail {
enum class VectorIsa;
struct ThreadedChoices;
}  // namespace vocoder::detail

namespace vocoder {

// The CPUs this process may run on (its affinity mask), capped by the CPU
// quota of its cgroup where one is set (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us / cpu.cfs_period_us, rounded up); at least 1.
unsigned automatic_thread_count();

// The threads an automatic count gives now: automatic_thread_count(), less
// the tasks other than the calling thread that are running or waiting to
// run on the CPUs of its affinity mask (each task's last CPU, from /proc,
// read at most once per 100 ms in a process); at least 1, and 1 when no
// memory can be had for the reading.  Tasks on CPUs outside the mask do not
// count.
unsigned free_thread_count();

// The most threads a caller may ask for.
constexpr uint32_t kMaxThreadCount = 1024;

// Owns its worker threads: they are started on the first call that needs
// them, stay (spinning briefly, then asleep) between calls, and are joined
// by the destructor.  One object serves one caller at a time.
class ThreadedVocoder {
public:
    // Up to `threadCount` threads including the caller's; 1: the calling
    // thread only, no thread is ever started; 0: automatic, up to
    // automatic_thread_count(), and at each call that would engage workers
    // no more than free_thread_count() with this object's workers counted
    // as free (so that runs side by side do not crowd each other out, while
    // a run on CPUs of its own takes them all whatever runs elsewhere).
    explicit ThreadedVocoder(unsigned threadCount = 0);
    ~ThreadedVocoder();
    ThreadedVocoder(const ThreadedVocoder &) = delete;
    ThreadedVocoder &operator=(const ThreadedVocoder &) = delete;

    // Same contract and result as vocoder_process (0 for a refused call, which
    // changes nothing; 1 otherwise).  A call too short to repay waking the
    // workers engages fewer of them, down to the calling thread alone.  Falls
    // back to fewer threads when threads or memory cannot be had.
    int process(VocoderState *state, const float *carrier, const float *modulator, float *output,
                uint32_t frameCount);

    // The most threads a call uses, the caller's included.
    unsigned thread_count() const;

    // As process, with every choice explicit (for tests and benchmarks): no
    // shortcut for short calls.
    int process_with(VocoderState *state, const float *carrier, const float *modulator,
                     float *output, uint32_t frameCount,
                     const vocoder::detail::ThreadedChoices &choices);

private:
    struct Workers;
    bool automatic_;
    mutable unsigned threadCount_;   // 0 until an automatic count is first needed
    mutable std::vector<int> cpus_;  // the affinity mask then, for an automatic count
    std::unique_ptr<Workers> workers_;
};

}  // namespace vocoder

// One call on a ThreadedVocoder of `threadCount` threads (0: automatic),
// whose threads end with the call.  C linkage, as the engine's operations.
extern "C" int vocoder_process_threaded(VocoderState *state, const float *carrier,
                                        const float *modulator, float *output, uint32_t frameCount,
                                        unsigned threadCount = 0);

namespace vocoder::detail {

// Up to `workers` workers: fewer only where the spans of the plan for that
// many need fewer (see make_thread_plan in thread_plan.h) or threads cannot
// be started; the kernel of `isa`, rounds of `roundFrames` frames (from 1),
// `slots` rounds in flight (1 .. 64); with `alwaysCut`, spans that cut
// cascades wherever the plan can make them.
struct ThreadedChoices {
    unsigned workers;
    VectorIsa isa;
    uint32_t roundFrames;
    unsigned slots;
    bool alwaysCut = false;
};

}  // namespace vocoder::detail

#endif
