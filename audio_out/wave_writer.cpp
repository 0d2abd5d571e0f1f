#include "audio_out/wave_writer.h"

#include "audio_out/sample_loops.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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

}  // namespace

float peak_absolute(const float *samples, uint64_t count)
{
    float peak = 0.0f;
    uint64_t i = 0;
#if defined(__SSE2__)
    // Eight running peaks, of every eighth sample from 0 to 7: the largest
    // magnitude of samples that are not NaN is the same whatever order they
    // are taken in, so the largest of the eight is the peak.  _mm_max_ps(a, p)
    // is a > p ? a : p lane by lane, p where a is NaN; the mask clears the
    // sign bit as fabs does.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8) {
        low = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), low);
        high = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), high);
    }
    float lanes[8];
    _mm_storeu_ps(lanes, low);
    _mm_storeu_ps(lanes + 4, high);
    for (float a : lanes) {
        if (a > peak)
            peak = a;
    }
#endif
    for (; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}

void scale_and_limit(float *samples, uint64_t count, float gain)
{
    for (uint64_t i = scale_and_limit_lanes(samples, static_cast<size_t>(count), gain); i < count;
         ++i)
        samples[i] = gain_and_limit(gain, samples[i]);
}

bool wave_file_fits(SampleEncoding encoding, uint32_t sampleRate, uint32_t channelCount,
                    uint64_t frameCount)
{
    std::vector<uint8_t> header;
    return build_wave_header(header, encoding, channelCount, sampleRate, frameCount);
}

bool WaveFileWriter::open(const char *path, uint32_t sampleRate, uint32_t channelCount,
                          uint64_t frameCount, SampleEncoding encoding)
{
    expectedSamples_ = frameCount * channelCount;
    encoding_ = encoding;
    // The 16-bit file keeps its sizes modulo 2^32; the others refuse a
    // length their fields cannot hold.
    std::vector<uint8_t> header;
    if (!build_wave_header(header, encoding, channelCount, sampleRate, frameCount,
                           encoding == SampleEncoding::kPcm16 ? HeaderSizes::kModulo
                                                              : HeaderSizes::kChecked)) {
        errno = EFBIG;
        return target_.fail();
    }
    if (!target_.open(path))
        return false;
    if (std::fwrite(header.data(), 1, header.size(), target_.stream()) != header.size())
        return target_.fail();
    return true;
}

bool WaveFileWriter::write(const float *samples, uint64_t count)
{
    FILE *file = target_.stream();
    if (file == nullptr || target_.failed())
        return false;
    // The file's little-endian bytes, a block at a time.
    constexpr uint64_t kBlockSamples = 65536;
    const uint32_t width = bytes_per_sample(encoding_);
    encoded_.resize(kBlockSamples * width);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = count - done < kBlockSamples ? count - done : kBlockSamples;
        encode_samples(encoded_.data(), encoding_, samples + done, static_cast<size_t>(n));
        const size_t stored = std::fwrite(encoded_.data(), 1, static_cast<size_t>(n * width), file);
        bytesWritten_ += stored;
        if (stored != n * width)
            return target_.fail();
        done += n;
    }
    return true;
}

bool WaveFileWriter::finish()
{
    FILE *file = target_.stream();
    if (file == nullptr)
        return false;
    if (bytesWritten_ % 2 != 0) {
        const unsigned char pad = 0;
        std::fwrite(&pad, 1, 1, file);
    }
    if (bytesWritten_ != expectedSamples_ * bytes_per_sample(encoding_) && !target_.failed())
        target_.fail();
    return target_.finish();
}

bool write_output_file(const char *path, uint32_t sampleRate, uint32_t channelCount, float *samples,
                       uint64_t frameCount, float gain)
{
    int error = 0;
    return write_output_file_with_errno(path, sampleRate, channelCount, samples, frameCount, gain,
                                        &error);
}

bool write_output_file_with_errno(const char *path, uint32_t sampleRate, uint32_t channelCount,
                                  float *samples, uint64_t frameCount, float gain, int *error)
{
    const uint64_t sampleCount = frameCount * channelCount;
    // The caller's buffer holds the scaled and limited signal whatever the
    // outcome.
    scale_and_limit(samples, sampleCount, gain);
    WaveFileWriter writer;
    const bool ok = writer.open(path, sampleRate, channelCount, frameCount) &&
                    writer.write(samples, sampleCount) && writer.finish();
    *error = ok ? 0 : writer.error();
    return ok;
}
