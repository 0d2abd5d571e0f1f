// The engine's band kernels and the research simulation's group kernels
// choose their paths from the one processor probe: each takes the widest
// set it has a kernel for among those the probe says run here, and never a
// set the probe says does not.
#include "cpu/instruction_sets.h"
#include "sim/lane_kernels.h"
#include "vocoder/process_paths.h"

#include <gtest/gtest.h>

namespace {

using cpu::InstructionSet;
using vocoder::detail::VectorIsa;

const InstructionSet kSets[] = {InstructionSet::kPortable, InstructionSet::kSse2,
                                InstructionSet::kAvx2, InstructionSet::kAvx512};

TEST(InstructionSets, EverySetUpToTheWidestRunsAndNoneBeyond)
{
    const InstructionSet widest = cpu::widest_instruction_set();
    for (InstructionSet set : kSets)
        EXPECT_EQ(cpu::runs_here(set), set <= widest) << static_cast<int>(set);
#if defined(__x86_64__)
    EXPECT_TRUE(cpu::runs_here(InstructionSet::kSse2));
#endif
}

TEST(InstructionSets, EngineAndSimulationFollowTheProbe)
{
    const InstructionSet widest = cpu::widest_instruction_set();
    const struct {
        InstructionSet set;
        VectorIsa engine;
    } engine[] = {{InstructionSet::kPortable, VectorIsa::portable},
                  {InstructionSet::kSse2, VectorIsa::sse2},
                  {InstructionSet::kAvx2, VectorIsa::avx2},
                  {InstructionSet::kAvx512, VectorIsa::avx512}};
    for (const auto &e : engine) {
        EXPECT_EQ(vocoder::detail::best_vector_isa() == e.engine, widest == e.set)
            << static_cast<int>(e.set);
    }
    const struct {
        InstructionSet set;
        sim::LaneIsa lanes;
    } simulation[] = {{InstructionSet::kPortable, sim::LaneIsa::kPortable},
                      {InstructionSet::kAvx2, sim::LaneIsa::kAvx2},
                      {InstructionSet::kAvx512, sim::LaneIsa::kAvx512}};
    for (const auto &s : simulation) {
        EXPECT_EQ(sim::lane_isa_available(s.lanes), cpu::runs_here(s.set))
            << static_cast<int>(s.set);
    }
    // The widest group kernel that runs, SSE2 having none of its own.
    const sim::LaneIsa expected = widest == InstructionSet::kAvx512 ? sim::LaneIsa::kAvx512
                                  : widest == InstructionSet::kAvx2 ? sim::LaneIsa::kAvx2
                                                                    : sim::LaneIsa::kPortable;
    EXPECT_EQ(sim::best_lane_isa(), expected);
}

}  // namespace
