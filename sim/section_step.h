// The step of one second-order section in transposed direct form II,
//   y = b0 x + z0;  z0 = (b1 x - a1 y) + z1;  z1 = b2 x - a2 y,
// written once over a lane type: a struct with T (the values of its lanes:
// one double, or a vector of them), `count` lanes, and their loads, stores,
// add, sub and mul.  run_cascade steps ScalarLanes (one lane); the group
// kernels step their vectors (lane_kernels_body.h).  Every lane takes the
// same operations in the same order, so each path gives the same bits.
#ifndef SIM_SECTION_STEP_H
#define SIM_SECTION_STEP_H

namespace sim {

// One lane in plain double arithmetic.
struct ScalarLanes {
    using T = double;
    static constexpr unsigned count = 1;
    static T load(const double *p) { return *p; }
    static void store(double *p, T v) { *p = v; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    static T mul(T a, T b) { return a * b; }
};

// A section's coefficients on every lane (a0 is 1).
template <class Lanes> struct SectionLanes {
    typename Lanes::T b0, b1, b2, a1, a2;
};

// The section's output for input x, its state (z0, z1) moved on a sample.
template <class Lanes>
inline typename Lanes::T section_step(const SectionLanes<Lanes> &q, typename Lanes::T &z0,
                                      typename Lanes::T &z1, typename Lanes::T x)
{
    using L = Lanes;
    const typename L::T y = L::add(L::mul(q.b0, x), z0);
    z0 = L::add(L::sub(L::mul(q.b1, x), L::mul(q.a1, y)), z1);
    z1 = L::sub(L::mul(q.b2, x), L::mul(q.a2, y));
    return y;
}

}  // namespace sim

#endif
