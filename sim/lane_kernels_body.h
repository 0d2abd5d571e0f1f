// The group kernels written once over a lane type and compiled once per
// instruction set (lane_kernels_portable.cpp, _avx2.cpp, _avx512.cpp).
// Each including file supplies, before the include, a type `Lanes` as
// section_step.h describes it; everything here has internal linkage (or, on
// the portable path, is built for the baseline set alone), so the copies
// built for different sets never meet at link time.
#ifndef SIM_LANE_KERNELS_BODY
#error "include lane_kernels_body.h only from a lane_kernels*.cpp file"
#endif

#include "sim/lane_kernels.h"
#include "sim/section_step.h"

namespace {

using sim::GroupCascade;
using sim::GroupState;
using sim::kGroupLanes;

using T = Lanes::T;
constexpr unsigned kWidth = Lanes::count;
constexpr unsigned kVectors = kGroupLanes / kWidth;

// run_cascade's section steps (section_step.h) on every lane of
// `kSections` sections.
template <uint32_t kSections>
void cascade_sections(const GroupCascade &c, GroupState &state, double *samples, size_t count)
{
    sim::SectionLanes<Lanes> q[kSections][kVectors];
    T z0[kSections][kVectors], z1[kSections][kVectors];
    for (uint32_t s = 0; s < kSections; ++s) {
        for (unsigned v = 0; v < kVectors; ++v) {
            q[s][v] = {Lanes::load(c.b0[s] + v * kWidth), Lanes::load(c.b1[s] + v * kWidth),
                       Lanes::load(c.b2[s] + v * kWidth), Lanes::load(c.a1[s] + v * kWidth),
                       Lanes::load(c.a2[s] + v * kWidth)};
            z0[s][v] = Lanes::load(state.z0[s] + v * kWidth);
            z1[s][v] = Lanes::load(state.z1[s] + v * kWidth);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        double *frame = samples + i * kGroupLanes;
        for (unsigned v = 0; v < kVectors; ++v) {
            T x = Lanes::load(frame + v * kWidth);
            for (uint32_t s = 0; s < kSections; ++s)
                x = sim::section_step(q[s][v], z0[s][v], z1[s][v], x);
            Lanes::store(frame + v * kWidth, x);
        }
    }
    for (uint32_t s = 0; s < kSections; ++s) {
        for (unsigned v = 0; v < kVectors; ++v) {
            Lanes::store(state.z0[s] + v * kWidth, z0[s][v]);
            Lanes::store(state.z1[s] + v * kWidth, z1[s][v]);
        }
    }
}

void cascade_here(const GroupCascade &c, GroupState &state, double *samples, size_t count)
{
    switch (c.count) {
    case 1: cascade_sections<1>(c, state, samples, count); break;
    case 2: cascade_sections<2>(c, state, samples, count); break;
    case 3: cascade_sections<3>(c, state, samples, count); break;
    case 4: cascade_sections<4>(c, state, samples, count); break;
    case 5: cascade_sections<5>(c, state, samples, count); break;
    case 6: cascade_sections<6>(c, state, samples, count); break;
    case 7: cascade_sections<7>(c, state, samples, count); break;
    case 8: cascade_sections<8>(c, state, samples, count); break;
    default: break;
    }
}

}  // namespace
