#include "audio_in/wave_reader.h"

#include "audio_in/wave_chunks.h"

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

}  // namespace

void SoundFileReader::SndfileCloser::operator()(SNDFILE *file) const
{
    sf_close(file);
}

SoundFileReader::~SoundFileReader() = default;

bool SoundFileReader::open(const char *path, ReadFailure *failure)
{
    file_.reset();
    const auto fail = [&](ReadFailure why) {
        file_.reset();
        if (failure != nullptr)
            *failure = why;
        return false;
    };
    const QuietStderr quiet;
    SF_INFO info{};
    file_.reset(sf_open(path, SFM_READ, &info));
    if (file_ == nullptr)
        return fail(ReadFailure::kCannotOpen);
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        return fail(ReadFailure::kNoLayout);
    // Divided rather than multiplied: frames x channels can wrap in 64 bits.
    if (static_cast<uint64_t>(info.frames) > kMaxReadSamples / static_cast<uint64_t>(info.channels))
        return fail(ReadFailure::kTooManySamples);
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
         container == SF_FORMAT_RF64 || container == SF_FORMAT_W64) &&
        data_cut_short(path))
        return fail(ReadFailure::kCutShort);
    channelCount_ = static_cast<uint32_t>(info.channels);
    sampleRate_ = static_cast<uint32_t>(info.samplerate);
    framesLeft_ = static_cast<uint64_t>(info.frames);
    if (failure != nullptr)
        *failure = ReadFailure::kNone;
    return true;
}

int64_t SoundFileReader::read(float *samples, uint64_t frames)
{
    const QuietStderr quiet;
    uint64_t done = 0;
    const uint64_t wanted = frames < framesLeft_ ? frames : framesLeft_;
    while (done < wanted) {
        const sf_count_t got = sf_readf_float(file_.get(), samples + done * channelCount_,
                                              static_cast<sf_count_t>(wanted - done));
        if (got <= 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    framesLeft_ -= done;
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        return -1;
    return static_cast<int64_t>(done);
}

bool read_wave_file(const char *path, SampleBuffer &out, ReadFailure *failure)
{
    out = SampleBuffer{};
    const auto fail = [failure](ReadFailure why) {
        if (failure != nullptr)
            *failure = why;
        return false;
    };
    SoundFileReader reader;
    if (!reader.open(path, failure))
        return false;
    // The buffer grows with the data actually decoded (one spare sample, so
    // that an empty read still has one), so a header's claim costs no memory
    // of its own.
    const uint64_t channels = reader.channelCount();
    uint64_t capacity = kFirstChunkFrames;
    uint64_t framesRead = 0;
    SampleMemory samples(
        static_cast<float *>(std::malloc((capacity * channels + 1) * sizeof(float))));
    if (samples == nullptr)
        return fail(ReadFailure::kNoMemory);
    for (;;) {
        if (framesRead == capacity) {
            const uint64_t grown = capacity * 2;
            auto *larger = static_cast<float *>(
                std::realloc(samples.get(), (grown * channels + 1) * sizeof(float)));
            if (larger == nullptr)
                return fail(ReadFailure::kNoMemory);
            samples.release();
            samples.reset(larger);
            capacity = grown;
        }
        const int64_t got =
            reader.read(samples.get() + framesRead * channels, capacity - framesRead);
        if (got < 0)
            return fail(ReadFailure::kUndecodable);
        if (got == 0)
            break;
        framesRead += static_cast<uint64_t>(got);
    }
    out.samples = std::move(samples);
    out.channelCount = reader.channelCount();
    out.sampleRate = reader.sampleRate();
    out.frameCount = framesRead;
    if (failure != nullptr)
        *failure = ReadFailure::kNone;
    return true;
}
