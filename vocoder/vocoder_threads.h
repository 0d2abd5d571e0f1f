// Multi-threaded vocoding over one record: the bands are split across worker
// threads and the per-band products summed afterwards in band order, so the
// output and the final record are bit-identical to vocoder_process.
#ifndef VOCODER_VOCODER_THREADS_H
#define VOCODER_VOCODER_THREADS_H

#include "vocoder.h"

#include <cstdint>

// As vocoder_process, on up to `threadCount` threads including the caller's
// (0: as many as the processor offers).  Inputs too short to repay starting
// threads are vocoded on the calling thread alone.  Each worker owns a fixed
// share of the bands for the whole call and runs ahead on its own through a
// ring of rounds; whoever is free sums the finished rounds or runs the next
// round of a share that has fallen behind.  Allocates a few
// megabytes for the ring while it runs; falls back to fewer threads, down to
// the calling one alone, when threads or memory cannot be had.
int vocoder_process_threaded(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frameCount, unsigned threadCount = 0);

namespace vocoder_detail {

enum class VectorIsa;

// Frames per round and rounds in flight by default.  At the largest settings
// a round holds 96 envelopes and two channels of 96 filtered carrier values a
// frame: the ring of 8 rounds of 256 frames takes 4.7 MB.  The public entry
// point makes rounds longer where fewer values a frame leave room in that
// budget.
constexpr uint32_t kDefaultChunkFrames = 256;
constexpr unsigned kDefaultRingSlots = 8;
constexpr unsigned kMaxRingSlots = 16;

// The threaded path with every choice explicit, for tests and benchmarks:
// exactly `threadCount` workers (fewer only when there are fewer vectors of
// bands, counting each cascade's apart, or threads cannot be started),
// `chunkFrames` frames per round (any count from 1), `ringSlots` rounds in
// flight (1 to kMaxRingSlots), no short-input shortcut.
int vocoder_process_threaded_with(VocoderState *state, const float *carrier, const float *modulator,
                                  float *output, uint32_t frameCount, unsigned threadCount,
                                  VectorIsa isa, uint32_t chunkFrames,
                                  unsigned ringSlots = kDefaultRingSlots);

}  // namespace vocoder_detail

#endif
