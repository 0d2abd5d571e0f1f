#include "sim/group_passes.h"

#include <algorithm>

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
template <uint32_t kStride> class FramePass {
public:
    FramePass(SignalStore &store, uint32_t plane, uint32_t width, uint64_t blockFrames)
        : store_(store), plane_(plane), width_(kStride == 1 ? 1 : width), blockFrames_(blockFrames),
          values_(blockFrames * kStride), buffer_(blockFrames * width_)
    {
    }

    bool forward(PassKernel *kernel, uint64_t length, const GroupSource &source,
                 const GroupSink &sink)
    {
        for (uint64_t start = 0; start < length; start += blockFrames_) {
            const uint64_t count = std::min(blockFrames_, length - start);
            if (!source(start, count, values_.data()))
                return false;
            float *stored = block_at(start, count);
            filter_into(kernel, stored, count);
            if (!put(start, count, stored) || !sink(start, count, stored))
                return false;
        }
        return true;
    }

    bool forward_backward(PassKernel &kernel, uint64_t length, const GroupSource &source,
                          const GroupSink &sink)
    {
        // Forward over the odd extension 2 x[0] - x[p .. 1], the signal and
        // 2 x[N-1] - x[N-2 .. N-1-p], lane by lane, started in the steady
        // state of its first value; only the signal's part is stored.
        const uint32_t pad = pad_length(*kernel.filter.lanes[0]);
        std::vector<double> history((pad + 1) * kStride);
        std::vector<double> end(pad * kStride);
        for (uint64_t start = 0; start < length; start += blockFrames_) {
            const uint64_t count = std::min(blockFrames_, length - start);
            if (!source(start, count, values_.data()))
                return false;
            if (start == 0) {
                std::vector<double> left(pad * kStride);
                for (uint32_t i = 0; i < pad; ++i)
                    for (uint64_t l = 0; l < kStride; ++l)
                        left[i * kStride + l] = 2.0 * values_[l] - values_[(pad - i) * kStride + l];
                kernel.steady(left.data());
                kernel.run(left.data(), pad);
            }
            push_history(history, values_.data(), count * kStride);
            float *stored = block_at(start, count);
            filter_into(&kernel, stored, count);
            if (!put(start, count, stored))
                return false;
        }
        for (uint32_t i = 1; i <= pad; ++i)
            for (uint64_t l = 0; l < kStride; ++l)
                end[(i - 1) * kStride + l] =
                    2.0 * history[pad * kStride + l] - history[(pad - i) * kStride + l];
        kernel.run(end.data(), pad);

        // Backward from the extension's last value, started in the steady
        // state of that value; the result over the left extension is not
        // needed.
        kernel.steady(end.data() + (pad - 1) * kStride);
        for (uint32_t i = 0; i < pad / 2; ++i)
            std::swap_ranges(end.begin() + i * kStride, end.begin() + (i + 1) * kStride,
                             end.begin() + (pad - 1 - i) * kStride);
        kernel.run(end.data(), pad);
        const uint64_t lastStart = (length - 1) / blockFrames_ * blockFrames_;
        for (uint64_t start = lastStart + blockFrames_; start > 0;) {
            start -= blockFrames_;
            const uint64_t count = std::min(blockFrames_, length - start);
            float *stored = block_at(start, count);
            if (!get(start, count, stored))
                return false;
            filter_backward(kernel, stored, count);
            if (!put(start, count, stored) || !sink(start, count, stored))
                return false;
        }
        return true;
    }

private:
    // Where the block of `count` frames at `start` is kept while it is
    // worked on: the store's own memory when it holds the whole block in
    // memory, else a buffer that is read from and written to the store.
    float *block_at(uint64_t start, uint64_t count)
    {
        float *memory = store_.memory(plane_, start * width_, count * width_);
        return memory != nullptr ? memory : buffer_.data();
    }
    bool put(uint64_t start, uint64_t count, const float *block)
    {
        return block != buffer_.data() ||
               store_.write(plane_, start * width_, count * width_, block);
    }
    bool get(uint64_t start, uint64_t count, float *block)
    {
        return block != buffer_.data() ||
               store_.read(plane_, start * width_, count * width_, block);
    }

    // The source's `count` frames through the kernel (none: as they are),
    // the stored lanes rounded to float into `stored`.
    void filter_into(PassKernel *kernel, float *stored, uint64_t count)
    {
        if (kernel != nullptr && kStride == 1) {
            kernel->run_one_into(values_.data(), stored, count);
            return;
        }
        if (kernel != nullptr)
            kernel->run(values_.data(), count);
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < width_; ++l)
                stored[i * width_ + l] = static_cast<float>(values_[i * kStride + l]);
    }

    // The stored block's frames from the last to the first through the
    // kernel, each replaced by its result rounded to float.
    void filter_backward(PassKernel &kernel, float *stored, uint64_t count)
    {
        if (kStride == 1) {
            kernel.run_one_backward(stored, count);
            return;
        }
        for (uint64_t i = 0; i < count; ++i)
            for (uint64_t l = 0; l < kStride; ++l)
                values_[i * kStride + l] = l < width_ ? stored[(count - 1 - i) * width_ + l] : 0.0;
        kernel.run(values_.data(), count);
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < width_; ++l)
                stored[(count - 1 - i) * width_ + l] = static_cast<float>(values_[i * kStride + l]);
    }

    SignalStore &store_;
    uint32_t plane_;
    uint32_t width_;
    uint64_t blockFrames_;
    std::vector<double> values_;
    std::vector<float> buffer_;
};

template <uint32_t kStride>
bool filter_frames(const GroupFilter *filter, bool zeroPhase, LaneIsa isa, SignalStore &store,
                   uint32_t plane, uint32_t width, uint64_t length, uint64_t blockFrames,
                   const GroupSource &source, const GroupSink &sink)
{
    FramePass<kStride> pass(store, plane, width, blockFrames);
    if (filter == nullptr)
        return pass.forward(nullptr, length, source, sink);
    PassKernel kernel{*filter, isa, kStride, {}, {}};
    return zeroPhase ? pass.forward_backward(kernel, length, source, sink)
                     : pass.forward(&kernel, length, source, sink);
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
