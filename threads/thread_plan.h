// Which worker runs which bands: pure data, computed once per shape of a
// call, no thread involved.
//
// Words used throughout the threaded driver:
//   vector  `lanes` adjacent bands, what one kernel register holds (the last
//           one may hold fewer bands);
//   band span  adjacent vectors of bands, all their cascades (modulator
//           with followers, every carrier channel), run by one worker;
//   round   `roundFrames` consecutive frames.
// The band spans form a pipeline over rounds: span s adds its bands' products
// to a round's sums after span s - 1 has added its own, so every frame's sum
// is formed in band order from 0.0, as on one thread, while the spans work
// on successive rounds at once.
#ifndef THREADS_THREAD_PLAN_H
#define THREADS_THREAD_PLAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocoder::detail {

// Bands [bandBegin, bandEnd); bandBegin is a multiple of the lanes.
struct BandSpan {
    unsigned bandBegin;
    unsigned bandEnd;
};

struct PlanShape {
    unsigned bands;        // 1 .. VOCODER_MAX_BANDS
    unsigned channels;     // carrier channels, 1 or 2
    unsigned lanes;        // bands per vector: 1, 2 or 4
    unsigned workers;      // asked for, from 1
    uint32_t roundFrames;  // from 1

    bool operator==(const PlanShape &o) const
    {
        return bands == o.bands && channels == o.channels && lanes == o.lanes &&
               workers == o.workers && roundFrames == o.roundFrames;
    }
};

struct ThreadPlan {
    // One a worker, in band order: at most one a vector, at most one a worker
    // asked for.
    std::vector<BandSpan> spans;
    // Doubles of one ring slot: the sums of one round, frame by frame, the
    // channels of a frame side by side.
    size_t slotDoubles = 0;
};

// Cuts `vectors` vectors into at most `workers` contiguous runs, as even as
// they can be (sizes differ by one at most, the longer ones first), and no
// more runs than the longest of them needs: 24 vectors on 15 workers give 12
// runs of 2, not 9 of 2 and 6 of 1.  Returns the end of each run.
std::vector<unsigned> split_vectors(unsigned vectors, unsigned workers);

ThreadPlan make_thread_plan(const PlanShape &shape);

}  // namespace vocoder::detail

#endif
