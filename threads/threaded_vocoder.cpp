#include "threads/threaded_vocoder.h"

#include "threads/cpu_budget.h"
#include "threads/round_ring.h"
#include "threads/thread_plan.h"
#include "threads/worker_pool.h"
#include "vocoder/process_paths.h"

#include <new>

namespace {

using vocoder::detail::carrier_channels;
using vocoder::detail::kKernelFrames;
using vocoder::detail::ThreadedChoices;
using vocoder::detail::VectorIsa;

// Section steps a call needs for each worker it engages: waking a sleeping
// worker, filling the pipeline and draining it cost about as much as this
// many steps on one thread of the AVX2 kernel (measured with bench/:
// BM_ShortCall); the AVX-512 kernel does a step in about 0.6 of the time,
// so it needs twice as many.
constexpr uint64_t kStepsPerWorker = uint64_t(1) << 21;

// The fewest workers a call must be long enough for to start the first
// threads: starting a thread and having it scheduled costs more than waking
// one (measured with whole runs of 1 s at the defaults, which ran slower on
// two fresh threads than on one).
constexpr uint64_t kFirstWorkers = 4;

uint64_t steps_per_worker(VectorIsa isa)
{
    return isa == VectorIsa::avx512 ? 2 * kStepsPerWorker : kStepsPerWorker;
}

// Round length: long enough that handing a round's sums from span to span
// is a small part of the span's work, short enough that the pipeline fills
// quickly; at least this many rounds a span, so that a short call still
// keeps its spans busy.
constexpr uint32_t kLongestRound = 1024;
constexpr uint32_t kShortestRound = 64;
constexpr uint64_t kRoundsPerSpan = 8;

uint64_t section_steps(const VocoderState &state, uint32_t frameCount)
{
    return uint64_t(frameCount) * state.bandCount * state.filtersPerBand *
           (1 + carrier_channels(state));
}

uint32_t round_frames_for(uint32_t frameCount, unsigned workers)
{
    const uint64_t frames = frameCount / (kRoundsPerSpan * workers);
    if (frames < kShortestRound)
        return kShortestRound;
    return frames > kLongestRound ? kLongestRound : uint32_t(frames);
}

// Two slots a span: the spans can each work on a round of their own while
// the slots of the rounds just finished are handed on.
unsigned slots_for(unsigned workers)
{
    const unsigned slots = 2 * workers + 2;
    return slots < vocoder::detail::kMaxRingSlots ? slots : vocoder::detail::kMaxRingSlots;
}

}  // namespace

namespace vocoder {

unsigned automatic_thread_count()
{
    return vocoder::detail::process_cpu_budget();
}

unsigned free_thread_count()
{
    try {
        const std::vector<long> caller{vocoder::detail::this_thread_id()};
        return vocoder::detail::free_cpus_now(automatic_thread_count(),
                                              vocoder::detail::affinity_cpus(), caller);
    } catch (const std::bad_alloc &) {
        return 1;  // no memory to read with: the caller's thread alone
    }
}

// The threads and what a call hands them, kept from call to call: the plan
// is made again only when the shape of a call changes, and the ring grows
// only when a plan needs more.
struct ThreadedVocoder::Workers {
    vocoder::detail::WorkerPool pool;
    vocoder::detail::PlanShape shape{};
    vocoder::detail::ThreadPlan plan;
    vocoder::detail::RoundRing ring;
    std::vector<long> own;  // the calling thread and the workers, for the automatic count

    static void work(void *ring, unsigned worker)
    {
        static_cast<vocoder::detail::RoundRing *>(ring)->work(worker);
    }
};

ThreadedVocoder::ThreadedVocoder(unsigned threadCount)
    : automatic_(threadCount == 0), threadCount_(threadCount)
{
}

ThreadedVocoder::~ThreadedVocoder() = default;

// The automatic count reads a few system files, so it is found on first
// need: a run of short calls never reads them.
unsigned ThreadedVocoder::thread_count() const
{
    if (threadCount_ == 0) {
        threadCount_ = automatic_thread_count();
        try {
            cpus_ = vocoder::detail::affinity_cpus();
        } catch (const std::bad_alloc &) {
            cpus_.clear();  // the mask unknown: the budget alone
        }
    }
    return threadCount_;
}

int ThreadedVocoder::process(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frameCount)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    const VectorIsa isa = vocoder::detail::vector_isa_for(*state);
    const uint64_t engage = section_steps(*state, frameCount) / steps_per_worker(isa);
    // Threads not yet started cost more than waking ones that wait: a call
    // starts them only when it is long enough for kFirstWorkers workers.
    const bool started = workers_ != nullptr && workers_->pool.size() > 1;
    unsigned workers = engage > 1 && (started || engage >= kFirstWorkers)
                           ? (engage < thread_count() ? unsigned(engage) : thread_count())
                           : 1;
    // An automatic count leaves the CPUs of its mask that other tasks are
    // using to them: a worker that has to wait for a CPU holds up the whole
    // pipeline.  This object's own workers, spinning after the last call,
    // and the calling thread count as free.
    if (automatic_ && workers > 1) {
        try {
            if (!workers_)
                workers_ = std::make_unique<Workers>();
            workers_->pool.thread_ids(workers_->own);
            workers_->own.push_back(vocoder::detail::this_thread_id());
            const unsigned free =
                vocoder::detail::free_cpus_now(thread_count(), cpus_, workers_->own);
            workers = free < workers ? free : workers;
        } catch (const std::bad_alloc &) {
            workers = 1;
        }
    }
    if (workers <= 1) {
        vocoder::detail::vocoder_process_vector(state, carrier, modulator, output, frameCount, isa);
        return 1;
    }
    return process_with(
        state, carrier, modulator, output, frameCount,
        ThreadedChoices{workers, isa, round_frames_for(frameCount, workers), slots_for(workers)});
}

int ThreadedVocoder::process_with(VocoderState *state, const float *carrier, const float *modulator,
                                  float *output, uint32_t frameCount,
                                  const ThreadedChoices &choices)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    const unsigned asked = choices.workers == 0 ? 1 : choices.workers;
    const vocoder::detail::RoundCall call{state,  carrier,    modulator,
                                          output, frameCount, choices.isa};
    bool planned = false;
    try {
        if (asked > 1 && !workers_)
            workers_ = std::make_unique<Workers>();
        vocoder::detail::PlanShape shape{};
        shape.bands = state->bandCount;
        shape.sections = state->filtersPerBand;
        shape.channels = carrier_channels(*state);
        shape.lanes = vocoder::detail::vector_lanes(choices.isa);
        shape.roundFrames = choices.roundFrames == 0 ? 1 : choices.roundFrames;
        shape.workers = asked;
        shape.alwaysCut = choices.alwaysCut;
        const auto plan_for = [this](const vocoder::detail::PlanShape &s) {
            if (!(s == workers_->shape) || workers_->plan.spans.empty()) {
                workers_->plan = vocoder::detail::ThreadPlan{};
                workers_->plan = vocoder::detail::make_thread_plan(s);
                workers_->shape = s;
            }
            return unsigned(workers_->plan.spans.size());
        };
        // As many workers as spans: the plan may need fewer than asked, and
        // is made again for the workers there when fewer can be started.
        unsigned spans = asked > 1 ? plan_for(shape) : 1;
        if (spans > 1) {
            const unsigned started = workers_->pool.grow_to(spans);
            if (started < spans) {
                shape.workers = started;
                spans = started > 1 ? plan_for(shape) : 1;
            }
        }
        if (spans > 1) {
            const unsigned slots = choices.slots == 0
                                       ? 1
                                       : (choices.slots > vocoder::detail::kMaxRingSlots
                                              ? vocoder::detail::kMaxRingSlots
                                              : choices.slots);
            workers_->ring.prepare(workers_->plan, call, shape.roundFrames, slots);
            planned = true;
        }
    } catch (const std::bad_alloc &) {
        // No memory for the plan or the ring: the calling thread does it all.
        if (workers_)
            workers_->shape = vocoder::detail::PlanShape{};
    }
    // Outside the fallback: what a worker throws comes after it has begun
    // on the state, so the call is not done again.
    if (planned) {
        workers_->pool.run(unsigned(workers_->plan.spans.size()), &Workers::work, &workers_->ring);
        return 1;
    }
    vocoder::detail::vocoder_process_vector(state, carrier, modulator, output, frameCount,
                                            choices.isa);
    return 1;
}

}  // namespace vocoder

int vocoder_process_threaded(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frameCount, unsigned threadCount)
{
    vocoder::ThreadedVocoder threads(threadCount);
    return threads.process(state, carrier, modulator, output, frameCount);
}
