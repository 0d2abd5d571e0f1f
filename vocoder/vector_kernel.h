// The vector kernel, written once over a lane type and compiled once per
// instruction set (vector_kernel_*.cpp).  Each including file supplies, before
// the include, a struct `Lanes` with the lane operations of signal_step.h,
// constant `count` (doubles per vector), and load and store of `count`
// doubles at a 64-byte aligned address.  Everything here has internal
// linkage, so the copies built for different instruction sets never meet at
// link time.
//
// Bands sit side by side in the lanes.  The arithmetic is signal_step.h's
// section step, follower step, band product and noise, so each lane yields
// the bits the simple path yields for its band; what this file adds is the
// arrangement: a working copy of the record in lanes, frames in pairs, blocks
// of frames, and a copy of each loop for every combination of the sound
// controls, so that the plain vocoder pays nothing for them.
#ifndef VOCODER_VECTOR_KERNEL_BODY
#error "include vector_kernel.h only from a vector_kernel_*.cpp file"
#endif

#include "process_paths.h"
#include "signal_step.h"
#include "vocoder.h"

#include <cstdint>

namespace {

using vocoder::detail::add_band;
using vocoder::detail::band_product;
using vocoder::detail::BandRun;
using vocoder::detail::draw_noise;
using vocoder::detail::kKernelFrames;
using vocoder::detail::ScalarLanes;
using vocoder::detail::StageCoefficients;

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
    StageCoefficients<Lanes> attack;
    StageCoefficients<Lanes> release;
    T s[4];
};

// The noise of one carrier channel for `kLanes` bands: each lane's gain and
// generator.
struct NoiseLanes {
    T gain;
    uint32_t state[kLanes];
};

// Which sound controls are on, fixed for a copy of the loops: the followers
// fall with their own coefficient (separate), noise goes into the carrier
// inputs (noise).
template <bool Separate, bool Noise> struct Controls {
    static constexpr bool separate = Separate;
    static constexpr bool noise = Noise;
};

// The working copy of `Groups` vectors of bands: cascade 0 the modulator,
// 1 and 2 the carrier channels.
template <unsigned Groups> struct WorkingCopy {
    SectionLanes sections[3][VOCODER_MAX_FILTERS_PER_BAND][Groups];
    FollowerLanes followers[Groups];
    NoiseLanes noise[VOCODER_MAX_CHANNELS][Groups];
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
// neither summed nor written back.  `first` is the lowest band of the
// vector, `count` how many of its lanes hold bands.
inline void load_section(SectionLanes &s, const FilterBand *bands, unsigned first, unsigned count,
                         unsigned k)
{
    const BiquadSection &s0 = bands[count ? first : 0].sections[k];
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

inline void store_section(const SectionLanes &s, FilterBand *bands, unsigned first, unsigned count,
                          unsigned k, unsigned odd)
{
    BiquadSection &s0 = bands[first].sections[k];
    scatter(&s0.x1, kBandStride, count, s.x[odd]);
    scatter(&s0.x2, kBandStride, count, s.x[1 - odd]);
    scatter(&s0.y1, kBandStride, count, s.y[odd]);
    scatter(&s0.y2, kBandStride, count, s.y[1 - odd]);
}

inline void load_follower(FollowerLanes &f, const VocoderState &state, unsigned first,
                          unsigned count)
{
    const EnvelopeFollower &f0 = state.envelopes[count ? first : 0];
    f.attack =
        vocoder::detail::stage_coefficients<Lanes>(gather(&f0.coefficient, kFollowerStride, count));
    f.release = vocoder::detail::stage_coefficients<Lanes>(Lanes::set1(state.releaseCoefficient));
    for (unsigned i = 0; i < 4; ++i)
        f.s[i] = gather(&f0.stages[i], kFollowerStride, count);
}

inline void store_follower(const FollowerLanes &f, VocoderState &state, unsigned first,
                           unsigned count)
{
    EnvelopeFollower &f0 = state.envelopes[first];
    for (unsigned i = 0; i < 4; ++i)
        scatter(&f0.stages[i], kFollowerStride, count, f.s[i]);
}

// Lanes past the last band get gain 0 and a generator that stays 0; they are
// not written back.
inline void load_noise(NoiseLanes &n, const VocoderState &state, unsigned channel, unsigned first,
                       unsigned count)
{
    n.gain = gather(&state.noiseGains[count ? first : 0], 1, count);
    for (unsigned l = 0; l < kLanes; ++l)
        n.state[l] = l < count ? state.noiseStates[channel][first + l] : 0u;
}

inline void store_noise(const NoiseLanes &n, VocoderState &state, unsigned channel, unsigned first,
                        unsigned count)
{
    for (unsigned l = 0; l < count; ++l)
        state.noiseStates[channel][first + l] = n.state[l];
}

inline unsigned lanes_in_use(unsigned first, unsigned end)
{
    return first >= end ? 0 : (end - first < kLanes ? end - first : kLanes);
}

// The sections a call runs, [begin, end), and whether they are the first
// (the inputs come from the samples, with their noise) and the last (the
// followers and the band sum follow).  A call loads and stores only the
// parts of the record it runs: another thread may be running the others.
struct Part {
    unsigned begin;
    unsigned end;
};

template <unsigned Channels, class C, bool Head, bool Tail, unsigned Groups>
void load_copy(WorkingCopy<Groups> &copy, const VocoderState &state, const Part &part,
               unsigned base, unsigned end)
{
    for (unsigned g = 0; g < Groups; ++g) {
        const unsigned first = base + g * kLanes;
        const unsigned count = lanes_in_use(first, end);
        for (unsigned c = 0; c <= Channels; ++c)
            for (unsigned k = part.begin; k < part.end; ++k)
                load_section(copy.sections[c][k][g], cascade_bands(state, c), first, count, k);
        if (Tail)
            load_follower(copy.followers[g], state, first, count);
        if (Head && C::noise)
            for (unsigned c = 0; c < Channels; ++c)
                load_noise(copy.noise[c][g], state, c, first, count);
    }
}

template <unsigned Channels, class C, bool Head, bool Tail, unsigned Groups>
void store_copy(const WorkingCopy<Groups> &copy, VocoderState &state, const Part &part,
                unsigned base, unsigned end, unsigned odd)
{
    for (unsigned g = 0; g < Groups; ++g) {
        const unsigned first = base + g * kLanes;
        const unsigned count = lanes_in_use(first, end);
        if (count == 0)
            break;
        for (unsigned c = 0; c <= Channels; ++c)
            for (unsigned k = part.begin; k < part.end; ++k)
                store_section(copy.sections[c][k][g], cascade_bands(state, c), first, count, k,
                              odd);
        if (Tail)
            store_follower(copy.followers[g], state, first, count);
        if (Head && C::noise)
            for (unsigned c = 0; c < Channels; ++c)
                store_noise(copy.noise[c][g], state, c, first, count);
    }
}

// A section of the working copy as section_step sees it, on a section that
// has run `Odd` frames more than an even number: the new x1 and y1 go into
// the slots of the values that fall out.
template <unsigned Odd> struct SwappedSection {
    SectionLanes &s;
    T b0() const { return s.b0; }
    T b1() const { return s.b1; }
    T b2() const { return s.b2; }
    T a1() const { return s.a1; }
    T a2() const { return s.a2; }
    T x1() const { return s.x[Odd]; }
    T x2() const { return s.x[1 - Odd]; }
    T y1() const { return s.y[Odd]; }
    T y2() const { return s.y[1 - Odd]; }
    void push(T xRounded, T yRounded)
    {
        s.x[1 - Odd] = xRounded;
        s.y[1 - Odd] = yRounded;
    }
};

// `rounded` is double(float(x)), the new x1, which the section before has
// already formed; it receives the float value of this section's output.
template <unsigned Odd> inline T section_lanes(SectionLanes &s, T x, T rounded, T &yRounded)
{
    SwappedSection<Odd> section{s};
    return vocoder::detail::section_step<Lanes>(section, x, rounded, yRounded);
}

struct FollowerView {
    FollowerLanes &f;
    T stage(unsigned i) const { return f.s[i]; }
    void store(unsigned i, T rounded) { f.s[i] = rounded; }
};

// The band envelope, unrounded.
template <bool Separate> inline T follower_lanes(FollowerLanes &f, T m)
{
    FollowerView follower{f};
    return vocoder::detail::follower_step<Lanes>(follower, m, f.attack, f.release, Separate);
}

// The carrier input of `kLanes` bands with their noise, one draw from each
// lane's generator.
inline T noisy_lanes(NoiseLanes &n, T carrier)
{
    alignas(64) double noise[kLanes];
    for (unsigned l = 0; l < kLanes; ++l)
        noise[l] = draw_noise(n.state[l]);
    return vocoder::detail::noisy_input<Lanes>(carrier, n.gain, Lanes::load(noise));
}

// Frame t of the run through sections [part.begin, part.end) of `Groups`
// vectors of bands, the run's vectors `vector` onwards.
template <unsigned Channels, class C, bool Head, bool Tail, unsigned Groups, unsigned Odd>
inline void run_frame(WorkingCopy<Groups> &copy, const Part &part, const BandRun &run,
                      unsigned vector, unsigned valid, uint32_t t)
{
    T in[Channels + 1][Groups];
    T rounded[Channels + 1][Groups];
    if (Head) {
        const T mod = Lanes::set1(double(run.modulator[t]));
        for (unsigned g = 0; g < Groups; ++g)
            in[0][g] = rounded[0][g] = mod;
        for (unsigned c = 1; c <= Channels; ++c) {
            const T car = Lanes::set1(double(run.carrier[size_t(t) * Channels + c - 1]));
            for (unsigned g = 0; g < Groups; ++g)
                in[c][g] = rounded[c][g] = C::noise ? noisy_lanes(copy.noise[c - 1][g], car) : car;
        }
    } else {
        // The section before rounded its output to form this x1: the same
        // operation on the same value.
        const double *carry = run.carryIn + size_t(t) * run.carryStride;
        for (unsigned g = 0; g < Groups; ++g)
            for (unsigned c = 0; c <= Channels; ++c) {
                in[c][g] = Lanes::load(carry + ((vector + g) * (Channels + 1) + c) * kLanes);
                rounded[c][g] = Lanes::to_float(in[c][g]);
            }
    }
    for (unsigned k = part.begin; k < part.end; ++k) {
        for (unsigned g = 0; g < Groups; ++g) {
            for (unsigned c = 0; c <= Channels; ++c)
                in[c][g] = section_lanes<Odd>(copy.sections[c][k][g], in[c][g], rounded[c][g],
                                              rounded[c][g]);
        }
    }
    if (!Tail) {
        double *carry = run.carryOut + size_t(t) * run.carryStride;
        for (unsigned g = 0; g < Groups; ++g)
            for (unsigned c = 0; c <= Channels; ++c)
                Lanes::store(carry + ((vector + g) * (Channels + 1) + c) * kLanes, in[c][g]);
        return;
    }
    alignas(64) double products[Channels][Groups * kLanes];
    for (unsigned g = 0; g < Groups; ++g) {
        const T e = follower_lanes<C::separate>(copy.followers[g], in[0][g]);
        for (unsigned c = 1; c <= Channels; ++c)
            Lanes::store(&products[c - 1][g * kLanes], band_product<Lanes>(e, in[c][g]));
    }
    for (unsigned c = 0; c < Channels; ++c) {
        double &sum = run.sums[size_t(t) * Channels + c];
        double s = sum;
        for (unsigned l = 0; l < valid; ++l)
            s = add_band<ScalarLanes>(s, products[c][l]);
        sum = s;
    }
}

// Frames in pairs, so that the history slots swap roles at compile time.
// Returns 1 when the copy has run an odd number of frames.
template <unsigned Channels, class C, bool Head, bool Tail, unsigned Groups>
unsigned run_frames(WorkingCopy<Groups> &copy, const Part &part, const BandRun &run, unsigned base,
                    unsigned end)
{
    const unsigned valid = end - base < Groups * kLanes ? end - base : Groups * kLanes;
    const unsigned vector = (base - run.bandBegin) / kLanes;
    uint32_t t = 0;
    for (; t + 2 <= run.frameCount; t += 2) {
        run_frame<Channels, C, Head, Tail, Groups, 0>(copy, part, run, vector, valid, t);
        run_frame<Channels, C, Head, Tail, Groups, 1>(copy, part, run, vector, valid, t + 1);
    }
    if (t < run.frameCount) {
        run_frame<Channels, C, Head, Tail, Groups, 0>(copy, part, run, vector, valid, t);
        return 1;
    }
    return 0;
}

template <unsigned Channels, class C, bool Head, bool Tail, unsigned Groups>
void run_group(VocoderState &state, const Part &part, const BandRun &run, unsigned base,
               unsigned end)
{
    WorkingCopy<Groups> copy;
    load_copy<Channels, C, Head, Tail>(copy, state, part, base, end);
    const unsigned odd = run_frames<Channels, C, Head, Tail, Groups>(copy, part, run, base, end);
    store_copy<Channels, C, Head, Tail>(copy, state, part, base, end, odd);
}

// Two vectors of bands at a time give the processor independent cascades to
// overlap; a remainder of one vector or less runs alone.
constexpr unsigned kGroups = 2;

template <unsigned Channels, class C, bool Head, bool Tail>
void run_part(VocoderState &state, const Part &part, const BandRun &run)
{
    unsigned base = run.bandBegin;
    while (base < run.bandEnd) {
        const unsigned left = run.bandEnd - base;
        if (left <= kLanes) {
            run_group<Channels, C, Head, Tail, 1>(state, part, run, base, run.bandEnd);
            base = run.bandEnd;
        } else {
            const unsigned end = left < kGroups * kLanes ? run.bandEnd : base + kGroups * kLanes;
            run_group<Channels, C, Head, Tail, kGroups>(state, part, run, base, end);
            base = end;
        }
    }
}

template <unsigned Channels, class C> void run_all(VocoderState &state, const BandRun &run)
{
    const unsigned sections = state.filtersPerBand;
    const Part part{run.sectionBegin, run.sectionEnd < sections ? run.sectionEnd : sections};
    const bool head = part.begin == 0;
    const bool tail = part.end == sections;
    if (head && tail)
        run_part<Channels, C, true, true>(state, part, run);
    else if (head)
        run_part<Channels, C, true, false>(state, part, run);
    else if (tail)
        run_part<Channels, C, false, true>(state, part, run);
    else
        run_part<Channels, C, false, false>(state, part, run);
}

template <class C> void run_bands_with(VocoderState &state, const BandRun &run)
{
    if (state.channelCount == 2)
        run_all<2, C>(state, run);
    else
        run_all<1, C>(state, run);
}

void run_bands_here(VocoderState &state, const BandRun &run)
{
    const bool separate = vocoder::detail::separate_release(state);
    if (vocoder::detail::noise_on(state)) {
        if (separate)
            run_bands_with<Controls<true, true>>(state, run);
        else
            run_bands_with<Controls<false, true>>(state, run);
    } else {
        if (separate)
            run_bands_with<Controls<true, false>>(state, run);
        else
            run_bands_with<Controls<false, false>>(state, run);
    }
}

}  // namespace
