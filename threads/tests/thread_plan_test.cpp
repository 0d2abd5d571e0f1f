// The plan of the threaded driver as data, without a thread: which bands
// and sections each span runs and how large a ring slot is.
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
using vocoder::detail::piece_costs;
using vocoder::detail::PlanShape;
using vocoder::detail::SpanPart;
using vocoder::detail::split_pieces;
using vocoder::detail::split_vectors;
using vocoder::detail::ThreadPlan;

struct PlanCase {
    const char *name;
    PlanShape shape;
    std::vector<BandSpan> spans;  // as worked out by hand
    size_t slotDoubles;
    std::vector<std::vector<SpanPart>> parts = {};  // empty: one part a span, the span itself
};

class ThreadPlans : public ::testing::TestWithParam<PlanCase> {};

// BandSpans follow each other in order and cover every piece once; a slot
// holds a round's sums for every channel and, where a span starts inside a
// cascade, the carry of one vector over the round.
TEST_P(ThreadPlans, SpansAsWorkedOut)
{
    const PlanCase &c = GetParam();
    const ThreadPlan plan = make_thread_plan(c.shape);
    ASSERT_EQ(plan.spans.size(), c.spans.size());
    ASSERT_EQ(plan.parts.size(), c.spans.size());
    for (size_t s = 0; s < c.spans.size(); ++s) {
        EXPECT_EQ(plan.spans[s].bandBegin, c.spans[s].bandBegin) << "span " << s;
        EXPECT_EQ(plan.spans[s].bandEnd, c.spans[s].bandEnd) << "span " << s;
        EXPECT_EQ(plan.spans[s].sectionBegin, c.spans[s].sectionBegin) << "span " << s;
        EXPECT_EQ(plan.spans[s].sectionEnd, c.spans[s].sectionEnd) << "span " << s;
        const std::vector<SpanPart> parts =
            c.parts.empty()
                ? std::vector<SpanPart>{{c.spans[s].bandBegin, c.spans[s].bandEnd,
                                         c.spans[s].sectionBegin, c.spans[s].sectionEnd}}
                : c.parts[s];
        ASSERT_EQ(plan.parts[s].count, parts.size()) << "span " << s;
        for (size_t p = 0; p < parts.size(); ++p) {
            const SpanPart &got = plan.parts[s].part[p];
            EXPECT_EQ(got.bandBegin, parts[p].bandBegin) << "span " << s << ", part " << p;
            EXPECT_EQ(got.bandEnd, parts[p].bandEnd) << "span " << s << ", part " << p;
            EXPECT_EQ(got.sectionBegin, parts[p].sectionBegin) << "span " << s << ", part " << p;
            EXPECT_EQ(got.sectionEnd, parts[p].sectionEnd) << "span " << s << ", part " << p;
        }
    }
    EXPECT_EQ(plan.slotDoubles, c.slotDoubles);
}

// Piece costs in the worked cases, in steps of one cascade's section: a
// piece costs 2 for each cascade (mono 4, stereo 6), a vector's last piece
// 2 + 3 a channel more (mono 9, stereo 14).
INSTANTIATE_TEST_SUITE_P(
    Shapes, ThreadPlans,
    ::testing::Values(
        // The defaults on AVX2: six vectors of four bands, 21 a vector.
        PlanCase{"defaults_2_workers", {24, 4, 1, 4, 2, 512}, {{0, 12, 0, 4}, {12, 24, 0, 4}}, 512},
        // Four workers: spans of two vectors at most (42), so three are
        // enough; cutting cascades would give 32 at best (0.76 of 42).
        PlanCase{"defaults_4_workers",
                 {24, 4, 1, 4, 4, 512},
                 {{0, 8, 0, 4}, {8, 16, 0, 4}, {16, 24, 0, 4}},
                 512},
        // More workers than vectors: one span a vector (21); cut cascades
        // could give 12 (126 in all: 4 + 4 + 4 | 9 a vector), 0.57 of 21.
        PlanCase{"defaults_15_workers",
                 {24, 4, 1, 4, 15, 64},
                 {{0, 4, 0, 4},
                  {4, 8, 0, 4},
                  {8, 12, 0, 4},
                  {12, 16, 0, 4},
                  {16, 20, 0, 4},
                  {20, 24, 0, 4}},
                 64},
        // The defaults on AVX-512: three vectors of eight bands, a span
        // each; cut cascades would give 9 (4 + 4 | 4 | 9 a vector), 0.43 of
        // 21, not enough.
        PlanCase{"defaults_eight_lanes",
                 {24, 4, 1, 8, 15, 64},
                 {{0, 8, 0, 4}, {8, 16, 0, 4}, {16, 24, 0, 4}},
                 64},
        // The largest settings: 24 vectors on 15 workers, 12 spans of two
        // vectors (not 9 of two and 6 of one); stereo sums.
        PlanCase{"largest_15_workers",
                 {96, 8, 2, 4, 15, 1024},
                 {{0, 8, 0, 8},
                  {8, 16, 0, 8},
                  {16, 24, 0, 8},
                  {24, 32, 0, 8},
                  {32, 40, 0, 8},
                  {40, 48, 0, 8},
                  {48, 56, 0, 8},
                  {56, 64, 0, 8},
                  {64, 72, 0, 8},
                  {72, 80, 0, 8},
                  {80, 88, 0, 8},
                  {88, 96, 0, 8}},
                 2048},
        // A part-filled last vector ends at the last band; two lanes and
        // one; a one-frame round.
        PlanCase{"part_filled_vector",
                 {95, 1, 1, 4, 3, 100},
                 {{0, 32, 0, 1}, {32, 64, 0, 1}, {64, 95, 0, 1}},
                 100},
        PlanCase{"two_lanes",
                 {13, 1, 2, 2, 5, 7},
                 {{0, 4, 0, 1}, {4, 8, 0, 1}, {8, 12, 0, 1}, {12, 13, 0, 1}},
                 14},
        PlanCase{"one_lane", {7, 1, 2, 1, 3, 1}, {{0, 3, 0, 1}, {3, 5, 0, 1}, {5, 7, 0, 1}}, 2},
        PlanCase{"one_band", {1, 1, 1, 4, 2, 300}, {{0, 1, 0, 1}}, 300},
        // One vector of eight sections (4 x 7 + 9 = 37) on eight workers:
        // the least limit is the last piece's 9, which five spans meet
        // (4 + 4 three times, 4, 9): 0.24 of 37, so the cascades are cut.  The slot: 64 sums, then
        // 64 frames of one vector's carry, two cascades of four lanes.
        PlanCase{"one_vector_cut",
                 {4, 8, 1, 4, 8, 64},
                 {{0, 4, 0, 2}, {0, 4, 2, 4}, {0, 4, 4, 6}, {0, 4, 6, 7}, {0, 4, 7, 8}},
                 64 + 64 * 8},
        // Two vectors of three sections (4, 4, 9) on three workers: the
        // least limit is 13 (4 + 4 | 9 + 4 | 4 + 9), 0.76 of a vector's 17,
        // which only alwaysCut takes.  The middle span holds the last
        // section of one vector and the first of the next.  The carry
        // starts on a 64-byte line: 10 sums, 6 doubles of gap, 10 frames of
        // 8.
        PlanCase{"carry_across_vectors",
                 {5, 3, 1, 4, 3, 10, true},
                 {{0, 4, 0, 2}, {0, 5, 2, 1}, {4, 5, 1, 3}},
                 16 + 80,
                 {{{0, 4, 0, 2}}, {{0, 4, 2, 3}, {4, 5, 0, 1}}, {{4, 5, 1, 3}}}},
        // Five one-band vectors of three sections on three workers, always
        // cut: the least limit is 30 (4 + 4 + 9 + 4 + 4 | 9 + 4 + 4 + 9 + 4
        // | 4 + 9 + 4 + 4 + 9), and the middle span runs the last section
        // of band 1, band 2 whole and the first section of band 3.  Slot: 10
        // sums, gap to 16, 10 frames of 2, rounded up to 40.
        PlanCase{"three_parts",
                 {5, 3, 1, 1, 3, 10, true},
                 {{0, 2, 0, 2}, {1, 4, 2, 1}, {3, 5, 1, 3}},
                 40,
                 {{{0, 1, 0, 3}, {1, 2, 0, 2}},
                  {{1, 2, 2, 3}, {2, 3, 0, 3}, {3, 4, 0, 1}},
                  {{3, 4, 1, 3}, {4, 5, 0, 3}}}}),
    [](const ::testing::TestParamInfo<PlanCase> &param) { return std::string(param.param.name); });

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

// Every small shape: runs of pieces that are contiguous, cover every piece,
// fit on the workers, whose costliest run is as cheap as any cut into that
// many runs allows, and no more runs than that cost needs.  The optimum is
// found by trying every cut (dynamic programming over the pieces), not by
// the search the plan uses.
TEST(ThreadPlan, PieceRunsAreAsCheapAsAnyCutAndNoMoreThanNeeded)
{
    for (unsigned bands : {1u, 3u, 5u, 8u, 12u})
        for (unsigned lanes : {1u, 4u})
            for (unsigned sections : {1u, 2u, 5u, 8u})
                for (unsigned channels : {1u, 2u})
                    for (unsigned workers : {1u, 2u, 3u, 5u, 8u, 13u}) {
                        const PlanShape shape{bands, sections, channels, lanes, workers, 64};
                        const std::vector<unsigned> costs = piece_costs(shape);
                        const unsigned pieces = (bands + lanes - 1) / lanes * sections;
                        std::vector<unsigned> prefix(pieces + 1, 0);
                        for (unsigned p = 0; p < pieces; ++p)
                            prefix[p + 1] = prefix[p] + costs[p % sections];
                        const auto cost = [&](unsigned a, unsigned b) {
                            return prefix[b] - prefix[a];
                        };
                        // best[k][i]: the least costliest run over the first
                        // i pieces in k runs.
                        const unsigned none = ~0u;
                        std::vector<std::vector<unsigned>> best(
                            workers + 1, std::vector<unsigned>(pieces + 1, none));
                        best[0][0] = 0;
                        for (unsigned k = 1; k <= workers; ++k)
                            for (unsigned i = 1; i <= pieces; ++i)
                                for (unsigned j = 0; j < i; ++j)
                                    if (best[k - 1][j] != none)
                                        best[k][i] = std::min(best[k][i],
                                                              std::max(best[k - 1][j], cost(j, i)));
                        unsigned optimum = none;
                        for (unsigned k = 1; k <= workers; ++k)
                            optimum = std::min(optimum, best[k][pieces]);
                        unsigned fewest = none;
                        for (unsigned k = 1; k <= workers && fewest == none; ++k)
                            if (best[k][pieces] == optimum)
                                fewest = k;

                        const std::vector<unsigned> ends = split_pieces(shape);
                        const std::string where = std::to_string(bands) + " bands, " +
                                                  std::to_string(lanes) + " lanes, " +
                                                  std::to_string(sections) + " sections, " +
                                                  std::to_string(channels) + " channels, " +
                                                  std::to_string(workers) + " workers";
                        ASSERT_EQ(ends.size(), fewest) << where;
                        ASSERT_EQ(ends.back(), pieces) << where;
                        unsigned begin = 0, costliest = 0;
                        for (unsigned end : ends) {
                            ASSERT_GT(end, begin) << where;
                            costliest = std::max(costliest, cost(begin, end));
                            begin = end;
                        }
                        EXPECT_EQ(costliest, optimum) << where;
                    }
}

}  // namespace
