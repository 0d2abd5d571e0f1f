/*
 * Splits the bands, taken in whole vectors, into contiguous runs whose vector counts differ by at
 * most one.
 */
#include "thread_plan.h"

namespace vocoder_detail {

std::vector<unsigned> split_vectors(unsigned vectors, unsigned workers)
{
    const unsigned runs = workers < vectors ? workers : vectors;
    std::vector<unsigned> ends;
    unsigned end = 0;
    for (unsigned r = 0; r < runs; ++r) {
        // The remainder goes to the first runs: 10 vectors for 4 workers end at 3, 6, 8 and 10.
        end += vectors / runs + (r < vectors % runs ? 1 : 0);
        ends.push_back(end);
    }
    return ends;
}

ThreadPlan make_thread_plan(const PlanShape &shape)
{
    ThreadPlan plan;
    // Rounds up, so 17 bands in 4 lanes make 5 vectors.
    const unsigned vectors = (shape.bands + shape.lanes - 1) / shape.lanes;
    unsigned begin = 0;
    for (unsigned end : split_vectors(vectors, shape.workers)) {
        const unsigned bandEnd = end * shape.lanes;
        plan.stages.push_back(
            Stage{begin * shape.lanes, bandEnd < shape.bands ? bandEnd : shape.bands});
        begin = end;
    }
    plan.slotDoubles = size_t(shape.roundFrames) * shape.channels;
    return plan;
}

}  // namespace vocoder_detail
