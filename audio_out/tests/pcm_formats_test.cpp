// The 24-bit and float WAVE encodings: header bytes, the size limits, the
// sample rules, and whole files read back through libsndfile.
#include "test_support.h"

#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Compares unequal to itself, so the tests below state the stored result, 0 or 0.0, instead of
// looking for a NaN in the output.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Builds a header that must be accepted. The check doesn't stop the test: after a refusal the
// vector comes back empty, so the caller's comparison fails as well.
std::vector<uint8_t> header_of(SampleEncoding encoding, uint32_t channels, uint32_t rate,
                               uint64_t frames)
{
    std::vector<uint8_t> header;
    EXPECT_TRUE(build_wave_header(header, encoding, channels, rate, frames));
    return header;
}

// The two size fields differ in how they treat the pad byte: the data size stays 9, the sample
// bytes alone, while the RIFF size counts the pad and becomes 36 + 9 + 1 = 46.
TEST(WaveHeader, Pcm24MonoWithPadByte)
{
    // clang-format off
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 46, 0, 0, 0,    // 36 + 9 data bytes + 1 pad byte
        'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 1, 0,                         // PCM, 1 channel
        0x44, 0xAC, 0, 0,                   // 44100 Hz
        0xCC, 0x04, 0x02, 0,                // 132300 bytes per second
        3, 0, 24, 0,                        // block align 3, 24 bits
        'd', 'a', 't', 'a', 9, 0, 0, 0,     // 3 frames x 3 bytes
    };
    // clang-format on
    EXPECT_EQ(header_of(SampleEncoding::kPcm24, 1, 44100, 3), expected);
}

// An even data size, 10 x 6 = 60, so no pad enters the RIFF size. The byte rate is the block align
// times the rate: 6 x 48000 = 288000.
TEST(WaveHeader, Pcm24Stereo)
{
    // clang-format off
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 96, 0, 0, 0,    // 36 + 60
        'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0,
        0x80, 0xBB, 0, 0,                   // 48000 Hz
        0x00, 0x65, 0x04, 0,                // 288000 bytes per second
        6, 0, 24, 0,
        'd', 'a', 't', 'a', 60, 0, 0, 0,    // 10 frames x 2 x 3 bytes
    };
    // clang-format on
    EXPECT_EQ(header_of(SampleEncoding::kPcm24, 2, 48000, 10), expected);
}

// The RIFF size leaves out its own first 8 bytes, hence 58 - 8 = 50 before the data. The fact
// chunk holds frames, not samples: 10 for these 20 samples.
TEST(WaveHeader, Float32StereoWithFactChunk)
{
    // clang-format off
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 130, 0, 0, 0,   // 50 + 80
        'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 18, 0, 0, 0,
        3, 0, 2, 0,                         // IEEE float, 2 channels
        0x80, 0xBB, 0, 0,                   // 48000 Hz
        0x00, 0xDC, 0x05, 0,                // 384000 bytes per second
        8, 0, 32, 0,                        // block align 8, 32 bits
        0, 0,                               // extra size
        'f', 'a', 'c', 't', 4, 0, 0, 0,
        10, 0, 0, 0,                        // frames
        'd', 'a', 't', 'a', 80, 0, 0, 0,
    };
    // clang-format on
    const std::vector<uint8_t> header = header_of(SampleEncoding::kFloat32, 2, 48000, 10);
    EXPECT_EQ(header, expected);
    // Ties the promised length to the real one, since the 18-byte fmt chunk and the fact chunk
    // make this header longer than the 44 bytes of the PCM encodings.
    EXPECT_EQ(header.size(), header_bytes(SampleEncoding::kFloat32));
}

TEST(WaveHeader, Pcm16EqualsTheWritersHeader)
{
    TempDir dir;
    const std::string path = dir.file("out.wav");
    std::vector<float> samples(14, 0.25f);
    ASSERT_TRUE(write_output_file(path.c_str(), 22050, 2, samples.data(), 7, 1.0f));
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(path);
    // Must stop the test on a short file: begin() + 44 below would otherwise run past the end of
    // the bytes.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(header_of(SampleEncoding::kPcm16, 2, 22050, 7),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44));
}

// One header request at or near a limit. Only the header is built, so frame counts standing for 4
// GB files need no sample memory.
struct SizeLimitCase {
    const char *name;
    SampleEncoding encoding;
    uint32_t channels;
    uint32_t sampleRate;
    // Worked for 24-bit mono: 1431655752 frames are 4294967256 bytes, RIFF size 4294967292. One
    // frame more gives 4294967259 bytes, which would still fit with the 36 (4294967295), but the
    // odd count adds a pad byte and passes the limit by one.
    uint64_t frames;
    bool accepted;
};

class WaveHeaderLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(WaveHeaderLimit, RefusesFieldsThatCannotHoldTheirValue)
{
    const SizeLimitCase &c = GetParam();
    // Starts with old contents, so that a refusal has to clear them and a success has to replace
    // them, not append to them.
    std::vector<uint8_t> header = {1, 2, 3};
    EXPECT_EQ(build_wave_header(header, c.encoding, c.channels, c.sampleRate, c.frames),
              c.accepted);
    if (!c.accepted)
        EXPECT_TRUE(header.empty());
    else
        EXPECT_EQ(header.size(), header_bytes(c.encoding));
}

// The largest accepted file ends with a RIFF size within 4294967295 bytes;
// one frame more passes it.  For 24-bit mono the pad byte decides.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WaveHeaderLimit,
    testing::Values(
        SizeLimitCase{"Pcm16MonoLargest", SampleEncoding::kPcm16, 1, 44100, 2147483629u, true},
        SizeLimitCase{"Pcm16MonoOneMore", SampleEncoding::kPcm16, 1, 44100, 2147483630u, false},
        SizeLimitCase{"Pcm24MonoLargest", SampleEncoding::kPcm24, 1, 44100, 1431655752u, true},
        SizeLimitCase{"Pcm24MonoOddDataPadPassesLimit", SampleEncoding::kPcm24, 1, 44100,
                      1431655753u, false},
        SizeLimitCase{"Pcm24StereoLargest", SampleEncoding::kPcm24, 2, 44100, 715827876u, true},
        SizeLimitCase{"Pcm24StereoOneMore", SampleEncoding::kPcm24, 2, 44100, 715827877u, false},
        SizeLimitCase{"Float32StereoLargest", SampleEncoding::kFloat32, 2, 44100, 536870905u, true},
        SizeLimitCase{"Float32StereoOneMore", SampleEncoding::kFloat32, 2, 44100, 536870906u,
                      false},
        SizeLimitCase{"FrameCountBeyond64BitProduct", SampleEncoding::kFloat32, 2, 44100,
                      UINT64_MAX, false},
        SizeLimitCase{"NoChannel", SampleEncoding::kPcm24, 0, 44100, 10, false},
        SizeLimitCase{"BlockAlignBeyond16Bits", SampleEncoding::kPcm24, 21846, 8000, 1, false},
        SizeLimitCase{"BlockAlignLargest", SampleEncoding::kPcm24, 21845, 8000, 1, true},
        SizeLimitCase{"ByteRateBeyond32Bits", SampleEncoding::kFloat32, 2, 536870912u, 1, false},
        SizeLimitCase{"EmptyData", SampleEncoding::kFloat32, 1, 8000, 0, true}),
    [](const testing::TestParamInfo<SizeLimitCase> &p) { return p.param.name; });

TEST(SampleToS24, RoundsToNearestWithHalvesAwayFromZero)
{
    struct Case {
        float x;
        int32_t code;
    };
    // The inputs next to a halfway point show that the product is formed in double: 1 - 2^-24
    // gives 8388606.50000006, which rounds up, and 2^-24 gives 0.49999994, which rounds down to 0.
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f, 8388607},
        {-1.0f, -8388607},
        {0.5f, 4194304},  // 4194303.5
        {-0.5f, -4194304},
        {std::ldexp(1.0f, -23), 1},                 // 0.99999988
        {std::ldexp(1.0f, -24), 0},                 // 0.49999994
        {1.0f - std::ldexp(1.0f, -24), 8388607},    // 8388606.50000006
        {-1.0f + std::ldexp(1.0f, -24), -8388607},  //
        {2.0f, 8388607},
        {-kInf, -8388607},
        {kNaN, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sample_to_s24(c.x), c.code) << "x = " << c.x;
}

TEST(EncodeSamples, LittleEndianBytesInBufferOrder)
{
    // Four samples are fewer than the eight that encode_pcm16_lanes takes in one step, so its SSE2
    // loop does no work for this count.
    const float samples[] = {1.0f, -1.0f, kNaN, -0.0f};
    uint8_t pcm24[12 + 1];
    pcm24[12] = 0xAB;  // guard
    encode_samples(pcm24, SampleEncoding::kPcm24, samples, 4);
    const uint8_t expected24[] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0xAB};
    EXPECT_EQ(0, std::memcmp(pcm24, expected24, sizeof expected24));

    uint8_t pcm32[16 + 1];
    pcm32[16] = 0xAB;
    encode_samples(pcm32, SampleEncoding::kFloat32, samples, 4);
    // 1.0 = 0x3F800000, -1.0 = 0xBF800000, NaN -> +0.0, -0.0 = 0x80000000.
    const uint8_t expected32[] = {0, 0, 0x80, 0x3F, 0, 0, 0x80, 0xBF, 0,
                                  0, 0, 0,    0,    0, 0, 0x80, 0xAB};
    // Compared as bytes because -0.0 == 0.0 as floats: only the bytes show that the sign of -0.0
    // is kept while the NaN becomes +0.0.
    EXPECT_EQ(0, std::memcmp(pcm32, expected32, sizeof expected32));

    uint8_t pcm16[8];
    encode_samples(pcm16, SampleEncoding::kPcm16, samples, 4);
    // The 16-bit rule has no code for exact silence at 0: (0 + 1) x 32767.5 = 32767.5, cut to
    // 32767, less 32768 gives -1, or FF FF. NaN is taken as 0 and ends at the same code.
    const uint8_t expected16[] = {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(pcm16, expected16, sizeof expected16));
}

// Header, samples encoded in blocks of `blockSamples`, and the pad byte.
std::vector<uint8_t> wave_file(SampleEncoding encoding, uint32_t channels, uint32_t rate,
                               const std::vector<float> &samples, size_t blockSamples)
{
    // The sample count must be a multiple of `channels`; the division would drop a partial frame
    // from the header's sizes.
    std::vector<uint8_t> file = header_of(encoding, channels, rate, samples.size() / channels);
    const size_t start = file.size();
    file.resize(start + samples.size() * bytes_per_sample(encoding));
    // `blockSamples` must not be 0, or the loop would never advance. It counts samples, not
    // frames, so a block may end inside a frame.
    for (size_t i = 0; i < samples.size(); i += blockSamples) {
        // The last block takes what is left: 1002 samples in blocks of 97 make ten full blocks and
        // one of 32.
        const size_t n = std::min(blockSamples, samples.size() - i);
        encode_samples(file.data() + start + i * bytes_per_sample(encoding), encoding,
                       samples.data() + i, n);
    }
    // Parity is taken from the sample bytes after the header; three mono 24-bit samples, 9 bytes,
    // get one zero byte. The header's RIFF size already counts it.
    if ((file.size() - start) % 2 != 0)
        file.push_back(0);
    return file;
}

// A limited test signal: the exact 24-bit boundaries, a ramp and a NaN.
std::vector<float> test_signal(size_t count)
{
    // The order matters: the 24-bit file test looks up indices 0, 1 and 5 by position. A `count`
    // below 7 still gives these seven values.
    std::vector<float> s = {1.0f, -1.0f, 0.0f, 0.5f, -0.5f, kNaN, std::ldexp(1.0f, -23)};
    // The sine stays within +-0.9, so no sample from here on saturates.
    for (size_t i = s.size(); i < count; ++i)
        s.push_back(float(std::sin(0.01 * double(i)) * 0.9));
    return s;
}

struct ReadBack {
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    std::vector<int> ints;
    std::vector<float> floats;
};

ReadBack read_back(const std::string &path)
{
    ReadBack r;
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &r.info);
    if (file == nullptr) {
        // With no handle to ask, a null one makes libsndfile report the error of the failed open.
        ADD_FAILURE() << "libsndfile refused " << path << ": " << sf_strerror(nullptr);
        return r;
    }
    const auto count = static_cast<size_t>(r.info.frames * r.info.channels);
    r.ints.resize(count);
    EXPECT_EQ(sf_readf_int(file, r.ints.data(), r.info.frames), r.info.frames);
    // The integer pass ends at the last frame; without going back, the float pass would read
    // nothing.
    sf_seek(file, 0, SEEK_SET);
    r.floats.resize(count);
    EXPECT_EQ(sf_readf_float(file, r.floats.data(), r.info.frames), r.info.frames);
    sf_close(file);
    return r;
}

TEST(EncodedFile, Pcm24ReadsBackThroughLibsndfile)
{
    TempDir dir;
    const std::string path = dir.file("out24.wav");
    const std::vector<float> samples = test_signal(2 * 501);  // odd data size: a pad byte
    ASSERT_TRUE(test_support::write_file_bytes(
        path, wave_file(SampleEncoding::kPcm24, 1, 44100, samples, 97)));
    const ReadBack r = read_back(path);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(r.info.channels, 1);
    EXPECT_EQ(r.info.samplerate, 44100);
    ASSERT_EQ(r.ints.size(), samples.size());
    // Multiplied rather than shifted, as half of the codes may be negative; 8388607 x 256 =
    // 2147483392 still fits an int.
    for (size_t i = 0; i < samples.size(); ++i)  // libsndfile gives 24-bit codes << 8
        ASSERT_EQ(r.ints[i], sample_to_s24(samples[i]) * 256) << "sample " << i;
    // Fixed values here, since the loop takes its expectation from sample_to_s24 itself and would
    // not notice a wrong rule.
    EXPECT_EQ(r.ints[0], 8388607 * 256);
    EXPECT_EQ(r.ints[1], -8388607 * 256);
    EXPECT_EQ(r.ints[5], 0);  // the NaN
}

TEST(EncodedFile, Float32StereoReadsBackUnchanged)
{
    TempDir dir;
    const std::string path = dir.file("out32.wav");
    const std::vector<float> samples = test_signal(2 * 300);
    ASSERT_TRUE(test_support::write_file_bytes(
        path, wave_file(SampleEncoding::kFloat32, 2, 48000, samples, 64)));
    const ReadBack r = read_back(path);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.samplerate, 48000);
    EXPECT_EQ(r.info.frames, 300);
    ASSERT_EQ(r.floats.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // A NaN never equals anything, so it is replaced by its stored value first. The others can
        // be compared exactly, because floats are stored without scaling or rounding.
        const float expected = std::isnan(samples[i]) ? 0.0f : samples[i];
        ASSERT_EQ(r.floats[i], expected) << "sample " << i;
    }
}

}  // namespace
