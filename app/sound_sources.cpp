/*
 * Wraps sample inputs so that a pass can pull any number of frames with read(), which gives true
 * only when the whole request was filled. One source reduces interleaved channels to one, one
 * changes the rate and keeps surplus output for the next call, and one forwards to a generator.
 * After false, the caller's buffer may be partly written.
 */
#include "sound_sources.h"

#include <algorithm>

namespace {

// Frames a wrapping source asks of its input at a time.
constexpr uint64_t kPieceFrames = 65536;

}  // namespace

// block_ holds one piece of interleaved samples; read() sizes its pieces with the same
// block_frames_for, so a piece fits.
ModulatorChannelSource::ModulatorChannelSource(FrameSource &input, uint32_t channels,
                                               const ModulatorChannel &choice)
    : input_(input), channels_(channels), choice_(choice),
      block_(block_frames_for(channels) * channels)
{
}

bool ModulatorChannelSource::read(float *samples, uint64_t frames)
{
    // Pieces sized by samples: a modulator of many channels takes no more
    // memory than a stereo one.
    const uint64_t piece = block_frames_for(channels_);
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(frames - done, piece);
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
      block_(kPieceFrames)
{
}

bool ResampledSource::read(float *samples, uint64_t frames)
{
    // made_.size() - start_ is the converted output not yet handed out. With 1000 frames made,
    // start_ at 900 and 300 wanted, only 100 remain: the 900 used ones are dropped, start_ returns
    // to 0 and more input is converted.
    while (made_.size() - start_ < frames) {
        made_.erase(made_.begin(), made_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
        if (inputLeft_ > 0) {
            const uint64_t n = std::min(inputLeft_, kPieceFrames);
            if (!input_.read(block_.data(), n) ||
                !resampler_.process(block_.data(), static_cast<size_t>(n), made_))
                return false;
            inputLeft_ -= n;
        } else if (!finished_) {
            // Set before the call, so finish runs once even if it fails. If its output is still
            // too short, the next turn gives false and copies nothing.
            finished_ = true;
            if (!resampler_.finish(made_))
                return false;
        } else {
            return false;
        }
    }
    std::copy_n(made_.begin() + static_cast<std::ptrdiff_t>(start_), frames, samples);
    start_ += frames;
    return true;
}

bool SynthSource::read(float *samples, uint64_t frames)
{
    return synth_.read(samples, static_cast<size_t>(frames)) == frames;
}
