#include "wave_reader.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

uint64_t little_endian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

uint64_t big_endian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool read_at(FILE *file, uint64_t offset, unsigned char *bytes, size_t count)
{
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// Walks the chunks of a RIFF, RIFX, RF64 or Wave64 file and tells whether its
// data chunk claims more bytes than follow its header in the file (a cut-off
// download, a lying size).  libsndfile quietly shortens such a chunk to what
// is there; the reader refuses the file instead, as it does any file whose
// samples cannot all be read.  Any other layout gives false: libsndfile has
// already judged it.
bool data_chunk_overruns(FILE *file, uint64_t fileLength)
{
    // The GUIDs of Wave64 begin with the four-letter tag; the rest is fixed.
    static const unsigned char kW64Tail[12] = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                               0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
    static const unsigned char kW64RiffTail[12] = {0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6,
                                                   0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
    constexpr int kMaxChunks = 4096;  // a real file has a handful

    unsigned char head[16];
    if (!read_at(file, 0, head, sizeof head))
        return false;
    const bool w64 =
        std::memcmp(head, "riff", 4) == 0 && std::memcmp(head + 4, kW64RiffTail, 12) == 0;
    const bool rifx = std::memcmp(head, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!w64 && !rifx && !rf64 && std::memcmp(head, "RIFF", 4) != 0)
        return false;

    // Wave64: 16-byte GUID, 64-bit size counting the 24-byte chunk header,
    // chunks aligned to 8 bytes; after 16 + 8 + 16 bytes of file header.
    // RIFF: 4-byte tag, 32-bit size of the body, bodies padded to even
    // length; after 4 + 4 + 4 bytes of file header.
    const uint64_t headerBytes = w64 ? 24 : 8;
    uint64_t at = w64 ? 40 : 12;
    uint64_t rf64DataSize = 0;
    for (int chunk = 0; chunk < kMaxChunks && at + headerBytes <= fileLength; ++chunk) {
        unsigned char header[24];
        if (!read_at(file, at, header, static_cast<size_t>(headerBytes)))
            return false;
        uint64_t body;
        bool isData;
        if (w64) {
            isData =
                std::memcmp(header, "data", 4) == 0 && std::memcmp(header + 4, kW64Tail, 12) == 0;
            const uint64_t size = little_endian(header + 16, 8);
            if (size < headerBytes)
                return false;
            body = size - headerBytes;
        } else {
            isData = std::memcmp(header, "data", 4) == 0;
            body = rifx ? big_endian(header + 4, 4) : little_endian(header + 4, 4);
            unsigned char sizes[16];
            if (rf64 && std::memcmp(header, "ds64", 4) == 0 && body >= 16 &&
                read_at(file, at + 8, sizes, sizeof sizes))
                rf64DataSize = little_endian(sizes + 8, 8);
            if (rf64 && isData && body == 0xFFFFFFFFu)
                body = rf64DataSize;
        }
        if (isData)
            return body > fileLength - (at + headerBytes);
        if (body > fileLength - (at + headerBytes))
            return false;
        const uint64_t step = headerBytes + body;
        at += w64 ? (step + 7) / 8 * 8 : step + (step & 1);
    }
    return false;
}

// True when `path` is a regular file whose data chunk is cut short.  Other
// kinds of file (a pipe, say) are not opened a second time.
bool data_cut_short(const char *path)
{
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    const bool cut = data_chunk_overruns(file, static_cast<uint64_t>(status.st_size));
    std::fclose(file);
    return cut;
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
