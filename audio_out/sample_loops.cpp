#include "audio_out/sample_loops.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Two floats each side: widened to double, where both rules compute.
inline __m128d low_half(__m128 x)
{
    return _mm_cvtps_pd(x);
}

inline __m128d high_half(__m128 x)
{
    return _mm_cvtps_pd(_mm_movehl_ps(x, x));
}

// Rounded to float (nearest, as a conversion in C++ rounds) and put back
// side by side.
inline __m128 to_floats(__m128d low, __m128d high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// p below -1 becomes -1, above 1 becomes 1; p in range and NaN stay (both
// comparisons are false for NaN).
inline __m128d limit(__m128d p)
{
    const __m128d below = _mm_cmplt_pd(p, _mm_set1_pd(-1.0));
    const __m128d above = _mm_cmpgt_pd(p, _mm_set1_pd(1.0));
    const __m128d kept = _mm_andnot_pd(_mm_or_pd(below, above), p);
    return _mm_or_pd(
        kept, _mm_or_pd(_mm_and_pd(below, _mm_set1_pd(-1.0)), _mm_and_pd(above, _mm_set1_pd(1.0))));
}

// sample_to_s16 on four floats: NaN as 0; (x + 1) * 32767.5 in double,
// rounded to float and its fraction dropped, less 32768; below -1 -32768,
// above 1 32767.
inline __m128i s16_codes(__m128 x)
{
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d scale = _mm_set1_pd(32767.5);
    const __m128 h = to_floats(_mm_mul_pd(_mm_add_pd(low_half(x), one), scale),
                               _mm_mul_pd(_mm_add_pd(high_half(x), one), scale));
    const __m128i code = _mm_sub_epi32(_mm_cvttps_epi32(h), _mm_set1_epi32(32768));
    const __m128i below = _mm_castps_si128(_mm_cmplt_ps(x, _mm_set1_ps(-1.0f)));
    const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(x, _mm_set1_ps(1.0f)));
    const __m128i kept = _mm_andnot_si128(_mm_or_si128(below, above), code);
    return _mm_or_si128(kept, _mm_or_si128(_mm_and_si128(below, _mm_set1_epi32(-32768)),
                                           _mm_and_si128(above, _mm_set1_epi32(32767))));
}

}  // namespace

size_t scale_and_limit_lanes(float *samples, size_t count, float gain)
{
    const __m128d g = _mm_set1_pd(double(gain));
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(samples + i);
        _mm_storeu_ps(samples + i, to_floats(limit(_mm_mul_pd(g, low_half(x))),
                                             limit(_mm_mul_pd(g, high_half(x)))));
    }
    return i;
}

size_t encode_pcm16_lanes(uint8_t *bytes, const float *samples, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Every code is within 16 bits, so the saturating pack keeps it; x86
        // stores little-endian.
        const __m128i codes = _mm_packs_epi32(s16_codes(_mm_loadu_ps(samples + i)),
                                              s16_codes(_mm_loadu_ps(samples + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 2 * i), codes);
    }
    return i;
}

#else

size_t scale_and_limit_lanes(float *, size_t, float)
{
    return 0;
}

size_t encode_pcm16_lanes(uint8_t *, const float *, size_t)
{
    return 0;
}

#endif
