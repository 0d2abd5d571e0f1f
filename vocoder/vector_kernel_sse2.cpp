// The vector kernel on 128-bit SSE2 registers: two bands a vector.  SSE2 is
// part of every x86-64 processor, so this file needs no extra flags.
#define VOCODER_VECTOR_KERNEL_BODY

#include <emmintrin.h>

namespace {

struct Lanes {
    using T = __m128d;
    using Mask = __m128d;  // all ones where the comparison holds
    static constexpr unsigned count = 2;
    static T set1(double v) { return _mm_set1_pd(v); }
    static T load(const double *p) { return _mm_load_pd(p); }
    static void store(double *p, T v) { _mm_store_pd(p, v); }
    static T add(T a, T b) { return _mm_add_pd(a, b); }
    static T sub(T a, T b) { return _mm_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm_mul_pd(a, b); }
    static T abs(T v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
    static T to_float(T v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    // Ordered: false where either is NaN.
    static Mask greater(T a, T b) { return _mm_cmpgt_pd(a, b); }
    static T select(Mask m, T a, T b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
};

}  // namespace

#include "vector_kernel.h"

void vocoder::detail::run_bands_sse2(VocoderState &state, const BandRun &run)
{
    run_bands_here(state, run);
}
