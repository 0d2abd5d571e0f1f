// The group kernels' portable path (one double a lane, in plain
// arithmetic: the reference the vector paths are tested against), the
// choice of path, and the group's coefficients and state.
#define SIM_LANE_KERNELS_BODY

#include <cstdint>

namespace {

struct Lanes {
    using T = double;
    static constexpr unsigned count = 1;
    static T load(const double *p) { return *p; }
    static void store(double *p, T v) { *p = v; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    static T mul(T a, T b) { return a * b; }
};

}  // namespace

#include "sim/lane_kernels_body.h"

namespace sim {

LaneIsa best_lane_isa()
{
#if defined(__x86_64__)
    // libgcc's probe also checks that the operating system saves the 256-bit
    // and 512-bit registers before it reports AVX2 and AVX-512; it is set up
    // here too, for a caller that runs before the program's constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return LaneIsa::kAvx512;
    if (__builtin_cpu_supports("avx2"))
        return LaneIsa::kAvx2;
#endif
    return LaneIsa::kPortable;
}

bool lane_isa_available(LaneIsa isa)
{
    const LaneIsa best = best_lane_isa();
    switch (isa) {
    case LaneIsa::kPortable: return true;
    case LaneIsa::kAvx2: return best == LaneIsa::kAvx2 || best == LaneIsa::kAvx512;
    case LaneIsa::kAvx512: return best == LaneIsa::kAvx512;
    }
    return false;
}

GroupCascade group_cascade(const Cascade *const lanes[kGroupLanes])
{
    GroupCascade group;
    group.count = lanes[0]->count;
    for (uint32_t l = 0; l < kGroupLanes; ++l) {
        for (uint32_t s = 0; s < group.count; ++s) {
            const Section &q = lanes[l]->sections[s];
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
    for (uint32_t s = 0; s < kMaxSections; ++s) {
        group.z0[s][lane] = state.z[s][0];
        group.z1[s][lane] = state.z[s][1];
    }
}

void run_group_cascade(LaneIsa isa, const GroupCascade &cascade, GroupState &state, double *samples,
                       size_t count)
{
#if defined(__x86_64__)
    if (isa == LaneIsa::kAvx512)
        return detail::run_group_cascade_avx512(cascade, state, samples, count);
    if (isa == LaneIsa::kAvx2)
        return detail::run_group_cascade_avx2(cascade, state, samples, count);
#endif
    (void)isa;
    cascade_here(cascade, state, samples, count);
}

}  // namespace sim
