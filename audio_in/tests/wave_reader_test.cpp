// The reader on its own: the values it decodes for every PCM width and for
// float files, the files it refuses (leaving the result empty) and the ones
// whose odd sizes it keeps, the containers whose cut-off data it catches, and
// the sample limit.
#include "test_support.h"
#include "wave_fixtures.h"

#include "audio_in/wave_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;
using wave_fixtures::Bytes;
using wave_fixtures::HostileFile;
using wave_fixtures::wave_bytes;
using wave_fixtures::WaveLayout;

constexpr uint32_t kFrames = wave_fixtures::kFixtureFrames;

// --- Decoded values --------------------------------------------------------

TEST(ReadWaveFile, DecodesEveryPcmWidthToItsFraction)
{
    struct Case {
        const char *name;
        int format;
        std::vector<int32_t> codes;  // as handed to libsndfile (32-bit scale)
        std::vector<float> values;
    };
    const Case cases[] = {
        {"pcm_16_is_x_over_32768",
         SF_FORMAT_PCM_16,
         {-32768 * 65536, -1 * 65536, 0, 1 * 65536, 16384 * 65536, 32767 * 65536},
         {-1.0f, -1.0f / 32768, 0.0f, 1.0f / 32768, 0.5f, 32767.0f / 32768}},
        {"pcm_u8_is_offset_x_over_128",
         SF_FORMAT_PCM_U8,
         {-128 * (1 << 24), -1 * (1 << 24), 0, 127 * (1 << 24)},
         {-1.0f, -1.0f / 128, 0.0f, 127.0f / 128}},
        {"pcm_24_is_x_over_2_to_23",
         SF_FORMAT_PCM_24,
         {-8388608 * 256, 1 * 256, 8388607 * 256},
         {-1.0f, 1.0f / 8388608, 8388607.0f / 8388608}},
        {"pcm_32_is_x_over_2_to_31",
         SF_FORMAT_PCM_32,
         {INT32_MIN, 1 << 16, 1 << 30},
         {-1.0f, 1.0f / 32768, 0.5f}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(
            test_support::write_sound_file_int(path, SF_FORMAT_WAV | c.format, 1, 11025, c.codes));
        SampleBuffer buffer;
        ASSERT_TRUE(read_wave_file(path.c_str(), buffer));
        EXPECT_EQ(buffer.channelCount, 1u);
        EXPECT_EQ(buffer.sampleRate, 11025u);
        ASSERT_EQ(buffer.frameCount, c.values.size());
        EXPECT_EQ(std::vector<float>(buffer.samples.get(), buffer.samples.get() + c.values.size()),
                  c.values);
    }
}

TEST(ReadWaveFile, KeepsFloatValuesUnchangedBeyondFullScale)
{
    const std::vector<float> values = {1.5f, -2.0f, 0.1f, -0.0f, 3.0e-41f, 1e6f, 0.75f, -1.0f};
    TempDir dir;
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                       SF_FORMAT_W64 | SF_FORMAT_FLOAT}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("float.wav");
        ASSERT_TRUE(test_support::write_sound_file(path, format, 2, 96000, values));
        SampleBuffer buffer;
        ASSERT_TRUE(read_wave_file(path.c_str(), buffer));
        EXPECT_EQ(buffer.channelCount, 2u);
        EXPECT_EQ(buffer.sampleRate, 96000u);
        ASSERT_EQ(buffer.frameCount, 4u);
        EXPECT_EQ(std::vector<float>(buffer.samples.get(), buffer.samples.get() + 8), values);
    }
}

// --- Refusals and what stays readable --------------------------------------

void expect_refused(const std::string &path)
{
    SampleBuffer out;
    out.samples.reset(static_cast<float *>(std::malloc(sizeof(float))));  // must go
    out.frameCount = 7;
    out.channelCount = 7;
    EXPECT_FALSE(read_wave_file(path.c_str(), out));
    EXPECT_EQ(out.samples, nullptr);
    EXPECT_EQ(out.frameCount, 0u);
    EXPECT_EQ(out.channelCount, 0u);
}

// The reader's own verdicts on the hostile files, where a run could not tell
// a refusal from a buffer it failed to hand back.
TEST(ReadWaveFile, RefusesHostileFilesAndLeavesTheResultEmpty)
{
    TempDir dir;
    for (const HostileFile &f : wave_fixtures::hostile_files()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(std::string(f.name) + ".wav");
        ASSERT_TRUE(test_support::write_file_bytes(path, f.bytes));
        expect_refused(path);
    }
}

// What stays readable: sizes that are odd or tolerated rather than lies.
TEST(ReadWaveFile, KeepsFilesWhoseSizesAreOddButTrue)
{
    TempDir dir;
    struct Case {
        const char *name;
        Bytes bytes;
        uint64_t frames;
    };
    Bytes oddData = wave_bytes({});  // half a frame after the last whole one
    oddData[40] = uint8_t(kFrames * 2 + 1);
    oddData[41] = uint8_t((kFrames * 2 + 1) >> 8);
    oddData.push_back(0x11);
    Bytes riffSizeLies = wave_bytes({});  // only the outer size is wrong
    riffSizeLies[4] = riffSizeLies[5] = riffSizeLies[6] = 0xFF;
    WaveLayout withList;
    withList.chunkBeforeData = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    for (const Case &c :
         {Case{"odd_data_size", oddData, kFrames}, Case{"riff_size_lies", riffSizeLies, kFrames},
          Case{"list_chunk_before_data", wave_bytes(withList), kFrames}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(test_support::write_file_bytes(path, c.bytes));
        SampleBuffer out;
        ASSERT_TRUE(read_wave_file(path.c_str(), out));
        EXPECT_EQ(out.frameCount, c.frames);
        EXPECT_EQ(out.samples[1], float(37) / 32768.0f);
    }
}

// The data size that a writer which cannot seek back leaves in its header:
// the placeholders of sox and espeak-ng (0x7FFFF000) and of ffmpeg
// (0xFFFFFFFF) read to the end of the file; 0 is an empty data chunk
// (libsndfile reads no frame of the samples after it); a size one above a
// placeholder is a claim that the file does not hold.
TEST(ReadWaveFile, ReadsPlaceholderDataSizesToTheEnd)
{
    struct Case {
        const char *name;
        uint32_t dataSize;
        bool read;
        uint64_t frames;
    };
    const Case cases[] = {
        {"sox_espeak_ng_7ffff000", 0x7FFFF000u, true, kFrames},
        {"ffmpeg_ffffffff", 0xFFFFFFFFu, true, kFrames},
        {"zero_is_empty", 0, true, 0},
        {"7ffff001_is_a_claim", 0x7FFFF001u, false, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WaveLayout w;
        w.lieAboutData = true;
        w.dataSizeField = c.dataSize;
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(test_support::write_file_bytes(path, wave_bytes(w)));
        SampleBuffer out;
        ASSERT_EQ(read_wave_file(path.c_str(), out), c.read);
        EXPECT_EQ(out.frameCount, c.frames);
    }
}

// Every container whose data chunk libsndfile would quietly shorten: the file
// as libsndfile wrote it is read whole, the same file missing its last bytes
// is refused.
TEST(ReadWaveFile, RefusesCutOffDataInEveryChunkedContainer)
{
    struct Container {
        const char *name;
        int format;
    };
    TempDir dir;
    for (const Container &c :
         {Container{"wav", SF_FORMAT_WAV}, Container{"wavex", SF_FORMAT_WAVEX},
          Container{"rf64", SF_FORMAT_RF64}, Container{"w64", SF_FORMAT_W64}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(test_support::write_sound_file(path, c.format | SF_FORMAT_PCM_16, 1, 8000,
                                                   std::vector<float>(kFrames, 0.25f)));
        SampleBuffer whole;
        ASSERT_TRUE(read_wave_file(path.c_str(), whole));
        EXPECT_EQ(whole.frameCount, kFrames);

        const Bytes bytes = test_support::read_file_bytes(path);
        ASSERT_TRUE(
            test_support::write_file_bytes(path, wave_fixtures::cut(bytes, bytes.size() - 6)));
        expect_refused(path);
    }
}

// A true file one sample over the limit, as a sparse file so that it costs
// no disk: refused before any sample is read.  Mono and stereo, since the
// limit counts samples, not frames.
TEST(ReadWaveFile, RefusesMoreSamplesThanTheLimit)
{
    TempDir dir;
    for (const uint16_t channels : {uint16_t(1), uint16_t(2)}) {
        SCOPED_TRACE(channels);
        const uint64_t frames = (kMaxReadSamples + 1) / channels;
        WaveLayout w;
        w.channels = channels;
        w.frames = 0;
        w.lieAboutData = true;
        w.dataSizeField = uint32_t(frames * channels * 2);
        const Bytes header = wave_bytes(w);
        const std::string path = dir.file("long.wav");
        ASSERT_TRUE(test_support::write_file_bytes(path, header));
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(header.size() + frames * channels * 2)), 0);
        close(fd);
        expect_refused(path);
    }
}

}  // namespace
