// Sample-rate conversion of a mono float signal with libsoxr at its
// very-high-quality setting (linear phase, 28-bit precision), pulled a block
// of output at a time.
#ifndef AUDIO_IN_RESAMPLER_H
#define AUDIO_IN_RESAMPLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <soxr.h>

// round(inputFrames * outputRate / inputRate), halves up, in exact integer
// arithmetic.  Precondition: inputRate > 0.
uint64_t resampled_length(uint64_t inputFrames, uint32_t inputRate, uint32_t outputRate);

// Converts a signal of a known length, inputFrames, to exactly
// resampled_length(inputFrames, ...) frames: the converter's output, aligned
// with the input (the filter's delay is taken out), and after the input's
// end its response to silence, cut at that length.  At equal rates nothing
// is converted: the output is the input, bit for bit.
//
// The caller offers input and room for output in pieces of any size; the
// converter takes only the input it needs for the room given, so what it
// holds stays small at any ratio (about 7 MB at 1 Hz to 192000 Hz, pulled
// 262144 frames at a time), and any split gives the same frames.
class Resampler {
public:
    Resampler(uint32_t inputRate, uint32_t outputRate, uint64_t inputFrames);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // False when the converter could not be set up (a zero rate); then
    // convert() does nothing but give false.  Memory the converter cannot
    // have is std::bad_alloc, here and in convert().
    bool ok() const { return ok_; }

    uint64_t output_frames() const { return outputFrames_; }

    // One step.  Offers the next `offered` input frames at `input` (frames
    // beyond inputFrames are taken and dropped) or, with a null `input`, the
    // end of the input, after which every call passes null; writes at most
    // `room` frames to `out`.  Sets `taken` to the input frames accepted (the
    // caller offers the others again) and `made` to the frames written; the
    // output is complete when a call with room makes none.  False on a
    // converter failure.
    bool convert(const float *input, size_t offered, size_t &taken, float *out, size_t room,
                 size_t &made);

private:
    soxr_t converter_ = nullptr;
    bool ok_ = false;
    bool passThrough_ = false;
    uint64_t inputFrames_;
    uint64_t outputFrames_;
    uint64_t taken_ = 0;      // input frames accepted so far
    uint64_t delivered_ = 0;  // output frames written so far
};

// Whole-signal convenience: the converted signal of `input`.
std::vector<float> resample(const std::vector<float> &input, uint32_t inputRate,
                            uint32_t outputRate);

#endif
