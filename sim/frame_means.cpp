/*
 * Turns each frame's running sum into a mean and queues the means, which go to the store in runs
 * of consecutive frames.
 */
#include "sim/frame_means.h"

#include <algorithm>
#include <limits>

namespace sim {

bool FrameMeans::finish()
{
    close_frame();
    flush();
    return ok_;
}

void FrameMeans::close_frame()
{
    if (current_ == kNone)
        return;
    const uint64_t first = current_ * frameLength_;
    // The last frame may be short: length 10 in frames of 4 leaves frame 2 two samples.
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

void FrameMeans::flush()
{
    if (pending_.empty())
        return;
    uint64_t first = lastClosed_ + 1 - pending_.size();
    if (descending_) {
        std::reverse(pending_.begin(), pending_.end());
        first = lastClosed_;
    }
    // The write stands before ok_ so that it still runs after an earlier failure, which stays
    // recorded.
    ok_ = frames_.write(plane_, first, pending_.size(), pending_.data()) && ok_;
    pending_.clear();
}

}  // namespace sim
