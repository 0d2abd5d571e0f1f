#include "sim/simulation.h"

#include "sim/bands.h"
#include "sim/exact_math.h"
#include "sim/group_passes.h"
#include "sim/noise.h"
#include "sim/signal_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

namespace {

// Means of the envelope over the n-of-m frames of one band, from blocks
// that come all in forward or all in backward order; a frame that is zero
// throughout gets -infinity, so that it ranks below every frame with any
// signal.
class FrameMeans {
public:
    FrameMeans(SignalStore &frames, uint32_t plane, uint64_t frameLength, uint64_t length,
               bool descending)
        : frames_(frames), plane_(plane), frameLength_(frameLength), length_(length),
          descending_(descending)
    {
    }

    // The band's values at values[i * stride], i below count.
    void add(uint64_t start, uint64_t count, const float *values, uint64_t stride)
    {
        for (uint64_t j = 0; j < count; ++j) {
            const uint64_t i = descending_ ? count - 1 - j : j;
            const uint64_t frame = (start + i) / frameLength_;
            if (frame != current_) {
                close_frame();
                current_ = frame;
            }
            const float v = values[i * stride];
            sum_ += v;
            nonzero_ = nonzero_ || v != 0.0f;
        }
    }

    // Closes the last frame and writes what is pending; false on a failed write.
    bool finish()
    {
        close_frame();
        flush();
        return ok_;
    }

private:
    void close_frame()
    {
        if (current_ == kNone)
            return;
        const uint64_t first = current_ * frameLength_;
        const uint64_t samples = std::min(frameLength_, length_ - first);
        pending_.push_back(nonzero_ ? static_cast<float>(sum_ / static_cast<double>(samples))
                                    : -std::numeric_limits<float>::infinity());
        lastClosed_ = current_;
        if (pending_.size() >= 4096)
            flush();
        current_ = kNone;
        sum_ = 0.0;
        nonzero_ = false;
    }

    // Pending frames run up from lastClosed_ - size + 1, or down to lastClosed_.
    void flush()
    {
        if (pending_.empty())
            return;
        uint64_t first = lastClosed_ + 1 - pending_.size();
        if (descending_) {
            std::reverse(pending_.begin(), pending_.end());
            first = lastClosed_;
        }
        ok_ = frames_.write(plane_, first, pending_.size(), pending_.data()) && ok_;
        pending_.clear();
    }

    static constexpr uint64_t kNone = UINT64_MAX;
    SignalStore &frames_;
    uint32_t plane_;
    uint64_t frameLength_;
    uint64_t length_;
    bool descending_;
    uint64_t current_ = kNone;
    uint64_t lastClosed_ = 0;
    double sum_ = 0.0;
    bool nonzero_ = false;
    std::vector<float> pending_;
    bool ok_ = true;
};

// Runs job(index, worker) for every index below `count` on up to `threads`
// threads, worker (0 .. threads - 1) naming the thread that runs it; false
// when any job gave false.  A thread that cannot be started leaves the jobs
// to the others.  A job that throws (no memory) stops the jobs not yet
// begun; once every thread has ended, its exception is thrown on.
bool for_each_job(uint32_t count, uint32_t threads,
                  const std::function<bool(uint32_t index, uint32_t worker)> &job)
{
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&](uint32_t worker) {
        try {
            for (uint32_t index = next++; index < count; index = next++) {
                if (!job(index, worker))
                    ok = false;
            }
        } catch (...) {
            next = count;
            const std::lock_guard<std::mutex> guard(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    const uint32_t workers = std::max<uint32_t>(std::min(threads, count), 1);
    std::vector<std::thread> pool;
    try {
        pool.reserve(workers - 1);
        for (uint32_t i = 1; i < workers; ++i)
            pool.emplace_back(work, i);
    } catch (const std::exception &) {
        // No thread (or no memory for one) to be had: the ones there do it.
    }
    work(0);
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return ok;
}

struct StoreSet {
    SignalStore input;   // 1 plane: the input, later the summed bands
    SignalStore range;   // 1 plane: the input within the analysis range
    SignalStore groups;  // a plane a group of `width` bands, interleaved
    SignalStore frames;  // n-of-m: a plane a band, a value a frame
};

// One run's plan, stores and sums, shared by its stages.  Band b is lane
// b % width of group b / width; the group kernels' lanes past a group's
// bands carry zeros through its last band's filters.
struct Run {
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
    const std::atomic<bool> *stop = nullptr;   // SimRunOptions::stop

    // The run is to end: every stage gives up at its next block.
    bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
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
// order from the lowest edge to the highest, filtered the same way.
bool analyse_range(Run &r)
{
    std::vector<float> in(r.block);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.input.read(0, start, count, in.data()))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            values[i] = in[i];
        return true;
    };
    double squares = 0.0;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        for (uint64_t i = 0; i < count; ++i)
            squares += static_cast<double>(values[i]) * values[i];
        return !r.stopped();
    };
    const Cascade *lanes[kGroupLanes];
    std::fill(lanes, lanes + kGroupLanes, &r.plan.range);
    const GroupFilter filter = group_filter(lanes);
    const bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.range, 0, 1, r.length,
                                   r.block, source, sink);
    r.analysisSquares[r.bands] = squares;
    return done;
}

// Each lane's sum of squares in sample order within a block, as the one-band
// pass sums them.
struct LaneSquares {
    double sums[kGroupLanes] = {};
    // `count` frames of `width` lanes, the first `used` summed.
    void add(uint64_t count, const float *values, uint32_t width, uint32_t used)
    {
        if (width == 1) {
            double sum = sums[0];
            for (uint64_t i = 0; i < count; ++i)
                sum += static_cast<double>(values[i]) * values[i];
            sums[0] = sum;
            return;
        }
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < used; ++l)
                sums[l] += static_cast<double>(values[i * width + l]) * values[i * width + l];
    }
};

bool analyse_group(Run &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const uint32_t stride = r.stride;
    const GroupFilter filter = r.filter_of(r.plan.analysis, g);
    std::vector<float> in(r.block);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.input.read(0, start, count, in.data()))
            return false;
        if (stride == 1) {
            for (uint64_t i = 0; i < count; ++i)
                values[i] = in[i];
            return true;
        }
        for (uint64_t i = 0; i < count; ++i) {
            const double v = in[i];
            for (uint32_t l = 0; l < kGroupLanes; ++l)
                values[i * kGroupLanes + l] = l < used ? v : 0.0;
        }
        return true;
    };
    LaneSquares squares;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        squares.add(count, values, r.width, used);
        return !r.stopped();
    };
    const bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.groups, g, r.width, r.length,
                                   r.block, source, sink);
    for (uint32_t l = 0; l < used; ++l)
        r.analysisSquares[g * r.width + l] = squares.sums[l];
    return done;
}

// Envelopes, with their frame means for n-of-m.
bool envelope_group(Run &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const Cascade *lanes[kGroupLanes];
    std::fill(lanes, lanes + kGroupLanes, &r.plan.envelope);
    const GroupFilter filter = group_filter(lanes);
    const bool full = r.p.rectify == Rectify::kFull;
    const uint32_t width = r.width;
    const uint32_t stride = r.stride;
    std::vector<float> in(r.block * width);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.groups.read(g, start * width, count * width, in.data()))
            return false;
        const auto rectified = [full](double v) {
            return full ? std::fabs(v) : (v > 0.0 ? v : 0.0);
        };
        if (stride == 1) {
            for (uint64_t i = 0; i < count; ++i)
                values[i] = rectified(in[i]);
            return true;
        }
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < kGroupLanes; ++l)
                values[i * kGroupLanes + l] = l < width ? rectified(in[i * width + l]) : 0.0;
        return true;
    };
    std::vector<FrameMeans> means;
    if (r.frameCount > 0) {
        for (uint32_t l = 0; l < used; ++l)
            means.emplace_back(r.s.frames, g * width + l, r.plan.frameLength, r.length,
                               r.p.zeroPhase);
    }
    const GroupSink sink = [&](uint64_t start, uint64_t count, const float *values) {
        for (uint32_t l = 0; l < means.size(); ++l)
            means[l].add(start, count, values + l, width);
        return !r.stopped();
    };
    bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.groups, g, width, r.length, r.block,
                             source, sink);
    for (FrameMeans &m : means)
        done = m.finish() && done;
    return done;
}

// Lane l's carrier over [start, start + count): the noise of its band's
// stream, or the sine at its synthesis band's centre.
struct Carriers {
    const Run &r;
    uint32_t group;
    std::vector<GaussianNoise> noise;  // a lane

    Carriers(const Run &run, uint32_t g) : r(run), group(g)
    {
        for (uint32_t l = 0; l < r.lanes_used(g); ++l)
            noise.emplace_back(r.p.seed, g * r.width + l);
    }

    void make(uint32_t l, uint64_t start, uint64_t count, double *values)
    {
        if (r.p.carrier == CarrierKind::kNoise) {
            noise[l].fill(values, count);
            return;
        }
        const double cyclesPerSample =
            r.plan.synthesisCentres[group * r.width + l] / r.plan.sampleRate;
        for (uint64_t i = 0; i < count; ++i) {
            const double cycles = static_cast<double>(start + i) * cyclesPerSample;
            values[i] = sin_cycles(cycles - std::floor(cycles));
        }
    }
};

// The carriers of a group's lanes, a block at a time, interleaved; the
// lanes past its bands hold zeros.
void fill_carriers(Carriers &carriers, uint32_t used, uint32_t stride, uint64_t start,
                   uint64_t count, double *values, double *lane)
{
    if (stride == 1) {
        carriers.make(0, start, count, values);
        return;
    }
    for (uint32_t l = 0; l < used; ++l) {
        carriers.make(l, start, count, lane);
        for (uint64_t i = 0; i < count; ++i)
            values[i * kGroupLanes + l] = lane[i];
    }
    for (uint64_t i = 0; i < count; ++i)
        for (uint32_t l = used; l < kGroupLanes; ++l)
            values[i * kGroupLanes + l] = 0.0;
}

// Carriers times envelopes (n-of-m: zero in the frames a band does not
// keep), refiltering and each band's RMS.
bool carry_group(Run &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const uint32_t width = r.width;
    const uint32_t stride = r.stride;
    std::vector<float> in(r.block * width);
    std::vector<double> lane(r.block);
    std::vector<float> mask;
    Carriers carriers(r, g);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.groups.read(g, start * width, count * width, in.data()))
            return false;
        fill_carriers(carriers, used, stride, start, count, values, lane.data());
        if (stride == 1) {
            for (uint64_t i = 0; i < count; ++i)
                values[i] *= in[i];
        } else {
            for (uint64_t i = 0; i < count; ++i)
                for (uint32_t l = 0; l < used; ++l)
                    values[i * kGroupLanes + l] *= in[i * width + l];
        }
        if (r.frameCount == 0)
            return true;
        const uint64_t firstFrame = start / r.plan.frameLength;
        const uint64_t lastFrame = (start + count - 1) / r.plan.frameLength;
        mask.resize(lastFrame - firstFrame + 1);
        for (uint32_t l = 0; l < used; ++l) {
            if (!r.s.frames.read(g * width + l, firstFrame, mask.size(), mask.data()))
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                if (mask[(start + i) / r.plan.frameLength - firstFrame] == 0.0f)
                    values[i * stride + l] = 0.0;
            }
        }
        return true;
    };
    LaneSquares squares;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        squares.add(count, values, width, used);
        return !r.stopped();
    };
    const GroupFilter filter = r.filter_of(r.plan.synthesis, g);
    const bool done = filter_group(r.p.refilter ? &filter : nullptr, r.p.zeroPhase, r.isa,
                                   r.s.groups, g, width, r.length, r.block, source, sink);
    for (uint32_t l = 0; l < used; ++l)
        r.outputSquares[g * width + l] = squares.sums[l];
    return done;
}

// n-of-m: in each frame the N largest means become 1, the others 0.
bool select_bands(Run &r, std::vector<uint64_t> &keptFrames)
{
    const uint64_t chunk = 4096;
    std::vector<std::vector<float>> means(r.bands, std::vector<float>(chunk));
    std::vector<uint32_t> order(r.bands);
    for (uint64_t first = 0; first < r.frameCount; first += chunk) {
        if (r.stopped())
            return false;
        const uint64_t count = std::min(chunk, r.frameCount - first);
        for (uint32_t b = 0; b < r.bands; ++b) {
            if (!r.s.frames.read(b, first, count, means[b].data()))
                return false;
        }
        for (uint64_t f = 0; f < count; ++f) {
            for (uint32_t b = 0; b < r.bands; ++b)
                order[b] = b;
            // Larger mean first; equal means in band order.
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t x, uint32_t y) { return means[x][f] > means[y][f]; });
            for (uint32_t k = 0; k < r.bands; ++k) {
                const uint32_t b = order[k];
                const bool kept = k < r.p.keptBands;
                means[b][f] = kept ? 1.0f : 0.0f;
                keptFrames[b] += kept ? 1 : 0;
            }
        }
        for (uint32_t b = 0; b < r.bands; ++b) {
            if (!r.s.frames.write(b, first, count, means[b].data()))
                return false;
        }
    }
    return true;
}

// Levels: each band times its gain, summed in band order into the input's
// plane, block by block on every thread; the squares of the sum are added
// in sample order, each block's by the thread that summed it (its values
// still at hand) when the blocks before it have been added.
bool sum_bands(Run &r, const std::vector<double> &gains, uint32_t threads, SimResult &result)
{
    const uint32_t width = r.width;
    const uint32_t groups = (r.bands + width - 1) / width;
    const uint32_t blocks = static_cast<uint32_t>((r.length + r.block - 1) / r.block);
    const uint32_t workers = std::max<uint32_t>(std::min(threads, blocks), 1);
    std::vector<std::vector<float>> planes(workers, std::vector<float>(r.block * width));
    std::vector<std::vector<double>> sums(workers, std::vector<double>(r.block));
    std::vector<float> peaks(blocks, 0.0f);
    std::vector<char> finite(blocks, 1);
    double squares = 0.0;
    std::atomic<uint32_t> turn{0};  // the block whose squares are added next
    const bool ok = for_each_job(blocks, workers, [&](uint32_t index, uint32_t worker) {
        const uint64_t start = index * r.block;
        const uint64_t count = std::min(r.block, r.length - start);
        float *plane = planes[worker].data();
        double *sum = sums[worker].data();
        std::fill(sum, sum + count, 0.0);
        bool done = !r.stopped();
        for (uint32_t g = 0; g < groups && done; ++g) {
            done = r.s.groups.read(g, start * width, count * width, plane);
            for (uint32_t l = 0; done && l < r.lanes_used(g); ++l) {
                const double gain = gains[g * width + l];
                for (uint64_t i = 0; i < count; ++i)
                    sum[i] += gain * plane[i * width + l];
            }
        }
        float peak = 0.0f;
        bool allFinite = true;
        for (uint64_t i = 0; i < count; ++i) {
            plane[i] = static_cast<float>(sum[i]);
            peak = std::max(peak, std::fabs(plane[i]));
            allFinite = allFinite && std::isfinite(plane[i]);
        }
        peaks[index] = peak;
        finite[index] = allFinite ? 1 : 0;
        done = done && r.s.input.write(0, start, count, plane);
        // Blocks are taken in order, so the one before is being summed.
        while (turn.load(std::memory_order_acquire) != index)
            std::this_thread::yield();
        for (uint64_t i = 0; i < count; ++i)
            squares += static_cast<double>(plane[i]) * plane[i];
        turn.store(index + 1, std::memory_order_release);
        return done;
    });
    if (!ok)
        return false;
    result.outputRms = std::sqrt(squares / static_cast<double>(r.length));
    result.outputPeak = *std::max_element(peaks.begin(), peaks.end());
    result.finite = result.finite && std::isfinite(result.outputRms) &&
                    std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
    return true;
}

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

enum class InputRead { kWhole, kCutShort, kStoreFailed, kStopped };

// The input into its plane, while up to `helpers` other threads have the
// bands' memory given pages (those that cannot be started are done
// without).
InputRead read_input(StoreSet &s, uint64_t length, uint64_t block, uint32_t helpers,
                     const std::function<bool(float *, uint64_t)> &readInput,
                     const std::atomic<bool> *stop)
{
    std::vector<std::thread> prefaulting;
    const auto join = [&prefaulting]() {
        for (std::thread &t : prefaulting)
            t.join();
    };
    try {
        prefaulting.reserve(helpers);
        for (uint32_t h = 0; h < helpers; ++h) {
            prefaulting.emplace_back([&s, h, helpers]() {
                s.groups.prefault(h, helpers);
                s.range.prefault(h, helpers);
            });
        }
    } catch (const std::exception &) {
        // The pages not given now are given when the passes first write them.
    }
    InputRead read = InputRead::kWhole;
    try {
        std::vector<float> buffer(block);
        for (uint64_t start = 0; start < length && read == InputRead::kWhole; start += block) {
            const uint64_t count = std::min(block, length - start);
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                read = InputRead::kStopped;
            else if (!readInput(buffer.data(), count))
                read = InputRead::kCutShort;
            else if (!s.input.write(0, start, count, buffer.data()))
                read = InputRead::kStoreFailed;
        }
    } catch (...) {
        join();
        throw;
    }
    join();
    return read;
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

}  // namespace

struct Simulation::Stores : StoreSet {};

const char kStoppedProblem[] = "The run was stopped.";

bool make_plan(const SimParameters &parameters, double sampleRate, double greenwoodK, SimPlan &plan,
               std::string &problem)
{
    const SimParameters &p = parameters;
    plan = SimPlan{};
    plan.parameters = p;
    plan.sampleRate = sampleRate;
    if (p.analysisEdges.size() < 2 || p.analysisEdges.size() > kMaxBands + 1) {
        problem = "There must be 1 to 64 analysis bands.";
        return false;
    }
    const size_t bands = p.analysisEdges.size() - 1;
    if (p.synthesisEdges.size() != p.analysisEdges.size()) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "There are %zu synthesis bands for %zu analysis bands; the counts must agree.",
            p.synthesisEdges.size() - 1, bands);
        problem = text;
        return false;
    }
    problem = edge_problem(p.analysisEdges, sampleRate, greenwoodK, "analysis");
    if (problem.empty())
        problem = edge_problem(p.synthesisEdges, sampleRate, greenwoodK, "synthesis");
    if (!problem.empty())
        return false;
    if (!(p.envelopeCutoff < sampleRate / 2.0)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The envelope cutoff %.10g Hz is not below half the sample rate (%.10g Hz).",
                      p.envelopeCutoff, sampleRate / 2.0);
        problem = text;
        return false;
    }
    if (p.keptBands > bands) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "n-of-m keeps %u bands of %zu; N must be at most the bands.", p.keptBands,
                      bands);
        problem = text;
        return false;
    }
    if (p.keptBands > 0) {
        const double frame = std::nearbyint(sampleRate / p.frameRate);
        if (!(frame >= 1.0)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "An n-of-m frame rate of %.10g Hz leaves no sample a frame at %.10g Hz.",
                          p.frameRate, sampleRate);
            problem = text;
            return false;
        }
        plan.frameLength = static_cast<uint64_t>(frame);
    }
    plan.envelope = design_low_pass(p.envelopeOrder, p.envelopeCutoff, sampleRate);
    uint64_t longestPad = pad_length(plan.envelope);
    for (size_t b = 0; b < bands; ++b) {
        const double lo = p.analysisEdges[b], hi = p.analysisEdges[b + 1];
        const double slo = p.synthesisEdges[b], shi = p.synthesisEdges[b + 1];
        plan.analysis.push_back(design_band_pass(p.order, lo, hi, sampleRate));
        plan.synthesis.push_back(design_band_pass(p.order, slo, shi, sampleRate));
        plan.analysisCentres.push_back(band_centre_hz(lo, hi, sampleRate));
        plan.synthesisCentres.push_back(band_centre_hz(slo, shi, sampleRate));
        longestPad = std::max<uint64_t>(longestPad, pad_length(plan.analysis.back()));
    }
    plan.range =
        design_band_pass(p.order, p.analysisEdges.front(), p.analysisEdges.back(), sampleRate);
    plan.minimumLength = p.zeroPhase ? longestPad + 1 : 1;
    return true;
}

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
    result_ = SimResult{};
    result_.analysisRms.assign(bands, 0.0);
    result_.bandGain.assign(bands, 0.0);
    result_.keptFrames.assign(bands, 0);
    result_.frameCount = frameCount;

    // The threads' buffers from the budget: the first thread's waited for,
    // the others' as far as there is room.
    MemoryBudget &budget = *options.budget;
    const uint64_t perThread = thread_buffer_bytes(block, width);
    budget.take(perThread);
    workShare_ = BudgetShare(budget, perThread);
    uint32_t threads = 1;
    while (threads < std::min(wanted, groups + 1) && budget.try_take(perThread))
        ++threads;
    const BudgetShare otherThreads(budget, uint64_t(threads - 1) * perThread);
    result_.threads = threads;

    stores_ = std::make_shared<Stores>();
    Stores &s = *stores_;
    auto scratch_failure = [&](const SignalStore &store) {
        problem = "The scratch file for the passes failed";
        if (store.error() != 0)
            problem += std::string(" (") + std::strerror(store.error()) + ")";
        problem += ".";
        return false;
    };
    // The store that failed: the first one that knows an error.
    const auto failed_store = [&]() -> const SignalStore & {
        for (const SignalStore *store : {&s.input, &s.range, &s.frames}) {
            if (store->error() != 0)
                return *store;
        }
        return s.groups;
    };
    // The stores in memory as far as the budget goes, less the reserve for
    // other runs' threads: each store the same share of its samples, in
    // whole huge pages, the rest in scratch files (the groups' planes in a
    // file for each thread).
    struct StoreSize {
        SignalStore *store;
        uint32_t planes;
        uint64_t length;
        uint32_t files;
    };
    std::vector<StoreSize> sizes = {{&s.input, 1, length, 1},
                                    {&s.range, 1, length, 1},
                                    {&s.groups, groups, length * width, threads}};
    if (frameCount > 0)
        sizes.push_back({&s.frames, bands, frameCount, 1});
    uint64_t whole = 0;
    for (const StoreSize &z : sizes)
        whole += SignalStore::memory_bytes(z.planes, z.length);
    const uint64_t granted =
        budget.take_up_to(std::min(whole, options.memoryBudget), options.threadReserve);
    std::vector<uint64_t> memoryLengths;
    uint64_t used = 0;
    for (const StoreSize &z : sizes) {
        uint64_t memoryLength = z.length;
        if (granted < whole) {
            constexpr uint64_t kPages = uint64_t(2) << 20;
            const double share = static_cast<double>(granted) *
                                 (static_cast<double>(z.planes) * static_cast<double>(z.length)) *
                                 4.0 / static_cast<double>(whole);
            const uint64_t pages = static_cast<uint64_t>(share) / kPages * kPages;
            memoryLength = std::min(z.length, pages / 4 / z.planes);
        }
        memoryLengths.push_back(memoryLength);
        used += memoryLength > 0 ? SignalStore::memory_bytes(z.planes, memoryLength) : 0;
    }
    // Whole huge pages within each share keep `used` within the grant.
    budget.give_back(granted - used);
    storeShare_ = BudgetShare(budget, used);
    const std::string &folder = options.scratchFolder;
    bool allInMemory = true;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const StoreSize &z = sizes[i];
        if (!z.store->create(z.planes, z.length, memoryLengths[i], folder, z.files))
            return scratch_failure(*z.store);
        allInMemory = allInMemory && z.store->in_memory();
    }
    result_.inMemory = allInMemory;

    switch (
        read_input(s, length, block, std::min(threads - 1, groups + 1), readInput, options.stop)) {
    case InputRead::kWhole: break;
    case InputRead::kCutShort: problem = "The input could not be read to its end."; return false;
    case InputRead::kStoreFailed: return scratch_failure(s.input);
    case InputRead::kStopped: problem = kStoppedProblem; return false;
    }

    width_ = width;
    Run r{plan, p, length, block, frameCount, bands, width, 0, options.isa, s};
    r.stride = group_frame_stride(width);
    r.stop = options.stop;
    // A stage that gave up because the run is to end failed no store.
    const auto stage_failure = [&]() {
        if (!r.stopped())
            return scratch_failure(failed_store());
        problem = kStoppedProblem;
        return false;
    };
    r.analysisSquares.assign(bands + 1, 0.0);
    r.outputSquares.assign(bands, 0.0);
    // A group's stages follow each other on one thread, without waiting for
    // the other groups' (a band's stages depend on that band alone), except
    // that n-of-m needs every band's envelope before any carrier.
    const bool nOfM = frameCount > 0;
    bool ok = for_each_job(groups + 1, threads, [&](uint32_t g, uint32_t) {
        if (g == groups)
            return analyse_range(r);
        return analyse_group(r, g) && envelope_group(r, g) && (nOfM || carry_group(r, g));
    });
    if (!ok)
        return stage_failure();
    result_.inputRms = std::sqrt(r.analysisSquares[bands] / static_cast<double>(length));
    for (uint32_t b = 0; b < bands; ++b)
        result_.analysisRms[b] = std::sqrt(r.analysisSquares[b] / static_cast<double>(length));
    if (nOfM) {
        if (!select_bands(r, result_.keptFrames))
            return r.stopped() ? stage_failure() : scratch_failure(s.frames);
        ok = for_each_job(groups, threads, [&](uint32_t g, uint32_t) { return carry_group(r, g); });
        if (!ok)
            return stage_failure();
    }

    // A value that overflowed a float in any stage reaches the sums of
    // squares as infinity or NaN.
    const auto finite = [](double v) { return std::isfinite(v); };
    result_.finite = std::all_of(r.analysisSquares.begin(), r.analysisSquares.end(), finite) &&
                     std::all_of(r.outputSquares.begin(), r.outputSquares.end(), finite);
    for (uint32_t b = 0; b < bands; ++b) {
        result_.bandGain[b] =
            r.outputSquares[b] > 0.0 ? std::sqrt(r.analysisSquares[b] / r.outputSquares[b]) : 0.0;
    }
    if (!sum_bands(r, result_.bandGain, threads, result_))
        return stage_failure();
    return true;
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
