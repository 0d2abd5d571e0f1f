// The vector kernel, written once over a lane type and compiled once per
// instruction set (vector_kernel_*.cpp).  Each including file supplies, before
// the include, a struct `Lanes` with:
//   type T, constant `count` (doubles per vector),
//   set1, load, store, add, sub, mul, abs (sign bit cleared) and
//   to_float (rounded to the nearest float and widened back, exactly as
//   double(float(v))).
// Everything here has internal linkage, so the copies built for different
// instruction sets never meet at link time.
//
// Bands sit side by side in the lanes.  Every lane performs the operations of
// signal_step.h in their order, and multiplication, addition and the
// double-float-double round trip are exact IEEE operations lane by lane, so
// each lane yields the bits the simple path yields for its band.
#ifndef VOCODER_VECTOR_KERNEL_BODY
#error "include vector_kernel.h only from a vector_kernel_*.cpp file"
#endif

#include "process_paths.h"
#include "vocoder.h"

#include <cstdint>

namespace {

using vocoder_detail::BandRun;
using vocoder_detail::kKernelFrames;

using T = Lanes::T;
constexpr unsigned kLanes = Lanes::count;

// One section of `kLanes` bands.  The histories hold float values widened to
// double, so each one stands for the float the record stores.  They sit in
// two pairs of slots whose roles swap every frame: after an even number of
// frames x[0] is x1 and x[1] is x2 (likewise y), after an odd number the
// other way round.  A step then writes only the new x1 and y1, over the
// values that fall out.
struct SectionLanes {
    T b0, b1, b2, a1, a2;
    T x[2], y[2];
};

struct FollowerLanes {
    T c;
    T d;  // 1 - c, formed in double from the float c
    T s[4];
};

// The working copy of `Groups` vectors of bands: cascade 0 the modulator,
// 1 and 2 the carrier channels.
template <unsigned Groups> struct WorkingCopy {
    SectionLanes sections[3][VOCODER_MAX_FILTERS_PER_BAND][Groups];
    FollowerLanes followers[Groups];
};

inline T gather(const float *first, unsigned stride, unsigned count)
{
    alignas(64) double values[kLanes];
    for (unsigned l = 0; l < kLanes; ++l)
        values[l] = l < count ? double(first[size_t(l) * stride]) : 0.0;
    return Lanes::load(values);
}

inline void scatter(float *first, unsigned stride, unsigned count, T v)
{
    alignas(64) double values[kLanes];
    Lanes::store(values, v);
    for (unsigned l = 0; l < count; ++l)
        first[size_t(l) * stride] = float(values[l]);
}

constexpr unsigned kBandStride = sizeof(FilterBand) / sizeof(float);
constexpr unsigned kFollowerStride = sizeof(EnvelopeFollower) / sizeof(float);

inline const FilterBand *cascade_bands(const VocoderState &state, unsigned cascade)
{
    return cascade == 0 ? state.modulatorBands : state.carrierBands[cascade - 1];
}

inline FilterBand *cascade_bands(VocoderState &state, unsigned cascade)
{
    return cascade == 0 ? state.modulatorBands : state.carrierBands[cascade - 1];
}

// Lanes past the last band hold zeros throughout: they stay zero and are
// neither summed nor written back.
template <unsigned Channels, unsigned Groups>
void load_copy(WorkingCopy<Groups> &copy, const VocoderState &state, unsigned base, unsigned end)
{
    const unsigned sections = state.filtersPerBand;
    for (unsigned g = 0; g < Groups; ++g) {
        const unsigned first = base + g * kLanes;
        const unsigned count = first >= end ? 0 : (end - first < kLanes ? end - first : kLanes);
        for (unsigned c = 0; c <= Channels; ++c) {
            for (unsigned k = 0; k < sections; ++k) {
                const BiquadSection &s0 = cascade_bands(state, c)[count ? first : 0].sections[k];
                SectionLanes &s = copy.sections[c][k][g];
                s.b0 = gather(&s0.b0, kBandStride, count);
                s.b1 = gather(&s0.b1, kBandStride, count);
                s.b2 = gather(&s0.b2, kBandStride, count);
                s.a1 = gather(&s0.a1, kBandStride, count);
                s.a2 = gather(&s0.a2, kBandStride, count);
                s.x[0] = gather(&s0.x1, kBandStride, count);
                s.x[1] = gather(&s0.x2, kBandStride, count);
                s.y[0] = gather(&s0.y1, kBandStride, count);
                s.y[1] = gather(&s0.y2, kBandStride, count);
            }
        }
        const EnvelopeFollower &f0 = state.envelopes[count ? first : 0];
        FollowerLanes &f = copy.followers[g];
        f.c = gather(&f0.coefficient, kFollowerStride, count);
        f.d = Lanes::sub(Lanes::set1(1.0), f.c);
        for (unsigned i = 0; i < 4; ++i)
            f.s[i] = gather(&f0.stages[i], kFollowerStride, count);
    }
}

template <unsigned Channels, unsigned Groups>
void store_copy(const WorkingCopy<Groups> &copy, VocoderState &state, unsigned base, unsigned end,
                unsigned odd)
{
    const unsigned sections = state.filtersPerBand;
    for (unsigned g = 0; g < Groups; ++g) {
        const unsigned first = base + g * kLanes;
        if (first >= end)
            break;
        const unsigned count = end - first < kLanes ? end - first : kLanes;
        for (unsigned c = 0; c <= Channels; ++c) {
            for (unsigned k = 0; k < sections; ++k) {
                BiquadSection &s0 = cascade_bands(state, c)[first].sections[k];
                const SectionLanes &s = copy.sections[c][k][g];
                scatter(&s0.x1, kBandStride, count, s.x[odd]);
                scatter(&s0.x2, kBandStride, count, s.x[1 - odd]);
                scatter(&s0.y1, kBandStride, count, s.y[odd]);
                scatter(&s0.y2, kBandStride, count, s.y[1 - odd]);
            }
        }
        EnvelopeFollower &f0 = state.envelopes[first];
        for (unsigned i = 0; i < 4; ++i)
            scatter(&f0.stages[i], kFollowerStride, count, copy.followers[g].s[i]);
    }
}

// y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2 in this order, on a section that
// has run `Odd` frames more than an even number; `rounded` is
// double(float(x)), the new x1, which the section before has already formed.
template <unsigned Odd> inline T section_lanes(SectionLanes &s, T x, T rounded, T &yRounded)
{
    const T y = Lanes::sub(
        Lanes::sub(Lanes::add(Lanes::add(Lanes::mul(s.b0, x), Lanes::mul(s.b1, s.x[Odd])),
                              Lanes::mul(s.b2, s.x[1 - Odd])),
                   Lanes::mul(s.a1, s.y[Odd])),
        Lanes::mul(s.a2, s.y[1 - Odd]));
    yRounded = Lanes::to_float(y);
    s.x[1 - Odd] = rounded;
    s.y[1 - Odd] = yRounded;
    return y;
}

// Four one-pole stages on |m|, each fed the unrounded new value of the one
// before; stored rounded to float.  Returns the band envelope, unrounded.
inline T follower_lanes(FollowerLanes &f, T m)
{
    T v = Lanes::abs(m);
    for (unsigned i = 0; i < 4; ++i) {
        v = Lanes::add(Lanes::mul(f.c, f.s[i]), Lanes::mul(f.d, v));
        f.s[i] = Lanes::to_float(v);
    }
    return v;
}

template <unsigned Channels, unsigned Groups, bool Sums, unsigned Odd>
inline void run_frame(WorkingCopy<Groups> &copy, unsigned sections, const BandRun &run,
                      unsigned base, unsigned valid, uint32_t t)
{
    T in[Channels + 1][Groups];
    T rounded[Channels + 1][Groups];
    const T mod = Lanes::set1(double(run.modulator[t]));
    for (unsigned g = 0; g < Groups; ++g)
        in[0][g] = rounded[0][g] = mod;
    for (unsigned c = 1; c <= Channels; ++c) {
        const T car = Lanes::set1(double(run.carrier[size_t(t) * Channels + c - 1]));
        for (unsigned g = 0; g < Groups; ++g)
            in[c][g] = rounded[c][g] = car;
    }
    for (unsigned k = 0; k < sections; ++k) {
        for (unsigned g = 0; g < Groups; ++g) {
            for (unsigned c = 0; c <= Channels; ++c)
                in[c][g] = section_lanes<Odd>(copy.sections[c][k][g], in[c][g], rounded[c][g],
                                              rounded[c][g]);
        }
    }
    alignas(64) double products[Channels][Groups * kLanes];
    for (unsigned g = 0; g < Groups; ++g) {
        const T e = follower_lanes(copy.followers[g], in[0][g]);
        for (unsigned c = 1; c <= Channels; ++c)
            Lanes::store(&products[c - 1][g * kLanes], Lanes::mul(in[c][g], e));
    }
    for (unsigned c = 0; c < Channels; ++c) {
        if (Sums) {
            double &sum = run.sums[size_t(t) * Channels + c];
            double s = sum;
            for (unsigned l = 0; l < valid; ++l)
                s = s + products[c][l];
            sum = s;
        } else {
            double *row = run.products + (size_t(t) * Channels + c) * run.bandStride + base;
            for (unsigned l = 0; l < valid; ++l)
                row[l] = products[c][l];
        }
    }
}

// Frames in pairs, so that the history slots swap roles at compile time.
// Returns 1 when the copy has run an odd number of frames.
template <unsigned Channels, unsigned Groups, bool Sums>
unsigned run_frames(WorkingCopy<Groups> &copy, unsigned sections, const BandRun &run, unsigned base,
                    unsigned end)
{
    const unsigned valid = end - base < Groups * kLanes ? end - base : Groups * kLanes;
    uint32_t t = 0;
    for (; t + 2 <= run.frameCount; t += 2) {
        run_frame<Channels, Groups, Sums, 0>(copy, sections, run, base, valid, t);
        run_frame<Channels, Groups, Sums, 1>(copy, sections, run, base, valid, t + 1);
    }
    if (t < run.frameCount) {
        run_frame<Channels, Groups, Sums, 0>(copy, sections, run, base, valid, t);
        return 1;
    }
    return 0;
}

template <unsigned Channels, unsigned Groups>
void run_group(VocoderState &state, const BandRun &run, unsigned base, unsigned end)
{
    WorkingCopy<Groups> copy;
    load_copy<Channels>(copy, state, base, end);
    const unsigned sections = state.filtersPerBand;
    const unsigned odd = run.sums != nullptr
                             ? run_frames<Channels, Groups, true>(copy, sections, run, base, end)
                             : run_frames<Channels, Groups, false>(copy, sections, run, base, end);
    store_copy<Channels>(copy, state, base, end, odd);
}

// Two vectors of bands at a time give the processor independent cascades to
// overlap; a remainder of one vector or less runs alone.
constexpr unsigned kGroups = 2;

template <unsigned Channels> void run_all(VocoderState &state, const BandRun &run)
{
    unsigned base = run.bandBegin;
    while (base < run.bandEnd) {
        const unsigned left = run.bandEnd - base;
        if (left <= kLanes) {
            run_group<Channels, 1>(state, run, base, run.bandEnd);
            base = run.bandEnd;
        } else {
            const unsigned end = left < kGroups * kLanes ? run.bandEnd : base + kGroups * kLanes;
            run_group<Channels, kGroups>(state, run, base, end);
            base = end;
        }
    }
}

void run_bands_here(VocoderState &state, const BandRun &run)
{
    if (state.channelCount == 2)
        run_all<2>(state, run);
    else
        run_all<1>(state, run);
}

}  // namespace
