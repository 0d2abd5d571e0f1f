// The plan of the threaded driver as data, without a thread: which worker
// owns which bands of which cascade, and where their values sit in a slot.
#include "vocoder/thread_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vocoder_detail::make_thread_plan;
using vocoder_detail::partition_vectors;
using vocoder_detail::PlanShape;
using vocoder_detail::Slice;
using vocoder_detail::SlicePair;
using vocoder_detail::ThreadPlan;

// Cost of vector v as the plan counts it, written out here: the modulator's
// vectors carry the followers' two extra steps.
uint64_t cost_of(unsigned v, unsigned perCascade, unsigned sections)
{
    return sections + (v < perCascade ? 2 : 0);
}

// The smallest largest cost over every cut of the vectors into `workers`
// contiguous non-empty runs, by trying them all (dynamic programming).
uint64_t best_largest_cost(unsigned vectors, unsigned perCascade, unsigned sections,
                           unsigned workers)
{
    const uint64_t none = ~uint64_t(0);
    // best[w][v]: the first v vectors cut into w runs.
    std::vector<std::vector<uint64_t>> best(workers + 1, std::vector<uint64_t>(vectors + 1, none));
    best[0][0] = 0;
    for (unsigned w = 1; w <= workers; ++w)
        for (unsigned v = 1; v <= vectors; ++v) {
            uint64_t run = 0;
            for (unsigned u = v; u-- > 0;) {
                run += cost_of(u, perCascade, sections);
                if (best[w - 1][u] != none)
                    best[w][v] = std::min(best[w][v], std::max(best[w - 1][u], run));
            }
        }
    return best[workers][vectors];
}

std::string name_of(const PlanShape &s)
{
    return std::to_string(s.bands) + " bands x" + std::to_string(s.sections) + ", " +
           std::to_string(s.channels) + " ch, " + std::to_string(s.lanes) + " lanes, " +
           std::to_string(s.workers) + " workers, rounds of " + std::to_string(s.roundFrames);
}

class ThreadPlanShapes : public ::testing::TestWithParam<PlanShape> {};

// Every band of every cascade is run by exactly one slice; each worker owns
// at least one slice and the cut is as even as any cut can be; slices start
// on vector boundaries, are wide enough for the kernel's whole vectors, and
// their blocks in a slot neither overlap nor leave the slot; the sum reads
// every band of each channel once, in order, from the slices that hold it.
TEST_P(ThreadPlanShapes, CoversEveryBandOnceAndBalancesTheCost)
{
    const PlanShape shape = GetParam();
    const ThreadPlan plan = make_thread_plan(shape);
    const unsigned perCascade = (shape.bands + shape.lanes - 1) / shape.lanes;
    const unsigned vectors = (1 + shape.channels) * perCascade;
    ASSERT_EQ(plan.workers, std::min(shape.workers, vectors));
    ASSERT_EQ(plan.firstSlice.size(), plan.workers + 1);
    EXPECT_EQ(plan.firstSlice.front(), 0u);
    EXPECT_EQ(plan.firstSlice.back(), plan.slices.size());

    uint64_t largest = 0;
    for (unsigned w = 0; w < plan.workers; ++w) {
        ASSERT_LT(plan.firstSlice[w], plan.firstSlice[w + 1]) << "worker " << w << " has none";
        uint64_t cost = 0;
        for (unsigned s = plan.firstSlice[w]; s < plan.firstSlice[w + 1]; ++s) {
            const Slice &slice = plan.slices[s];
            const unsigned bandVectors =
                (slice.bandEnd - slice.bandBegin + shape.lanes - 1) / shape.lanes;
            cost += bandVectors * (shape.sections + (slice.cascade == 0 ? 2 : 0));
        }
        largest = std::max(largest, cost);
    }
    EXPECT_EQ(largest, best_largest_cost(vectors, perCascade, shape.sections, plan.workers));

    std::vector<std::vector<int>> owner(1 + shape.channels, std::vector<int>(shape.bands, 0));
    std::vector<std::pair<size_t, size_t>> blocks;
    unsigned previousCascade = 0;
    for (const Slice &slice : plan.slices) {
        ASSERT_LE(slice.cascade, shape.channels);
        EXPECT_GE(slice.cascade, previousCascade) << "slices in cascade order";
        previousCascade = slice.cascade;
        EXPECT_EQ(slice.bandBegin % shape.lanes, 0u);
        EXPECT_LT(slice.bandBegin, slice.bandEnd);
        ASSERT_LE(slice.bandEnd, shape.bands);
        for (unsigned b = slice.bandBegin; b < slice.bandEnd; ++b)
            ++owner[slice.cascade][b];
        const unsigned kernelLanes =
            (slice.bandEnd - slice.bandBegin + shape.lanes - 1) / shape.lanes * shape.lanes;
        EXPECT_EQ(slice.width % 4, 0u);
        EXPECT_GE(slice.width, kernelLanes);
        blocks.emplace_back(slice.offset, slice.offset + size_t(shape.roundFrames) * slice.width);
    }
    for (unsigned c = 0; c <= shape.channels; ++c)
        for (unsigned b = 0; b < shape.bands; ++b)
            EXPECT_EQ(owner[c][b], 1) << "cascade " << c << " band " << b;
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_LE(blocks[i].second, plan.slotDoubles);
        if (i > 0) {
            EXPECT_LE(blocks[i - 1].second, blocks[i].first) << "blocks overlap";
        }
    }

    // Each pair's bands sit, frame 0, at the place the owning slices give.
    auto slot_index = [&](unsigned cascade, unsigned band) {
        for (const Slice &s : plan.slices)
            if (s.cascade == cascade && band >= s.bandBegin && band < s.bandEnd)
                return s.offset + (band - s.bandBegin);
        return ~size_t(0);
    };
    auto width_of = [&](unsigned cascade, unsigned band) {
        for (const Slice &s : plan.slices)
            if (s.cascade == cascade && band >= s.bandBegin && band < s.bandEnd)
                return s.width;
        return 0u;
    };
    for (unsigned c = 0; c < shape.channels; ++c) {
        unsigned band = 0;
        for (const SlicePair &p : plan.pairs[c]) {
            ASSERT_EQ(p.bandBegin, band);
            ASSERT_LT(p.bandBegin, p.bandEnd);
            for (unsigned b = p.bandBegin; b < p.bandEnd; ++b) {
                EXPECT_EQ(p.envelopeOffset + (b - p.bandBegin), slot_index(0, b));
                EXPECT_EQ(p.carrierOffset + (b - p.bandBegin), slot_index(1 + c, b));
                EXPECT_EQ(p.envelopeWidth, width_of(0, b));
                EXPECT_EQ(p.carrierWidth, width_of(1 + c, b));
            }
            band = p.bandEnd;
        }
        EXPECT_EQ(band, shape.bands);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThreadPlanShapes,
                         ::testing::Values(
                             // The defaults and the largest settings on AVX2, from one worker to
                             // more workers than vectors.
                             PlanShape{24, 4, 1, 4, 1, 256}, PlanShape{24, 4, 1, 4, 4, 256},
                             PlanShape{24, 4, 1, 4, 12, 256}, PlanShape{24, 4, 1, 4, 15, 512},
                             PlanShape{96, 8, 2, 4, 8, 256}, PlanShape{96, 8, 2, 4, 15, 256},
                             PlanShape{96, 8, 2, 4, 100, 256},
                             // Band counts that leave a part-filled last vector, two and one lane,
                             // one-frame rounds, one band.
                             PlanShape{95, 3, 1, 4, 7, 1}, PlanShape{13, 3, 2, 2, 5, 7},
                             PlanShape{7, 1, 2, 1, 15, 384}, PlanShape{4, 2, 2, 4, 3, 300},
                             PlanShape{1, 1, 1, 4, 2, 1}),
                         [](const ::testing::TestParamInfo<PlanShape> &param) {
                             std::string name = name_of(param.param);
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Cuts worked out by hand, at 4 sections: modulator vectors cost 6,
// carrier vectors 4.  Two vectors a cascade on two workers: {6+6 | 4+4},
// largest 12 (the other cuts give 14 or 16).  Three a cascade on three
// workers (6 6 6 4 4 4): {6+6 | 6+4 | 4+4}, largest 12; 11 cannot be met.
struct Cut {
    unsigned vectors, perCascade, sections, workers;
    std::vector<unsigned> ends;
};

class HandCuts : public ::testing::TestWithParam<Cut> {};

TEST_P(HandCuts, PartitionEndsWhereWorkedOut)
{
    const Cut &c = GetParam();
    EXPECT_EQ(partition_vectors(c.vectors, c.perCascade, c.sections, c.workers), c.ends);
}

INSTANTIATE_TEST_SUITE_P(Worked, HandCuts,
                         ::testing::Values(Cut{4, 2, 4, 2, {2, 4}}, Cut{4, 2, 4, 4, {1, 2, 3, 4}},
                                           Cut{4, 2, 4, 1, {4}}, Cut{6, 3, 4, 3, {2, 4, 6}}));

// The layout of one small plan in full: 8 bands, 4 sections, mono, 4 lanes,
// 2 workers, rounds of 10 frames.  Worker 0 runs the modulator, worker 1
// the carrier; each slice is 8 wide, the carrier's block after the
// modulator's.
TEST(ThreadPlan, SmallPlanLaidOutInFull)
{
    const ThreadPlan plan = make_thread_plan(PlanShape{8, 4, 1, 4, 2, 10});
    ASSERT_EQ(plan.slices.size(), 2u);
    EXPECT_EQ(plan.firstSlice, (std::vector<unsigned>{0, 1, 2}));
    const Slice &m = plan.slices[0];
    const Slice &y = plan.slices[1];
    EXPECT_EQ(m.cascade, 0u);
    EXPECT_EQ(m.bandBegin, 0u);
    EXPECT_EQ(m.bandEnd, 8u);
    EXPECT_EQ(m.width, 8u);
    EXPECT_EQ(m.offset, 0u);
    EXPECT_EQ(y.cascade, 1u);
    EXPECT_EQ(y.width, 8u);
    EXPECT_EQ(y.offset, 80u);
    EXPECT_EQ(plan.slotDoubles, 160u);
    ASSERT_EQ(plan.pairs[0].size(), 1u);
    EXPECT_EQ(plan.pairs[0][0].envelopeOffset, 0u);
    EXPECT_EQ(plan.pairs[0][0].carrierOffset, 80u);
    EXPECT_TRUE(plan.pairs[1].empty());
}

}  // namespace
