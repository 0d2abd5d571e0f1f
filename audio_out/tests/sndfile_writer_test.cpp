// The formats libsndfile encodes: which name or word gives which format and
// at which rate it is stored; SndfileWriter's lossless files holding the
// WAVE writer's samples for every encoding they store, whatever the blocks;
// and the WAVE writer's failure rules (an existing target kept, no
// temporary file left, the errno of the failed step).
#include "test_support.h"

#include "audio_out/output_formats.h"
#include "audio_out/sndfile_writer.h"
#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using test_support::names_in;
using test_support::TempDir;

TEST(OutputFormatOfPath, ByTheNamesEndingInAnyCase)
{
    struct Case {
        const char *path;
        OutputFormat format;
    };
    for (const Case &c : {
             Case{"a.flac", OutputFormat::kFlac},
             Case{"dir/A.FLAC", OutputFormat::kFlac},
             Case{"a.ogg", OutputFormat::kOggVorbis},
             Case{"a.oga", OutputFormat::kOggVorbis},
             Case{"a.opus", OutputFormat::kOpus},
             Case{"a.aif", OutputFormat::kAiff},
             Case{"a.Aiff", OutputFormat::kAiff},
             Case{"a.w64", OutputFormat::kWave64},
             Case{"a.caf", OutputFormat::kCaf},
             Case{"a.mp3", OutputFormat::kMp3},
             Case{"a.wav", OutputFormat::kWave},
             Case{"a.flac.wav", OutputFormat::kWave},
             Case{"aflac", OutputFormat::kWave},
             Case{"a.fla", OutputFormat::kWave},
             Case{".flac", OutputFormat::kWave},     // a hidden file's whole name
             Case{"dir/.mp3", OutputFormat::kWave},  // the same in a folder
             Case{"-", OutputFormat::kWave},
             Case{"", OutputFormat::kWave},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(output_format_of_path(c.path), c.format);
    }
}

TEST(OutputFormatRate, OpusAt48000AndMp3AtItsNextRate)
{
    struct Case {
        OutputFormat format;
        uint32_t rate;
        uint32_t stored;
    };
    for (const Case &c : {
             Case{OutputFormat::kOpus, 8000, 48000},
             Case{OutputFormat::kOpus, 48000, 48000},
             Case{OutputFormat::kOpus, 192000, 48000},
             Case{OutputFormat::kMp3, 8000, 8000},
             Case{OutputFormat::kMp3, 8001, 11025},
             Case{OutputFormat::kMp3, 22050, 22050},
             Case{OutputFormat::kMp3, 44101, 48000},
             Case{OutputFormat::kMp3, 48000, 48000},
             Case{OutputFormat::kMp3, 48001, 0},
             Case{OutputFormat::kFlac, 192000, 192000},
             Case{OutputFormat::kOggVorbis, 9000, 9000},
         }) {
        SCOPED_TRACE(std::string(output_format_title(c.format)) + " " + std::to_string(c.rate));
        EXPECT_EQ(output_format_rate(c.format, c.rate), c.stored);
    }
}

constexpr uint32_t kRate = 16000;
constexpr uint32_t kChannels = 2;
constexpr uint64_t kFrames = 5000;

// Limited samples with the values whose codes the encodings fix (the
// bounds, zero, halves, the largest float below 1, one 16-bit step, NaN)
// among a sine.
std::vector<float> test_signal()
{
    std::vector<float> s(kFrames * kChannels);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.8f * std::sin(0.003f * float(i)) * (i % 2 == 0 ? 1.0f : 0.3f);
    const float fixed[] = {-1.0f,    -0.5f,     0.0f,
                           0.5f,     1.0f,      1.0f - 0x1p-24f,
                           0x1p-15f, -0x1p-15f, std::numeric_limits<float>::quiet_NaN()};
    for (size_t i = 0; i < sizeof fixed / sizeof fixed[0]; ++i)
        s[100 + i] = fixed[i];
    return s;
}

// Writes the signal through SndfileWriter in blocks of `blockFrames`.
bool write_in_blocks(const std::string &path, OutputFormat format, SampleEncoding encoding,
                     const std::vector<float> &signal, uint64_t blockFrames, int *error = nullptr)
{
    SndfileWriter writer;
    bool ok = writer.open(path.c_str(), format, encoding, kRate, kChannels, kFrames);
    for (uint64_t first = 0; ok && first < kFrames; first += blockFrames) {
        const uint64_t n = std::min(blockFrames, kFrames - first);
        ok = writer.write(signal.data() + first * kChannels, n * kChannels);
    }
    ok = ok && writer.finish();
    if (error != nullptr)
        *error = writer.error();
    return ok;
}

struct LosslessCase {
    OutputFormat format;
    SampleEncoding encoding;
    int subtype;
};

TEST(SndfileWriter, LosslessFilesHoldTheWaveFilesSamplesInAnyBlocks)
{
    const std::vector<float> signal = test_signal();
    for (const LosslessCase &c : {
             LosslessCase{OutputFormat::kFlac, SampleEncoding::kPcm16, SF_FORMAT_PCM_16},
             LosslessCase{OutputFormat::kFlac, SampleEncoding::kPcm24, SF_FORMAT_PCM_24},
             LosslessCase{OutputFormat::kAiff, SampleEncoding::kPcm16, SF_FORMAT_PCM_16},
             LosslessCase{OutputFormat::kAiff, SampleEncoding::kPcm24, SF_FORMAT_PCM_24},
             LosslessCase{OutputFormat::kAiff, SampleEncoding::kFloat32, SF_FORMAT_FLOAT},
             LosslessCase{OutputFormat::kWave64, SampleEncoding::kPcm16, SF_FORMAT_PCM_16},
             LosslessCase{OutputFormat::kWave64, SampleEncoding::kFloat32, SF_FORMAT_FLOAT},
             LosslessCase{OutputFormat::kCaf, SampleEncoding::kPcm24, SF_FORMAT_PCM_24},
             LosslessCase{OutputFormat::kCaf, SampleEncoding::kFloat32, SF_FORMAT_FLOAT},
         }) {
        SCOPED_TRACE(std::string(output_format_title(c.format)) + " " +
                     std::to_string(bytes_per_sample(c.encoding) * 8));
        TempDir dir;
        const std::string wave = dir.file("w.wav");
        WaveFileWriter waveWriter;
        ASSERT_TRUE(waveWriter.open(wave.c_str(), kRate, kChannels, kFrames, c.encoding) &&
                    waveWriter.write(signal.data(), signal.size()) && waveWriter.finish());
        const test_support::DecodedSound expected = test_support::read_sound_file(wave);
        ASSERT_EQ(expected.samples.size(), signal.size());

        const std::string whole = dir.file("whole");
        ASSERT_TRUE(write_in_blocks(whole, c.format, c.encoding, signal, kFrames));
        const test_support::DecodedSound written = test_support::read_sound_file(whole);
        EXPECT_EQ(written.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ(written.channels, int(kChannels));
        EXPECT_EQ(written.sampleRate, int(kRate));
        EXPECT_EQ(written.samples, expected.samples);
        // No chunk that holds the time of writing (libsndfile's PEAK chunk
        // of float files), so the same result is the same bytes on any run.
        const std::vector<uint8_t> bytes = test_support::read_file_bytes(whole);
        const std::string peak = "PEAK";
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), peak.begin(), peak.end()), bytes.end());
        // Any split into blocks gives the same file.
        for (uint64_t block : {uint64_t(1), uint64_t(7), uint64_t(4096)}) {
            const std::string split = dir.file("split" + std::to_string(block));
            ASSERT_TRUE(write_in_blocks(split, c.format, c.encoding, signal, block));
            EXPECT_EQ(test_support::read_file_bytes(split), test_support::read_file_bytes(whole))
                << "blocks of " << block;
        }
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{"split1", "split4096", "split7", "w.wav", "whole"}));
    }
}

const std::vector<uint8_t> kOriginal = {'k', 'e', 'e', 'p', '\n'};

// The exit status of `body` in a child whose file-size limit is `limit`
// bytes, with SIGXFSZ ignored as the program's run ignores it: the limit
// stands in for a full disk (a write past it fails with EFBIG).
int status_under_file_size_limit(const std::function<int()> &body, rlim_t limit)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limits = {limit, limit};
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limits) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A full disk in the middle of the stream (FLAC, whose samples go out as
// they are encoded; Ogg Vorbis, written page by page; AIFF, raw samples)
// and at the very start: the write fails with EFBIG, the existing target
// stays and no temporary file is left.
TEST(SndfileWriter, FullDiskKeepsTheExistingTargetAndLeavesNoTemporary)
{
    const std::vector<float> signal = test_signal();
    for (OutputFormat format :
         {OutputFormat::kFlac, OutputFormat::kOggVorbis, OutputFormat::kAiff}) {
        for (rlim_t limit : {rlim_t(0), rlim_t(1024)}) {
            SCOPED_TRACE(std::string(output_format_title(format)) + " under " +
                         std::to_string(limit) + " bytes");
            TempDir dir;
            const std::string target = dir.file("out");
            ASSERT_TRUE(test_support::write_file_bytes(target, kOriginal));
            const int status = status_under_file_size_limit(
                [&] {
                    int error = 0;
                    if (write_in_blocks(target, format, SampleEncoding::kPcm16, signal, 1000,
                                        &error))
                        return 0;
                    return error == EFBIG ? 1 : 2;
                },
                limit);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(test_support::read_file_bytes(target), kOriginal);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
        }
    }
}

TEST(SndfileWriter, MissingFolderIsTheErrnoOfTheFailure)
{
    TempDir dir;
    int error = 0;
    EXPECT_FALSE(write_in_blocks(dir.file("none/out.flac"), OutputFormat::kFlac,
                                 SampleEncoding::kPcm16, test_signal(), kFrames, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Fewer frames than open announced: the file is not whole, so nothing is
// stored.
TEST(SndfileWriter, FramesShortOfTheAnnouncedLengthAreAFailure)
{
    const std::vector<float> signal = test_signal();
    for (OutputFormat format : {OutputFormat::kFlac, OutputFormat::kOpus, OutputFormat::kCaf}) {
        SCOPED_TRACE(output_format_title(format));
        TempDir dir;
        const std::string target = dir.file("out");
        const uint32_t rate = output_format_rate(format, kRate);
        SndfileWriter writer;
        ASSERT_TRUE(
            writer.open(target.c_str(), format, SampleEncoding::kPcm16, rate, kChannels, kFrames));
        ASSERT_TRUE(writer.write(signal.data(), signal.size() - kChannels));
        EXPECT_FALSE(writer.finish());
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

}  // namespace
