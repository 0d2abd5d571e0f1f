#include "threads/thread_plan.h"

namespace vocoder::detail {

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

ThreadPlan make_thread_plan(const PlanShape &shape)
{
    ThreadPlan plan;
    const unsigned vectors = (shape.bands + shape.lanes - 1) / shape.lanes;
    unsigned begin = 0;
    for (unsigned end : split_vectors(vectors, shape.workers)) {
        const unsigned bandEnd = end * shape.lanes;
        plan.spans.push_back(
            BandSpan{begin * shape.lanes, bandEnd < shape.bands ? bandEnd : shape.bands});
        begin = end;
    }
    plan.slotDoubles = size_t(shape.roundFrames) * shape.channels;
    return plan;
}

}  // namespace vocoder::detail
