// The group kernels' portable path (one double a lane, in plain
// arithmetic: the reference the vector paths are tested against), the
// choice of path, and the group's coefficients and state.
#define SIM_LANE_KERNELS_BODY

#include <cmath>
#include <cstdint>

namespace {

struct Lanes {
    using T = double;
    using I = uint64_t;
    static constexpr unsigned count = 1;
    static T load(const double *p) { return *p; }
    static void store(double *p, T v) { *p = v; }
    static T set1(double v) { return v; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    static T mul(T a, T b) { return a * b; }

    static I load64(const uint64_t *p) { return *p; }
    static void store64(uint64_t *p, I v) { *p = v; }
    static I set1_64(uint64_t v) { return v; }
    static I add64(I a, I b) { return a + b; }
    static I xor64(I a, I b) { return a ^ b; }
    static I and64(I a, I b) { return a & b; }
    template <int k> static I shl(I v) { return v << k; }
    template <int k> static I shr(I v) { return v >> k; }
    template <int k> static I rotl(I v) { return (v << k) | (v >> (64 - k)); }
    static T to_double_53(I v) { return static_cast<double>(v); }
    static T gather(const double *base, I index) { return base[index]; }
    static unsigned inside(T x, T edge) { return std::fabs(x) < edge ? 1u : 0u; }
};

}  // namespace

#include "sim/lane_kernels_body.h"

namespace sim {

LaneIsa best_lane_isa()
{
#if defined(__x86_64__)
    // libgcc's probe also checks that the operating system saves the 256-bit
    // and 512-bit registers before it reports AVX2 and AVX-512.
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

void fill_group_noise(LaneIsa isa, GroupNoise &noise, double *samples, size_t count)
{
#if defined(__x86_64__)
    if (isa == LaneIsa::kAvx512)
        return detail::fill_group_noise_avx512(noise, samples, count);
    if (isa == LaneIsa::kAvx2)
        return detail::fill_group_noise_avx2(noise, samples, count);
#endif
    (void)isa;
    noise_here(noise, samples, count);
}

}  // namespace sim
