// The vector kernel on 256-bit AVX registers: four bands a vector.  This file
// alone is compiled with -mavx2 (never -mfma: every multiply and add stays a
// separate rounding); it runs only after best_vector_isa has found AVX2.
#define VOCODER_VECTOR_KERNEL_BODY

#include <immintrin.h>

namespace {

struct Lanes {
    using T = __m256d;
    using Mask = __m256d;  // all ones where the comparison holds
    static constexpr unsigned count = 4;
    static T set1(double v) { return _mm256_set1_pd(v); }
    static T load(const double *p) { return _mm256_load_pd(p); }
    static void store(double *p, T v) { _mm256_store_pd(p, v); }
    static T add(T a, T b) { return _mm256_add_pd(a, b); }
    static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
    static T abs(T v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static T to_float(T v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    // Ordered: false where either is NaN.
    static Mask greater(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static T select(Mask m, T a, T b) { return _mm256_blendv_pd(b, a, m); }
};

}  // namespace

#include "vector_kernel.h"

void vocoder::detail::run_bands_avx2(VocoderState &state, const BandRun &run)
{
    run_bands_here(state, run);
}
