// The choice of the group kernels' path, and the group's coefficients and
// state.
#include "sim/lane_kernels.h"

#include "cpu/instruction_sets.h"

namespace sim {

LaneIsa best_lane_isa()
{
    switch (cpu::widest_instruction_set()) {
    case cpu::InstructionSet::kAvx512: return LaneIsa::kAvx512;
    case cpu::InstructionSet::kAvx2: return LaneIsa::kAvx2;
    // There is no SSE2 group path, so such processors take the portable one.
    case cpu::InstructionSet::kSse2:
    case cpu::InstructionSet::kPortable: break;
    }
    return LaneIsa::kPortable;
}

bool lane_isa_available(LaneIsa isa)
{
    switch (isa) {
    case LaneIsa::kPortable: return true;
    case LaneIsa::kAvx2: return cpu::runs_here(cpu::InstructionSet::kAvx2);
    case LaneIsa::kAvx512: return cpu::runs_here(cpu::InstructionSet::kAvx512);
    }
    return false;
}

GroupCascade group_cascade(const Cascade *const lanes[kGroupLanes])
{
    GroupCascade group;
    group.count = lanes[0]->count;
    // Every one of the kGroupLanes pointers is read, so a group of fewer bands still needs a valid
    // cascade in each place.
    for (uint32_t l = 0; l < kGroupLanes; ++l) {
        for (uint32_t s = 0; s < group.count; ++s) {
            const Section &q = lanes[l]->sections[s];
            // The lane is the last index, so one vector load takes the same coefficient of
            // neighbouring lanes.
            group.b0[s][l] = q.b0;
            group.b1[s][l] = q.b1;
            group.b2[s][l] = q.b2;
            group.a1[s][l] = q.a1;
            group.a2[s][l] = q.a2;
        }
    }
    return group;
}

void set_lane_state(GroupState &group, uint32_t lane, const CascadeState &state)
{
    // The section count isn't known here, so all kMaxSections are copied; a run uses only the
    // first cascade.count of them.
    for (uint32_t s = 0; s < kMaxSections; ++s) {
        group.z0[s][lane] = state.z[s][0];
        group.z1[s][lane] = state.z[s][1];
    }
}

void run_group_cascade(LaneIsa isa, const GroupCascade &cascade, GroupState &state, double *samples,
                       size_t count)
{
#if defined(__x86_64__)
    // count is in frames, so samples holds count * kGroupLanes doubles. Off x86-64 the vector
    // paths aren't compiled in and any isa runs the portable one.
    if (isa == LaneIsa::kAvx512)
        return detail::run_group_cascade_avx512(cascade, state, samples, count);
    if (isa == LaneIsa::kAvx2)
        return detail::run_group_cascade_avx2(cascade, state, samples, count);
#endif
    (void)isa;
    detail::run_group_cascade_portable(cascade, state, samples, count);
}

}  // namespace sim
