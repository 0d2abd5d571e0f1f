// Sample-rate conversion of a mono float signal, block in, block out, with
// libsoxr at its very-high-quality setting (linear phase, 28-bit precision).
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
// resampled_length(inputFrames, ...) frames.  Feed the signal in consecutive
// blocks with process() and end with finish(); the output of every call is
// appended to `out`.  The conversion's own output (aligned with the input:
// the filter's delay is taken out) is cut at that length, or completed with
// zeros when it falls a frame short of it.  At equal rates nothing is
// converted: the output is the input, bit for bit, block for block.
class Resampler {
public:
    Resampler(uint32_t inputRate, uint32_t outputRate, uint64_t inputFrames);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // False when the converter could not be set up (a zero rate, no
    // memory); then process() and finish() do nothing but give false.
    bool ok() const { return ok_; }

    uint64_t output_frames() const { return outputFrames_; }

    // Takes the next frameCount input frames (input beyond inputFrames is
    // dropped).  False on a converter failure.
    bool process(const float *input, size_t frameCount, std::vector<float> &out);

    // Ends the input and appends the rest of the output.  False on a
    // converter failure; the output then holds what was made before it.
    bool finish(std::vector<float> &out);

private:
    bool run(const float *input, size_t frameCount, std::vector<float> &out);
    void append(const float *frames, size_t frameCount, std::vector<float> &out);

    soxr_t converter_ = nullptr;
    bool ok_ = false;
    bool passThrough_ = false;
    uint64_t inputFrames_;
    uint64_t outputFrames_;
    uint64_t taken_ = 0;      // input frames accepted so far
    uint64_t delivered_ = 0;  // output frames appended so far
};

// Whole-signal convenience: the converted signal of `input`.
std::vector<float> resample(const std::vector<float> &input, uint32_t inputRate,
                            uint32_t outputRate);

#endif
