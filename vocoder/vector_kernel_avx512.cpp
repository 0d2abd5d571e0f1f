// The vector kernel on 512-bit AVX-512 registers: eight bands a vector.  This
// file alone is compiled with -mavx512f (never -mfma: every multiply and add
// stays a separate rounding); it runs only after best_vector_isa has found
// AVX-512.
#define VOCODER_VECTOR_KERNEL_BODY

#include <immintrin.h>

namespace {

struct Lanes {
    using T = __m512d;
    using Mask = __mmask8;  // a bit set where the comparison holds
    static constexpr unsigned count = 8;
    static T set1(double v) { return _mm512_set1_pd(v); }
    static T load(const double *p) { return _mm512_load_pd(p); }
    static void store(double *p, T v) { _mm512_store_pd(p, v); }
    static T add(T a, T b) { return _mm512_add_pd(a, b); }
    static T sub(T a, T b) { return _mm512_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm512_mul_pd(a, b); }
    // The sign bit cleared, as in the other sets (NaN included).
    static T abs(T v) { return _mm512_abs_pd(v); }
    // The zero-masked forms with every lane kept are the plain conversions
    // (the compiler emits those); they spare GCC's unmasked forms' use of an
    // undefined value, which it warns about.
    static T to_float(T v) { return _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, v)); }
    // Ordered: false where either is NaN.
    static Mask greater(T a, T b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static T select(Mask m, T a, T b) { return _mm512_mask_blend_pd(m, b, a); }
};

}  // namespace

#include "vector_kernel.h"

void vocoder::detail::run_bands_avx512(VocoderState &state, const BandRun &run)
{
    run_bands_here(state, run);
}
