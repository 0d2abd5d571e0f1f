#include "sim/group_passes.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint64_t kLanes = kGroupLanes;

void round_to_float(const double *values, float *out, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(values[i]);
}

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

// Each lane's state the steady state of its own cascade for the lane's
// value in frame `first`.
void steady_lanes(const GroupFilter &filter, GroupState &state, const double *first)
{
    for (uint32_t l = 0; l < kLanes; ++l)
        set_lane_state(state, l, steady_state(*filter.lanes[l], first[l]));
}

}  // namespace

GroupFilter group_filter(const Cascade *const lanes[kGroupLanes])
{
    GroupFilter filter;
    filter.cascade = group_cascade(lanes);
    std::copy(lanes, lanes + kLanes, filter.lanes);
    return filter;
}

bool filter_group(const GroupFilter *filter, bool zeroPhase, LaneIsa isa, SignalStore &store,
                  uint32_t plane, uint64_t length, uint64_t blockFrames, const GroupSource &source,
                  const GroupSink &sink)
{
    std::vector<double> values(blockFrames * kLanes);
    std::vector<float> stored(blockFrames * kLanes);
    GroupState state;
    if (filter == nullptr || !zeroPhase) {
        for (uint64_t start = 0; start < length; start += blockFrames) {
            const uint64_t count = std::min(blockFrames, length - start);
            if (!source(start, count, values.data()))
                return false;
            if (filter != nullptr)
                run_group_cascade(isa, filter->cascade, state, values.data(), count);
            round_to_float(values.data(), stored.data(), count * kLanes);
            if (!store.write(plane, start * kLanes, count * kLanes, stored.data()))
                return false;
            sink(start, count, stored.data());
        }
        return true;
    }

    // Forward over the odd extension 2 x[0] - x[p .. 1], the signal and
    // 2 x[N-1] - x[N-2 .. N-1-p], lane by lane, started in the steady state
    // of its first value; only the signal's part is stored.
    const uint32_t pad = pad_length(*filter->lanes[0]);
    std::vector<double> history((pad + 1) * kLanes);
    std::vector<double> end(pad * kLanes);
    for (uint64_t start = 0; start < length; start += blockFrames) {
        const uint64_t count = std::min(blockFrames, length - start);
        if (!source(start, count, values.data()))
            return false;
        if (start == 0) {
            std::vector<double> left(pad * kLanes);
            for (uint32_t i = 0; i < pad; ++i)
                for (uint64_t l = 0; l < kLanes; ++l)
                    left[i * kLanes + l] = 2.0 * values[l] - values[(pad - i) * kLanes + l];
            steady_lanes(*filter, state, left.data());
            run_group_cascade(isa, filter->cascade, state, left.data(), pad);
        }
        push_history(history, values.data(), count * kLanes);
        run_group_cascade(isa, filter->cascade, state, values.data(), count);
        round_to_float(values.data(), stored.data(), count * kLanes);
        if (!store.write(plane, start * kLanes, count * kLanes, stored.data()))
            return false;
    }
    for (uint32_t i = 1; i <= pad; ++i)
        for (uint64_t l = 0; l < kLanes; ++l)
            end[(i - 1) * kLanes + l] =
                2.0 * history[pad * kLanes + l] - history[(pad - i) * kLanes + l];
    run_group_cascade(isa, filter->cascade, state, end.data(), pad);

    // Backward from the extension's last value, started in the steady state
    // of that value; the result over the left extension is not needed.
    steady_lanes(*filter, state, end.data() + (pad - 1) * kLanes);
    for (uint32_t i = 0; i < pad / 2; ++i)
        std::swap_ranges(end.begin() + i * kLanes, end.begin() + (i + 1) * kLanes,
                         end.begin() + (pad - 1 - i) * kLanes);
    run_group_cascade(isa, filter->cascade, state, end.data(), pad);
    const uint64_t lastStart = (length - 1) / blockFrames * blockFrames;
    for (uint64_t start = lastStart + blockFrames; start > 0;) {
        start -= blockFrames;
        const uint64_t count = std::min(blockFrames, length - start);
        if (!store.read(plane, start * kLanes, count * kLanes, stored.data()))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            for (uint64_t l = 0; l < kLanes; ++l)
                values[i * kLanes + l] = stored[(count - 1 - i) * kLanes + l];
        run_group_cascade(isa, filter->cascade, state, values.data(), count);
        for (uint64_t i = 0; i < count; ++i)
            for (uint64_t l = 0; l < kLanes; ++l)
                stored[(count - 1 - i) * kLanes + l] = static_cast<float>(values[i * kLanes + l]);
        if (!store.write(plane, start * kLanes, count * kLanes, stored.data()))
            return false;
        sink(start, count, stored.data());
    }
    return true;
}

CarrierFeed::CarrierFeed(std::vector<uint32_t> lanes, uint32_t threads, uint64_t length,
                         uint64_t blockFrames, Maker make)
    : lanes_(std::move(lanes)), length_(length), blockFrames_(blockFrames),
      blocks_((length + blockFrames - 1) / blockFrames), make_(std::move(make)),
      ring_(kAhead * lanes_.size() * blockFrames)
{
    const uint32_t count =
        std::max<uint32_t>(1, std::min<uint32_t>(threads, static_cast<uint32_t>(lanes_.size())));
    made_.assign(count, 0);
    for (uint32_t t = 0; t < count; ++t)
        threads_.emplace_back([this, t]() { produce(t); });
}

CarrierFeed::~CarrierFeed()
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void CarrierFeed::produce(uint32_t thread)
{
    const uint32_t threads = static_cast<uint32_t>(made_.size());
    for (uint64_t index = 0; index < blocks_; ++index) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&]() { return stopping_ || index < released_ + kAhead; });
            if (stopping_)
                return;
        }
        const uint64_t start = index * blockFrames_;
        const uint64_t count = std::min(blockFrames_, length_ - start);
        for (uint32_t k = thread; k < lanes_.size(); k += threads)
            make_(lanes_[k], start, count, slot(index, k));
        {
            const std::lock_guard<std::mutex> guard(lock_);
            made_[thread] = index + 1;
        }
        changed_.notify_all();
    }
}

const double *CarrierFeed::take(uint64_t index, uint32_t k)
{
    const uint32_t thread = k % static_cast<uint32_t>(made_.size());
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (index > released_) {
            released_ = index;
            changed_.notify_all();
        }
        changed_.wait(guard, [&]() { return made_[thread] > index; });
    }
    return slot(index, k);
}

}  // namespace sim
