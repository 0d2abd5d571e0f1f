// The group kernels on 512-bit AVX-512 registers: a group is one vector.
// This file alone is compiled with -mavx512f (never -mfma); it runs only
// after best_lane_isa has found AVX-512.
#define SIM_LANE_KERNELS_BODY

#include <immintrin.h>

#include <cstdint>

namespace {

struct Lanes {
    using T = __m512d;
    static constexpr unsigned count = 8;
    static T load(const double *p) { return _mm512_loadu_pd(p); }
    static void store(double *p, T v) { _mm512_storeu_pd(p, v); }
    static T add(T a, T b) { return _mm512_add_pd(a, b); }
    static T sub(T a, T b) { return _mm512_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm512_mul_pd(a, b); }
};

}  // namespace

#include "sim/lane_kernels_body.h"

void sim::detail::run_group_cascade_avx512(const GroupCascade &cascade, GroupState &state,
                                           double *samples, size_t count)
{
    cascade_here(cascade, state, samples, count);
}
