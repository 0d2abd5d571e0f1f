/*
 * Turns a signal's shape into WAVE header bytes and its float samples into little-endian file
 * bytes. No state is kept between calls, so blocks can be encoded separately as long as each gets
 * its own place in the output. The byte counts per sample and per header feed both the size limits
 * and the fields written, so a change to a header's layout must be made in the counts as well.
 */
#include "audio_out/pcm_formats.h"

#include "audio_out/sample_loops.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint64_t kMaxChunkBytes = 0xFFFFFFFFu;

// The array type accepts only four-character literals; their closing zero is not written.
void put_tag(std::vector<uint8_t> &out, const char (&id)[5])
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

void put_u16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

uint32_t bytes_per_sample(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::kPcm16: return 2;
    case SampleEncoding::kPcm24: return 3;
    case SampleEncoding::kFloat32: return 4;
    }
    return 0;
}

uint32_t header_bytes(SampleEncoding encoding)
{
    return encoding == SampleEncoding::kFloat32 ? 58 : 44;
}

uint64_t data_bytes(SampleEncoding encoding, uint32_t channelCount, uint64_t frameCount)
{
    // The 64-bit frameCount comes first, so every product is formed in 64 bits.
    return frameCount * channelCount * bytes_per_sample(encoding);
}

namespace {

// 4 = WAVE, 24 = fmt chunk, 8 = data id + size.
void build_modulo_header(std::vector<uint8_t> &header, uint32_t channelCount, uint32_t sampleRate,
                         uint64_t frameCount)
{
    constexpr uint32_t kBits = 16;
    const uint64_t dataSize = frameCount * channelCount * kBits / 8;
    header.reserve(44);
    put_tag(header, "RIFF");
    // Only the low 32 bits stay: 2147483648 mono frames make 4294967296 data bytes, stored as 36
    // here and 0 in the data chunk.
    put_u32(header, static_cast<uint32_t>(36 + dataSize));
    put_tag(header, "WAVE");
    put_tag(header, "fmt ");
    put_u32(header, 16);
    put_u16(header, kFormatPcm);
    put_u16(header, static_cast<uint16_t>(channelCount));
    put_u32(header, sampleRate);
    // The product wraps before the division, so the order of the factors and the divisor decides
    // the stored value at extreme rates.
    put_u32(header, kBits * sampleRate * channelCount / 8);
    put_u16(header, static_cast<uint16_t>(channelCount * kBits / 8));
    put_u16(header, kBits);
    put_tag(header, "data");
    put_u32(header, static_cast<uint32_t>(dataSize));
}

}  // namespace

bool build_wave_header(std::vector<uint8_t> &header, SampleEncoding encoding, uint32_t channelCount,
                       uint32_t sampleRate, uint64_t frameCount, HeaderSizes sizes)
{
    header.clear();
    // kModulo with another encoding falls through to the checked path.
    if (sizes == HeaderSizes::kModulo && encoding == SampleEncoding::kPcm16) {
        build_modulo_header(header, channelCount, sampleRate, frameCount);
        return true;
    }
    const uint64_t sampleBytes = bytes_per_sample(encoding);
    const uint64_t blockAlign = sampleBytes * channelCount;
    const uint64_t byteRate = blockAlign * sampleRate;
    // The block align is tested before the byte rate, and a zero channel count is refused before
    // it can become a divisor below.
    if (channelCount == 0 || blockAlign > 0xFFFF || byteRate > kMaxChunkBytes)
        return false;
    // Dividing first keeps the frame count's test free of overflow.
    const uint64_t overhead = header_bytes(encoding) - 8;  // all but "RIFF" and its size
    if (frameCount > (kMaxChunkBytes - overhead) / blockAlign)
        return false;
    const uint64_t dataSize = frameCount * blockAlign;
    // Three mono 24-bit frames give 9 data bytes and a RIFF size of 36 + 9 + 1 = 46; the data
    // chunk still states 9.
    const uint64_t riffSize = overhead + dataSize + (dataSize & 1);
    // The pad byte can still pass the limit: 1431655753 mono 24-bit frames fit the test above, yet
    // reach 4294967296 here.
    if (riffSize > kMaxChunkBytes)
        return false;

    const bool isFloat = encoding == SampleEncoding::kFloat32;
    header.reserve(header_bytes(encoding));
    put_tag(header, "RIFF");
    put_u32(header, static_cast<uint32_t>(riffSize));
    put_tag(header, "WAVE");
    put_tag(header, "fmt ");
    put_u32(header, isFloat ? 18 : 16);
    put_u16(header, isFloat ? kFormatFloat : kFormatPcm);
    put_u16(header, static_cast<uint16_t>(channelCount));
    put_u32(header, sampleRate);
    put_u32(header, static_cast<uint32_t>(byteRate));
    put_u16(header, static_cast<uint16_t>(blockAlign));
    put_u16(header, static_cast<uint16_t>(8 * sampleBytes));
    if (isFloat) {
        put_u16(header, 0);  // extra size: no extension
        put_tag(header, "fact");
        put_u32(header, 4);
        put_u32(header, static_cast<uint32_t>(frameCount));  // fits: below the data size
    }
    put_tag(header, "data");
    put_u32(header, static_cast<uint32_t>(dataSize));
    return true;
}

int16_t sample_to_s16(float x)
{
    // NaN fails both range tests below, and converting it to an integer would be undefined.
    if (std::isnan(x))
        x = 0.0f;
    if (x < -1.0f)
        return -32768;
    if (x > 1.0f)
        return 32767;
    // The rounding to float matters: the largest float below 1 gives about 65534.998, which
    // becomes 65535 and so 32767, where truncating the double would give 32766.
    const float h = float((double(x) + 1.0) * 32767.5);
    return static_cast<int16_t>(static_cast<int32_t>(h) - 32768);
}

int32_t sample_to_s24(float x)
{
    constexpr double kFullScale = 8388607.0;
    if (std::isnan(x))
        return 0;
    // The range is symmetric, so -8388608 is never produced.
    if (x <= -1.0f)
        return -8388607;
    if (x >= 1.0f)
        return 8388607;
    // 24 significant bits times 23 bits: the product is exact in double.
    return static_cast<int32_t>(std::lround(double(x) * kFullScale));
}

void encode_samples(uint8_t *bytes, SampleEncoding encoding, const float *samples,
                    size_t sampleCount)
{
    switch (encoding) {
    case SampleEncoding::kPcm16:
        // Starts at the index encode_pcm16_lanes returns; this loop encodes only the samples from
        // there on.
        for (size_t i = encode_pcm16_lanes(bytes, samples, sampleCount); i < sampleCount; ++i) {
            const auto v = static_cast<uint16_t>(sample_to_s16(samples[i]));
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        break;
    case SampleEncoding::kPcm24:
        for (size_t i = 0; i < sampleCount; ++i) {
            // The unsigned conversion keeps the two's complement bits, so -1 is stored as FF FF
            // FF.
            const auto v = static_cast<uint32_t>(sample_to_s24(samples[i]));
            bytes[3 * i] = static_cast<uint8_t>(v);
            bytes[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            bytes[3 * i + 2] = static_cast<uint8_t>(v >> 16);
        }
        break;
    case SampleEncoding::kFloat32:
        for (size_t i = 0; i < sampleCount; ++i) {
            const float x = std::isnan(samples[i]) ? 0.0f : samples[i];
            uint32_t v;
            // Copies the bit pattern, and the shifts then fix the byte order on any host: 1.0 is
            // stored as 00 00 80 3F.
            std::memcpy(&v, &x, sizeof v);
            for (int b = 0; b < 4; ++b)
                bytes[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
        }
        break;
    }
}
