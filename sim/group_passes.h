// The passes of a group of up to kGroupLanes bands (lane_kernels.h)
// through one plane of a SignalStore that holds their samples interleaved.
// A pass filters each lane exactly as a band alone is filtered (forward
// from rest, or forward and backward over the odd extension, each
// direction started in the steady state of the first value it meets), so
// a lane's values are the band's bits.
#ifndef SIM_GROUP_PASSES_H
#define SIM_GROUP_PASSES_H

#include "sim/lane_kernels.h"
#include "sim/signal_store.h"

#include <cstdint>
#include <functional>

namespace sim {

// Fills [start, start + count) of the pass's input, frames of
// group_frame_stride(width) values, called for consecutive blocks from the
// first; false stops the pass.
using GroupSource = std::function<bool(uint64_t start, uint64_t count, double *values)>;
// The pass's result as stored, block by block (forward order when causal,
// backward when zero phase), the stored lanes interleaved; false stops the
// pass.
using GroupSink = std::function<bool(uint64_t start, uint64_t count, const float *values)>;

// Values a frame of a pass's input: 1 for a group of one band (its pass
// runs run_cascade on the band alone), else kGroupLanes.
uint32_t group_frame_stride(uint32_t width);

struct GroupFilter {
    GroupCascade cascade;
    const Cascade *lanes[kGroupLanes];  // each lane's own, for its steady states
};

// Precondition: every cascade has lanes[0]'s section count.
GroupFilter group_filter(const Cascade *const lanes[kGroupLanes]);

// The source's values through `filter` (none: stored as they come), into
// plane `plane` of `store`, which holds the first `width` lanes (length *
// width floats, sample i of lane l at i * width + l; the source may read
// that plane: each block is read before it is written).  The source fills
// frames of group_frame_stride(width) values, zeros past `width`; the sink
// sees the stored lanes.  False when the source, the sink or the store
// failed.
// Preconditions: width 1 .. kGroupLanes; length > the filter's pad_length
// when zero phase.
bool filter_group(const GroupFilter *filter, bool zeroPhase, LaneIsa isa, SignalStore &store,
                  uint32_t plane, uint32_t width, uint64_t length, uint64_t blockFrames,
                  const GroupSource &source, const GroupSink &sink);

}  // namespace sim

#endif
