// Eight bands side by side: the cascades' per-sample step runs over groups
// of kGroupLanes bands whose samples are interleaved (sample i of lane l at
// index i * kGroupLanes + l).  Each lane does exactly the operations, in the
// same order, that run_cascade does for one band, so every code path yields
// the same bits:
// the portable one (plain double arithmetic), AVX2 (two 4-lane vectors) and
// AVX-512 (one 8-lane vector), the last two chosen at run time where the
// processor has them and built without FMA, so each multiply and add stays
// a separate rounding.
#ifndef SIM_LANE_KERNELS_H
#define SIM_LANE_KERNELS_H

#include "sim/butterworth.h"

#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint32_t kGroupLanes = 8;

// The sections of kGroupLanes cascades that have the same section count,
// coefficient by coefficient across the lanes.
struct GroupCascade {
    uint32_t count = 0;
    alignas(64) double b0[kMaxSections][kGroupLanes] = {};
    alignas(64) double b1[kMaxSections][kGroupLanes] = {};
    alignas(64) double b2[kMaxSections][kGroupLanes] = {};
    alignas(64) double a1[kMaxSections][kGroupLanes] = {};
    alignas(64) double a2[kMaxSections][kGroupLanes] = {};
};

struct GroupState {
    alignas(64) double z0[kMaxSections][kGroupLanes] = {};
    alignas(64) double z1[kMaxSections][kGroupLanes] = {};
};

enum class LaneIsa { kPortable, kAvx2, kAvx512 };

// The widest set this processor runs (the portable one off x86-64).
LaneIsa best_lane_isa();
// Whether `isa` runs here.
bool lane_isa_available(LaneIsa isa);

// Lane l from lanes[l]; every cascade has lanes[0]'s section count.
GroupCascade group_cascade(const Cascade *const lanes[kGroupLanes]);
void set_lane_state(GroupState &group, uint32_t lane, const CascadeState &state);

// Filters `count` interleaved samples in place, carrying `state` from call
// to call (run_cascade lane by lane).  Precondition: lane_isa_available(isa).
void run_group_cascade(LaneIsa isa, const GroupCascade &cascade, GroupState &state, double *samples,
                       size_t count);

namespace detail {
void run_group_cascade_portable(const GroupCascade &, GroupState &, double *, size_t);
void run_group_cascade_avx2(const GroupCascade &, GroupState &, double *, size_t);
void run_group_cascade_avx512(const GroupCascade &, GroupState &, double *, size_t);
}  // namespace detail

}  // namespace sim

#endif
