// The group kernels on 512-bit AVX-512 registers: a group is one vector.
// This file alone is compiled with -mavx512f (never -mfma); it runs only
// after best_lane_isa has found AVX-512.
#define SIM_LANE_KERNELS_BODY

#include <immintrin.h>

#include <cstdint>

namespace {

struct Lanes {
    using T = __m512d;
    using I = __m512i;
    static constexpr unsigned count = 8;
    static T load(const double *p) { return _mm512_loadu_pd(p); }
    static void store(double *p, T v) { _mm512_storeu_pd(p, v); }
    static T set1(double v) { return _mm512_set1_pd(v); }
    static T add(T a, T b) { return _mm512_add_pd(a, b); }
    static T sub(T a, T b) { return _mm512_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm512_mul_pd(a, b); }
    // The shifts, rotations and the gather in their masked forms with every
    // lane kept, which are the plain instructions; GCC's unmasked forms use
    // an undefined value and warn about it.

    static I load64(const uint64_t *p) { return _mm512_loadu_si512(p); }
    static void store64(uint64_t *p, I v) { _mm512_storeu_si512(p, v); }
    static I set1_64(uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
    static I add64(I a, I b) { return _mm512_add_epi64(a, b); }
    static I xor64(I a, I b) { return _mm512_xor_si512(a, b); }
    static I and64(I a, I b) { return _mm512_and_si512(a, b); }
    template <int k> static I shl(I v) { return _mm512_maskz_slli_epi64(0xFF, v, k); }
    template <int k> static I shr(I v) { return _mm512_maskz_srli_epi64(0xFF, v, k); }
    template <int k> static I rotl(I v) { return _mm512_maskz_rol_epi64(0xFF, v, k); }

    // v below 2^53 exactly: its top and bottom 26 bits each become a double
    // by the bits of 2^52 + part, less 2^52; then top 2^26 + bottom, whose
    // exact value is a double, so nothing rounds.
    static T to_double_53(I v)
    {
        const I magic = _mm512_set1_epi64(0x4330000000000000LL);
        const T offset = _mm512_set1_pd(0x1.0p52);
        const T top = _mm512_sub_pd(
            _mm512_castsi512_pd(_mm512_or_si512(_mm512_maskz_srli_epi64(0xFF, v, 26), magic)),
            offset);
        const T bottom =
            _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(
                              _mm512_and_si512(v, _mm512_set1_epi64((1LL << 26) - 1)), magic)),
                          offset);
        return _mm512_add_pd(_mm512_mul_pd(top, _mm512_set1_pd(0x1.0p26)), bottom);
    }
    static T gather(const double *base, I index)
    {
        return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, index, base, 8);
    }
    // A bit set for each lane where |x| < edge (false for NaN).
    static unsigned inside(T x, T edge)
    {
        return _mm512_cmp_pd_mask(_mm512_abs_pd(x), edge, _CMP_LT_OQ);
    }
};

}  // namespace

#include "sim/lane_kernels_body.h"

void sim::detail::run_group_cascade_avx512(const GroupCascade &cascade, GroupState &state,
                                           double *samples, size_t count)
{
    cascade_here(cascade, state, samples, count);
}

void sim::detail::fill_group_noise_avx512(GroupNoise &noise, double *samples, size_t count)
{
    noise_here(noise, samples, count);
}
