#include "audio_in/frame_source.h"

#include <cmath>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// An input opened again: decoding the same file gives the same frames.
class FileSource : public FrameSource {
public:
    explicit FileSource(uint64_t frames) : framesLeft_(frames) {}
    SoundFileReader reader;

    bool read(float *samples, uint64_t frames) override
    {
        if (frames > framesLeft_)
            return false;
        framesLeft_ -= frames;
        return reader.read(samples, frames) == static_cast<int64_t>(frames);
    }

private:
    uint64_t framesLeft_;
};

}  // namespace

uint64_t first_non_finite(const float *samples, uint64_t count)
{
    uint64_t i = 0;
#if defined(__SSE2__)
    // Sixteen samples at a time: a sample is not finite when its exponent
    // bits are all set (an infinity or a NaN).  The block that holds one is
    // searched sample by sample below.
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    for (; i + 16 <= count; i += 16) {
        __m128i found = _mm_setzero_si128();
        for (unsigned k = 0; k < 16; k += 4) {
            const __m128i bits = _mm_castps_si128(_mm_loadu_ps(samples + i + k));
            found = _mm_or_si128(found, _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
        }
        if (_mm_movemask_epi8(found) != 0)
            break;
    }
#endif
    for (; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            return i;
    }
    return count;
}

bool InputFile::scan(const char *path, ReadFailure *failure)
{
    if (!begun_ && !open_scan(path, failure))
        return false;
    if (!ended_) {
        std::vector<float> block(block_frames_for(scan_.channelCount) * scan_.channelCount);
        while (scan_block(block.data(), block_frames_for(scan_.channelCount)) > 0) {
        }
    }
    *failure = why_;
    return why_ == ReadFailure::kNone;
}

bool InputFile::open_scan(const char *path, ReadFailure *failure)
{
    path_ = path;
    scan_ = InputScan{};
    begun_ = true;
    ended_ = false;
    why_ = ReadFailure::kNone;
    copy_.reset();
    reader_ = std::make_unique<SoundFileReader>();
    if (!reader_->open(path, &why_)) {
        error_ = reader_->error();
        reader_.reset();
        ended_ = true;
        *failure = why_;
        return false;
    }
    copy_ = reader_->copy();
    scan_.channelCount = reader_->channelCount();
    scan_.sampleRate = reader_->sampleRate();
    declared_ = reader_->declared_frames();
    *failure = ReadFailure::kNone;
    return true;
}

int64_t InputFile::scan_block(float *samples, uint64_t frames)
{
    if (reader_ == nullptr)
        return ended_ && why_ == ReadFailure::kNone ? 0 : -1;
    const int64_t got = reader_->read(samples, frames);
    if (got > 0) {
        if (scan_.firstNonFiniteFrame == UINT64_MAX) {
            const uint64_t count = static_cast<uint64_t>(got) * scan_.channelCount;
            const uint64_t at = first_non_finite(samples, count);
            if (at < count)
                scan_.firstNonFiniteFrame = scan_.frameCount + at / scan_.channelCount;
        }
        scan_.frameCount += static_cast<uint64_t>(got);
        return got;
    }
    // The end, or a block that cannot be decoded: the reader goes first, so
    // that frames() may open the copy of the input again.
    reader_.reset();
    declared_ = 0;
    ended_ = true;
    if (got < 0)
        why_ = ReadFailure::kUndecodable;
    return got;
}

std::unique_ptr<FrameSource> InputFile::frames()
{
    auto source = std::make_unique<FileSource>(scan_.frameCount);
    const bool opened = copy_ != nullptr ? source->reader.open(copy_) : source->reader.open(path_);
    if (!opened || source->reader.channelCount() != scan_.channelCount ||
        source->reader.sampleRate() != scan_.sampleRate)
        return nullptr;
    return source;
}
