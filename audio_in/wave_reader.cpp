#include "audio_in/wave_reader.h"

#include "audio_in/input_copy.h"
#include "audio_in/wave_chunks.h"

#include "files/temporary_files.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

ssize_t discard_write(void *, const char *, size_t size)
{
    return static_cast<ssize_t>(size);
}

// Points the stdio streams stdout and stderr at a stream that drops
// everything, for the lifetime of the object.  libsndfile hands anything
// that looks like MPEG audio (a sync word at the start, a WAVE file with an
// MPEG format tag) to libmpg123, which prints notes such as "Illegal
// Audio-MPEG-Header" with fprintf(stderr, ...), and its own SDS decoder
// prints damaged blocks with printf (as Error A : 00), into the run's
// messages or the WAVE stream of -o -.  The assignments to stdout and
// stderr are a GNU C library feature; the file descriptors 1 and 2 are left
// alone, so a sanitizer's report still shows.
class QuietStdio {
public:
    QuietStdio()
    {
        static const cookie_io_functions_t kSink = {nullptr, discard_write, nullptr, nullptr};
        sink_ = fopencookie(nullptr, "w", kSink);
        if (sink_ != nullptr) {
            std::fflush(stdout);
            std::fflush(stderr);
            savedOut_ = stdout;
            savedErr_ = stderr;
            stdout = sink_;
            stderr = sink_;
        }
    }
    ~QuietStdio()
    {
        if (sink_ != nullptr) {
            stdout = savedOut_;
            stderr = savedErr_;
            std::fclose(sink_);
        }
    }
    QuietStdio(const QuietStdio &) = delete;
    QuietStdio &operator=(const QuietStdio &) = delete;

private:
    FILE *sink_ = nullptr;
    FILE *savedOut_ = nullptr;
    FILE *savedErr_ = nullptr;
};

// What libsndfile reads to tell one format from another: its guess looks at
// the first 12 bytes.
constexpr uint64_t kGuessBytes = 12;

// The bytes copied so far of an input read only once, handed to libsndfile
// as a whole file of that length.  It notes whether libsndfile went beyond
// the bytes its format guess reads.
struct HeadFile {
    const InputCopy *copy;
    int64_t position = 0;
    bool beyondGuess = false;
};

sf_count_t head_length(void *user)
{
    return static_cast<sf_count_t>(static_cast<HeadFile *>(user)->copy->size());
}

sf_count_t head_seek(sf_count_t offset, int whence, void *user)
{
    // As lseek on a file: any position from 0 on, past the end too.
    auto *head = static_cast<HeadFile *>(user);
    if (whence == SEEK_END)
        head->beyondGuess = true;
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? head->position
                                              : static_cast<int64_t>(head->copy->size());
    if (offset < -base || offset > INT64_MAX - base)
        return -1;
    head->position = base + offset;
    return head->position;
}

sf_count_t head_read(void *bytes, sf_count_t count, void *user)
{
    auto *head = static_cast<HeadFile *>(user);
    if (count <= 0)
        return 0;
    if (static_cast<uint64_t>(head->position) + static_cast<uint64_t>(count) > kGuessBytes)
        head->beyondGuess = true;
    const int64_t n = head->copy->read_at(bytes, static_cast<uint64_t>(count),
                                          static_cast<uint64_t>(head->position));
    if (n <= 0)
        return 0;
    head->position += n;
    return n;
}

sf_count_t head_tell(void *user)
{
    return static_cast<HeadFile *>(user)->position;
}

// Whether the bytes copied so far (at least kGuessBytes of an input that
// goes on) may begin audio that libsndfile reads, so that the rest must be
// copied before it is opened.  libsndfile asks for a file's length as it
// opens it, before reading a byte, and so the whole input is needed
// whenever a format might be found; an input that holds no audio must not
// wait for its end, which may never come (/dev/zero, `yes`).
//
// libsndfile's guess takes the format from the first 12 bytes and uses the
// length only for an ID3v2 tag (skipped when the file is longer than the
// tag) and for an HTK header (whose first field matches the length): heads
// that could be either are taken to be audio.  Any other head is opened as a
// whole file; when libsndfile finds no format in it without reading past
// those 12 bytes, none would be found with the rest after them.
bool may_be_audio(const InputCopy &copy)
{
    unsigned char first[kGuessBytes];
    if (copy.read_at(first, sizeof first, 0) != static_cast<int64_t>(sizeof first))
        return true;
    const bool id3 = std::memcmp(first, "ID3", 3) == 0;
    const bool htk = first[8] == 0 && first[9] == 2 && first[10] == 0 && first[11] == 0;
    if (id3 || htk)
        return true;
    static SF_VIRTUAL_IO functions = {head_length, head_seek, head_read, nullptr, head_tell};
    HeadFile head{&copy};
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&functions, SFM_READ, &info, &head);
    if (file != nullptr) {
        sf_close(file);
        return true;
    }
    return sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT || head.beyondGuess;
}

// Whether `path` names what standard input has open, and is no regular file
// (/dev/stdin, /dev/fd/0, the name of the named pipe given as standard
// input).  Opening such a path would open a named pipe anew, as a second
// reader or waiting for a writer that may have gone.  stat opens nothing.
bool names_standard_input(const char *path)
{
    struct stat named;
    struct stat input;
    return stat(path, &named) == 0 && !S_ISREG(named.st_mode) && fstat(STDIN_FILENO, &input) == 0 &&
           named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

// A file whose data chunk libsndfile would quietly shorten: a chunked
// container, walked to its data chunk.
bool chunked(const SF_INFO &info)
{
    const int container = info.format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
           container == SF_FORMAT_RF64 || container == SF_FORMAT_W64;
}

bool copy_cut_short(const InputCopy &copy)
{
    FILE *stream = copy.open_stream();
    if (stream == nullptr)
        return false;
    const bool cut = data_chunk_overruns(stream, copy.size());
    std::fclose(stream);
    return cut;
}

}  // namespace

void SoundFileReader::SndfileCloser::operator()(SNDFILE *file) const
{
    sf_close(file);
}

SoundFileReader::SoundFileReader() = default;
SoundFileReader::~SoundFileReader() = default;

uint64_t block_frames_for(uint32_t channels)
{
    return std::max<uint64_t>(1,
                              std::min(kBlockFramesMax, kBlockSamplesMax / std::max(channels, 1u)));
}

bool SoundFileReader::fail(ReadFailure why, int error, ReadFailure *failure)
{
    file_.reset();
    copy_.reset();
    error_ = error;
    if (failure != nullptr)
        *failure = why;
    return false;
}

// The refusals that the header can tell, for a file libsndfile has opened.
bool SoundFileReader::take(const SF_INFO &info, bool cutShort, ReadFailure *failure)
{
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        return fail(ReadFailure::kNoLayout, 0, failure);
    // Divided rather than multiplied: frames x channels can wrap in 64 bits.
    if (static_cast<uint64_t>(info.frames) > kMaxReadSamples / static_cast<uint64_t>(info.channels))
        return fail(ReadFailure::kTooManySamples, 0, failure);
    if (cutShort)
        return fail(ReadFailure::kCutShort, 0, failure);
    channelCount_ = static_cast<uint32_t>(info.channels);
    sampleRate_ = static_cast<uint32_t>(info.samplerate);
    framesLeft_ = static_cast<uint64_t>(info.frames);
    if (failure != nullptr)
        *failure = ReadFailure::kNone;
    return true;
}

bool SoundFileReader::open(const char *path, ReadFailure *failure)
{
    file_.reset();
    copy_.reset();
    error_ = 0;
    int input = STDIN_FILENO;
    if (std::strcmp(path, "-") != 0 && !names_standard_input(path)) {
        // Opened before libsndfile sees it, to tell a regular file from the
        // rest: a named pipe gives its bytes to the first reader only.
        input = ::open(path, O_RDONLY | O_CLOEXEC);
        if (input < 0)
            return fail(ReadFailure::kUnreadable, errno, failure);
        struct stat status;
        const int statusError = fstat(input, &status) == 0 ? 0 : errno;
        if (statusError != 0 || S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))
            ::close(input);
        if (statusError != 0)
            return fail(ReadFailure::kUnreadable, statusError, failure);
        if (S_ISDIR(status.st_mode))
            return fail(ReadFailure::kIsDirectory, 0, failure);
        if (S_ISREG(status.st_mode)) {
            const QuietStdio quiet;
            SF_INFO info{};
            file_.reset(sf_open(path, SFM_READ, &info));
            if (file_ == nullptr)
                return fail(ReadFailure::kNotAudio, 0, failure);
            return take(info, chunked(info) && data_cut_short(path), failure);
        }
    }
    auto copy = std::make_shared<InputCopy>(input, input != STDIN_FILENO);
    bool copied = copy->create(scratch_folder()) && copy->fill(kGuessBytes);
    if (copied && !copy->complete()) {
        const QuietStdio quiet;
        if (!may_be_audio(*copy))
            return fail(ReadFailure::kNotAudio, 0, failure);
        copied = copy->fill_all();
    }
    if (!copied)
        return fail(copy->failure(), copy->error(), failure);
    return open(copy, failure);
}

bool SoundFileReader::open(const std::shared_ptr<InputCopy> &copy, ReadFailure *failure)
{
    file_.reset();
    copy_.reset();
    error_ = 0;
    // libsndfile's own file reading, as for a regular file: its virtual
    // I/O would skip an ID3 tag before a WAVE or AIFF file differently.
    const int fd = dup(copy->descriptor());
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return fail(ReadFailure::kNoScratch, error, failure);
    }
    const QuietStdio quiet;
    SF_INFO info{};
    file_.reset(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
    if (file_ == nullptr)
        return fail(ReadFailure::kNotAudio, 0, failure);
    if (!take(info, chunked(info) && copy_cut_short(*copy), failure))
        return false;
    copy_ = copy;
    return true;
}

int64_t SoundFileReader::read(float *samples, uint64_t frames)
{
    const QuietStdio quiet;
    uint64_t done = 0;
    const uint64_t wanted = frames < framesLeft_ ? frames : framesLeft_;
    while (done < wanted) {
        const sf_count_t got = sf_readf_float(file_.get(), samples + done * channelCount_,
                                              static_cast<sf_count_t>(wanted - done));
        if (got > 0)
            done += static_cast<uint64_t>(got);
        // Asked after every call: libsndfile clears its error as the next
        // call begins, so a decoder error that shortened one call (a FLAC
        // stream losing its sync) would otherwise read as the end.
        if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
            framesLeft_ -= done;
            return -1;
        }
        if (got <= 0)
            break;
    }
    framesLeft_ -= done;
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
    uint64_t capacity = block_frames_for(reader.channelCount());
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
