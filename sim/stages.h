// The stages of a run, each over one group of bands (or the whole range,
// or every band at once for n-of-m and the sum) and each reading and
// writing the run's stores: the analysis band-passes, the envelopes with
// their frame means, the choice of bands a frame, the carriers through the
// synthesis band-passes, and the bands' sum.  simulation.cpp runs them in
// order on the run's threads.
#ifndef SIM_STAGES_H
#define SIM_STAGES_H

#include "sim/group_passes.h"
#include "sim/lane_kernels.h"
#include "sim/plan.h"
#include "sim/run_stores.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace sim {

// What a run's blocks add up to, for SimRunOptions::progress: each block
// done adds its samples (times its bands), and the fraction of `total` is
// reported when it has grown and no other thread is reporting.
class RunProgress {
public:
    RunProgress(std::function<void(double)> report, uint64_t total)
        : report_(std::move(report)), total_(std::max<uint64_t>(total, 1))
    {
    }
    void advance(uint64_t units)
    {
        if (!report_)
            return;
        const uint64_t done = done_.fetch_add(units, std::memory_order_relaxed) + units;
        if (!reporting_.try_lock())
            return;
        const double fraction =
            std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        if (fraction > last_) {
            last_ = fraction;
            report_(fraction);
        }
        reporting_.unlock();
    }

private:
    std::function<void(double)> report_;
    uint64_t total_;
    std::atomic<uint64_t> done_{0};
    std::mutex reporting_;
    double last_ = 0.0;  // under reporting_
};

// The units of a run's work for RunProgress, in about the proportion of the
// time each takes in whole runs: a sample of the input read (with the wait
// for the stores' pages), a band's sample read or stored by a stage's pass
// (the range's and the bands' three stages each read and store every
// sample), a band's sample added into the sum.
constexpr uint64_t kReadUnits = 8;
constexpr uint64_t kPassUnits = 2;
constexpr uint64_t kSumUnits = 1;
// `extraPasses` are the passes a band makes besides its three (the
// low-noise carrier's); with `spread`, the current spread reads every
// band's sample once more.
inline uint64_t run_work_units(uint64_t length, uint32_t bands, uint32_t extraPasses = 0,
                               bool spread = false)
{
    return length * (kReadUnits + 2 * kPassUnits * (1 + (3 + uint64_t(extraPasses)) * bands) +
                     kSumUnits * bands * (spread ? 2 : 1));
}

// Samples a job of the current spread takes at a time.
constexpr uint64_t kSpreadChunk = 1024;

// One run's plan, stores and sums, shared by its stages.  Band b is lane
// b % width of group b / width; the group kernels' lanes past a group's
// bands carry zeros through its last band's filters.
struct StageRun {
    const SimPlan &plan;
    const SimParameters &p;
    uint64_t length;
    uint64_t block;
    uint64_t frameCount;  // n-of-m frames, 0 without n-of-m
    uint32_t bands;
    uint32_t width;   // bands a group: 1 .. kGroupLanes
    uint32_t stride;  // values a frame of a pass's input: group_frame_stride(width)
    LaneIsa isa;
    StoreSet &s;
    std::vector<double> analysisSquares = {};  // a band, then the range
    std::vector<double> outputSquares = {};    // a band
    // Current spread: each band's sum of squares of its envelope before the
    // spread and of its channel's after it.
    std::vector<double> envelopeSquares = {};
    std::vector<double> spreadSquares = {};
    const std::atomic<bool> *stop = nullptr;  // SimRunOptions::stop
    RunProgress *progress = nullptr;          // every stage's blocks added

    // The run is to end: every stage gives up at its next block.
    bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
    // `count` samples of `lanes` bands read or stored by a stage's pass.
    void advance(uint64_t count, uint32_t lanes) const
    {
        if (progress != nullptr)
            progress->advance(kPassUnits * count * lanes);
    }
    uint32_t lanes_used(uint32_t group) const { return std::min(width, bands - group * width); }
    // The filter of each lane of `group`, cascades[band] for band b.
    GroupFilter filter_of(const std::vector<Cascade> &cascades, uint32_t group) const
    {
        const Cascade *lanes[kGroupLanes];
        const uint32_t used = lanes_used(group);
        for (uint32_t l = 0; l < kGroupLanes; ++l)
            lanes[l] = &cascades[group * width + std::min(l, used - 1)];
        return group_filter(lanes);
    }
};

// The input within the analysis range: through one band-pass of the same
// order from the lowest edge to the highest, filtered the same way; its sum
// of squares into analysisSquares[bands].
bool analyse_range(StageRun &r);

// Group g's bands through their analysis band-passes, with each band's sum
// of squares.
bool analyse_group(StageRun &r, uint32_t g);

// Group g's envelopes, with their frame means for n-of-m.
bool envelope_group(StageRun &r, uint32_t g);

// The low-noise carriers of group g's bands into plane g of the carriers'
// store: Gaussian noise through the synthesis band-passes, then
// kLowNoiseRounds times divided by its Hilbert envelope (0 where that is 0)
// and through them again.
bool low_noise_group(StageRun &r, uint32_t g);

// Carriers times envelopes (n-of-m: zero in the frames a band does not
// keep), refiltering and each band's RMS.
bool carry_group(StageRun &r, uint32_t g);

// Current spread, after n-of-m: every channel's envelope replaced, a chunk
// of samples at a time on every thread, by the sum of the bands' envelopes
// (zero in the frames a band does not keep) times the plan's weights; the
// squares of each band's envelope before and after into envelopeSquares
// and spreadSquares, added in sample order as sum_bands adds its own.
bool spread_bands(StageRun &r, uint32_t threads);

// n-of-m: in each frame the N largest means become 1, the others 0;
// keptFrames[b] counts the frames band b keeps.
bool select_bands(StageRun &r, std::vector<uint64_t> &keptFrames);

// What the summed bands came to.
struct BandSum {
    double rms = 0.0;    // of the sum as floats
    float peak = 0.0f;   // largest |sample|
    bool finite = true;  // every value and the RMS a finite number
};

// Levels: each band times its gain, summed in band order into the input's
// plane, block by block on every thread; the squares of the sum are added
// in sample order, each block's by the thread that summed it (its values
// still at hand) when the blocks before it have been added.
bool sum_bands(StageRun &r, const std::vector<double> &gains, uint32_t threads, BandSum &sum);

}  // namespace sim

#endif
