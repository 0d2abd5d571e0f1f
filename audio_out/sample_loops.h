// The writing pass's per-sample loops four samples at a time, where the
// processor has SSE2 (every x86-64 one): each lane performs the operations
// of the one-sample rule in the same order, so every result is that rule's
// bit for bit.  Each loop does a whole number of four-sample steps from the
// first sample and returns how many samples it did (0 without SSE2); the
// caller does the rest one by one.
#ifndef AUDIO_OUT_SAMPLE_LOOPS_H
#define AUDIO_OUT_SAMPLE_LOOPS_H

#include <cstddef>
#include <cstdint>

// scale_and_limit's rule (wave_writer.h) on samples [0, returned).
size_t scale_and_limit_lanes(float *samples, size_t count, float gain);

// sample_to_s16 (pcm_formats.h) on samples [0, returned), each code stored
// as two little-endian bytes at bytes + 2 x its index.
size_t encode_pcm16_lanes(uint8_t *bytes, const float *samples, size_t count);

#endif
