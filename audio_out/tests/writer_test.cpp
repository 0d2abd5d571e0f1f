// Peak measurement and the 16-bit PCM WAVE file: header bytes, the gain and
// limit, the float-to-16-bit rule and what happens to files and paths.
#include "test_support.h"

#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// The writer's interface is exactly six parameters, with no overload beside
// it: a caller may take its address or declare the function itself.
using WriteOutputFile = bool (*)(const char *, uint32_t, uint32_t, float *, uint64_t, float);
static_assert(std::is_same_v<decltype(&write_output_file), WriteOutputFile>);
bool write_output_file(const char *path, uint32_t sampleRate, uint32_t channelCount, float *samples,
                       uint64_t frameCount, float gain);

namespace {

using test_support::Pcm16Wave;
using test_support::TempDir;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Writes `samples` with the given gain and returns the decoded file; the
// buffer is changed in place, as the caller of the writer sees it.
Pcm16Wave write_and_read(const TempDir &dir, std::vector<float> &samples, uint32_t channels,
                         float gain)
{
    const std::string path = dir.file("out.wav");
    EXPECT_TRUE(write_output_file(path.c_str(), 44100, channels, samples.data(),
                                  samples.size() / channels, gain));
    return test_support::read_pcm16_wave(path);
}

TEST(WriteOutputFile, HeaderBytesForOneChannelAt44100)
{
    TempDir dir;
    const std::string path = dir.file("mono.wav");
    std::vector<float> samples(3, 0.0f);
    ASSERT_TRUE(write_output_file(path.c_str(), 44100, 1, samples.data(), 3, 1.0f));
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(path);
    // clang-format off
    const std::vector<uint8_t> header = {
        'R', 'I', 'F', 'F', 42, 0, 0, 0,    // 36 + 6 data bytes
        'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,    // fmt chunk of 16 bytes
        1, 0, 1, 0,                         // PCM, 1 channel
        0x44, 0xAC, 0, 0,                   // 44100 Hz
        0x88, 0x58, 0x01, 0,                // 88200 bytes per second
        2, 0, 16, 0,                        // block align 2, 16 bits
        'd', 'a', 't', 'a', 6, 0, 0, 0,     // 3 frames x 1 channel x 2 bytes
    };
    // clang-format on
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), header);
    // Silence is stored as -1 (0xFFFF).
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.end()), std::vector<uint8_t>(6, 0xFF));
}

TEST(WriteOutputFile, HeaderBytesForTenStereoFramesAt48000)
{
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    std::vector<float> samples(20, 0.0f);
    ASSERT_TRUE(write_output_file(path.c_str(), 48000, 2, samples.data(), 10, 1.0f));
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(path);
    // clang-format off
    const std::vector<uint8_t> header = {
        'R', 'I', 'F', 'F', 76, 0, 0, 0,    // 36 + 40
        'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0,    // fmt chunk of 16 bytes
        1, 0, 2, 0,                         // PCM, 2 channels
        0x80, 0xBB, 0, 0,                   // 48000 Hz
        0x00, 0xEE, 0x02, 0,                // 192000 bytes per second
        4, 0, 16, 0,                        // block align 4, 16 bits
        'd', 'a', 't', 'a', 40, 0, 0, 0,    // 10 frames x 2 channels x 2 bytes
    };
    // clang-format on
    ASSERT_EQ(bytes.size(), 84u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), header);
}

TEST(WriteOutputFile, NoFramesGivesTheHeaderAlone)
{
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    float unused = 0.5f;
    ASSERT_TRUE(write_output_file(path.c_str(), 22050, 2, &unused, 0, 3.0f));
    const Pcm16Wave wave = test_support::read_pcm16_wave(path);
    ASSERT_TRUE(wave.ok);
    EXPECT_EQ(wave.fileSize, 44u);
    EXPECT_EQ(wave.riffSize, 36u);
    EXPECT_EQ(wave.dataSize, 0u);
    EXPECT_EQ(wave.fmtSize, 16u);
    EXPECT_EQ(wave.formatTag, 1u);
    EXPECT_EQ(wave.channels, 2u);
    EXPECT_EQ(wave.sampleRate, 22050u);
    EXPECT_EQ(wave.byteRate, 88200u);
    EXPECT_EQ(wave.blockAlign, 4u);
    EXPECT_EQ(wave.bitsPerSample, 16u);
    EXPECT_EQ(unused, 0.5f) << "the gain touched a sample beyond frameCount";
}

// Sample value after the gain and limit, and its stored 16-bit code.
struct ConversionCase {
    float gain;
    float sample;
    float limited;
    int16_t stored;
};

TEST(WriteOutputFile, ScalesLimitsAndConvertsEverySample)
{
    const float kStep = std::ldexp(1.0f, -15);
    const float kBelowOne = 1.0f - std::ldexp(1.0f, -24);
    const ConversionCase cases[] = {
        {1.0f, -1.0f, -1.0f, -32768},
        {1.0f, -0.5f, -0.5f, -16385},
        {1.0f, 0.0f, 0.0f, -1},
        {1.0f, -0.0f, -0.0f, -1},
        {1.0f, 0.5f, 0.5f, 16383},
        {1.0f, 1.0f, 1.0f, 32767},
        {1.0f, kStep, kStep, 0},
        {1.0f, -kStep, -kStep, -2},
        // (x + 1) * 32767.5 is 65534.99... and rounds to 65535.0f before
        // its fraction is dropped.
        {1.0f, kBelowOne, kBelowOne, 32767},
        {4.0f, 0.3f, 1.0f, 32767},
        {4.0f, -0.3f, -1.0f, -32768},
        {0.5f, 0.5f, 0.25f, 8191},
        {2.0f, 0.5f, 1.0f, 32767},
        {2.0f, -0.5f, -1.0f, -32768},
        {kInf, 1e-30f, 1.0f, 32767},
        {kInf, -1e-30f, -1.0f, -32768},
        {-kInf, 0.25f, -1.0f, -32768},
        {1.0f, 1.5f, 1.0f, 32767},
        {1.0f, -kInf, -1.0f, -32768},
        {1.0f, kNaN, kNaN, -1},
        {kInf, 0.0f, kNaN, -1},  // inf * 0 is NaN, stored as 0.0 would be
        {kNaN, 0.5f, kNaN, -1},
    };
    TempDir dir;
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " sample " << c.sample);
        std::vector<float> samples = {c.sample};
        const Pcm16Wave wave = write_and_read(dir, samples, 1, c.gain);
        if (std::isnan(c.limited))
            EXPECT_TRUE(std::isnan(samples[0])) << samples[0];
        else
            EXPECT_EQ(samples[0], c.limited);
        ASSERT_EQ(wave.samples.size(), 1u);
        EXPECT_EQ(wave.samples[0], c.stored);
        EXPECT_EQ(sample_to_s16(samples[0]), c.stored);
    }
}

TEST(WriteOutputFile, StoresSamplesInterleavedInBufferOrder)
{
    TempDir dir;
    std::vector<float> samples = {-1.0f, 1.0f, -0.5f, 0.5f, 0.0f, -1.0f};
    const Pcm16Wave wave = write_and_read(dir, samples, 2, 1.0f);
    ASSERT_TRUE(wave.ok);
    EXPECT_EQ(wave.samples, (std::vector<int16_t>{-32768, 32767, -16385, 16383, -1, -32768}));
}

TEST(SampleToS16, SaturatesBeyondTheRange)
{
    EXPECT_EQ(sample_to_s16(-1.5f), -32768);
    EXPECT_EQ(sample_to_s16(1.5f), 32767);
    EXPECT_EQ(sample_to_s16(-kInf), -32768);
    EXPECT_EQ(sample_to_s16(kInf), 32767);
    EXPECT_EQ(sample_to_s16(kNaN), -1);
}

TEST(WriteOutputFile, ReplacesAnExistingFile)
{
    TempDir dir;
    const std::string path = dir.file("old.wav");
    ASSERT_TRUE(test_support::write_file_bytes(path, std::vector<uint8_t>(1000, 0xAA)));
    std::vector<float> samples = {0.5f};
    ASSERT_TRUE(write_output_file(path.c_str(), 8000, 1, samples.data(), 1, 1.0f));
    const Pcm16Wave wave = test_support::read_pcm16_wave(path);
    ASSERT_TRUE(wave.ok);
    EXPECT_EQ(wave.fileSize, 46u);
    EXPECT_EQ(wave.samples, std::vector<int16_t>{16383});
}

TEST(WriteOutputFile, MissingDirectoryFailsAndCreatesNothing)
{
    TempDir dir;
    const std::string missing = dir.file("no-such-dir");
    const std::string path = missing + "/out.wav";
    std::vector<float> samples = {0.5f, -0.5f};
    EXPECT_FALSE(write_output_file(path.c_str(), 44100, 1, samples.data(), 2, 1.0f));
    EXPECT_FALSE(test_support::file_exists(missing));
    EXPECT_FALSE(test_support::file_exists(path));
}

TEST(WriteOutputFile, FailedFlushOnCloseIsAFailure)
{
    // /dev/full accepts the open and the buffered writes; the data is lost
    // when the stream is flushed at close.
    std::vector<float> samples(64, 0.25f);
    EXPECT_FALSE(write_output_file("/dev/full", 44100, 1, samples.data(), 64, 1.0f));
    float none = 0.0f;
    EXPECT_FALSE(write_output_file("/dev/full", 44100, 1, &none, 0, 1.0f));
}

TEST(WriteOutputFile, CalledThroughItsAddress)
{
    TempDir dir;
    const std::string path = dir.file("out.wav");
    const WriteOutputFile write = &write_output_file;
    std::vector<float> samples = {0.5f, -1.0f};
    ASSERT_TRUE(write(path.c_str(), 8000, 2, samples.data(), 1, 1.0f));
    EXPECT_EQ(test_support::read_pcm16_wave(path).samples, (std::vector<int16_t>{16383, -32768}));
}

// The variant that tells why: the errno of the failed step, 0 on success
// (also over a value left from before).
TEST(WriteOutputFileWithErrno, GivesTheErrnoOfTheFailedStep)
{
    TempDir dir;
    const std::string stored = dir.file("out.wav");
    const std::string noFolder = dir.file("no-such-dir") + "/out.wav";
    const std::string underAFile = stored + "/out.wav";
    struct Case {
        const char *name;
        const char *path;
        bool ok;
        int error;
    };
    const Case cases[] = {
        {"stored", stored.c_str(), true, 0},
        {"folder missing", noFolder.c_str(), false, ENOENT},
        {"folder is a file", underAFile.c_str(), false, ENOTDIR},
        {"device full at the flush", "/dev/full", false, ENOSPC},
    };
    for (const Case &c : cases) {
        std::vector<float> samples(64, 0.25f);
        int error = -12345;
        EXPECT_EQ(write_output_file_with_errno(c.path, 44100, 1, samples.data(), 64, 1.0f, &error),
                  c.ok)
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_EQ(test_support::read_pcm16_wave(stored).samples.size(), 64u);
}

TEST(PeakAbsolute, TakesOnlyStrictlyGreaterMagnitudes)
{
    struct Case {
        const char *name;
        std::vector<float> samples;
        float peak;
    };
    const Case cases[] = {
        {"negative_largest", {-0.75f, 0.5f, kNaN}, 0.75f},
        {"nan_first", {kNaN, 0.25f}, 0.25f},
        {"only_nan", {kNaN, kNaN}, 0.0f},
        {"empty", {}, 0.0f},
        {"negative_zero", {-0.0f}, 0.0f},
        {"beyond_one", {0.5f, -1.5f, 1.25f}, 1.5f},
        {"infinity", {0.5f, -kInf}, kInf},
        {"smallest_subnormal",
         {std::numeric_limits<float>::denorm_min()},
         std::numeric_limits<float>::denorm_min()},
        // Longer runs, taken several samples at a time: the peak in the
        // last of 17 samples, NaN and a larger negative value in the middle,
        // the peak in the first, and all NaN but a tail.
        {"long_peak_last",
         {0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f,
          0.1f, 0.9f},
         0.9f},
        {"long_nan_and_negative",
         {0.1f, 0.2f, kNaN, 0.3f, 0.1f, -0.8f, 0.1f, kNaN, 0.3f, 0.1f, 0.2f, 0.3f},
         0.8f},
        {"long_peak_first", {-0.7f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.7f},
        {"long_nan_then_tail",
         {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, -0.0f, 0.125f},
         0.125f},
    };
    for (const Case &c : cases) {
        const float peak = peak_absolute(c.samples.data(), c.samples.size());
        EXPECT_EQ(peak, c.peak) << c.name;
        EXPECT_FALSE(std::signbit(peak)) << c.name;
    }
}

TEST(PeakAbsolute, CountsSamplesNotFrames)
{
    const std::vector<float> samples = {0.1f, 0.2f, 0.3f, 0.9f};
    EXPECT_EQ(peak_absolute(samples.data(), 3), 0.3f);
    EXPECT_EQ(peak_absolute(samples.data(), 0), 0.0f);
}

}  // namespace
