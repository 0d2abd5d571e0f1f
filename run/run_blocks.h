// The block every pass of a run works in, and the walk over a signal in
// such blocks.
#ifndef RUN_RUN_BLOCKS_H
#define RUN_RUN_BLOCKS_H

#include "audio_out/wave_writer.h"

#include <cstdint>

// Frames per engine call and per block of the measuring and writing passes:
// 2 MB for a stereo block of floats, and calls long enough that the
// threaded driver's workers seldom wait at a call's start and end (blocks of
// 65536 frames were measurably slower at -b 96 -f 8).
constexpr uint64_t kRunBlockFrames = 262144;

// Progress is counted in vocoded frames; writing a frame costs about a
// tenth of vocoding it at the defaults.
constexpr double kVocodingShare = 0.9;

// Calls step(first, count) for consecutive blocks of at most `blockFrames`
// frames that cover frames 0 .. frameCount-1, in order, while it gives true;
// false when a step did.
template <class Step> bool walk_blocks(uint64_t frameCount, uint64_t blockFrames, Step step)
{
    for (uint64_t first = 0; first < frameCount;) {
        const uint64_t count = frameCount - first < blockFrames ? frameCount - first : blockFrames;
        if (!step(first, count))
            return false;
        first += count;
    }
    return true;
}

// peak_absolute over consecutive blocks: a block's peak counts only when it
// is strictly greater, so the result is the peak of the whole signal.
inline void take_peak(float &peak, const float *samples, uint64_t count)
{
    const float p = peak_absolute(samples, count);
    if (p > peak)
        peak = p;
}

#endif
