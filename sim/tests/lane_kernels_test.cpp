// The group kernels against run_cascade: every code path this processor
// runs (portable, AVX2, AVX-512), eight different cascades side by side,
// must give each lane the bits run_cascade gives its band alone, whatever
// the section count and however the samples are split into calls.  The
// input is noise of a recorded seed, so every bit of the state is used.
#include "sim/lane_kernels.h"

#include "sim/noise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr double kRate = 22050.0;
constexpr size_t kFrames = 3001;  // odd, so no path ends on a whole vector of frames

struct Paths {
    const char *name;
    sim::LaneIsa isa;
};

const Paths kPaths[] = {
    {"portable", sim::LaneIsa::kPortable},
    {"avx2", sim::LaneIsa::kAvx2},
    {"avx512", sim::LaneIsa::kAvx512},
};

// Lane l: band-pass l of eight side by side (wider towards the top, as
// Greenwood bands are), or the envelope low-pass with its first-order
// section for an odd order.
std::vector<sim::Cascade> designs(uint32_t order, bool lowPass)
{
    std::vector<sim::Cascade> cascades;
    for (uint32_t l = 0; l < sim::kGroupLanes; ++l) {
        const double lo = 100.0 + 600.0 * l;
        cascades.push_back(lowPass ? sim::design_low_pass(order, 50.0 + 60.0 * l, kRate)
                                   : sim::design_band_pass(order, lo, 1.6 * lo + 100.0, kRate));
    }
    return cascades;
}

// Bits of every lane after the kernel on `isa`, over calls of `piece`
// frames, each lane started in the steady state of its first value.
std::vector<double> run_group(sim::LaneIsa isa, const std::vector<sim::Cascade> &cascades,
                              std::vector<double> frames, size_t piece)
{
    const sim::Cascade *lanes[sim::kGroupLanes];
    sim::GroupState state;
    for (uint32_t l = 0; l < sim::kGroupLanes; ++l) {
        lanes[l] = &cascades[l];
        sim::set_lane_state(state, l, sim::steady_state(cascades[l], frames[l]));
    }
    const sim::GroupCascade group = sim::group_cascade(lanes);
    for (size_t done = 0; done < kFrames; done += piece)
        sim::run_group_cascade(isa, group, state, frames.data() + done * sim::kGroupLanes,
                               std::min(piece, kFrames - done));
    return frames;
}

TEST(GroupKernels, EachLaneIsRunCascadeBitForBit)
{
    sim::GaussianNoise noise(17, 2);
    std::vector<double> frames(kFrames * sim::kGroupLanes);
    noise.fill(frames.data(), frames.size());
    for (bool lowPass : {false, true}) {
        for (uint32_t order = 1; order <= sim::kMaxOrder; ++order) {
            const std::vector<sim::Cascade> cascades = designs(order, lowPass);
            std::vector<double> expected(frames.size());
            for (uint32_t l = 0; l < sim::kGroupLanes; ++l) {
                std::vector<double> band(kFrames);
                for (size_t i = 0; i < kFrames; ++i)
                    band[i] = frames[i * sim::kGroupLanes + l];
                sim::CascadeState state = sim::steady_state(cascades[l], band[0]);
                sim::run_cascade(cascades[l], state, band.data(), kFrames);
                for (size_t i = 0; i < kFrames; ++i)
                    expected[i * sim::kGroupLanes + l] = band[i];
            }
            for (const Paths &path : kPaths) {
                if (!sim::lane_isa_available(path.isa))
                    continue;
                for (size_t piece : {kFrames, size_t(1), size_t(64)}) {
                    const std::vector<double> got = run_group(path.isa, cascades, frames, piece);
                    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)),
                              0)
                        << path.name << (lowPass ? " low-pass" : " band-pass") << " order " << order
                        << " in pieces of " << piece;
                }
            }
        }
    }
}

}  // namespace
