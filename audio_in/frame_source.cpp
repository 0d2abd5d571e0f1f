#include "audio_in/frame_source.h"

#include <cmath>
#include <vector>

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

bool InputFile::scan(const char *path, ReadFailure *failure)
{
    path_ = path;
    scan_ = InputScan{};
    SoundFileReader reader;
    if (!reader.open(path, failure)) {
        error_ = reader.error();
        return false;
    }
    copy_ = reader.copy();
    const uint32_t channels = reader.channelCount();
    const uint64_t blockFrames = block_frames_for(channels);
    std::vector<float> block(blockFrames * channels);
    uint64_t frames = 0;
    for (;;) {
        const int64_t got = reader.read(block.data(), blockFrames);
        if (got < 0) {
            *failure = ReadFailure::kUndecodable;
            return false;
        }
        if (got == 0)
            break;
        const uint64_t samples = static_cast<uint64_t>(got) * channels;
        if (scan_.firstNonFiniteFrame == UINT64_MAX) {
            for (uint64_t i = 0; i < samples; ++i) {
                if (!std::isfinite(block[i])) {
                    scan_.firstNonFiniteFrame = frames + i / channels;
                    break;
                }
            }
        }
        frames += static_cast<uint64_t>(got);
    }
    scan_.channelCount = channels;
    scan_.sampleRate = reader.sampleRate();
    scan_.frameCount = frames;
    *failure = ReadFailure::kNone;
    return true;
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
