// Which worker runs which bands, and where their values sit in a ring slot:
// pure data, computed once per shape of a call, no thread involved.
//
// Words used throughout the threaded driver:
//   cascade  0 the modulator with its envelope followers, 1 and 2 the
//            carrier channels;
//   vector   `lanes` adjacent bands of one cascade, what one kernel register
//            holds (the last one of a cascade may hold fewer bands);
//   slice    the adjacent vectors of one cascade that one worker owns, run
//            by one kernel call per kernel block of a round;
//   round    `roundFrames` consecutive frames, the step in which slices go
//            forward and their values are summed.
#ifndef VOCODER_THREAD_PLAN_H
#define VOCODER_THREAD_PLAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocoder_detail {

// Bands [bandBegin, bandEnd) of one cascade.  Its value of frame t and band
// b in a ring slot sits at slot[offset + t * width + (b - bandBegin)]; width
// is a multiple of 4 that covers the lanes the kernel writes past bandEnd,
// so each slice's rows start 32-byte aligned when the slot does.
struct Slice {
    unsigned cascade;
    unsigned bandBegin;
    unsigned bandEnd;
    unsigned width;
    size_t offset;
};

// Where the band sum of one carrier channel reads bands [bandBegin,
// bandEnd): their envelopes lie in one modulator slice and their filtered
// carrier in one carrier slice; the offsets already point at bandBegin.
struct SlicePair {
    unsigned bandBegin;
    unsigned bandEnd;
    size_t envelopeOffset;
    unsigned envelopeWidth;
    size_t carrierOffset;
    unsigned carrierWidth;
};

struct PlanShape {
    unsigned bands;        // 1 .. VOCODER_MAX_BANDS
    unsigned sections;     // sections per band, 1 .. VOCODER_MAX_FILTERS_PER_BAND
    unsigned channels;     // carrier channels, 1 or 2
    unsigned lanes;        // bands per vector: 1, 2 or 4
    unsigned workers;      // asked for, from 1
    uint32_t roundFrames;  // from 1

    bool operator==(const PlanShape &o) const
    {
        return bands == o.bands && sections == o.sections && channels == o.channels &&
               lanes == o.lanes && workers == o.workers && roundFrames == o.roundFrames;
    }
};

struct ThreadPlan {
    // At most the number of vectors: a worker owns at least one.
    unsigned workers = 0;
    // In cascade order, each cascade's in band order; worker w owns slices
    // [firstSlice[w], firstSlice[w + 1]).
    std::vector<Slice> slices;
    std::vector<unsigned> firstSlice;
    // Per carrier channel, in band order, covering every band once.
    std::vector<SlicePair> pairs[2];
    // Doubles of one ring slot: one round of every slice.
    size_t slotDoubles = 0;
};

// Relative cost of one vector for a frame, in section steps: the modulator's
// four follower stages cost about two more (measured per cascade: 1.5 times
// a carrier cascade at 4 sections, 1.25 at 8).
inline uint64_t vector_cost(unsigned cascade, unsigned sections)
{
    return sections + (cascade == 0 ? 2u : 0u);
}

// Cuts `vectors` vectors (cascade after cascade, `vectorsPerCascade` each)
// into `workers` <= `vectors` contiguous non-empty runs whose largest cost
// is as small as it can be.  Returns the end of each run.
std::vector<unsigned> partition_vectors(unsigned vectors, unsigned vectorsPerCascade,
                                        unsigned sections, unsigned workers);

ThreadPlan make_thread_plan(const PlanShape &shape);

}  // namespace vocoder_detail

#endif
