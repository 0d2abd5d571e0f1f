// The reader on its own: the values it decodes for every PCM width and for
// float files, the files it refuses (leaving the result empty) and the ones
// whose odd sizes it keeps, the containers whose cut-off data it catches, a
// stream whose decoder fails partway, and the sample limit.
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

// A compressed stream damaged after some frames: libsndfile decodes up to
// the damage and then reports an error, which the reader passes on as a
// failed block (never as the end of the data), and a whole read refuses.
// Damaged in the first block and after it, beside the same stream whole.
TEST(ReadWaveFile, DecodeErrorPartwayIsAFailureNotAnEnd)
{
    constexpr uint32_t kLong = 200000;  // three blocks and a part
    struct Case {
        const char *name;
        double damageAt;  // 0: whole
        uint64_t wholeBlocksFirst;
    };
    const Case cases[] = {
        {"whole", 0, 3},
        {"damaged_in_the_first_block", 0.1, 0},
        {"damaged_in_the_third_block", 0.8, 2},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = wave_fixtures::flac_bytes(kLong, c.damageAt);
        if (bytes.empty())
            GTEST_SKIP() << "libsndfile cannot encode FLAC here";
        const std::string path = dir.file("tone.flac");
        ASSERT_TRUE(test_support::write_file_bytes(path, bytes));

        SoundFileReader reader;
        ASSERT_TRUE(reader.open(path.c_str()));
        ASSERT_EQ(reader.declared_frames(), kLong);
        const uint64_t block = block_frames_for(1);
        std::vector<float> samples(block);
        uint64_t wholeBlocks = 0;
        uint64_t total = 0;
        int64_t got = 0;
        while ((got = reader.read(samples.data(), block)) > 0) {
            total += uint64_t(got);
            if (uint64_t(got) == block)
                ++wholeBlocks;
        }
        EXPECT_EQ(wholeBlocks, c.wholeBlocksFirst);
        EXPECT_EQ(got, c.damageAt > 0 ? -1 : 0);
        EXPECT_EQ(total == kLong, c.damageAt <= 0);

        SampleBuffer out;
        ReadFailure why = ReadFailure::kNone;
        EXPECT_EQ(read_wave_file(path.c_str(), out, &why), c.damageAt <= 0);
        EXPECT_EQ(why, c.damageAt > 0 ? ReadFailure::kUndecodable : ReadFailure::kNone);
        EXPECT_EQ(out.frameCount, c.damageAt > 0 ? 0 : kLong);
    }
}

// True files at the sample limit and one sample over it, as sparse files
// so that they cost no disk, tried at the header: a file at the limit opens
// with every frame declared and its first block reads; one over is refused
// before any sample is read.  Mono, stereo and three channels, since the
// limit counts samples, not frames.
TEST(ReadWaveFile, TakesTheSampleLimitAndRefusesOneSampleMore)
{
    struct Case {
        const char *name;
        uint16_t channels;
        uint64_t samples;
        bool taken;
    };
    const Case cases[] = {
        {"mono_at_the_limit", 1, kMaxReadSamples, true},
        {"three_channels_at_the_limit", 3, kMaxReadSamples, true},
        {"mono_one_over", 1, kMaxReadSamples + 1, false},
        {"stereo_one_over", 2, kMaxReadSamples + 1, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.samples % c.channels, 0u);
        const uint64_t frames = c.samples / c.channels;
        WaveLayout w;
        w.channels = c.channels;
        w.frames = 0;
        w.lieAboutData = true;
        w.dataSizeField = uint32_t(c.samples * 2);
        const Bytes header = wave_bytes(w);
        const std::string path = dir.file("long.wav");
        ASSERT_TRUE(test_support::write_file_bytes(path, header));
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(header.size() + c.samples * 2)), 0);
        close(fd);

        SoundFileReader reader;
        ReadFailure why = ReadFailure::kNone;
        ASSERT_EQ(reader.open(path.c_str(), &why), c.taken);
        if (!c.taken) {
            EXPECT_EQ(why, ReadFailure::kTooManySamples);
            expect_refused(path);
            continue;
        }
        EXPECT_EQ(reader.channelCount(), c.channels);
        EXPECT_EQ(reader.declared_frames(), frames);
        const uint64_t block = block_frames_for(c.channels);
        std::vector<float> samples(block * c.channels, 1.0f);
        ASSERT_EQ(reader.read(samples.data(), block), int64_t(block));
        EXPECT_EQ(samples, std::vector<float>(block * c.channels, 0.0f));
        EXPECT_EQ(reader.declared_frames(), frames - block);
    }
}

}  // namespace
