// The plan of the threaded driver as data, without a thread: which bands
// each span runs and how large a ring slot is.
#include "threads/thread_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vocoder::detail::BandSpan;
using vocoder::detail::make_thread_plan;
using vocoder::detail::PlanShape;
using vocoder::detail::split_vectors;
using vocoder::detail::ThreadPlan;

struct PlanCase {
    PlanShape shape;
    std::vector<BandSpan> spans;  // as worked out by hand
    size_t slotDoubles;
};

class ThreadPlans : public ::testing::TestWithParam<PlanCase> {};

// BandSpans follow each other in band order, cover every band once, start on
// vector boundaries and differ by one vector at most; a slot holds a
// round's sums for every channel.
TEST_P(ThreadPlans, StagesAsWorkedOut)
{
    const PlanCase &c = GetParam();
    const ThreadPlan plan = make_thread_plan(c.shape);
    ASSERT_EQ(plan.spans.size(), c.spans.size());
    for (size_t s = 0; s < c.spans.size(); ++s) {
        EXPECT_EQ(plan.spans[s].bandBegin, c.spans[s].bandBegin) << "span " << s;
        EXPECT_EQ(plan.spans[s].bandEnd, c.spans[s].bandEnd) << "span " << s;
    }
    EXPECT_EQ(plan.slotDoubles, c.slotDoubles);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ThreadPlans,
    ::testing::Values(
        // The defaults on AVX2: six vectors of four bands.
        PlanCase{{24, 1, 4, 2, 512}, {{0, 12}, {12, 24}}, 512},
        // Four workers: spans of two vectors at most, so three are enough.
        PlanCase{{24, 1, 4, 4, 512}, {{0, 8}, {8, 16}, {16, 24}}, 512},
        // More workers than vectors: one span a vector.
        PlanCase{{24, 1, 4, 15, 64}, {{0, 4}, {4, 8}, {8, 12}, {12, 16}, {16, 20}, {20, 24}}, 64},
        // The largest settings: 24 vectors on 15 workers, 12 spans of two
        // vectors (not 9 of two and 6 of one); stereo sums.
        PlanCase{{96, 2, 4, 15, 1024},
                 {{0, 8},
                  {8, 16},
                  {16, 24},
                  {24, 32},
                  {32, 40},
                  {40, 48},
                  {48, 56},
                  {56, 64},
                  {64, 72},
                  {72, 80},
                  {80, 88},
                  {88, 96}},
                 2048},
        // A part-filled last vector ends at the last band; two lanes and
        // one; a one-frame round.
        PlanCase{{95, 1, 4, 3, 100}, {{0, 32}, {32, 64}, {64, 95}}, 100},
        PlanCase{{13, 2, 2, 5, 7}, {{0, 4}, {4, 8}, {8, 12}, {12, 13}}, 14},
        PlanCase{{7, 2, 1, 3, 1}, {{0, 3}, {3, 5}, {5, 7}}, 2},
        PlanCase{{1, 1, 4, 2, 300}, {{0, 1}}, 300}),
    [](const ::testing::TestParamInfo<PlanCase> &param) {
        const PlanShape &s = param.param.shape;
        return std::to_string(s.bands) + "bands_" + std::to_string(s.channels) + "ch_" +
               std::to_string(s.lanes) + "lanes_" + std::to_string(s.workers) + "workers";
    });

// Every count of vectors on every count of workers: contiguous runs that
// differ by one vector at most, the longest as short as the workers allow,
// and no more runs than that longest one needs.
TEST(ThreadPlan, SplitsAreEvenContiguousAndNoLongerThanNeeded)
{
    for (unsigned vectors = 1; vectors <= 96; ++vectors) {
        for (unsigned workers = 1; workers <= 100; ++workers) {
            const std::vector<unsigned> ends = split_vectors(vectors, workers);
            // The shortest longest run the workers allow: the least length L
            // whose runs, ceil(vectors / L) of them, fit on the workers; and
            // the fewest runs of at most L that hold every vector.  Found by
            // counting, not by the formula the plan uses.
            unsigned longestPossible = 1;
            while ((vectors + longestPossible - 1) / longestPossible > workers)
                ++longestPossible;
            unsigned fewestRuns = 0;
            for (unsigned held = 0; held < vectors; held += longestPossible)
                ++fewestRuns;
            ASSERT_EQ(ends.size(), fewestRuns) << vectors << " vectors, " << workers << " workers";
            ASSERT_EQ(ends.back(), vectors);
            unsigned begin = 0, shortest = vectors, longest = 0;
            for (unsigned end : ends) {
                ASSERT_GT(end, begin) << vectors << " vectors, " << workers << " workers";
                shortest = std::min(shortest, end - begin);
                longest = std::max(longest, end - begin);
                begin = end;
            }
            EXPECT_LE(longest - shortest, 1u) << vectors << " vectors, " << workers << " workers";
            EXPECT_EQ(longest, longestPossible) << vectors << " vectors, " << workers << " workers";
        }
    }
}

}  // namespace
