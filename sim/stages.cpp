#include "sim/stages.h"

#include "sim/exact_math.h"
#include "sim/frame_means.h"
#include "sim/job_threads.h"
#include "sim/noise.h"

#include <cmath>
#include <thread>

namespace sim {

namespace {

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

// Lane l's carrier over [start, start + count): the noise of its band's
// stream, or the sine at its synthesis band's centre.
struct Carriers {
    const StageRun &r;
    uint32_t group;
    std::vector<GaussianNoise> noise;  // a lane

    Carriers(const StageRun &run, uint32_t g) : r(run), group(g)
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

}  // namespace

bool analyse_range(StageRun &r)
{
    std::vector<float> in(r.block);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.input.read(0, start, count, in.data()))
            return false;
        r.advance(count, 1);
        for (uint64_t i = 0; i < count; ++i)
            values[i] = in[i];
        return true;
    };
    double squares = 0.0;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        for (uint64_t i = 0; i < count; ++i)
            squares += static_cast<double>(values[i]) * values[i];
        r.advance(count, 1);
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

bool analyse_group(StageRun &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const uint32_t stride = r.stride;
    const GroupFilter filter = r.filter_of(r.plan.analysis, g);
    std::vector<float> in(r.block);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.input.read(0, start, count, in.data()))
            return false;
        r.advance(count, used);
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
        r.advance(count, used);
        return !r.stopped();
    };
    const bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.groups, g, r.width, r.length,
                                   r.block, source, sink);
    for (uint32_t l = 0; l < used; ++l)
        r.analysisSquares[g * r.width + l] = squares.sums[l];
    return done;
}

bool envelope_group(StageRun &r, uint32_t g)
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
        r.advance(count, used);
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
        r.advance(count, used);
        return !r.stopped();
    };
    bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.groups, g, width, r.length, r.block,
                             source, sink);
    for (FrameMeans &m : means)
        done = m.finish() && done;
    return done;
}

bool carry_group(StageRun &r, uint32_t g)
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
        r.advance(count, used);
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
        r.advance(count, used);
        return !r.stopped();
    };
    const GroupFilter filter = r.filter_of(r.plan.synthesis, g);
    const bool done = filter_group(r.p.refilter ? &filter : nullptr, r.p.zeroPhase, r.isa,
                                   r.s.groups, g, width, r.length, r.block, source, sink);
    for (uint32_t l = 0; l < used; ++l)
        r.outputSquares[g * width + l] = squares.sums[l];
    return done;
}

bool select_bands(StageRun &r, std::vector<uint64_t> &keptFrames)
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

bool sum_bands(StageRun &r, const std::vector<double> &gains, uint32_t threads, BandSum &result)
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
        if (r.progress != nullptr)
            r.progress->advance(kSumUnits * count * r.bands);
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
    result.rms = std::sqrt(squares / static_cast<double>(r.length));
    result.peak = *std::max_element(peaks.begin(), peaks.end());
    result.finite = std::isfinite(result.rms) &&
                    std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
    return true;
}

}  // namespace sim
