/*
 * Pull-style sources: each read() fills exactly the frames asked for or returns false, taking
 * input in bounded blocks where it wraps another source. Channel choice and resampling keep an
 * input reference and a scratch block; the loop reopens its carrier copy after copy and crossfades
 * each tail with a stored head. The memory and synth sources only advance a position. A false
 * return may leave the output partly written.
 */
#include "sound/sound_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        // The output is mono, so it advances by done alone, while block_ holds n * channels_
        // samples.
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
        // Refill only once the converter has taken the whole block; a partly taken one resumes at
        // start_.
        if (start_ == filled_ && inputLeft_ > 0) {
            const uint64_t n = std::min<uint64_t>(inputLeft_, block_.size());
            if (!input_.read(block_.data(), n))
                return false;
            inputLeft_ -= n;
            start_ = 0;
            filled_ = static_cast<size_t>(n);
        }
        // Still empty after the refill step means the input is used up, and the null pointer then
        // asks the converter for its tail. A tail call that makes nothing must fail, or this loop
        // would never end.
        const bool ended = start_ == filled_;
        size_t taken = 0;
        size_t made = 0;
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
    // The carrier returns fewer frames when its end is near, which counts as failure here even
    // though those frames were written.
    return synth_.read(samples, static_cast<size_t>(frames)) == frames;
}

// Limiting the fade to half the carrier keeps head and tail from overlapping: 10 frames with a
// fade of 8 give 5. Reading the head leaves copy_ standing at frame fade_, and a failed read drops
// copy_ so that ok() reports it.
LoopedSource::LoopedSource(Open open, uint64_t frames, uint32_t channels, uint64_t fade)
    : open_(std::move(open)), frames_(frames), channels_(channels),
      fade_(std::min(fade, frames / 2)), block_(kBlockFrames * channels)
{
    head_.resize(static_cast<size_t>(fade_ * channels_));
    copy_ = open_();
    if (copy_ != nullptr && fade_ > 0 && !copy_->read(head_.data(), fade_))
        copy_ = nullptr;
}

bool LoopedSource::next_copy()
{
    // The new copy's head is in head_, mixed into the fade just made.
    copy_ = open_();
    first_ = false;
    position_ = fade_;
    // The head is read and discarded to bring the copy to position_; a fade of 100000 takes 65536
    // frames, then 34464.
    for (uint64_t skipped = 0; copy_ != nullptr && skipped < fade_;) {
        const uint64_t n = std::min<uint64_t>(fade_ - skipped, kBlockFrames);
        if (!copy_->read(block_.data(), n))
            return false;
        skipped += n;
    }
    return copy_ != nullptr;
}

bool LoopedSource::read(float *samples, uint64_t frames)
{
    const double quarter = 3.14159265358979323846 / 2.0;
    for (uint64_t done = 0; done < frames;) {
        // Reopening waits until more frames are wanted, so a request ending exactly on a copy's
        // end opens nothing.
        if (position_ == frames_ && !next_copy())
            return false;
        float *out = samples + done * channels_;
        if (first_ && position_ < fade_) {
            // The first copy's head, read when the source was made.
            const uint64_t n = std::min(frames - done, fade_ - position_);
            std::memcpy(out, head_.data() + position_ * channels_, n * channels_ * sizeof(float));
            position_ += n;
            done += n;
            continue;
        }
        const uint64_t fadeStart = frames_ - fade_;
        // A run stops at fadeStart, so it lies wholly before the fade or wholly inside it. With 10
        // frames and a fade of 4, the first copy gives frames 0 to 9, mixing 6 to 9 with head 0 to
        // 3; later copies give 4 to 9.
        const uint64_t until = position_ < fadeStart ? fadeStart : frames_;
        const uint64_t n = std::min(frames - done, until - position_);
        if (!copy_->read(out, n))
            return false;
        if (position_ >= fadeStart) {
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t j = position_ + i - fadeStart;
                // The half-step keeps the gains symmetric: a fade of 4 has angles 11.25, 33.75,
                // 56.25 and 78.75 degrees, and the squared gains sum to 1.
                const double theta = quarter * (double(j) + 0.5) / double(fade_);
                for (uint32_t c = 0; c < channels_; ++c) {
                    float &y = out[i * channels_ + c];
                    y = float(double(y) * std::cos(theta) +
                              double(head_[j * channels_ + c]) * std::sin(theta));
                }
            }
        }
        position_ += n;
        done += n;
    }
    return true;
}

bool MemorySource::read(float *samples, uint64_t frames)
{
    const size_t count = static_cast<size_t>(frames * channels_);
    // position_ never passes the size, so the subtraction cannot wrap. A request beyond the end
    // copies nothing and leaves the position unchanged.
    if (samples_->size() - position_ < count)
        return false;
    if (count == 0)
        return true;  // no copy from or to a null pointer of an empty vector
    std::memcpy(samples, samples_->data() + position_, count * sizeof(float));
    position_ += count;
    return true;
}

bool NoteSource::read(float *samples, uint64_t frames)
{
    return synth_.read(samples, static_cast<size_t>(frames)) == frames;
}
