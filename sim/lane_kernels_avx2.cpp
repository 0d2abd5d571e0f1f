// The group kernels on 256-bit AVX2 registers: a group is two vectors.
// This file alone is compiled with -mavx2 (never -mfma); it runs only after
// best_lane_isa has found AVX2.
#define SIM_LANE_KERNELS_BODY

#include <immintrin.h>

#include <cstdint>

namespace {

struct Lanes {
    using T = __m256d;
    static constexpr unsigned count = 4;
    static T load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, T v) { _mm256_storeu_pd(p, v); }
    static T add(T a, T b) { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
};

}  // namespace

#include "sim/lane_kernels_body.h"

void sim::detail::run_group_cascade_avx2(const GroupCascade &cascade, GroupState &state,
                                         double *samples, size_t count)
{
    cascade_here(cascade, state, samples, count);
}
