// The group kernels' portable path: one double a lane in plain arithmetic,
// the reference the vector paths are tested against, and the path wherever
// the processor has neither AVX2 nor AVX-512.
#define SIM_LANE_KERNELS_BODY

#include "sim/section_step.h"

namespace {

using Lanes = sim::ScalarLanes;

}  // namespace

#include "sim/lane_kernels_body.h"

void sim::detail::run_group_cascade_portable(const GroupCascade &cascade, GroupState &state,
                                             double *samples, size_t count)
{
    cascade_here(cascade, state, samples, count);
}
