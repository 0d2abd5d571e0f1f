#include "wave_reader.h"

#include "wave_chunks.h"

#include <sndfile.h>

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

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
// and the frames read, or null on a decode error or an allocation failure
// (`outOfMemory` tells which).
SampleMemory read_frames(SNDFILE *file, uint64_t channels, uint64_t frames, uint64_t &framesRead,
                         bool &outOfMemory)
{
    framesRead = 0;
    outOfMemory = true;
    uint64_t capacity = frames < kFirstChunkFrames ? frames : kFirstChunkFrames;
    SampleMemory samples(
        static_cast<float *>(std::malloc((capacity * channels + 1) * sizeof(float))));
    if (samples == nullptr)
        return nullptr;
    while (framesRead < frames) {
        if (framesRead == capacity) {
            const uint64_t grown = capacity * 2 < frames ? capacity * 2 : frames;
            auto *larger = static_cast<float *>(
                std::realloc(samples.get(), (grown * channels + 1) * sizeof(float)));
            if (larger == nullptr)
                return nullptr;
            samples.release();
            samples.reset(larger);
            capacity = grown;
        }
        const sf_count_t got = sf_readf_float(file, samples.get() + framesRead * channels,
                                              static_cast<sf_count_t>(capacity - framesRead));
        if (got <= 0)
            break;
        framesRead += static_cast<uint64_t>(got);
    }
    outOfMemory = false;
    if (sf_error(file) != SF_ERR_NO_ERROR)
        return nullptr;
    return samples;
}

}  // namespace

bool read_wave_file(const char *path, SampleBuffer &out, ReadFailure *failure)
{
    out = SampleBuffer{};
    const auto fail = [failure](ReadFailure why) {
        if (failure != nullptr)
            *failure = why;
        return false;
    };
    const QuietStderr quiet;
    SF_INFO info{};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr)
        return fail(ReadFailure::kCannotOpen);
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        sf_close(file);
        return fail(ReadFailure::kNoLayout);
    }
    // Divided rather than multiplied: frames x channels can wrap in 64 bits.
    if (static_cast<uint64_t>(info.frames) >
        kMaxReadSamples / static_cast<uint64_t>(info.channels)) {
        sf_close(file);
        return fail(ReadFailure::kTooManySamples);
    }

    const int container = info.format & SF_FORMAT_TYPEMASK;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
         container == SF_FORMAT_RF64 || container == SF_FORMAT_W64) &&
        data_cut_short(path)) {
        sf_close(file);
        return fail(ReadFailure::kCutShort);
    }

    uint64_t framesRead = 0;
    bool outOfMemory = false;
    SampleMemory samples = read_frames(file, static_cast<uint64_t>(info.channels),
                                       static_cast<uint64_t>(info.frames), framesRead, outOfMemory);
    sf_close(file);
    if (samples == nullptr)
        return fail(outOfMemory ? ReadFailure::kNoMemory : ReadFailure::kUndecodable);

    out.samples = std::move(samples);
    out.channelCount = static_cast<uint32_t>(info.channels);
    out.sampleRate = static_cast<uint32_t>(info.samplerate);
    out.frameCount = framesRead;
    if (failure != nullptr)
        *failure = ReadFailure::kNone;
    return true;
}
