// Multi-threaded vocoding over one record: the bands are split across worker
// threads and the per-band products summed afterwards in band order, so the
// output and the final record are bit-identical to vocoder_process.
#ifndef VOCODER_VOCODER_THREADS_H
#define VOCODER_VOCODER_THREADS_H

#include "vocoder.h"

#include <cstdint>

// As vocoder_process, on up to `threadCount` threads including the caller's
// (0: as many as the processor offers).  Inputs too short to repay starting
// threads are vocoded on the calling thread alone.  Allocates a few megabytes
// for the products while it runs; falls back to fewer threads, down to the
// calling one alone, when threads or memory cannot be had.
int vocoder_process_threaded(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frameCount, unsigned threadCount = 0);

namespace vocoder_detail {

enum class VectorIsa;

// The threaded path with every choice explicit, for tests and benchmarks:
// exactly `threadCount` workers (fewer only when a round has fewer units of
// work, one cascade over eight bands each, or threads cannot be started), `chunkFrames` frames per
// round of the workers (any count from 1), no short-input
// shortcut.
int vocoder_process_threaded_with(VocoderState *state, const float *carrier, const float *modulator,
                                  float *output, uint32_t frameCount, unsigned threadCount,
                                  VectorIsa isa, uint32_t chunkFrames);

// Frames per round by default: the two round buffers stay near 5 MB at the
// largest settings.
constexpr uint32_t kDefaultChunkFrames = 1024;

}  // namespace vocoder_detail

#endif
