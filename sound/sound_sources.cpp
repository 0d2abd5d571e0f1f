/*
 * Adapters that fill a caller's buffer on demand, by mixing or picking channels, converting the
 * rate, or running the synth. A read either delivers every frame asked for or returns false, and
 * after false the buffer may be partly written. Position carries over between calls, so reads must
 * follow the signal's order.
 */
#include "sound/sound_sources.h"

#include <algorithm>

namespace {

// Frames a wrapping source asks of its input at a time.
constexpr uint64_t kBlockFrames = 65536;

}  // namespace

ModulatorChannelSource::ModulatorChannelSource(FrameSource &input, uint32_t channels,
                                               const ModulatorChannel &choice)
    : input_(input), channels_(channels), choice_(choice),
      block_(block_frames_for(channels) * channels)
{
}

bool ModulatorChannelSource::read(float *samples, uint64_t frames)
{
    // Blocks sized by samples: a modulator of many channels takes no more
    // memory than a stereo one.
    const uint64_t blockFrames = block_frames_for(channels_);
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(frames - done, blockFrames);
        if (!input_.read(block_.data(), n))
            return false;
        take_modulator_channel(samples + done, block_.data(), static_cast<size_t>(n), channels_,
                               choice_);
        done += n;
    }
    return true;
}

ResampledSource::ResampledSource(FrameSource &input, uint32_t inputRate, uint32_t outputRate,
                                 uint64_t inputFrames)
    : input_(input), inputLeft_(inputFrames), resampler_(inputRate, outputRate, inputFrames),
      block_(kBlockFrames)
{
}

bool ResampledSource::read(float *samples, uint64_t frames)
{
    for (uint64_t done = 0; done < frames;) {
        // Refills only once the block is used up, since frames from start_ to filled_ may be left
        // from an earlier read. Capping by inputLeft_ keeps the input from being asked past its
        // end: 100000 frames arrive as 65536, then 34464.
        if (start_ == filled_ && inputLeft_ > 0) {
            const uint64_t n = std::min<uint64_t>(inputLeft_, block_.size());
            if (!input_.read(block_.data(), n))
                return false;
            inputLeft_ -= n;
            start_ = 0;
            filled_ = static_cast<size_t>(n);
        }
        // Still equal after the refill step means the input is exhausted, so the null pointer
        // below asks the converter for its tail.
        const bool ended = start_ == filled_;
        size_t taken = 0;
        size_t made = 0;
        // Once the input has ended, a call that makes nothing means that the signal is shorter
        // than the request; without this test the loop would never finish.
        if (!resampler_.convert(ended ? nullptr : block_.data() + start_, filled_ - start_, taken,
                                samples + done, static_cast<size_t>(frames - done), made) ||
            (ended && made == 0))
            return false;
        start_ += taken;
        done += made;
    }
    return true;
}

bool SynthSource::read(float *samples, uint64_t frames)
{
    return synth_.read(samples, static_cast<size_t>(frames)) == frames;
}
