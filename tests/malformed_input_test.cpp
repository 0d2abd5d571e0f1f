// Hostile input files: cut short, lying sizes, impossible formats, things
// that are no sound file, MPEG look-alikes and samples that are no numbers.
// Each must give one clear message and status 1, and nothing on standard
// error, whichever of the two inputs it is.
#include "test_support.h"

#include "app/wave_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::TempDir;

constexpr int kRate = 8000;
constexpr uint32_t kFrames = 400;

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put_tag(Bytes &b, const char *tag)
{
    b.insert(b.end(), tag, tag + 4);
}

// The parts of a RIFF/WAVE file that the cases below bend.
struct WaveLayout {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t sampleRate = kRate;
    uint16_t bitsPerSample = 16;
    Bytes fmtExtension;     // bytes after the 16 standard fmt bytes
    Bytes chunkBeforeData;  // a whole chunk placed between fmt and data
    uint32_t frames = kFrames;
    bool lieAboutData = false;  // store dataSizeField instead of the true size
    uint32_t dataSizeField = 0;
};

// 16-bit samples of a quiet ramp, so that every valid variant is a real sound.
Bytes wave_bytes(const WaveLayout &w)
{
    const uint32_t blockAlign = uint32_t(w.channels) * w.bitsPerSample / 8;
    Bytes data;
    for (uint32_t i = 0; i < w.frames * blockAlign / 2; ++i)
        put16(data, (i * 37) & 0x0FFF);
    Bytes b;
    put_tag(b, "RIFF");
    put32(b, 0);  // patched below
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put32(b, uint32_t(16 + w.fmtExtension.size()));
    put16(b, w.formatTag);
    put16(b, w.channels);
    put32(b, w.sampleRate);
    put32(b, w.sampleRate * blockAlign);
    put16(b, blockAlign);
    put16(b, w.bitsPerSample);
    b.insert(b.end(), w.fmtExtension.begin(), w.fmtExtension.end());
    b.insert(b.end(), w.chunkBeforeData.begin(), w.chunkBeforeData.end());
    put_tag(b, "data");
    put32(b, w.lieAboutData ? w.dataSizeField : uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    const uint32_t riffSize = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(riffSize >> (8 * i));
    return b;
}

Bytes cut(Bytes b, size_t length)
{
    b.resize(length);
    return b;
}

// A fmt chunk extension of an MPEG layer 3 stream (MPEGLAYER3WAVEFORMAT):
// cbSize 12, id 1, flags 2, block size 104, 1 frame per block, no delay.
Bytes mp3_fmt_extension()
{
    Bytes e;
    for (uint32_t v : {12u, 1u})
        put16(e, v);
    put32(e, 2);
    for (uint32_t v : {104u, 1u, 0u})
        put16(e, v);
    return e;
}

std::string unreadable(const char *which, const std::string &path)
{
    return std::string("Error: Could not read ") + which + " file \"" + path + "\".\n";
}

// --- Files that are no readable sound --------------------------------------

struct HostileFile {
    const char *name;
    Bytes bytes;
};

void PrintTo(const HostileFile &f, std::ostream *os)
{
    *os << f.name;
}

std::vector<HostileFile> hostile_files()
{
    const Bytes valid = wave_bytes({});
    auto layout = [](auto change) {
        WaveLayout w;
        change(w);
        return wave_bytes(w);
    };
    Bytes mpegSync = valid;  // the first bytes damaged into an MPEG-1 layer 3 frame header
    mpegSync[0] = 0xFF;
    mpegSync[1] = 0xFB;
    mpegSync[2] = 0x90;
    mpegSync[3] = 0x64;
    Bytes id3ThenSync = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};  // an empty ID3v2.3 tag
    id3ThenSync.insert(id3ThenSync.end(), mpegSync.begin(), mpegSync.end());
    Bytes text;
    for (const char c : std::string("this is a text file, not a sound\n"))
        text.push_back(uint8_t(c));

    return {
        {"empty_file", {}},
        {"cut_in_riff_header", cut(valid, 10)},
        {"cut_in_fmt_chunk", cut(valid, 30)},
        {"cut_before_data_chunk", cut(valid, 36)},
        {"cut_in_data_chunk", cut(valid, 44 + kFrames)},
        {"data_claims_more_than_the_file", layout([](WaveLayout &w) {
             w.lieAboutData = true;
             w.dataSizeField = kFrames * 2 + 1000;
         })},
        {"data_size_near_2_32", layout([](WaveLayout &w) {
             w.lieAboutData = true;
             w.dataSizeField = 0xFFFFFFF0u;
         })},
        {"chunk_before_data_size_near_2_32", layout([](WaveLayout &w) {
             w.chunkBeforeData = {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0xFF, 'I', 'N', 'F', 'O'};
         })},
        {"zero_channels", layout([](WaveLayout &w) { w.channels = 0; })},
        {"channels_65535", layout([](WaveLayout &w) {
             w.channels = 65535;
             w.frames = 2;
         })},
        {"sample_rate_0", layout([](WaveLayout &w) { w.sampleRate = 0; })},
        {"sample_rate_4294967295", layout([](WaveLayout &w) { w.sampleRate = 4294967295u; })},
        {"unknown_format_tag", layout([](WaveLayout &w) { w.formatTag = 0x7A3D; })},
        {"text_named_wav", text},
        {"mpeg_sync_word_over_the_riff_tag", mpegSync},
        {"id3_tag_then_mpeg_sync_word", id3ThenSync},
        {"wave_holding_undecodable_mp3", layout([](WaveLayout &w) {
             w.formatTag = 0x55;
             w.bitsPerSample = 0;
             w.fmtExtension = mp3_fmt_extension();
         })},
    };
}

class HostileInput : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileInput, GivesTheReadMessageInEitherRole)
{
    TempDir dir;
    const std::string bad = dir.file("bad.wav");
    const std::string good = dir.file("good.wav");
    const std::string out = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_file_bytes(bad, GetParam().bytes));
    ASSERT_TRUE(test_support::write_file_bytes(good, wave_bytes({})));

    struct Role {
        const char *which;
        std::string carrier, modulator;
    };
    for (const Role &role : {Role{"carrier", bad, good}, Role{"modulator", good, bad}}) {
        SCOPED_TRACE(role.which);
        const ProcessResult r = run_vocoder({"-c", role.carrier, "-m", role.modulator, "-o", out});
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, unreadable(role.which, bad));
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(test_support::file_exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, testing::ValuesIn(hostile_files()),
                         [](const testing::TestParamInfo<HostileFile> &p) {
                             return std::string(p.param.name);
                         });

TEST(HostileInput, PathThroughAFileCannotBeOpened)
{
    TempDir dir;
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("good.wav"), wave_bytes({})));
    const std::string through = dir.file("good.wav") + "/inner.wav";
    const ProcessResult r =
        run_vocoder({"-c", through, "-m", dir.file("good.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, unreadable("carrier", through));
    EXPECT_EQ(r.err, "");
}

// The reader's own verdicts on the same bytes, where a run could not tell a
// refusal from a buffer it failed to hand back.
TEST(ReadWaveFile, RefusesHostileFilesAndLeavesTheResultEmpty)
{
    TempDir dir;
    for (const HostileFile &f : hostile_files()) {
        SCOPED_TRACE(f.name);
        const std::string path = dir.file(std::string(f.name) + ".wav");
        ASSERT_TRUE(test_support::write_file_bytes(path, f.bytes));
        SampleBuffer out;
        out.samples.reset(static_cast<float *>(std::malloc(sizeof(float))));  // must go
        out.frameCount = 1;
        EXPECT_FALSE(read_wave_file(path.c_str(), out));
        EXPECT_EQ(out.samples, nullptr);
        EXPECT_EQ(out.frameCount, 0u);
        EXPECT_EQ(out.channelCount, 0u);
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

// A sample rate that the file format allows but the engine does not: the
// documented rate message, in the carrier's role and with equal rates.
TEST(HostileInput, RateTheEngineRefusesGivesTheRateMessage)
{
    TempDir dir;
    WaveLayout w;
    w.sampleRate = 7;
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("slow.wav"), wave_bytes(w)));
    const ProcessResult r = run_vocoder(
        {"-c", dir.file("slow.wav"), "-m", dir.file("slow.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: The sample rate of 7 Hz is not supported.\n"
                     "The allowed range is between 8000 and 192000 Hz (inclusive).\n");
    EXPECT_EQ(r.err, "");
}

// --- Samples that are not finite numbers -----------------------------------

std::string not_finite(const char *which, const std::string &path)
{
    return std::string("Error: The ") + which + " file \"" + path +
           "\" contains samples that are not finite numbers.\n";
}

std::vector<float> ramp(uint64_t frames, int channels)
{
    std::vector<float> s;
    for (uint64_t i = 0; i < frames * uint64_t(channels); ++i)
        s.push_back(0.5f * std::sin(0.1f * float(i)));
    return s;
}

struct NonFiniteCase {
    const char *name;
    int format;
    bool inCarrier;  // else in the modulator
    int channels;    // of the carrier
    size_t sample;   // interleaved index that is spoiled
    float value;
};

void PrintTo(const NonFiniteCase &c, std::ostream *os)
{
    *os << c.name;
}

class NonFiniteInput : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteInput, IsRefusedNamingTheFile)
{
    const NonFiniteCase &c = GetParam();
    TempDir dir;
    std::vector<float> carrier = ramp(kFrames, c.channels);
    std::vector<float> modulator = ramp(kFrames, 1);
    (c.inCarrier ? carrier : modulator)[c.sample] = c.value;
    ASSERT_TRUE(
        test_support::write_sound_file(dir.file("c.wav"), c.format, c.channels, kRate, carrier));
    ASSERT_TRUE(test_support::write_sound_file(dir.file("m.wav"), c.format, 1, kRate, modulator));

    const ProcessResult r =
        run_vocoder({"-c", dir.file("c.wav"), "-m", dir.file("m.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.inCarrier ? not_finite("carrier", dir.file("c.wav"))
                                 : not_finite("modulator", dir.file("m.wav")));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(test_support::file_exists(dir.file("o.wav")));
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;

INSTANTIATE_TEST_SUITE_P(Cases, NonFiniteInput,
                         testing::ValuesIn(std::vector<NonFiniteCase>{
                             {"float_carrier_nan_first", kFloat, true, 1, 0, kNan},
                             {"float_carrier_inf_last", kFloat, true, 1, kFrames - 1, kInf},
                             {"float_stereo_carrier_right_minus_inf", kFloat, true, 2, 101, -kInf},
                             {"float_modulator_nan", kFloat, false, 1, 200, kNan},
                             {"double_carrier_nan", kDouble, true, 2, 50, kNan},
                             {"double_modulator_inf", kDouble, false, 2, 399, kInf},
                             {"double_modulator_minus_inf", kDouble, false, 1, 0, -kInf},
                         }),
                         [](const testing::TestParamInfo<NonFiniteCase> &p) {
                             return std::string(p.param.name);
                         });

// Only the frames that are vocoded are looked at: a NaN in the carrier's
// cut-off tail is never read, and the run succeeds.
TEST(NonFiniteInput, InTheCutOffTailIsIgnored)
{
    TempDir dir;
    std::vector<float> carrier = ramp(kFrames + 10, 1);
    carrier[kFrames + 3] = kNan;
    ASSERT_TRUE(test_support::write_sound_file(dir.file("c.wav"), kFloat, 1, kRate, carrier));
    ASSERT_TRUE(
        test_support::write_sound_file(dir.file("m.wav"), kFloat, 1, kRate, ramp(kFrames, 1)));
    const ProcessResult r =
        run_vocoder({"-c", dir.file("c.wav"), "-m", dir.file("m.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Info: The carrier is longer than the modulator.\n"
                     "The output will only be as long as the modulator.\nSuccess.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test_support::read_pcm16_wave(dir.file("o.wav")).samples.size(), kFrames);
}

}  // namespace
