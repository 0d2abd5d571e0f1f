#include "wave_reader.h"

#include "wave_chunks.h"

#include <sndfile.h>

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

namespace {

// First allocation, in frames, before the buffer grows with the data.
constexpr uint64_t kFirstChunkFrames = 65536;

ssize_t discard_write(void *, const char *, size_t size)
{
    return static_cast<ssize_t>(size);
}

// Points the stdio stream stderr at a stream that drops everything, for the
// lifetime of the object.  libsndfile hands anything that looks like MPEG
// audio (a sync word at the start, a WAVE file with an MPEG format tag) to
// libmpg123, which prints notes such as "Illegal Audio-MPEG-Header" with
// fprintf(stderr, ...).  The assignment to stderr is a GNU C library feature;
// the file descriptor 2 is left alone, so a sanitizer's report still shows.
class QuietStderr {
public:
    QuietStderr()
    {
        static const cookie_io_functions_t kSink = {nullptr, discard_write, nullptr, nullptr};
        sink_ = fopencookie(nullptr, "w", kSink);
        if (sink_ != nullptr) {
            std::fflush(stderr);
            saved_ = stderr;
            stderr = sink_;
        }
    }
    ~QuietStderr()
    {
        if (sink_ != nullptr) {
            stderr = saved_;
            std::fclose(sink_);
        }
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    FILE *sink_ = nullptr;
    FILE *saved_ = nullptr;
};

// Reads up to `frames` frames in chunks, growing the buffer as they arrive.
// Gives the buffer (one spare sample, so that an empty read still has one)
// and the frames read, or null on a decode error or an allocation failure.
float *read_frames(SNDFILE *file, uint64_t channels, uint64_t frames, uint64_t &framesRead)
{
    framesRead = 0;
    uint64_t capacity = frames < kFirstChunkFrames ? frames : kFirstChunkFrames;
    auto *samples = static_cast<float *>(std::malloc((capacity * channels + 1) * sizeof(float)));
    if (samples == nullptr)
        return nullptr;
    while (framesRead < frames) {
        if (framesRead == capacity) {
            const uint64_t grown = capacity * 2 < frames ? capacity * 2 : frames;
            auto *larger =
                static_cast<float *>(std::realloc(samples, (grown * channels + 1) * sizeof(float)));
            if (larger == nullptr) {
                std::free(samples);
                return nullptr;
            }
            samples = larger;
            capacity = grown;
        }
        const sf_count_t got = sf_readf_float(file, samples + framesRead * channels,
                                              static_cast<sf_count_t>(capacity - framesRead));
        if (got <= 0)
            break;
        framesRead += static_cast<uint64_t>(got);
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        std::free(samples);
        return nullptr;
    }
    return samples;
}

}  // namespace

bool read_wave_file(const char *path, SampleBuffer &out)
{
    out = SampleBuffer{};
    const QuietStderr quiet;
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr)
        return false;
    // Divided rather than multiplied: frames x channels can wrap in 64 bits.
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        static_cast<uint64_t>(info.frames) >
            kMaxReadSamples / static_cast<uint64_t>(info.channels)) {
        sf_close(file);
        return false;
    }

    const int container = info.format & SF_FORMAT_TYPEMASK;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
         container == SF_FORMAT_RF64 || container == SF_FORMAT_W64) &&
        data_cut_short(path)) {
        sf_close(file);
        return false;
    }

    uint64_t framesRead = 0;
    float *samples = read_frames(file, static_cast<uint64_t>(info.channels),
                                 static_cast<uint64_t>(info.frames), framesRead);
    sf_close(file);
    if (samples == nullptr)
        return false;

    out.samples = samples;
    out.channelCount = static_cast<uint32_t>(info.channels);
    out.sampleRate = static_cast<uint32_t>(info.samplerate);
    out.frameCount = framesRead;
    return true;
}
