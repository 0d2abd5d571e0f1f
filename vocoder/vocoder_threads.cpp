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
// costs about as much as it saves (measured with bench/: BM_ShortCall).
constexpr uint64_t kThreadBreakEvenSteps = uint64_t(1) << 20;

// The ring the public entry point sizes its rounds for (the largest settings
// fill it with rounds of kDefaultChunkFrames), and the longest round it uses.
constexpr uint64_t kRingBytes = uint64_t(kDefaultRingSlots) * kDefaultChunkFrames *
                                (1 + VOCODER_MAX_CHANNELS) * VOCODER_MAX_BANDS * sizeof(double);
constexpr uint64_t kMaxChunkFrames = 2048;

// Frames of one sum job: a round is summed in pieces of this many frames, so
// that several free workers can share the sum of one long round.
constexpr uint32_t kSumFrames = 256;

// Work items: one vector of bands of one cascade (0 the modulator, 1 and 2
// the carrier channels).  Each worker owns a contiguous run of the items in
// cascade order for the whole call; its part of each cascade is one unit,
// run by one kernel call per kKernelFrames frames.  A unit's rounds run one
// after another, on its owner or, when the unit falls behind, on any worker.
constexpr unsigned kMaxItems = (1 + VOCODER_MAX_CHANNELS) * VOCODER_MAX_BANDS;
constexpr unsigned kMaxWorkers = kMaxItems;
constexpr unsigned kMaxUnits = kMaxWorkers + 1 + VOCODER_MAX_CHANNELS;

// One cascade over bands [bandBegin, bandEnd).  Its value of frame t and band
// b in a ring slot sits at slot[offset + t * width + b - bandBegin]; width is
// a multiple of 4 that covers the lanes the kernel writes past bandEnd.
struct Unit {
    unsigned cascade;
    unsigned bandBegin;
    unsigned bandEnd;
    unsigned width;
    size_t offset;
};

// Bands [bandBegin, bandEnd) whose envelopes lie in one unit and whose
// filtered carrier of one channel lies in one unit: offsets and widths as in
// Unit, the offsets already moved to bandBegin.
struct Segment {
    unsigned bandBegin;
    unsigned bandEnd;
    size_t envelopeOffset;
    unsigned envelopeWidth;
    size_t carrierOffset;
    unsigned carrierWidth;
};

// Monotonic counters, one cache line each so that workers publishing their
// progress do not slow each other down.
struct alignas(64) Counter {
    std::atomic<uint64_t> value{0};
};

// What all workers share.  Round r covers frames [r * chunkFrames, ...) and
// lives in ring slot r % slots.  done[s] counts, over all rounds of slot s so
// far, the unit rounds finished there: round r is complete when it reaches
// unitCount * (r / slots + 1).  summed[s] counts the sum jobs
// finished there in the same way, piecesPerRound a round.  Sum jobs are
// numbered round * piecesPerRound + piece and are taken in that order from
// nextSum, each only once its round is complete.
struct Job {
    VocoderState *state;
    const float *carrier;
    const float *modulator;
    float *output;
    uint32_t frameCount;
    uint32_t chunkFrames;
    uint32_t rounds;
    unsigned slots;
    unsigned piecesPerRound;
    uint64_t sumJobs;
    unsigned channels;
    unsigned bands;
    unsigned lanes;
    unsigned workers;
    VectorIsa isa;
    double *ring;
    size_t slotDoubles;
    Unit units[kMaxUnits];
    unsigned unitCount;
    unsigned firstUnit[kMaxWorkers + 1];  // worker w runs units [firstUnit[w], firstUnit[w + 1])
    Segment segments[VOCODER_MAX_CHANNELS][2 * kMaxUnits];
    unsigned segmentCount[VOCODER_MAX_CHANNELS];
    Counter done[kMaxRingSlots];
    Counter summed[kMaxRingSlots];
    Counter nextSum;
    Counter unitsFinished;
    // 2 * (the next round unit u runs) + 1 while a worker runs it: whoever
    // moves it from even to odd owns the unit's record bands for that round.
    Counter tickets[kMaxUnits];
};

// Relative cost of one vector of bands for a frame, in section steps: the
// modulator's four follower stages cost about two more (measured per
// cascade: 1.5 times a carrier cascade at 4 sections, 1.25 at 8).
uint64_t item_cost(unsigned cascade, unsigned sections)
{
    return sections + (cascade == 0 ? 2u : 0u);
}

// Cuts the items into `workers` contiguous non-empty runs whose largest cost
// is as small as it can be; itemEnd[w] is the end of worker w's run.
void partition_items(unsigned items, unsigned vectorsPerCascade, unsigned sections,
                     unsigned workers, unsigned *itemEnd)
{
    uint64_t total = 0, largest = 0;
    for (unsigned i = 0; i < items; ++i) {
        const uint64_t cost = item_cost(i / vectorsPerCascade, sections);
        total += cost;
        largest = cost > largest ? cost : largest;
    }
    // Runs no heavier than `limit`, cut early where every worker left must
    // still get an item.
    auto cut = [&](uint64_t limit, bool write) {
        unsigned used = 0;
        unsigned i = 0;
        while (i < items && used < workers) {
            uint64_t load = 0;
            while (i < items && load + item_cost(i / vectorsPerCascade, sections) <= limit &&
                   items - i > workers - used - 1) {
                load += item_cost(i / vectorsPerCascade, sections);
                ++i;
            }
            if (load == 0)
                return false;  // an item heavier than the limit
            if (write)
                itemEnd[used] = i;
            ++used;
        }
        return i == items;
    };
    uint64_t low =
        largest > (total + workers - 1) / workers ? largest : (total + workers - 1) / workers;
    uint64_t high = total;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (cut(middle, false))
            high = middle;
        else
            low = middle + 1;
    }
    cut(low, true);
}

// Calls visit(worker, cascade, bandBegin, bandEnd, width) for the units of
// `workers` workers, worker by worker, in cascade and band order; returns
// the doubles of a ring slot of `chunkFrames` frames.
template <typename Visit>
size_t lay_out_units(unsigned bands, unsigned channels, unsigned lanes, unsigned sections,
                     unsigned workers, uint32_t chunkFrames, Visit visit)
{
    const unsigned vectors = (bands + lanes - 1) / lanes;
    const unsigned items = (1 + channels) * vectors;
    unsigned itemEnd[kMaxWorkers];
    partition_items(items, vectors, sections, workers, itemEnd);
    size_t doubles = 0;
    unsigned begin = 0;
    for (unsigned w = 0; w < workers; ++w) {
        for (unsigned i = begin; i < itemEnd[w];) {
            const unsigned cascade = i / vectors;
            const unsigned next = (cascade + 1) * vectors;
            const unsigned end = next < itemEnd[w] ? next : itemEnd[w];
            const unsigned bandBegin = (i - cascade * vectors) * lanes;
            const unsigned bandEnd = (end - cascade * vectors) * lanes;
            const unsigned width = ((end - i) * lanes + 3) / 4 * 4;
            visit(w, cascade, bandBegin, bandEnd < bands ? bandEnd : bands, width, doubles);
            doubles += size_t(chunkFrames) * width;
            i = end;
        }
        begin = itemEnd[w];
    }
    return doubles;
}

size_t slot_doubles(const VocoderState &state, unsigned channels, unsigned lanes, unsigned workers,
                    uint32_t chunkFrames)
{
    return lay_out_units(state.bandCount, channels, lanes, state.filtersPerBand, workers,
                         chunkFrames,
                         [](unsigned, unsigned, unsigned, unsigned, unsigned, size_t) {});
}

// Lays out units, ring slots and sum segments for job.workers workers.
void plan(Job &job)
{
    job.unitCount = 0;
    for (unsigned w = 0; w <= job.workers; ++w)
        job.firstUnit[w] = 0;
    job.slotDoubles = lay_out_units(
        job.bands, job.channels, job.lanes, job.state->filtersPerBand, job.workers, job.chunkFrames,
        [&job](unsigned worker, unsigned cascade, unsigned bandBegin, unsigned bandEnd,
               unsigned width, size_t offset) {
            job.firstUnit[worker + 1] = job.unitCount + 1;
            job.units[job.unitCount++] = Unit{cascade, bandBegin, bandEnd, width, offset};
        });
    // Every worker has at least one unit, so firstUnit[w + 1] was set by the
    // last unit of worker w, and worker w starts where worker w - 1 ends.

    // Units are in cascade order, each cascade's in band order.
    for (unsigned c = 0; c < job.channels; ++c) {
        unsigned count = 0;
        unsigned e = 0, y = 0;
        while (job.units[y].cascade != 1 + c)
            ++y;
        for (unsigned band = 0; band < job.bands;) {
            while (job.units[e].bandEnd <= band)
                ++e;
            while (job.units[y].bandEnd <= band)
                ++y;
            const Unit &envelopes = job.units[e];
            const Unit &carriers = job.units[y];
            Segment &s = job.segments[c][count++];
            s.bandBegin = band;
            s.bandEnd = envelopes.bandEnd < carriers.bandEnd ? envelopes.bandEnd : carriers.bandEnd;
            s.envelopeOffset = envelopes.offset + (band - envelopes.bandBegin);
            s.envelopeWidth = envelopes.width;
            s.carrierOffset = carriers.offset + (band - carriers.bandBegin);
            s.carrierWidth = carriers.width;
            band = s.bandEnd;
        }
        job.segmentCount[c] = count;
    }
}

uint32_t round_frames(const Job &job, uint64_t round)
{
    const uint64_t first = round * job.chunkFrames;
    const uint64_t left = job.frameCount - first;
    return left < job.chunkFrames ? uint32_t(left) : job.chunkFrames;
}

void compute_unit(const Job &job, const Unit &unit, uint32_t first, uint32_t frames, double *slot)
{
    double *block = slot + unit.offset;
    for (uint32_t done = 0; done < frames; done += kKernelFrames) {
        BandRun run{};
        run.carrier = job.carrier + size_t(first + done) * job.channels;
        run.modulator = job.modulator + first + done;
        run.frameCount = frames - done < kKernelFrames ? frames - done : kKernelFrames;
        run.bandBegin = unit.bandBegin;
        run.bandEnd = unit.bandEnd;
        run.values = block + size_t(done) * unit.width;
        run.cascade = unit.cascade;
        run.valueStride = unit.width;
        run_bands(*job.state, run, job.isa);
    }
}

// Frames [from, to) of the round starting at `first`: every band's product
// carrier band * envelope added in band order from 0.0, then rounded to
// float once.  Four frames at a time, so that four independent sums are in
// flight.
void sum_products(const Job &job, uint32_t first, uint32_t from, uint32_t to, const double *slot)
{
    const unsigned channels = job.channels;
    float *out = job.output + size_t(first) * channels;
    for (unsigned c = 0; c < channels; ++c) {
        const Segment *segments = job.segments[c];
        const unsigned count = job.segmentCount[c];
        uint32_t t = from;
        for (; t + 4 <= to; t += 4) {
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (unsigned i = 0; i < count; ++i) {
                const Segment &g = segments[i];
                const unsigned we = g.envelopeWidth, wy = g.carrierWidth;
                const double *e = slot + g.envelopeOffset + size_t(t) * we;
                const double *y = slot + g.carrierOffset + size_t(t) * wy;
                const unsigned width = g.bandEnd - g.bandBegin;
                for (unsigned l = 0; l < width; ++l) {
                    s0 = s0 + y[l] * e[l];
                    s1 = s1 + y[wy + l] * e[we + l];
                    s2 = s2 + y[2 * wy + l] * e[2 * we + l];
                    s3 = s3 + y[3 * wy + l] * e[3 * we + l];
                }
            }
            out[size_t(t) * channels + c] = float(s0);
            out[size_t(t + 1) * channels + c] = float(s1);
            out[size_t(t + 2) * channels + c] = float(s2);
            out[size_t(t + 3) * channels + c] = float(s3);
        }
        for (; t < to; ++t) {
            double sum = 0.0;
            for (unsigned i = 0; i < count; ++i) {
                const Segment &g = segments[i];
                const double *e = slot + g.envelopeOffset + size_t(t) * g.envelopeWidth;
                const double *y = slot + g.carrierOffset + size_t(t) * g.carrierWidth;
                const unsigned width = g.bandEnd - g.bandBegin;
                for (unsigned l = 0; l < width; ++l)
                    sum = sum + y[l] * e[l];
            }
            out[size_t(t) * channels + c] = float(sum);
        }
    }
}

bool round_complete(const Job &job, uint64_t round)
{
    return job.done[round % job.slots].value.load(std::memory_order_acquire) >=
           uint64_t(job.unitCount) * (round / job.slots + 1);
}

bool round_summed(const Job &job, uint64_t round)
{
    return job.summed[round % job.slots].value.load(std::memory_order_acquire) >=
           uint64_t(job.piecesPerRound) * (round / job.slots + 1);
}

// Takes and runs the next sum job if its round is complete and not later
// than `lastRound`.  False when there was none to take.
bool take_sum(Job &job, uint64_t lastRound)
{
    uint64_t next = job.nextSum.value.load(std::memory_order_acquire);
    if (next >= job.sumJobs)
        return false;
    const uint64_t round = next / job.piecesPerRound;
    if (round > lastRound || !round_complete(job, round))
        return false;
    if (!job.nextSum.value.compare_exchange_strong(next, next + 1, std::memory_order_acq_rel))
        return true;  // another worker took it; there may be more
    const uint32_t frames = round_frames(job, round);
    const uint64_t piece = next % job.piecesPerRound;
    const uint32_t from = uint32_t(piece * kSumFrames);
    const uint32_t to = from + kSumFrames < frames ? from + kSumFrames : frames;
    const unsigned slot = unsigned(round % job.slots);
    if (from < to)
        sum_products(job, uint32_t(round * job.chunkFrames), from, to,
                     job.ring + slot * job.slotDoubles);
    job.summed[slot].value.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// A worker descheduled by the system holds the others up for as long as it
// is away, so waits spin only briefly and then yield the processor.
class Backoff {
public:
    void pause()
    {
        if (++spins_ > 64)
            std::this_thread::yield();
    }
    void reset() { spins_ = 0; }

private:
    unsigned spins_ = 0;
};

bool slot_free(const Job &job, uint64_t round)
{
    return round < job.slots || round_summed(job, round - job.slots);
}

// Runs the next round of unit u if no one else runs it, it has rounds left
// and its ring slot is free.  The round's values go to slot round % slots;
// they and the unit's record bands are handed on by the ticket.
bool run_unit_round(Job &job, unsigned u)
{
    Counter &ticket = job.tickets[u];
    uint64_t seen = ticket.value.load(std::memory_order_acquire);
    const uint64_t round = seen / 2;
    if ((seen & 1) != 0 || round >= job.rounds || !slot_free(job, round))
        return false;
    if (!ticket.value.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire))
        return false;
    const unsigned slot = unsigned(round % job.slots);
    compute_unit(job, job.units[u], uint32_t(round * job.chunkFrames), round_frames(job, round),
                 job.ring + slot * job.slotDoubles);
    ticket.value.store(2 * (round + 1), std::memory_order_release);
    job.done[slot].value.fetch_add(1, std::memory_order_acq_rel);
    if (round + 1 == job.rounds)
        job.unitsFinished.value.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// The next round of the unit furthest behind that can run now: the round
// that holds everyone up is completed by whoever is free.
bool steal_unit_round(Job &job)
{
    unsigned best = job.unitCount;
    uint64_t lowest = ~uint64_t(0);
    for (unsigned u = 0; u < job.unitCount; ++u) {
        const uint64_t seen = job.tickets[u].value.load(std::memory_order_relaxed);
        if ((seen & 1) == 0 && seen / 2 < job.rounds && seen < lowest) {
            lowest = seen;
            best = u;
        }
    }
    return best < job.unitCount && run_unit_round(job, best);
}

// Worker `worker` owns a run of units of about equal cost: it runs the one
// of them furthest behind, round after round.  Before a unit writes slot
// r % slots again, round r - slots must have been summed.  A worker that
// cannot go on takes sum jobs of complete rounds or, with none to take, runs
// a round of the unit furthest behind wherever it is, so that a worker the
// system has descheduled holds the others up by one round of one unit at
// most.  Before each round of its own it also takes up to a round's worth of
// sum jobs at least two rounds behind, so that the workers ahead do the sums
// and the one that completes a round goes on with its units.  A round is
// complete only once every unit has read its carrier frames, and later
// rounds read later frames only, so the output may be the carrier buffer.
// Every worker stays until every unit has run every round and every sum job
// has been taken.
void work(Job &job, unsigned worker)
{
    const unsigned first = job.firstUnit[worker];
    const unsigned end = job.firstUnit[worker + 1];
    Backoff backoff;
    for (;;) {
        unsigned mine = end;
        uint64_t lowest = ~uint64_t(0);
        for (unsigned u = first; u < end; ++u) {
            const uint64_t seen = job.tickets[u].value.load(std::memory_order_relaxed);
            if ((seen & 1) == 0 && seen / 2 < job.rounds && seen < lowest) {
                lowest = seen;
                mine = u;
            }
        }
        if (mine != end) {
            const uint64_t round = lowest / 2;
            if (round >= 2) {
                for (unsigned i = 0; i < job.piecesPerRound && take_sum(job, round - 2); ++i) {
                }
            }
            if (run_unit_round(job, mine)) {
                backoff.reset();
                continue;
            }
        }
        if (take_sum(job, job.rounds) || steal_unit_round(job)) {
            backoff.reset();
            continue;
        }
        if (job.unitsFinished.value.load(std::memory_order_acquire) == job.unitCount &&
            job.nextSum.value.load(std::memory_order_acquire) >= job.sumJobs)
            return;
        backoff.pause();
    }
}

}  // namespace

int vocoder_process_threaded_with(VocoderState *state, const float *carrier, const float *modulator,
                                  float *output, uint32_t frameCount, unsigned threadCount,
                                  VectorIsa isa, uint32_t chunkFrames, unsigned ringSlots)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    unsigned workers = threadCount == 0 ? 1 : threadCount;
    const unsigned channels = state->channelCount == 2 ? 2 : 1;
    const unsigned lanes = vector_lanes(isa);
    const unsigned items = (1 + channels) * ((state->bandCount + lanes - 1) / lanes);
    if (workers > items)
        workers = items;
    chunkFrames = chunkFrames == 0 ? 1 : chunkFrames;
    const uint32_t rounds = uint32_t((uint64_t(frameCount) + chunkFrames - 1) / chunkFrames);
    unsigned slots = ringSlots == 0 ? 1 : (ringSlots > kMaxRingSlots ? kMaxRingSlots : ringSlots);
    if (slots > rounds)
        slots = rounds;

    // One block: the plan and the counters, then the ring, 64-byte aligned
    // (each unit's block is a multiple of 32 bytes long, as the kernel's
    // stores need).  Without it, or with one worker, the single-threaded path
    // does the same work.
    void *memory = nullptr;
    if (workers > 1) {
        const size_t ring = slots * slot_doubles(*state, channels, lanes, workers, chunkFrames);
        memory = std::aligned_alloc(64, (sizeof(Job) + ring * sizeof(double) + 63) / 64 * 64);
    }
    if (memory == nullptr) {
        vocoder_process_vector(state, carrier, modulator, output, frameCount, isa);
        return 1;
    }
    static_assert(sizeof(Job) % 64 == 0, "the ring starts 64-byte aligned after the plan");
    Job *job = new (memory) Job();
    job->state = state;
    job->carrier = carrier;
    job->modulator = modulator;
    job->output = output;
    job->frameCount = frameCount;
    job->chunkFrames = chunkFrames;
    job->rounds = rounds;
    job->slots = slots;
    job->piecesPerRound = (chunkFrames + kSumFrames - 1) / kSumFrames;
    job->sumJobs = uint64_t(rounds) * job->piecesPerRound;
    job->channels = channels;
    job->bands = state->bandCount;
    job->lanes = lanes;
    job->isa = isa;
    job->ring = reinterpret_cast<double *>(static_cast<char *>(memory) + sizeof(Job));
    job->workers = workers;
    plan(*job);

    // The plan depends on the number of workers, so threads that cannot be
    // started shrink it before any work begins: they wait for the count.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers - 1);
        for (unsigned w = 1; w < workers; ++w) {
            threads.emplace_back([job, &go, w] {
                while (!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                if (w < job->workers)
                    work(*job, w);
            });
        }
    } catch (const std::exception &) {
    }
    const unsigned started = 1 + unsigned(threads.size());
    if (started != job->workers) {
        // Fewer workers never need a larger slot: merging two units' blocks
        // rounds their widths up to 4 once instead of twice.
        job->workers = started;
        plan(*job);
    }
    go.store(true, std::memory_order_release);
    if (job->workers == 1)
        vocoder_process_vector(state, carrier, modulator, output, frameCount, isa);
    else
        work(*job, 0);
    for (std::thread &thread : threads)
        thread.join();
    job->~Job();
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
    // Rounds as long as the ring's budget allows, so that at small settings
    // the hand-over of a round is spread over more work; whole kernel calls.
    const VectorIsa isa = best_vector_isa();
    const unsigned lanes = vector_lanes(isa);
    const uint64_t bandLanes = (state->bandCount + lanes - 1) / lanes * lanes;
    const uint64_t frameBytes =
        (1u + (state->channelCount == 2 ? 2u : 1u)) * ((bandLanes + 3) / 4 * 4) * sizeof(double);
    uint64_t chunk = kRingBytes / kDefaultRingSlots / frameBytes / kKernelFrames * kKernelFrames;
    chunk = chunk < kDefaultChunkFrames ? kDefaultChunkFrames
                                        : (chunk > kMaxChunkFrames ? kMaxChunkFrames : chunk);
    return vocoder_process_threaded_with(state, carrier, modulator, output, frameCount, threadCount,
                                         isa, uint32_t(chunk), kDefaultRingSlots);
}
