#include "thread_plan.h"

namespace vocoder_detail {

std::vector<unsigned> partition_vectors(unsigned vectors, unsigned vectorsPerCascade,
                                        unsigned sections, unsigned workers)
{
    auto cost = [&](unsigned v) { return vector_cost(v / vectorsPerCascade, sections); };
    uint64_t total = 0, largest = 0;
    for (unsigned v = 0; v < vectors; ++v) {
        total += cost(v);
        largest = cost(v) > largest ? cost(v) : largest;
    }
    std::vector<unsigned> ends(workers);
    // Runs no heavier than `limit`, cut early where every worker left must
    // still get a vector.  Greedy filling is optimal for a given limit, so
    // the smallest limit that works is found by bisection.
    auto cut = [&](uint64_t limit, bool write) {
        unsigned used = 0;
        unsigned v = 0;
        while (v < vectors && used < workers) {
            uint64_t load = 0;
            while (v < vectors && load + cost(v) <= limit && vectors - v > workers - used - 1) {
                load += cost(v);
                ++v;
            }
            if (load == 0)
                return false;
            if (write)
                ends[used] = v;
            ++used;
        }
        return v == vectors;
    };
    const uint64_t even = (total + workers - 1) / workers;
    uint64_t low = largest > even ? largest : even;
    uint64_t high = total;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        if (cut(middle, false))
            high = middle;
        else
            low = middle + 1;
    }
    cut(low, true);
    return ends;
}

ThreadPlan make_thread_plan(const PlanShape &shape)
{
    ThreadPlan plan;
    const unsigned lanes = shape.lanes;
    const unsigned perCascade = (shape.bands + lanes - 1) / lanes;
    const unsigned vectors = (1 + shape.channels) * perCascade;
    plan.workers = shape.workers < vectors ? shape.workers : vectors;
    const std::vector<unsigned> ends =
        partition_vectors(vectors, perCascade, shape.sections, plan.workers);

    // A worker's run of vectors becomes one slice per cascade it touches.
    plan.firstSlice.push_back(0);
    unsigned begin = 0;
    for (unsigned w = 0; w < plan.workers; ++w) {
        for (unsigned v = begin; v < ends[w];) {
            const unsigned cascade = v / perCascade;
            const unsigned cascadeEnd = (cascade + 1) * perCascade;
            const unsigned end = cascadeEnd < ends[w] ? cascadeEnd : ends[w];
            const unsigned bandBegin = (v - cascade * perCascade) * lanes;
            const unsigned bandEnd = (end - cascade * perCascade) * lanes;
            Slice slice;
            slice.cascade = cascade;
            slice.bandBegin = bandBegin;
            slice.bandEnd = bandEnd < shape.bands ? bandEnd : shape.bands;
            slice.width = ((end - v) * lanes + 3) / 4 * 4;
            slice.offset = plan.slotDoubles;
            plan.slotDoubles += size_t(shape.roundFrames) * slice.width;
            plan.slices.push_back(slice);
            v = end;
        }
        plan.firstSlice.push_back(unsigned(plan.slices.size()));
        begin = ends[w];
    }

    // Each carrier channel's bands, cut wherever an envelope slice or a
    // carrier slice ends.
    for (unsigned c = 0; c < shape.channels; ++c) {
        size_t e = 0, y = 0;
        while (plan.slices[y].cascade != 1 + c)
            ++y;
        for (unsigned band = 0; band < shape.bands;) {
            while (plan.slices[e].bandEnd <= band)
                ++e;
            while (plan.slices[y].bandEnd <= band)
                ++y;
            const Slice &envelopes = plan.slices[e];
            const Slice &carriers = plan.slices[y];
            SlicePair pair;
            pair.bandBegin = band;
            pair.bandEnd =
                envelopes.bandEnd < carriers.bandEnd ? envelopes.bandEnd : carriers.bandEnd;
            pair.envelopeOffset = envelopes.offset + (band - envelopes.bandBegin);
            pair.envelopeWidth = envelopes.width;
            pair.carrierOffset = carriers.offset + (band - carriers.bandBegin);
            pair.carrierWidth = carriers.width;
            plan.pairs[c].push_back(pair);
            band = pair.bandEnd;
        }
    }
    return plan;
}

}  // namespace vocoder_detail
