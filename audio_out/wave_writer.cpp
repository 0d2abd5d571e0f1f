#include "wave_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kFormatPcm = 1;

// p = gain * x exactly in double, then limited; only an in-range product is
// rounded back to float.  NaN passes through.
float gain_and_limit(float gain, float x)
{
    const double p = double(gain) * double(x);
    if (p < -1.0)
        return -1.0f;
    if (p > 1.0)
        return 1.0f;
    return float(p);
}

// Field-by-field header writer: every fwrite reports its byte count, and the
// header counts as written only when they add up to 44.
class HeaderWriter {
public:
    explicit HeaderWriter(FILE *file) : file_(file) {}

    void tag(const char (&id)[5]) { written_ += std::fwrite(id, 1, 4, file_); }
    void u16(uint16_t v)
    {
        const unsigned char b[2] = {static_cast<unsigned char>(v),
                                    static_cast<unsigned char>(v >> 8)};
        written_ += std::fwrite(b, 1, 2, file_);
    }
    void u32(uint32_t v)
    {
        const unsigned char b[4] = {
            static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        written_ += std::fwrite(b, 1, 4, file_);
    }
    size_t written() const { return written_; }

private:
    FILE *file_;
    size_t written_ = 0;
};

bool write_header(FILE *file, uint32_t sampleRate, uint32_t channelCount, uint64_t sampleCount)
{
    const uint64_t dataSize = sampleCount * kBitsPerSample / 8;
    HeaderWriter w(file);
    w.tag("RIFF");
    w.u32(static_cast<uint32_t>(36 + dataSize));  // 4 = WAVE, 24 = fmt chunk, 8 = data id + size
    w.tag("WAVE");
    w.tag("fmt ");
    w.u32(16);
    w.u16(kFormatPcm);
    w.u16(static_cast<uint16_t>(channelCount));
    w.u32(sampleRate);
    w.u32(kBitsPerSample * sampleRate * channelCount / 8);
    w.u16(static_cast<uint16_t>(channelCount * kBitsPerSample / 8));
    w.u16(kBitsPerSample);
    w.tag("data");
    w.u32(static_cast<uint32_t>(dataSize));
    return w.written() == kHeaderBytes;
}

// Writes the sample bytes in pieces of at most 4294967295 bytes until all are
// written or a write stores nothing; returns the bytes that reached the file.
uint64_t write_bytes(FILE *file, const unsigned char *bytes, uint64_t size)
{
    constexpr uint64_t kMaxPiece = 0xFFFFFFFFu;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t piece = size - done < kMaxPiece ? size - done : kMaxPiece;
        const size_t n = std::fwrite(bytes + done, 1, static_cast<size_t>(piece), file);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Everything that goes into one output file.
struct WaveImage {
    uint32_t sampleRate;
    uint32_t channelCount;
    uint64_t sampleCount;
    const unsigned char *bytes;  // the 16-bit samples, little-endian
    uint64_t dataBytes;
};

// Header, samples and the pad byte after an odd number of sample bytes;
// true when every sample reached the stream.  Leaves the stream open.
bool write_image(FILE *file, const WaveImage &image)
{
    if (!write_header(file, image.sampleRate, image.channelCount, image.sampleCount))
        return false;
    const uint64_t written = write_bytes(file, image.bytes, image.dataBytes);
    if (written % 2 != 0) {
        const unsigned char pad = 0;
        std::fwrite(&pad, 1, 1, file);
    }
    return written / 2 == image.sampleCount;
}

// Follows symbolic links from `path` to the name under which the file itself
// is (or, for a link that names nothing yet, will be) stored.  A relative
// link is taken from the link's own folder.  False for a chain too long to be
// a chain (a loop), where opening the path would fail as well.
bool resolve_links(const char *path, std::string &target)
{
    constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
    target = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat link;
        if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return true;
        char named[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), named, sizeof named);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof named)
            return false;
        std::string next(named, static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = target.substr(0, slash + 1) + next;
        target = next;
    }
    return false;
}

// Writes the image to an open stream and closes it; a failed flush at close
// (a full device, say) means the file is not whole.
bool write_and_close(FILE *file, const WaveImage &image)
{
    bool ok = write_image(file, image);
    int error = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok;
}

// A pipe, a terminal or a device cannot be replaced, only written to.
bool write_directly(const char *path, const WaveImage &image)
{
    FILE *file = std::fopen(path, "wb");
    return file != nullptr && write_and_close(file, image);
}

// Standard output through a descriptor of its own, so that closing the
// stream leaves descriptor 1 open.
bool write_to_standard_output(const WaveImage &image)
{
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0)
        return false;
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    return write_and_close(file, image);
}

// Removes a temporary file without losing the errno of the failure that
// made it unwanted.
void remove_keeping_errno(const std::string &path)
{
    const int error = errno;
    unlink(path.c_str());
    errno = error;
}

// Creates the temporary file beside `target`: ".<name>.XXXXXX", or a
// shorter ".vocoder.XXXXXX" when that name would be too long for the folder.
int create_temporary(const std::string &target, std::string &temporary)
{
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    temporary = folder + "/." + name + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0 && errno == ENAMETOOLONG) {
        temporary = folder + "/.vocoder.XXXXXX";
        fd = mkstemp(&temporary[0]);
    }
    return fd;
}

// The permission bits that replacing the target must not change: those of
// the existing file, or 0666 & ~umask for a new one, as fopen would give.
mode_t permissions_for(const struct stat *existing)
{
    if (existing != nullptr)
        return existing->st_mode & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes the whole file under a temporary name in the target's folder, puts
// it on the disk and only then renames it over the target, so that a full
// disk or a device error leaves an existing file as it was.
bool write_by_rename(const std::string &target, const WaveImage &image)
{
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    std::string temporary;
    const int fd = create_temporary(target, temporary);
    if (fd < 0)
        return false;

    bool ok = true;
    if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
        // Only a privileged process may give the file away; an unprivileged
        // one keeps its own ids, as a freshly created file would have.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0 && errno != EPERM)
            ok = false;
    }
    if (ok && fchmod(fd, permissions_for(exists ? &existing : nullptr)) != 0)
        ok = false;

    FILE *file = ok ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
        remove_keeping_errno(temporary);
        return false;
    }
    ok = write_image(file, image);
    int error = errno;
    // Each step runs even after a failure; the first failure's errno is kept.
    const auto step = [&](bool done) {
        if (!done && ok)
            error = errno;
        ok = done && ok;
    };
    step(std::fflush(file) == 0);
    step(fsync(fileno(file)) == 0);
    step(std::fclose(file) == 0);
    if (ok && rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    if (ok)
        error = errno;
    errno = error;
    remove_keeping_errno(temporary);
    return false;
}

}  // namespace

float peak_absolute(const float *samples, uint64_t count)
{
    float peak = 0.0f;
    for (uint64_t i = 0; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}

int16_t sample_to_s16(float x)
{
    if (std::isnan(x))
        x = 0.0f;
    if (x < -1.0f)
        return -32768;
    if (x > 1.0f)
        return 32767;
    const float h = float((double(x) + 1.0) * 32767.5);
    return static_cast<int16_t>(static_cast<int32_t>(h) - 32768);
}

bool write_output_file(const char *path, uint32_t sampleRate, uint32_t channelCount, float *samples,
                       uint64_t frameCount, float gain, int *failure)
{
    if (failure != nullptr)
        *failure = 0;
    const uint64_t sampleCount = frameCount * channelCount;

    // The 16-bit copy, already in the file's little-endian byte order; one
    // spare byte so that an empty signal still gets a valid pointer.
    const uint64_t dataBytes = sampleCount * 2;
    auto *bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(dataBytes + 1)));
    if (bytes == nullptr) {
        // The caller's buffer holds the scaled and limited signal whatever
        // the outcome.
        for (uint64_t i = 0; i < sampleCount; ++i)
            samples[i] = gain_and_limit(gain, samples[i]);
        if (failure != nullptr)
            *failure = ENOMEM;
        return false;
    }
    // Scaling, limiting and conversion in one pass over the signal.
    for (uint64_t i = 0; i < sampleCount; ++i) {
        samples[i] = gain_and_limit(gain, samples[i]);
        const auto v = static_cast<uint16_t>(sample_to_s16(samples[i]));
        bytes[2 * i] = static_cast<unsigned char>(v);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }

    const WaveImage image{sampleRate, channelCount, sampleCount, bytes, dataBytes};
    bool ok = false;
    errno = 0;
    struct stat existing;
    std::string target;
    if (std::strcmp(path, "-") == 0) {
        ok = write_to_standard_output(image);
    } else if (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // Asked of the path itself, so that the kernel follows every link,
        // the /proc/self/fd ones included (their text names no file).
        ok = write_directly(path, image);
    } else if (resolve_links(path, target)) {
        ok = write_by_rename(target, image);
    } else {
        errno = ELOOP;
    }
    if (!ok && failure != nullptr)
        *failure = errno;
    std::free(bytes);
    return ok;
}
