// The arithmetic of one frame, written once for every signal path: the
// section step, the follower stage, the band sum and the noise mixed into
// the carrier.  Everything is written over a set of lane operations `L`:
//   type T (one double, or a vector of doubles) and type Mask;
//   set1, add, sub, mul; abs (sign bit cleared, NaNs included);
//   to_float (rounded to the nearest float and widened back, exactly
//   double(float(v)));
//   greater(a, b) (a > b lane by lane, false where either is NaN) and
//   select(mask, a, b) (a where the mask holds, else b).
// ScalarLanes is the one-lane case on plain double, which the simple path
// uses; the vector kernel brings one set per instruction set.  Each
// operation is one IEEE operation lane by lane, so every lane yields the bits
// the one-lane case yields.
//
// Arithmetic is in double; a value is rounded to float only where it is
// stored into the record or written to the output.
//
// Everything here has internal linkage: each file that includes it gets its
// own copy, compiled for that file's instruction set, so the linker can
// never pick the AVX2 kernel's copy of a step for a caller on a processor
// without AVX2.
#ifndef VOCODER_SIGNAL_STEP_H
#define VOCODER_SIGNAL_STEP_H

#include "vocoder.h"

#include <cstdint>
#include <cstring>

namespace vocoder::detail {
namespace {

struct ScalarLanes {
    using T = double;
    using Mask = bool;
    static constexpr unsigned count = 1;
    static T set1(double v) { return v; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    static T mul(T a, T b) { return a * b; }
    static T abs(T v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= ~(uint64_t(1) << 63);
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    static T to_float(T v) { return double(float(v)); }
    static Mask greater(T a, T b) { return a > b; }
    static T select(Mask m, T a, T b) { return m ? a : b; }
};

// ---- Section step ----------------------------------------------------------
//
// y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2, the five terms added in this
// order.  `x` is the input unrounded, as the section before produced it, and
// `xRounded` its float value.  The history is stored as float: x2 takes the
// old x1, x1 takes xRounded, y2 the old y1, y1 the float value of y.  Returns
// y unrounded (it goes on to the next section) and gives its float value in
// `yRounded`, which is the next section's xRounded.
//
// `Section` gives the coefficients b0() .. a2() and the history x1(), x2(),
// y1(), y2() as T, and push(xRounded, yRounded), which shifts the history as
// above.  RecordSection is the section in the record; the vector kernel keeps
// its working copy in its own form.
template <class L, class Section>
inline typename L::T section_step(Section &s, typename L::T x, typename L::T xRounded,
                                  typename L::T &yRounded)
{
    using T = typename L::T;
    T y = L::mul(s.b0(), x);
    y = L::add(y, L::mul(s.b1(), s.x1()));
    y = L::add(y, L::mul(s.b2(), s.x2()));
    y = L::sub(y, L::mul(s.a1(), s.y1()));
    y = L::sub(y, L::mul(s.a2(), s.y2()));
    yRounded = L::to_float(y);
    s.push(xRounded, yRounded);
    return y;
}

struct RecordSection {
    BiquadSection &s;
    double b0() const { return s.b0; }
    double b1() const { return s.b1; }
    double b2() const { return s.b2; }
    double a1() const { return s.a1; }
    double a2() const { return s.a2; }
    double x1() const { return s.x1; }
    double x2() const { return s.x2; }
    double y1() const { return s.y1; }
    double y2() const { return s.y2; }
    // The arguments are float values already: storing them is exact.
    void push(double xRounded, double yRounded)
    {
        s.x2 = s.x1;
        s.x1 = float(xRounded);
        s.y2 = s.y1;
        s.y1 = float(yRounded);
    }
};

// A band's cascade in the record: sections 0 .. sections-1, each fed the
// unrounded output of the one before.  `x` is a float value (an input
// sample).
inline double cascade_step(FilterBand &band, unsigned sections, double x)
{
    double rounded = x;
    for (unsigned k = 0; k < sections; ++k) {
        RecordSection s{band.sections[k]};
        x = section_step<ScalarLanes>(s, x, rounded, rounded);
    }
    return x;
}

// ---- Follower stage --------------------------------------------------------
//
// A stage's coefficients as it uses them: c, and d = 1 - c formed in double
// from the stored float c.
template <class L> struct StageCoefficients {
    typename L::T c;
    typename L::T d;
};

template <class L> inline StageCoefficients<L> stage_coefficients(typename L::T c)
{
    return {c, L::sub(L::set1(1.0), c)};
}

// One one-pole stage: c*s + d*input, where s is the stage's stored value and
// input is |m| for the first stage and the unrounded new value of the stage
// before for the others.  The result goes on unrounded; the stage stores its
// float value.
template <class L>
inline typename L::T follower_stage(const StageCoefficients<L> &k, typename L::T stage,
                                    typename L::T input)
{
    return L::add(L::mul(k.c, stage), L::mul(k.d, input));
}

// Rise or fall: a stage whose input is greater than its stored value (the
// comparison in double, of the unrounded input against the stored float)
// rises with the attack coefficient; one whose input is equal, lower or NaN
// falls with the release one.  d is formed from the chosen c as
// stage_coefficients forms it.
template <class L>
inline StageCoefficients<L> rise_or_fall(const StageCoefficients<L> &attack,
                                         const StageCoefficients<L> &release, typename L::T stage,
                                         typename L::T input)
{
    const typename L::Mask rising = L::greater(input, stage);
    return stage_coefficients<L>(L::select(rising, attack.c, release.c));
}

// Four stages in series on |m|.  With `separate` false every stage uses
// `attack` (the record's one coefficient): the four plain one-pole
// smoothers.  Returns the new last stage unrounded: the band's envelope.
//
// `Follower` gives stage(i) as T and store(i, v) for the float value v.
template <class L, class Follower>
inline typename L::T follower_step(Follower &f, typename L::T m, const StageCoefficients<L> &attack,
                                   const StageCoefficients<L> &release, bool separate)
{
    using T = typename L::T;
    T v = L::abs(m);
    for (unsigned i = 0; i < 4; ++i) {
        const T stage = f.stage(i);
        v = follower_stage<L>(separate ? rise_or_fall<L>(attack, release, stage, v) : attack, stage,
                              v);
        f.store(i, L::to_float(v));
    }
    return v;
}

struct RecordFollower {
    EnvelopeFollower &f;
    double stage(unsigned i) const { return f.stages[i]; }
    void store(unsigned i, double rounded) { f.stages[i] = float(rounded); }
};

// Whether the record's followers fall with their own release coefficient.
// With equal attack and release times they use `coefficient` alone, so a
// record whose coefficients a caller set by hand keeps its meaning.
inline bool separate_release(const VocoderState &state)
{
    return state.attackTime != state.releaseTime;
}

// ---- Band sum --------------------------------------------------------------
//
// Each band's filtered carrier times its envelope, added to the frame's sum
// in band order starting from 0.0; the sum stays unrounded until the output
// sample.  accumulate_band is the whole step; a path whose lanes hold bands
// forms the products in lanes (band_product) and adds them one by one
// (add_band).
template <class L>
inline typename L::T band_product(typename L::T envelope, typename L::T filteredCarrier)
{
    return L::mul(filteredCarrier, envelope);
}

template <class L> inline typename L::T add_band(typename L::T sum, typename L::T product)
{
    return L::add(sum, product);
}

template <class L>
inline typename L::T accumulate_band(typename L::T sum, typename L::T envelope,
                                     typename L::T filteredCarrier)
{
    return add_band<L>(sum, band_product<L>(envelope, filteredCarrier));
}

// The frame's output sample of one channel: the sum over all bands, rounded
// to float once.
inline float output_sample(double sum)
{
    return float(sum);
}

// ---- Noise -----------------------------------------------------------------
//
// One generator per band and carrier channel, its state in the record
// (noiseStates), advanced only by whoever runs that band's carrier cascade:
// xorshift32 with shifts 13, 17, 5, whose state is never 0.  A draw advances
// the state, then reads it as a signed 32-bit integer times 2^-31: a value in
// [-1, 1), exact in double.
inline double draw_noise(uint32_t &state)
{
    uint32_t s = state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state = s;
    int32_t value;
    std::memcpy(&value, &s, sizeof value);
    return double(value) * 0x1p-31;
}

// The carrier input of a band while noise is on: carrier + gain * noise,
// rounded to float as an input sample is, so the band's cascade sees it as
// its input sample.
template <class L>
inline typename L::T noisy_input(typename L::T carrier, typename L::T gain, typename L::T noise)
{
    return L::to_float(L::add(carrier, L::mul(gain, noise)));
}

// Whether noise is mixed into the carrier.  Off, the generators do not
// advance and the carrier goes into the cascades untouched.
inline bool noise_on(const VocoderState &state)
{
    return state.noiseAmount > 0.0f;
}

}  // namespace
}  // namespace vocoder::detail

#endif
