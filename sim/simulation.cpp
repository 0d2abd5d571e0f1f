// A run of the simulation: its threads and their buffers from the memory
// budget, its stores, the input read in, and the stages (stages.h) in
// order on the threads, with the results they sum to.
#include "sim/simulation.h"

#include "sim/group_passes.h"
#include "sim/job_threads.h"
#include "sim/run_stores.h"
#include "sim/stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// Bands a group: one or kGroupLanes, whichever ends sooner on these
// threads.  A group of eight takes about as long as kGroupCost[isa] bands
// alone (measured with sim_bench and whole runs: the kernel's pass about as
// long as one band's, the loops between passes over eight lanes longer), so
// eight a group pays only when the threads are fewer than the bands by
// about that much.
uint32_t group_width(uint32_t bands, const SimRunOptions &options)
{
    if (options.groupWidth != 0)
        return std::min(options.groupWidth, kGroupLanes);
    const double kGroupCost[] = {6.0, 4.5, 3.5};  // portable, AVX2, AVX-512
    const uint32_t threads = std::max<uint32_t>(options.threads, 1);
    const uint32_t groups = (bands + kGroupLanes - 1) / kGroupLanes;
    const double alone = std::ceil(static_cast<double>(bands) / threads);
    const double grouped = std::ceil(static_cast<double>(groups) / threads) *
                           kGroupCost[static_cast<int>(options.isa)];
    return grouped < alone ? kGroupLanes : 1;
}

// Bytes of buffers that one thread of a run holds at most, for groups of
// `width` bands in blocks of `block` samples: a pass's values (double, a
// frame of group_frame_stride values) and its block of the store, the
// stage's input block and a carrier lane, or the sums of sum_bands; with
// room for the rest (filter states, the frame means' pending values, the
// thread's stack and the allocator's own).
uint64_t thread_buffer_bytes(uint64_t block, uint32_t width)
{
    const uint64_t stride = group_frame_stride(width);
    return block * (8 * stride + 4 * width + 4 * width + 8) + (uint64_t(512) << 10);
}

// What the plan's Hilbert transformers and current spread add to a
// thread's buffers: a window of the plane with a lane's values as doubles,
// or a chunk of every band's envelopes three times (as stored, as spread,
// a band's after another as doubles) and a channel's sums.
uint64_t plan_buffer_bytes(const SimPlan &plan, uint64_t block, uint32_t width, uint32_t bands)
{
    uint64_t bytes = 0;
    if (plan.longestHilbertHalf > 0)
        bytes += HilbertWindow::buffer_bytes(block, width, plan.longestHilbertHalf);
    if (!plan.spreadWeights.empty()) {
        const uint64_t chunk = std::min<uint64_t>(block, kSpreadChunk);
        const uint64_t lanes = (uint64_t(bands) + width - 1) / width * width;
        bytes = std::max(bytes, chunk * (8 * lanes + 8 * uint64_t(bands) + 8 + 4));
    }
    return bytes;
}

// The threads' buffers from the budget, for up to `most` threads: the
// first thread's waited for (into `first`), the others' as far as there is
// room (into `others`).  The threads that have them.
uint32_t take_threads(MemoryBudget &budget, uint64_t perThread, uint32_t most, BudgetShare &first,
                      BudgetShare &others)
{
    budget.take(perThread);
    first = BudgetShare(budget, perThread);
    uint32_t threads = 1;
    while (threads < most && budget.try_take(perThread))
        ++threads;
    others = BudgetShare(budget, uint64_t(threads - 1) * perThread);
    return threads;
}

bool scratch_failure(const SignalStore &store, std::string &problem)
{
    problem = "The scratch file for the passes failed";
    if (store.error() != 0)
        problem += std::string(" (") + std::strerror(store.error()) + ")";
    problem += ".";
    return false;
}

// A stage that gave up because the run is to end failed no store.
bool stage_failure(const StageRun &r, std::string &problem)
{
    if (!r.stopped())
        return scratch_failure(failed_store(r.s), problem);
    problem = kStoppedProblem;
    return false;
}

SimResult empty_result(uint32_t bands, uint64_t frameCount)
{
    SimResult result;
    result.analysisRms.assign(bands, 0.0);
    result.bandGain.assign(bands, 0.0);
    result.keptFrames.assign(bands, 0);
    result.frameCount = frameCount;
    return result;
}

enum class StagesEnd { kDone, kFailed, kFramesFailed };

// The input's and each analysis band's RMS, from the sums of squares.
void take_analysis_levels(const StageRun &r, SimResult &result)
{
    const double length = static_cast<double>(r.length);
    result.inputRms = std::sqrt(r.analysisSquares[r.bands] / length);
    for (uint32_t b = 0; b < r.bands; ++b)
        result.analysisRms[b] = std::sqrt(r.analysisSquares[b] / length);
}

// Each band's gain, analysis RMS over synthesis RMS (0 for a silent band),
// and whether every sum of squares is finite: a value that overflowed a
// float in any stage reaches them as infinity or NaN.  With current spread
// no band is brought back to its analysis band's level: each band's RMS is
// its spread envelope's times one factor for every band (the analysis
// bands' power over their envelopes' power), so that what the spread adds
// stays; the level rule then sets the output's level.
void take_band_gains(const StageRun &r, SimResult &result)
{
    const auto finite = [](double v) { return std::isfinite(v); };
    result.finite = std::all_of(r.analysisSquares.begin(), r.analysisSquares.end(), finite) &&
                    std::all_of(r.outputSquares.begin(), r.outputSquares.end(), finite);
    const bool spread = !r.plan.spreadWeights.empty();
    double analysisTotal = 0.0;
    double envelopeTotal = 0.0;
    for (uint32_t b = 0; spread && b < r.bands; ++b) {
        analysisTotal += r.analysisSquares[b];
        envelopeTotal += r.envelopeSquares[b];
    }
    const double factor = envelopeTotal > 0.0 ? analysisTotal / envelopeTotal : 0.0;
    for (uint32_t b = 0; b < r.bands; ++b) {
        const double target = spread ? factor * r.spreadSquares[b] : r.analysisSquares[b];
        if (spread)
            result.finite = result.finite && std::isfinite(target);
        result.bandGain[b] =
            r.outputSquares[b] > 0.0 ? std::sqrt(target / r.outputSquares[b]) : 0.0;
    }
}

// Every stage of the run in order.  A group's stages follow each other on
// one thread, without waiting for the other groups' (a band's stages
// depend on that band alone), except that n-of-m needs every band's
// envelope before any carrier.
StagesEnd run_stages(StageRun &r, uint32_t groups, uint32_t threads, SimResult &result)
{
    const bool nOfM = r.frameCount > 0;
    const bool spread = !r.plan.spreadWeights.empty();
    const bool together = nOfM || spread;  // every envelope before any carrier
    bool ok = for_each_job(groups + 1, threads, [&](uint32_t g, uint32_t) {
        if (g == groups)
            return analyse_range(r);
        return analyse_group(r, g) && envelope_group(r, g) && (together || carry_group(r, g));
    });
    if (!ok)
        return StagesEnd::kFailed;
    take_analysis_levels(r, result);
    if (together) {
        if (nOfM && !select_bands(r, result.keptFrames))
            return r.stopped() ? StagesEnd::kFailed : StagesEnd::kFramesFailed;
        if (spread && !spread_bands(r, threads))
            return StagesEnd::kFailed;
        ok = for_each_job(groups, threads, [&](uint32_t g, uint32_t) { return carry_group(r, g); });
        if (!ok)
            return StagesEnd::kFailed;
    }
    take_band_gains(r, result);
    BandSum sum;
    if (!sum_bands(r, result.bandGain, threads, sum))
        return StagesEnd::kFailed;
    result.outputRms = sum.rms;
    result.outputPeak = sum.peak;
    result.finite = result.finite && sum.finite;
    return StagesEnd::kDone;
}

}  // namespace

struct Simulation::Stores : StoreSet {};

const char kStoppedProblem[] = "The run was stopped.";

namespace {

// The input into the run's store, counted into the progress; false with the
// problem when it cannot be read to its end, its store fails or the run is
// stopped.
bool take_input(StoreSet &s, uint64_t length, uint64_t block, uint32_t helpers,
                const std::function<bool(float *, uint64_t)> &readInput,
                const std::atomic<bool> *stop, RunProgress &progress, std::string &problem)
{
    const auto readCounted = [&](float *samples, uint64_t count) {
        if (!readInput(samples, count))
            return false;
        progress.advance(kReadUnits * count);
        return true;
    };
    switch (read_input(s, length, block, helpers, readCounted, stop)) {
    case InputRead::kWhole: return true;
    case InputRead::kCutShort: problem = "The input could not be read to its end."; return false;
    case InputRead::kStoreFailed: return scratch_failure(s.input, problem);
    case InputRead::kStopped: problem = kStoppedProblem; return false;
    }
    return true;
}

}  // namespace

bool Simulation::run(const SimPlan &plan, const SimRunOptions &options, uint64_t length,
                     const std::function<bool(float *, uint64_t)> &readInput, std::string &problem)
{
    const SimParameters &p = plan.parameters;
    const uint32_t bands = static_cast<uint32_t>(plan.analysis.size());
    // More threads than the band phase's jobs (the groups and the range)
    // would only sum the bands, which takes a few per cent of a run.
    const uint32_t wanted = std::max<uint32_t>(std::min(options.threads, bands + 1), 1);
    SimRunOptions chosen = options;
    chosen.threads = wanted;
    const uint32_t width = group_width(bands, chosen);
    const uint32_t groups = (bands + width - 1) / width;
    const uint64_t block = std::max<uint64_t>(options.blockFrames, 64);
    const uint64_t frameCount =
        p.keptBands > 0 ? (length + plan.frameLength - 1) / plan.frameLength : 0;
    stores_.reset();
    storeShare_.release();
    workShare_.release();
    result_ = empty_result(bands, frameCount);

    MemoryBudget &budget = *options.budget;
    BudgetShare otherThreads;
    const uint64_t perThread =
        thread_buffer_bytes(block, width) + plan_buffer_bytes(plan, block, width, bands);
    const uint32_t threads =
        take_threads(budget, perThread, std::min(wanted, groups + 1), workShare_, otherThreads);
    result_.threads = threads;

    stores_ = std::make_shared<Stores>();
    Stores &s = *stores_;
    StoreLayout layout{length, bands, groups, width, frameCount, threads};
    layout.memoryBytes = options.memoryBudget;
    layout.threadReserve = options.threadReserve;
    layout.carriers = p.carrier == CarrierKind::kLowNoise;
    if (const SignalStore *failed =
            create_stores(s, layout, budget, options.scratchFolder, storeShare_))
        return scratch_failure(*failed, problem);
    result_.inMemory = all_in_memory(s);
    const uint32_t extraPasses = p.carrier == CarrierKind::kLowNoise ? 1 + kLowNoiseRounds : 0;
    RunProgress progress(options.progress,
                         run_work_units(length, bands, extraPasses, !plan.spreadWeights.empty()));
    if (!take_input(s, length, block, std::min(threads - 1, groups + 1), readInput, options.stop,
                    progress, problem))
        return false;

    width_ = width;
    StageRun r{plan,        p, length, block, frameCount, bands, width, group_frame_stride(width),
               options.isa, s};
    r.stop = options.stop;
    r.progress = &progress;
    r.analysisSquares.assign(bands + 1, 0.0);
    r.outputSquares.assign(bands, 0.0);
    switch (run_stages(r, groups, threads, result_)) {
    case StagesEnd::kDone: return true;
    case StagesEnd::kFramesFailed: return scratch_failure(s.frames, problem);
    case StagesEnd::kFailed: break;
    }
    return stage_failure(r, problem);
}

bool Simulation::read_output(uint64_t start, uint64_t count, float *samples) const
{
    return stores_ != nullptr && stores_->input.read(0, start, count, samples);
}

bool Simulation::read_band(uint32_t band, uint64_t start, uint64_t count, float *samples) const
{
    if (stores_ == nullptr)
        return false;
    const uint32_t group = band / width_;
    const uint32_t lane = band % width_;
    const uint64_t chunk = 4096;
    std::vector<float> frames(chunk * width_);
    for (uint64_t done = 0; done < count; done += chunk) {
        const uint64_t n = std::min(chunk, count - done);
        if (!stores_->groups.read(group, (start + done) * width_, n * width_, frames.data()))
            return false;
        for (uint64_t i = 0; i < n; ++i)
            samples[done + i] = frames[i * width_ + lane];
    }
    return true;
}

double Simulation::rms_rule_gain() const
{
    return result_.outputRms > 0.0 ? result_.inputRms / result_.outputRms : 1.0;
}

}  // namespace sim
