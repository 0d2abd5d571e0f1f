// Interleaved signals of one or more channels from one sample rate to
// another, block by block: one Resampler (audio_in/resampler.h) per
// channel, each fed the same blocks, so that every channel gives the same
// number of frames at every step.
#ifndef SOUND_RATE_CONVERTER_H
#define SOUND_RATE_CONVERTER_H

#include "audio_in/resampler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RateConverter {
public:
    // A signal of `frames` frames of `channels` channels at inputRate, to
    // become resampled_length(frames, inputRate, outputRate) frames.
    RateConverter(uint32_t channels, uint32_t inputRate, uint32_t outputRate, uint64_t frames);

    // False when a converter could not be set up (a zero rate).
    bool ok() const;

    // Converts the next `frames` interleaved frames, or with a null
    // `interleaved` the end of the input (the converters' tails), and
    // appends to `out`, interleaved, the frames that every channel has
    // made.  After the end every frame has been given.  False on a
    // converter failure.
    bool push(const float *interleaved, size_t frames, std::vector<float> &out);

private:
    std::vector<std::unique_ptr<Resampler>> converters_;
    std::vector<std::vector<float>> pending_;  // made, per channel, not yet given
    std::vector<float> channel_;
    std::vector<float> room_;
};

#endif
