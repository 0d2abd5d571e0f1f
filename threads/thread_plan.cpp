#include "threads/thread_plan.h"

#include <algorithm>
#include <numeric>

namespace vocoder::detail {
namespace {

// Spans that cut cascades are taken only when their costliest span costs at
// most this part of the whole-vector plan's: they hand on a carry for every
// frame, run more kernel calls a round, and engage more workers, each of
// which a busy machine may hold up.  Measured with bench/ on a shared
// machine, against whole vectors: 1.8 times as fast at -b 4 -f 8 on 8 CPUs
// (costliest span 0.22 of the whole vector's, AVX2), 1.8 times at -b 8 -f 8
// (0.27); 0.6 times at the defaults on 15 CPUs with AVX-512 (0.43), 0.75
// times with AVX2 (0.57), 0.65 times at -b 96 -f 8 with AVX2 (0.80).
constexpr double kCutsWorthIt = 0.4;

unsigned vector_count(const PlanShape &shape)
{
    return (shape.bands + shape.lanes - 1) / shape.lanes;
}

// Spans of pieces from the ends of runs of pieces.
std::vector<BandSpan> spans_of_pieces(const std::vector<unsigned> &ends, const PlanShape &shape)
{
    std::vector<BandSpan> spans;
    unsigned begin = 0;
    for (unsigned end : ends) {
        const unsigned first = begin / shape.sections;
        const unsigned last = (end - 1) / shape.sections;
        const unsigned bandEnd = (last + 1) * shape.lanes;
        spans.push_back(BandSpan{first * shape.lanes, std::min(bandEnd, shape.bands),
                                 begin % shape.sections, (end - 1) % shape.sections + 1});
        begin = end;
    }
    return spans;
}

// The cost of the costliest run of pieces.
unsigned costliest(const std::vector<unsigned> &ends, const std::vector<unsigned> &costs)
{
    unsigned begin = 0;
    unsigned most = 0;
    for (unsigned end : ends) {
        unsigned cost = 0;
        for (unsigned p = begin; p < end; ++p)
            cost += costs[p % costs.size()];
        most = std::max(most, cost);
        begin = end;
    }
    return most;
}

// Runs of at most `limit` in cost, each as long as it can be.
std::vector<unsigned> greedy_runs(const std::vector<unsigned> &costs, unsigned pieces,
                                  unsigned limit)
{
    std::vector<unsigned> ends;
    unsigned cost = 0;
    for (unsigned p = 0; p < pieces; ++p) {
        const unsigned c = costs[p % costs.size()];
        if (cost + c > limit && cost > 0) {
            ends.push_back(p);
            cost = 0;
        }
        cost += c;
    }
    ends.push_back(pieces);
    return ends;
}

}  // namespace

std::vector<unsigned> split_vectors(unsigned vectors, unsigned workers)
{
    // The pipeline goes at the pace of its longest span: no more spans than
    // that length needs, so that no worker waits for nothing.
    const unsigned few = workers < vectors ? workers : vectors;
    const unsigned longest = few == 0 ? 0 : (vectors + few - 1) / few;
    const unsigned runs = longest == 0 ? 0 : (vectors + longest - 1) / longest;
    std::vector<unsigned> ends;
    unsigned end = 0;
    for (unsigned r = 0; r < runs; ++r) {
        end += vectors / runs + (r < vectors % runs ? 1 : 0);
        ends.push_back(end);
    }
    return ends;
}

std::vector<unsigned> piece_costs(const PlanShape &shape)
{
    const unsigned cascades = 1 + shape.channels;
    std::vector<unsigned> costs(shape.sections, 2 * cascades);
    costs.back() += 2 + 3 * shape.channels;
    return costs;
}

std::vector<unsigned> split_pieces(const PlanShape &shape)
{
    const std::vector<unsigned> costs = piece_costs(shape);
    const unsigned pieces = vector_count(shape) * shape.sections;
    if (pieces == 0 || shape.workers == 0)
        return {};
    // The least limit whose longest runs fit on the workers.
    unsigned low = *std::max_element(costs.begin(), costs.end());
    unsigned high = std::accumulate(costs.begin(), costs.end(), 0u) * vector_count(shape);
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        if (greedy_runs(costs, pieces, middle).size() <= shape.workers)
            high = middle;
        else
            low = middle + 1;
    }
    return greedy_runs(costs, pieces, low);
}

SpanParts span_parts(const BandSpan &span, const PlanShape &shape)
{
    SpanParts parts;
    const unsigned last = shape.sections;
    const unsigned firstEnd = std::min(span.bandBegin + shape.lanes, shape.bands);
    const unsigned lastBegin = (span.bandEnd - 1) / shape.lanes * shape.lanes;
    if (lastBegin == span.bandBegin) {
        parts.part[parts.count++] =
            SpanPart{span.bandBegin, span.bandEnd, span.sectionBegin, span.sectionEnd};
        return parts;
    }
    unsigned wholeBegin = span.bandBegin;
    if (span.sectionBegin > 0) {
        parts.part[parts.count++] = SpanPart{span.bandBegin, firstEnd, span.sectionBegin, last};
        wholeBegin = firstEnd;
    }
    const unsigned wholeEnd = span.sectionEnd < last ? lastBegin : span.bandEnd;
    if (wholeEnd > wholeBegin)
        parts.part[parts.count++] = SpanPart{wholeBegin, wholeEnd, 0, last};
    if (span.sectionEnd < last)
        parts.part[parts.count++] = SpanPart{lastBegin, span.bandEnd, 0, span.sectionEnd};
    return parts;
}

ThreadPlan make_thread_plan(const PlanShape &shape)
{
    ThreadPlan plan;
    std::vector<unsigned> ends;
    for (unsigned end : split_vectors(vector_count(shape), shape.workers))
        ends.push_back(end * shape.sections);
    const std::vector<unsigned> costs = piece_costs(shape);
    const std::vector<unsigned> cut = split_pieces(shape);
    if (!ends.empty() &&
        (shape.alwaysCut || costliest(cut, costs) <= kCutsWorthIt * costliest(ends, costs)))
        ends = cut;
    plan.spans = spans_of_pieces(ends, shape);
    bool carries = false;
    for (const BandSpan &span : plan.spans) {
        plan.parts.push_back(span_parts(span, shape));
        carries = carries || span.sectionBegin > 0;
    }
    plan.slotDoubles = size_t(shape.roundFrames) * shape.channels;
    if (carries) {
        // The carry of one vector after the sums, and whole slots, all in
        // 64-byte lines (the ring's storage starts on one): the kernel loads
        // and stores the carry a vector at a time.
        plan.carryOffset = (plan.slotDoubles + 7) / 8 * 8;
        plan.carryStride = size_t(1 + shape.channels) * shape.lanes;
        plan.slotDoubles = plan.carryOffset + size_t(shape.roundFrames) * plan.carryStride;
        plan.slotDoubles = (plan.slotDoubles + 7) / 8 * 8;
    }
    return plan;
}

}  // namespace vocoder::detail
