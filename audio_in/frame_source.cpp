#include "audio_in/frame_source.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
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

class CopySource : public FrameSource {
public:
    CopySource(ScratchFile &copy, uint32_t channels) : copy_(copy), channels_(channels) {}
    bool read(float *samples, uint64_t frames) override
    {
        return copy_.read(samples, frames * channels_);
    }

private:
    ScratchFile &copy_;
    uint32_t channels_;
};

// Standard input ("-", as libsndfile reads it) and anything that is not a
// regular file may give its bytes only once.
bool readable_twice(const char *path)
{
    struct stat status;
    return std::strcmp(path, "-") != 0 && stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool InputFile::scan(const char *path, ReadFailure *failure)
{
    path_ = path;
    scan_ = InputScan{};
    SoundFileReader reader;
    if (!reader.open(path, failure))
        return false;
    const uint32_t channels = reader.channelCount();
    if (!readable_twice(path)) {
        copy_ = std::make_unique<ScratchFile>();
        if (!copy_->create(scratch_folder())) {
            *failure = ReadFailure::kNoScratch;
            return false;
        }
    }
    std::vector<float> block(kScanBlockFrames * channels);
    uint64_t frames = 0;
    for (;;) {
        const int64_t got = reader.read(block.data(), kScanBlockFrames);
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
        if (copy_ != nullptr && !copy_->write(block.data(), samples)) {
            *failure = ReadFailure::kNoScratch;
            return false;
        }
        frames += static_cast<uint64_t>(got);
    }
    if (copy_ != nullptr && !copy_->rewind()) {
        *failure = ReadFailure::kNoScratch;
        return false;
    }
    scan_.channelCount = channels;
    scan_.sampleRate = reader.sampleRate();
    scan_.frameCount = frames;
    *failure = ReadFailure::kNone;
    return true;
}

std::unique_ptr<FrameSource> InputFile::frames()
{
    if (copy_ != nullptr)
        return std::make_unique<CopySource>(*copy_, scan_.channelCount);
    auto source = std::make_unique<FileSource>(scan_.frameCount);
    if (!source->reader.open(path_) || source->reader.channelCount() != scan_.channelCount ||
        source->reader.sampleRate() != scan_.sampleRate)
        return nullptr;
    return source;
}
