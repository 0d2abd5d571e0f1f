#include "wave_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        written_ += std::fwrite(b, 1, 2, file_);
    }
    void u32(uint32_t v)
    {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 24)};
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
                       uint64_t frameCount, float gain)
{
    const uint64_t sampleCount = frameCount * channelCount;
    for (uint64_t i = 0; i < sampleCount; ++i)
        samples[i] = gain_and_limit(gain, samples[i]);

    // The 16-bit copy, already in the file's little-endian byte order; one
    // spare byte so that an empty signal still gets a valid pointer.
    const uint64_t dataBytes = sampleCount * 2;
    auto *bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(dataBytes + 1)));
    if (bytes == nullptr)
        return false;
    for (uint64_t i = 0; i < sampleCount; ++i) {
        const auto v = static_cast<uint16_t>(sample_to_s16(samples[i]));
        bytes[2 * i] = static_cast<unsigned char>(v);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }

    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::free(bytes);
        return false;
    }
    bool ok = write_header(file, sampleRate, channelCount, sampleCount);
    if (ok) {
        const uint64_t written = write_bytes(file, bytes, dataBytes);
        if (written % 2 != 0) {
            const unsigned char pad = 0;
            std::fwrite(&pad, 1, 1, file);
        }
        ok = written / 2 == sampleCount;
    }
    // A failed flush at close (a full disk, say) means the file is not whole.
    if (std::fclose(file) != 0)
        ok = false;
    std::free(bytes);
    return ok;
}
