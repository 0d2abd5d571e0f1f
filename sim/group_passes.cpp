#include "sim/group_passes.h"

#include <algorithm>
#include <memory>

namespace sim {

namespace {

constexpr uint64_t kLanes = kGroupLanes;

// The last `keep` values seen, oldest first.
void push_history(std::vector<double> &history, const double *values, uint64_t count)
{
    const uint64_t keep = history.size();
    if (count >= keep) {
        std::copy(values + (count - keep), values + count, history.begin());
        return;
    }
    std::copy(history.begin() + static_cast<ptrdiff_t>(count), history.end(), history.begin());
    std::copy(values, values + count, history.end() - static_cast<ptrdiff_t>(count));
}

}  // namespace

GroupFilter group_filter(const Cascade *const lanes[kGroupLanes])
{
    GroupFilter filter;
    filter.cascade = group_cascade(lanes);
    std::copy(lanes, lanes + kLanes, filter.lanes);
    return filter;
}

namespace {

// A pass's filter: the group kernel over kGroupLanes lanes, or, for a group
// of one band, run_cascade on that band alone.
struct PassKernel {
    const GroupFilter &filter;
    LaneIsa isa;
    uint32_t stride;  // values a frame
    GroupState lanes;
    CascadeState one;

    // Each lane in the steady state of its cascade for its value in `frame`.
    void steady(const double *frame)
    {
        if (stride == 1) {
            one = steady_state(*filter.lanes[0], frame[0]);
            return;
        }
        for (uint32_t l = 0; l < kGroupLanes; ++l)
            set_lane_state(lanes, l, steady_state(*filter.lanes[l], frame[l]));
    }
    void run(double *frames, uint64_t count)
    {
        if (stride == 1)
            run_cascade(*filter.lanes[0], one, frames, count);
        else
            run_group_cascade(isa, filter.cascade, lanes, frames, count);
    }
    // A band alone: `count` values in forward order, the results rounded to
    // float into `stored` in the same loop.
    void run_one_into(const double *values, float *stored, uint64_t count)
    {
        run_cascade_with(
            *filter.lanes[0], one, count, [values](size_t i) { return values[i]; },
            [stored](size_t i, double y) { stored[i] = static_cast<float>(y); });
    }
    // A band alone: `count` stored values from the last to the first, each
    // replaced by its result rounded to float.
    void run_one_backward(float *stored, uint64_t count)
    {
        float *last = stored + count - 1;
        run_cascade_with(
            *filter.lanes[0], one, count, [last](size_t i) { return double(*(last - i)); },
            [last](size_t i, double y) { *(last - i) = static_cast<float>(y); });
    }
};

}  // namespace

uint32_t group_frame_stride(uint32_t width)
{
    return width == 1 ? 1 : kGroupLanes;
}

namespace {

// filter_group for frames of kStride values (1 or kGroupLanes), so that the
// loops between the kernel's calls know their stride.
template <uint32_t kStride>
bool filter_frames(const GroupFilter *filter, bool zeroPhase, LaneIsa isa, SignalStore &store,
                   uint32_t plane, uint32_t width, uint64_t length, uint64_t blockFrames,
                   const GroupSource &source, const GroupSink &sink)
{
    constexpr uint64_t stride = kStride;
    if (kStride == 1)
        width = 1;
    std::vector<double> values(blockFrames * stride);
    std::vector<float> buffer(blockFrames * width);
    // Where the block at `start` is kept while it is worked on: the store's
    // own memory when it holds the signal in memory, else a buffer that is
    // read from and written to the scratch file.
    const auto block_at = [&](uint64_t start) {
        float *memory = store.memory(plane, start * width);
        return memory != nullptr ? memory : buffer.data();
    };
    const auto put = [&](uint64_t start, uint64_t count, const float *block) {
        return block != buffer.data() || store.write(plane, start * width, count * width, block);
    };
    const auto get = [&](uint64_t start, uint64_t count, float *block) {
        return block != buffer.data() || store.read(plane, start * width, count * width, block);
    };
    // The stored lanes of `count` frames rounded to float.
    const auto keep = [&](uint64_t count, float *stored) {
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < width; ++l)
                stored[i * width + l] = static_cast<float>(values[i * stride + l]);
    };
    if (filter == nullptr || !zeroPhase) {
        std::unique_ptr<PassKernel> kernel;
        if (filter != nullptr)
            kernel.reset(new PassKernel{*filter, isa, static_cast<uint32_t>(stride), {}, {}});
        for (uint64_t start = 0; start < length; start += blockFrames) {
            const uint64_t count = std::min(blockFrames, length - start);
            if (!source(start, count, values.data()))
                return false;
            float *stored = block_at(start);
            if (kernel != nullptr && kStride == 1) {
                kernel->run_one_into(values.data(), stored, count);
            } else {
                if (kernel != nullptr)
                    kernel->run(values.data(), count);
                keep(count, stored);
            }
            if (!put(start, count, stored))
                return false;
            sink(start, count, stored);
        }
        return true;
    }

    // Forward over the odd extension 2 x[0] - x[p .. 1], the signal and
    // 2 x[N-1] - x[N-2 .. N-1-p], lane by lane, started in the steady state
    // of its first value; only the signal's part is stored.
    PassKernel kernel{*filter, isa, static_cast<uint32_t>(stride), {}, {}};
    const uint32_t pad = pad_length(*filter->lanes[0]);
    std::vector<double> history((pad + 1) * stride);
    std::vector<double> end(pad * stride);
    for (uint64_t start = 0; start < length; start += blockFrames) {
        const uint64_t count = std::min(blockFrames, length - start);
        if (!source(start, count, values.data()))
            return false;
        if (start == 0) {
            std::vector<double> left(pad * stride);
            for (uint32_t i = 0; i < pad; ++i)
                for (uint64_t l = 0; l < stride; ++l)
                    left[i * stride + l] = 2.0 * values[l] - values[(pad - i) * stride + l];
            kernel.steady(left.data());
            kernel.run(left.data(), pad);
        }
        push_history(history, values.data(), count * stride);
        float *stored = block_at(start);
        if (kStride == 1) {
            kernel.run_one_into(values.data(), stored, count);
        } else {
            kernel.run(values.data(), count);
            keep(count, stored);
        }
        if (!put(start, count, stored))
            return false;
    }
    for (uint32_t i = 1; i <= pad; ++i)
        for (uint64_t l = 0; l < stride; ++l)
            end[(i - 1) * stride + l] =
                2.0 * history[pad * stride + l] - history[(pad - i) * stride + l];
    kernel.run(end.data(), pad);

    // Backward from the extension's last value, started in the steady state
    // of that value; the result over the left extension is not needed.
    kernel.steady(end.data() + (pad - 1) * stride);
    for (uint32_t i = 0; i < pad / 2; ++i)
        std::swap_ranges(end.begin() + i * stride, end.begin() + (i + 1) * stride,
                         end.begin() + (pad - 1 - i) * stride);
    kernel.run(end.data(), pad);
    const uint64_t lastStart = (length - 1) / blockFrames * blockFrames;
    for (uint64_t start = lastStart + blockFrames; start > 0;) {
        start -= blockFrames;
        const uint64_t count = std::min(blockFrames, length - start);
        float *stored = block_at(start);
        if (!get(start, count, stored))
            return false;
        if (kStride == 1) {
            kernel.run_one_backward(stored, count);
        } else {
            for (uint64_t i = 0; i < count; ++i)
                for (uint64_t l = 0; l < stride; ++l)
                    values[i * stride + l] = l < width ? stored[(count - 1 - i) * width + l] : 0.0;
            kernel.run(values.data(), count);
            for (uint64_t i = 0; i < count; ++i)
                for (uint32_t l = 0; l < width; ++l)
                    stored[(count - 1 - i) * width + l] =
                        static_cast<float>(values[i * stride + l]);
        }
        if (!put(start, count, stored))
            return false;
        sink(start, count, stored);
    }
    return true;
}

}  // namespace

bool filter_group(const GroupFilter *filter, bool zeroPhase, LaneIsa isa, SignalStore &store,
                  uint32_t plane, uint32_t width, uint64_t length, uint64_t blockFrames,
                  const GroupSource &source, const GroupSink &sink)
{
    if (group_frame_stride(width) == 1)
        return filter_frames<1>(filter, zeroPhase, isa, store, plane, width, length, blockFrames,
                                source, sink);
    return filter_frames<kGroupLanes>(filter, zeroPhase, isa, store, plane, width, length,
                                      blockFrames, source, sink);
}

}  // namespace sim
