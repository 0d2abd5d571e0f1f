#include "threaded_vocoder.h"

#include "process_paths.h"
#include "round_ring.h"
#include "thread_plan.h"
#include "worker_pool.h"

#include <new>

namespace {

using vocoder_detail::kDefaultRingSlots;
using vocoder_detail::kDefaultRoundFrames;
using vocoder_detail::kKernelFrames;
using vocoder_detail::ThreadedChoices;
using vocoder_detail::VectorIsa;

// Section steps a call needs for each worker it engages: waking a sleeping
// worker, handing it its first round and waiting for its last costs about
// as much as this many steps on one thread (measured with bench/:
// BM_ShortCall).
constexpr uint64_t kStepsPerWorker = uint64_t(1) << 19;

// Longest round the sizing policy picks, and the ring budget it sizes rounds
// for: the largest settings fill it with rounds of kDefaultRoundFrames.
constexpr uint64_t kMaxRoundFrames = 2048;
constexpr uint64_t kRingBytes = uint64_t(kDefaultRingSlots) * kDefaultRoundFrames *
                                (1 + VOCODER_MAX_CHANNELS) * VOCODER_MAX_BANDS * sizeof(double);

unsigned carrier_channels(const VocoderState &state)
{
    return state.channelCount == 2 ? 2 : 1;
}

uint64_t section_steps(const VocoderState &state, uint32_t frameCount)
{
    return uint64_t(frameCount) * state.bandCount * state.filtersPerBand *
           (1 + carrier_channels(state));
}

// Rounds as long as the ring's budget allows, so that at small settings the
// hand-over of a round is spread over more work; whole kernel blocks.
uint32_t round_frames_for(const VocoderState &state, unsigned lanes)
{
    const uint64_t bandLanes = (state.bandCount + lanes - 1) / lanes * lanes;
    const uint64_t frameBytes =
        (1 + carrier_channels(state)) * ((bandLanes + 3) / 4 * 4) * sizeof(double);
    uint64_t frames = kRingBytes / kDefaultRingSlots / frameBytes / kKernelFrames * kKernelFrames;
    frames = frames < kDefaultRoundFrames ? kDefaultRoundFrames : frames;
    return uint32_t(frames > kMaxRoundFrames ? kMaxRoundFrames : frames);
}

}  // namespace

namespace vocoder {

// The threads and what a call hands them, kept from call to call: the plan
// is made again only when the shape of a call changes, and the ring grows
// only when a plan needs more.
struct ThreadedVocoder::Workers {
    vocoder_detail::WorkerPool pool;
    vocoder_detail::PlanShape shape{};
    vocoder_detail::ThreadPlan plan;
    vocoder_detail::RoundRing ring;

    static void work(void *ring, unsigned worker)
    {
        static_cast<vocoder_detail::RoundRing *>(ring)->work(worker);
    }
};

ThreadedVocoder::ThreadedVocoder(unsigned threadCount)
    : threadCount_(threadCount == 0 ? automatic_thread_count() : threadCount)
{
}

ThreadedVocoder::~ThreadedVocoder() = default;

unsigned ThreadedVocoder::thread_count() const
{
    return threadCount_;
}

int ThreadedVocoder::process(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frameCount)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    const uint64_t engage = section_steps(*state, frameCount) / kStepsPerWorker;
    const unsigned workers =
        engage < threadCount_ ? (engage > 1 ? unsigned(engage) : 1) : threadCount_;
    const VectorIsa isa = vocoder_detail::best_vector_isa();
    if (workers == 1) {
        vocoder_detail::vocoder_process_vector(state, carrier, modulator, output, frameCount, isa);
        return 1;
    }
    const uint32_t roundFrames = round_frames_for(*state, vocoder_detail::vector_lanes(isa));
    return process_with(state, carrier, modulator, output, frameCount,
                        ThreadedChoices{workers, isa, roundFrames, kDefaultRingSlots});
}

int ThreadedVocoder::process_with(VocoderState *state, const float *carrier, const float *modulator,
                                  float *output, uint32_t frameCount,
                                  const ThreadedChoices &choices)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    const unsigned asked = choices.workers == 0 ? 1 : choices.workers;
    const vocoder_detail::RoundCall call{state,  carrier,    modulator,
                                         output, frameCount, choices.isa};
    try {
        if (asked > 1 && !workers_)
            workers_ = std::make_unique<Workers>();
        vocoder_detail::PlanShape shape{};
        shape.bands = state->bandCount;
        shape.sections = state->filtersPerBand;
        shape.channels = carrier_channels(*state);
        shape.lanes = vocoder_detail::vector_lanes(choices.isa);
        shape.roundFrames = choices.roundFrames == 0 ? 1 : choices.roundFrames;
        const unsigned vectors =
            (1 + shape.channels) * ((shape.bands + shape.lanes - 1) / shape.lanes);
        shape.workers = asked < vectors ? asked : vectors;
        if (shape.workers > 1)
            shape.workers = workers_->pool.grow_to(shape.workers);
        if (shape.workers > 1) {
            if (!(shape == workers_->shape) || workers_->plan.workers == 0) {
                workers_->plan = vocoder_detail::ThreadPlan{};
                workers_->plan = vocoder_detail::make_thread_plan(shape);
                workers_->shape = shape;
            }
            const unsigned slots =
                choices.slots == 0
                    ? 1
                    : (choices.slots > vocoder_detail::kMaxRingSlots ? vocoder_detail::kMaxRingSlots
                                                                     : choices.slots);
            workers_->ring.prepare(workers_->plan, call, shape.roundFrames, slots);
            workers_->pool.run(workers_->plan.workers, &Workers::work, &workers_->ring);
            return 1;
        }
    } catch (const std::bad_alloc &) {
        // No memory for the plan or the ring: the calling thread does it all.
        if (workers_)
            workers_->shape = vocoder_detail::PlanShape{};
    }
    vocoder_detail::vocoder_process_vector(state, carrier, modulator, output, frameCount,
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
