// The group kernels on 256-bit AVX2 registers: a group is two vectors.
// This file alone is compiled with -mavx2 (never -mfma); it runs only after
// best_lane_isa has found AVX2.
#define SIM_LANE_KERNELS_BODY

#include <immintrin.h>

#include <cstdint>

namespace {

struct Lanes {
    using T = __m256d;
    using I = __m256i;
    static constexpr unsigned count = 4;
    static T load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, T v) { _mm256_storeu_pd(p, v); }
    static T set1(double v) { return _mm256_set1_pd(v); }
    static T add(T a, T b) { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm256_mul_pd(a, b); }

    static I load64(const uint64_t *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const I *>(p));
    }
    static void store64(uint64_t *p, I v) { _mm256_storeu_si256(reinterpret_cast<I *>(p), v); }
    static I set1_64(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    static I add64(I a, I b) { return _mm256_add_epi64(a, b); }
    static I xor64(I a, I b) { return _mm256_xor_si256(a, b); }
    static I and64(I a, I b) { return _mm256_and_si256(a, b); }
    template <int k> static I shl(I v) { return _mm256_slli_epi64(v, k); }
    template <int k> static I shr(I v) { return _mm256_srli_epi64(v, k); }
    template <int k> static I rotl(I v)
    {
        return _mm256_or_si256(_mm256_slli_epi64(v, k), _mm256_srli_epi64(v, 64 - k));
    }

    // v below 2^53 exactly, as in the AVX-512 file: top and bottom 26 bits
    // through the bits of 2^52 + part, then top 2^26 + bottom, exact.
    static T to_double_53(I v)
    {
        const I magic = _mm256_set1_epi64x(0x4330000000000000LL);
        const T offset = _mm256_set1_pd(0x1.0p52);
        const T top = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(v, 26), magic)), offset);
        const T bottom =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(
                              _mm256_and_si256(v, _mm256_set1_epi64x((1LL << 26) - 1)), magic)),
                          offset);
        return _mm256_add_pd(_mm256_mul_pd(top, _mm256_set1_pd(0x1.0p26)), bottom);
    }
    static T gather(const double *base, I index) { return _mm256_i64gather_pd(base, index, 8); }
    // A bit set for each lane where |x| < edge (false for NaN).
    static unsigned inside(T x, T edge)
    {
        const T magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
        return static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_cmp_pd(magnitude, edge, _CMP_LT_OQ)));
    }
};

}  // namespace

#include "sim/lane_kernels_body.h"

void sim::detail::run_group_cascade_avx2(const GroupCascade &cascade, GroupState &state,
                                         double *samples, size_t count)
{
    cascade_here(cascade, state, samples, count);
}

void sim::detail::fill_group_noise_avx2(GroupNoise &noise, double *samples, size_t count)
{
    noise_here(noise, samples, count);
}
