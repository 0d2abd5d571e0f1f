/*
 * Splits interleaved input into channels, converts each one separately and interleaves again what
 * they all have ready. Frames that one channel has made ahead of another wait in pending_ for a
 * later push. The call with a null block follows the last input, because it drains the converters.
 */
#include "sound/rate_converter.h"

#include <algorithm>

namespace {

// Output frames asked of a converter per call.
constexpr size_t kRoomFrames = 16384;

}  // namespace

RateConverter::RateConverter(uint32_t channels, uint32_t inputRate, uint32_t outputRate,
                             uint64_t frames)
    : pending_(channels), room_(kRoomFrames)
{
    for (uint32_t c = 0; c < channels; ++c)
        converters_.push_back(std::make_unique<Resampler>(inputRate, outputRate, frames));
}

bool RateConverter::ok() const
{
    return std::all_of(converters_.begin(), converters_.end(),
                       [](const std::unique_ptr<Resampler> &r) { return r->ok(); });
}

bool RateConverter::push(const float *interleaved, size_t frames, std::vector<float> &out)
{
    const size_t channels = converters_.size();
    const bool end = interleaved == nullptr;
    for (size_t c = 0; c < channels; ++c) {
        if (!end) {
            channel_.resize(frames);
            for (size_t i = 0; i < frames; ++i)
                channel_[i] = interleaved[i * channels + c];
        }
        // Until the block is taken whole, or at the end until nothing more
        // comes.
        for (size_t at = 0;;) {
            size_t taken = 0;
            size_t made = 0;
            // One call makes at most room_.size() frames and may take only part of the block, so
            // `at` carries the next call on from the first frame not yet taken.
            if (!converters_[c]->convert(end ? nullptr : channel_.data() + at,
                                         end ? 0 : frames - at, taken, room_.data(), room_.size(),
                                         made))
                return false;
            pending_[c].insert(pending_[c].end(), room_.begin(), room_.begin() + ptrdiff_t(made));
            at += taken;
            if (end ? made == 0 : at == frames)
                break;
        }
    }
    // The shortest channel sets the count: with 500 and 498 frames pending, 498 go out and 2 stay
    // for the next push.
    size_t ready = pending_.empty() ? 0 : pending_[0].size();
    for (const std::vector<float> &p : pending_)
        ready = std::min(ready, p.size());
    const size_t first = out.size();
    out.resize(first + ready * channels);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t i = 0; i < ready; ++i)
            out[first + i * channels + c] = pending_[c][i];
        pending_[c].erase(pending_[c].begin(), pending_[c].begin() + ptrdiff_t(ready));
    }
    return true;
}
