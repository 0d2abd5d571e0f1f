// Which worker runs which bands and sections: pure data, computed once per
// shape of a call, no thread involved.
//
// Words used throughout the threaded driver:
//   vector  `lanes` adjacent bands, what one kernel register holds (the last
//           one may hold fewer bands);
//   piece   one section of every cascade of one vector (the modulator's,
//           each carrier channel's); a vector's last piece also steps its
//           followers and adds its bands' products to the band sum;
//   band span  consecutive pieces in the order vector after vector, section
//           after section within a vector, run by one worker: whole
//           vectors, or, where the cascades are cut, the last sections of
//           one vector, whole vectors and the first sections of another;
//   round   `roundFrames` consecutive frames.
// The band spans form a pipeline over rounds: span s runs its pieces of a
// round after span s - 1 has run its own, so every frame passes every
// section of a cascade in order (a span that starts inside a cascade takes
// the unrounded outputs of the section before from the span before), and
// every frame's sum is formed in band order from 0.0, as on one thread,
// while the spans work on successive rounds at once.
#ifndef THREADS_THREAD_PLAN_H
#define THREADS_THREAD_PLAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocoder::detail {

// The pieces from section sectionBegin of the vector that starts at band
// bandBegin (a multiple of the lanes) to section sectionEnd (exclusive) of
// the vector that holds band bandEnd - 1.  A span of whole vectors runs
// sections 0 to the last of each.
struct BandSpan {
    unsigned bandBegin;
    unsigned bandEnd;
    unsigned sectionBegin;
    unsigned sectionEnd;
};

// Sections [sectionBegin, sectionEnd) of bands [bandBegin, bandEnd): what
// one kernel call of a span runs.
struct SpanPart {
    unsigned bandBegin;
    unsigned bandEnd;
    unsigned sectionBegin;
    unsigned sectionEnd;
};

// The kernel calls of one span, in order: the last sections of its first
// vector, its whole vectors, the first sections of its last vector; one to
// three of them.
struct SpanParts {
    SpanPart part[3];
    unsigned count = 0;
};

struct PlanShape {
    unsigned bands;        // 1 .. VOCODER_MAX_BANDS
    unsigned sections;     // sections a cascade, 1 .. VOCODER_MAX_FILTERS_PER_BAND
    unsigned channels;     // carrier channels, 1 or 2
    unsigned lanes;        // bands per vector: 1, 2, 4 or 8
    unsigned workers;      // asked for, from 1
    uint32_t roundFrames;  // from 1
    // Spans that cut cascades whenever split_pieces gives them, not only
    // where they pay (for the tests of their arithmetic).
    bool alwaysCut = false;

    bool operator==(const PlanShape &o) const
    {
        return bands == o.bands && sections == o.sections && channels == o.channels &&
               lanes == o.lanes && workers == o.workers && roundFrames == o.roundFrames &&
               alwaysCut == o.alwaysCut;
    }
};

struct ThreadPlan {
    // One a worker, in order: at most one a piece, at most one a worker
    // asked for.
    std::vector<BandSpan> spans;
    // The kernel calls of each span (span_parts).
    std::vector<SpanParts> parts;
    // Doubles of one ring slot: the sums of one round, frame by frame, the
    // channels of a frame side by side; then, when a span starts inside a
    // cascade, its carry (BandRun in vocoder/process_paths.h) for one
    // vector over the round.
    size_t slotDoubles = 0;
    // Where the carry starts in a slot, and its doubles a frame (0: no span
    // cuts a cascade).
    size_t carryOffset = 0;
    size_t carryStride = 0;
};

// Cuts `vectors` vectors into at most `workers` contiguous runs, as even as
// they can be (sizes differ by one at most, the longer ones first), and no
// more runs than the longest of them needs: 24 vectors on 15 workers give 12
// runs of 2, not 9 of 2 and 6 of 1.  Returns the end of each run.
std::vector<unsigned> split_vectors(unsigned vectors, unsigned workers);

// The cost of the pieces of one vector, in steps of one cascade's section:
// every piece one a cascade, and the last piece as much again as the
// followers and the band sum take (measured with bench/: about two and a
// half section steps of all cascades in mono, four in stereo).
std::vector<unsigned> piece_costs(const PlanShape &shape);

// Cuts the pieces of every vector, in their order, into at most `workers`
// spans whose costs (piece_costs) are at most as large as they must be, and
// no more spans than that needs.  Returns the end of each span, counted in
// pieces.
std::vector<unsigned> split_pieces(const PlanShape &shape);

// The plan: whole vectors (split_vectors), unless spans that cut cascades
// (split_pieces) make the costliest span at most 0.4 times as costly (or
// alwaysCut is set); then those.
ThreadPlan make_thread_plan(const PlanShape &shape);

SpanParts span_parts(const BandSpan &span, const PlanShape &shape);

}  // namespace vocoder::detail

#endif
