// Butterworth band-pass and low-pass filters as cascades of second-order
// sections with double coefficients and state.
//
// The design is the bilinear transform of the analog Butterworth prototype
// with prewarped edges, at the normalised rate of 2 (w = 4 tan(pi f / fs)):
// a band-pass of order N has 2N poles (N sections, each with zeros at
// z = 1 and z = -1, the whole gain in the first), 0 dB at its centre and
// -3 dB at both edges, as scipy.signal.butter(N, [lo, hi], 'bandpass',
// output='sos', fs=fs) designs it; a low-pass of order N has N poles
// (a first-order section for an odd N) and -3 dB at its cutoff.  Sections
// are ordered by pole radius, the poles nearest the unit circle last.
//
// Each section runs in transposed direct form II, as scipy.signal.sosfilt
// (section_step.h):
//   y = b0 x + z0;  z0 = (b1 x - a1 y) + z1;  z1 = b2 x - a2 y.
#ifndef SIM_BUTTERWORTH_H
#define SIM_BUTTERWORTH_H

#include "sim/section_step.h"

#include <cstddef>
#include <cstdint>

namespace sim {

constexpr uint32_t kMinOrder = 1;
constexpr uint32_t kMaxOrder = 8;
constexpr uint32_t kMaxSections = 8;

// One section; a0 is 1.  A first-order section has b2 = a2 = 0.
struct Section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
};

struct Cascade {
    Section sections[kMaxSections];
    uint32_t count = 0;
};

struct CascadeState {
    double z[kMaxSections][2] = {};
};

// Preconditions: order 1 .. 8, 0 < lo < hi < sampleRate / 2.
Cascade design_band_pass(uint32_t order, double lo, double hi, double sampleRate);
// Preconditions: order 1 .. 8, 0 < cutoff < sampleRate / 2.
Cascade design_low_pass(uint32_t order, double cutoff, double sampleRate);

// Filters `count` samples in place, carrying `state` from call to call, so
// that any split into blocks gives the same values.  The sections are
// stepped together sample by sample (so that their recurrences overlap in
// the processor); each section computes exactly what it would alone.
void run_cascade(const Cascade &cascade, CascadeState &state, double *samples, size_t count);

// run_cascade with sample i's input in(i) and its output given to
// out(i, y), so that a caller may read and store values of its own type
// and order in the same loop.
template <class In, class Out>
void run_cascade_with(const Cascade &cascade, CascadeState &state, size_t count, In in, Out out);

// The state in which a constant input x0 has always been filtered (the
// steady state of each section for its input, scipy.signal.sosfilt_zi
// times x0).
CascadeState steady_state(const Cascade &cascade, double x0);

// Samples of odd extension at each end for forward-backward filtering, as
// scipy.signal.sosfiltfilt chooses it: 3 (2 sections + 1 - the number of
// first-order sections).
uint32_t pad_length(const Cascade &cascade);

namespace detail {

template <uint32_t kSections, class In, class Out>
void run_sections(const Cascade &cascade, CascadeState &state, size_t count, In &in, Out &out)
{
    SectionLanes<ScalarLanes> q[kSections];
    double z0[kSections];
    double z1[kSections];
    for (uint32_t s = 0; s < kSections; ++s) {
        const Section &c = cascade.sections[s];
        q[s] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        z0[s] = state.z[s][0];
        z1[s] = state.z[s][1];
    }
    for (size_t i = 0; i < count; ++i) {
        double x = in(i);
        for (uint32_t s = 0; s < kSections; ++s)
            x = section_step(q[s], z0[s], z1[s], x);
        out(i, x);
    }
    for (uint32_t s = 0; s < kSections; ++s) {
        state.z[s][0] = z0[s];
        state.z[s][1] = z1[s];
    }
}

}  // namespace detail

template <class In, class Out>
void run_cascade_with(const Cascade &cascade, CascadeState &state, size_t count, In in, Out out)
{
    switch (cascade.count) {
    case 1: detail::run_sections<1>(cascade, state, count, in, out); break;
    case 2: detail::run_sections<2>(cascade, state, count, in, out); break;
    case 3: detail::run_sections<3>(cascade, state, count, in, out); break;
    case 4: detail::run_sections<4>(cascade, state, count, in, out); break;
    case 5: detail::run_sections<5>(cascade, state, count, in, out); break;
    case 6: detail::run_sections<6>(cascade, state, count, in, out); break;
    case 7: detail::run_sections<7>(cascade, state, count, in, out); break;
    case 8: detail::run_sections<8>(cascade, state, count, in, out); break;
    default: break;
    }
}

}  // namespace sim

#endif
