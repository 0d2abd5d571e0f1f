// n-of-m: the means of one band's envelope over its frames, as the
// envelope's pass hands its blocks over, written to the band's plane of
// the frames' store.
#ifndef SIM_FRAME_MEANS_H
#define SIM_FRAME_MEANS_H

#include "sim/signal_store.h"

#include <cstdint>
#include <vector>

namespace sim {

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
    bool finish();

private:
    void close_frame();
    // Pending frames run up from lastClosed_ - size + 1, or down to lastClosed_.
    void flush();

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

}  // namespace sim

#endif
