#include "audio_out/sndfile_writer.h"

#include "audio_out/wave_writer.h"
#include "files/temporary_files.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

// Where libsndfile's bytes go: a file it may seek in (the temporary file,
// the target replaced in place, or the scratch file in front of a pipe), or
// a stream that only takes bytes in order (a pipe, standard output, a
// device) for the formats that never seek back.
struct ByteSink {
    int fd = -1;
    bool seekable = false;
    sf_count_t position = 0;  // a stream's: the bytes written so far
    int error = 0;            // errno of the first failed call
};

void sink_failed(ByteSink &sink, int error)
{
    if (sink.error == 0)
        sink.error = error;
}

sf_count_t sink_length(void *user)
{
    ByteSink &sink = *static_cast<ByteSink *>(user);
    if (!sink.seekable)
        return sink.position;
    struct stat status;
    if (fstat(sink.fd, &status) != 0) {
        sink_failed(sink, errno);
        return -1;
    }
    return status.st_size;
}

sf_count_t sink_seek(sf_count_t offset, int whence, void *user)
{
    ByteSink &sink = *static_cast<ByteSink *>(user);
    if (sink.seekable) {
        const off_t at = lseek(sink.fd, offset, whence);
        if (at < 0)
            sink_failed(sink, errno);
        return at;
    }
    // A stream stays where it is: a seek to its own position is no move.
    const sf_count_t at = whence == SEEK_SET ? offset : sink.position + offset;
    if (at == sink.position)
        return at;
    sink_failed(sink, ESPIPE);
    return -1;
}

sf_count_t sink_read(void *data, sf_count_t count, void *user)
{
    ByteSink &sink = *static_cast<ByteSink *>(user);
    if (!sink.seekable)
        return 0;
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = read(sink.fd, static_cast<char *>(data) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Every byte, or as many as went before a failure (whose errno is kept).
sf_count_t write_all(int fd, const void *data, sf_count_t count, int &error)
{
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, static_cast<const char *>(data) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t sink_write(const void *data, sf_count_t count, void *user)
{
    ByteSink &sink = *static_cast<ByteSink *>(user);
    int error = 0;
    const sf_count_t done = write_all(sink.fd, data, count, error);
    if (error != 0)
        sink_failed(sink, error);
    sink.position += done;
    return done;
}

sf_count_t sink_tell(void *user)
{
    ByteSink &sink = *static_cast<ByteSink *>(user);
    if (!sink.seekable)
        return sink.position;
    const off_t at = lseek(sink.fd, 0, SEEK_CUR);
    if (at < 0)
        sink_failed(sink, errno);
    return at;
}

}  // namespace

struct SndfileWriter::Encoder {
    ByteSink sink;
    SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
    SNDFILE *file = nullptr;
    OutputFormat format = OutputFormat::kFlac;
    SampleEncoding encoding = SampleEncoding::kPcm16;
    uint32_t channels = 0;
    uint64_t storedFrames = 0;   // what the file will hold
    uint64_t framesWritten = 0;  // what reached the encoder
    int scratch = -1;            // the scratch file in front of a stream, or -1
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
    std::vector<float> floats;

    ~Encoder()
    {
        if (file != nullptr)
            sf_close(file);
        if (scratch >= 0)
            close(scratch);
    }
};

SndfileWriter::SndfileWriter() = default;
SndfileWriter::~SndfileWriter() = default;

// A failure of the encoder: the errno of the sink's failed call, when there
// was one.
bool SndfileWriter::fail()
{
    errno = encoder_ != nullptr ? encoder_->sink.error : 0;
    return target_.fail();
}

bool SndfileWriter::open(const char *path, OutputFormat format, SampleEncoding encoding,
                         uint32_t sampleRate, uint32_t channelCount, uint64_t frameCount)
{
    encoder_ = std::make_unique<Encoder>();
    Encoder &e = *encoder_;
    e.format = format;
    e.encoding = encoding;
    e.channels = channelCount;
    e.storedFrames = frameCount;
    if (!target_.open(path))
        return false;
    e.sink.seekable = target_.seekable();
    e.sink.fd = fileno(target_.stream());
    if (!e.sink.seekable && output_format_seeks(format)) {
        e.scratch = create_unnamed_file(scratch_folder_for(path));
        if (e.scratch < 0)
            return target_.fail();
        e.sink.fd = e.scratch;
        e.sink.seekable = true;
    }
    SF_INFO info{};
    info.samplerate = int(sampleRate);
    info.channels = int(channelCount);
    info.format = output_format_sndfile_type(format, encoding);
    e.file = sf_open_virtual(&e.io, SFM_WRITE, &info, &e.sink);
    if (e.file == nullptr)
        return fail();
    // A float file's PEAK chunk carries the time it was written: without
    // it the same result gives the same bytes on every run.
    sf_command(e.file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool SndfileWriter::encode(const float *samples, uint64_t frames)
{
    Encoder &e = *encoder_;
    const size_t count = size_t(frames * e.channels);
    sf_count_t stored = 0;
    if (!output_format_has_bits(e.format) || e.encoding == SampleEncoding::kFloat32) {
        e.floats.assign(samples, samples + count);
        for (float &x : e.floats)
            x = std::isnan(x) ? 0.0f : x;
        stored = sf_writef_float(e.file, e.floats.data(), sf_count_t(frames));
    } else if (e.encoding == SampleEncoding::kPcm16) {
        e.shorts.resize(count);
        for (size_t i = 0; i < count; ++i)
            e.shorts[i] = sample_to_s16(samples[i]);
        stored = sf_writef_short(e.file, e.shorts.data(), sf_count_t(frames));
    } else {
        // libsndfile keeps the top 24 bits of a 32-bit integer.
        e.ints.resize(count);
        for (size_t i = 0; i < count; ++i)
            e.ints[i] = int32_t(uint32_t(sample_to_s24(samples[i])) << 8);
        stored = sf_writef_int(e.file, e.ints.data(), sf_count_t(frames));
    }
    e.framesWritten += uint64_t(stored > 0 ? stored : 0);
    return stored == sf_count_t(frames) && e.sink.error == 0;
}

bool SndfileWriter::write(const float *samples, uint64_t count)
{
    if (encoder_ == nullptr || encoder_->file == nullptr || target_.failed())
        return false;
    Encoder &e = *encoder_;
    return encode(samples, count / e.channels) || fail();
}

bool SndfileWriter::finish()
{
    if (encoder_ == nullptr || encoder_->file == nullptr || target_.stream() == nullptr)
        return false;
    Encoder &e = *encoder_;
    // libsndfile starts a FLAC stream at its first samples: without any,
    // closing would leave no byte.  Its header alone is a stream of unknown
    // length, which libsndfile reads back as the largest frame count, so
    // the program refuses an empty FLAC result before it gets here.
    if (e.format == OutputFormat::kFlac && e.framesWritten == 0)
        sf_command(e.file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // Closing writes what the encoder still holds and, for the formats that
    // seek, the header's final fields.
    const int closed = sf_close(e.file);
    e.file = nullptr;
    if ((closed != 0 || e.sink.error != 0) && !target_.failed())
        fail();
    if (e.framesWritten != e.storedFrames && !target_.failed())
        fail();
    if (e.scratch >= 0 && !target_.failed()) {
        // The finished file, in order, into the stream.
        if (lseek(e.scratch, 0, SEEK_SET) != 0) {
            target_.fail();
        } else {
            std::vector<char> block(1 << 20);
            const int out = fileno(target_.stream());
            for (;;) {
                const ssize_t n = read(e.scratch, block.data(), block.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    target_.fail();
                if (n <= 0)
                    break;
                int error = 0;
                if (write_all(out, block.data(), n, error) != n) {
                    errno = error;
                    target_.fail();
                    break;
                }
            }
        }
    }
    return target_.finish();
}
