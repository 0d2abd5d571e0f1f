// A run over two regular files vocodes the blocks of its first read as they
// come; a modulator on standard input is read through first and vocoded on
// a second read.  Both ways must give the same file, messages and status,
// whatever the lengths (block edges, either input longer), layouts,
// options and non-finite samples.
#include "test_support.h"

#include "run/run_blocks.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;

constexpr uint64_t kBlock = kRunBlockFrames;
constexpr uint64_t kNoNaN = UINT64_MAX;

struct FoldCase {
    const char *name;
    uint64_t carrierFrames;
    int carrierChannels;
    uint64_t modulatorFrames;
    int modulatorChannels;
    std::vector<std::string> words;  // after -c, -m and -o
    uint64_t modulatorNaNFrame;      // kNoNaN: every sample finite
};

// A saw-like carrier and a tone under a slow envelope: every band has
// something, and the two channels of a stereo carrier differ.
std::vector<float> signal(uint64_t frames, int channels, float step, uint64_t nanFrame)
{
    std::vector<float> s(frames * uint64_t(channels));
    for (uint64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float phase = std::fmod(float(i) * step * float(c + 1), 1.0f);
            s[i * uint64_t(channels) + uint64_t(c)] =
                0.6f * (phase - 0.5f) * (0.6f + 0.4f * std::sin(0.0003f * float(i)));
        }
    }
    if (nanFrame < frames)
        s[nanFrame * uint64_t(channels)] = std::numeric_limits<float>::quiet_NaN();
    return s;
}

void PrintTo(const FoldCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string with_path(std::string text, const std::string &path, const std::string &by)
{
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + by.size()))
        text.replace(at, path.size(), by);
    return text;
}

class FoldedRead : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldedRead, GivesWhatTheSecondReadGives)
{
    const FoldCase &c = GetParam();
    TempDir dir;
    const std::string carrier = dir.file("c.wav");
    const std::string modulator = dir.file("m.wav");
    const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    ASSERT_TRUE(test_support::write_sound_file(
        carrier, format, c.carrierChannels, 44100,
        signal(c.carrierFrames, c.carrierChannels, 0.0025f, kNoNaN)));
    ASSERT_TRUE(test_support::write_sound_file(
        modulator, format, c.modulatorChannels, 44100,
        signal(c.modulatorFrames, c.modulatorChannels, 0.0113f, c.modulatorNaNFrame)));

    auto words = [&](const std::string &m, const std::string &out) {
        std::vector<std::string> w = {"-c", carrier, "-m", m, "-o", out};
        w.insert(w.end(), c.words.begin(), c.words.end());
        return w;
    };
    const ProcessResult folded = run_vocoder(words(modulator, dir.file("folded.wav")));
    RunOptions fromStdin;
    fromStdin.stdinPath = modulator;
    const ProcessResult second = run_vocoder(words("-", dir.file("second.wav")), fromStdin);
    ASSERT_TRUE(folded.exited && second.exited);
    EXPECT_EQ(folded.status, second.status);
    EXPECT_EQ(with_path(folded.out, modulator, "-"), second.out);
    EXPECT_EQ(with_path(folded.err, modulator, "-"), second.err);
    EXPECT_EQ(test_support::file_exists(dir.file("folded.wav")),
              test_support::file_exists(dir.file("second.wav")));
    if (test_support::file_exists(dir.file("second.wav"))) {
        EXPECT_EQ(test_support::read_file_bytes(dir.file("folded.wav")),
                  test_support::read_file_bytes(dir.file("second.wav")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    LengthsLayoutsAndOptions, FoldedRead,
    testing::Values(
        FoldCase{"one_short_block", 300, 1, 300, 1, {}, kNoNaN},
        FoldCase{"two_whole_blocks", 2 * kBlock, 1, 2 * kBlock, 1, {}, kNoNaN},
        FoldCase{"modulator_longer", kBlock + 7, 1, 2 * kBlock + 5, 1, {}, kNoNaN},
        FoldCase{"carrier_longer_stereo", 2 * kBlock + 3, 2, kBlock - 1, 1, {}, kNoNaN},
        FoldCase{"modulator_channel_of_three",
                 kBlock + 11,
                 1,
                 kBlock + 11,
                 3,
                 {"--modulator-channel", "2"},
                 kNoNaN},
        FoldCase{
            "modulator_channels_mixed", 5000, 2, 7000, 3, {"--modulator-channel", "mix"}, kNoNaN},
        FoldCase{"blend_and_loudness",
                 kBlock + 100,
                 2,
                 kBlock + 100,
                 1,
                 {"--mix", "0.4", "--loudness", "-20"},
                 kNoNaN},
        FoldCase{"loudness", kBlock + 100, 1, kBlock + 100, 1, {"--loudness", "-18"}, kNoNaN},
        FoldCase{"bits_24_one_thread",
                 kBlock + 9,
                 2,
                 kBlock + 9,
                 1,
                 {"--bits", "24", "--threads", "1"},
                 kNoNaN},
        FoldCase{"empty_carrier", 0, 1, 4000, 1, {}, kNoNaN},
        // A non-finite sample past the carrier's end is never vocoded; one
        // in the vocoded frames ends the run with the modulator's message.
        FoldCase{"nan_in_the_cut_off_tail", kBlock + 10, 1, 2 * kBlock, 1, {}, kBlock + 20},
        FoldCase{"nan_in_the_second_block", 2 * kBlock, 1, 2 * kBlock, 1, {}, kBlock + 20},
        FoldCase{"layout_refused", 1000, 3, 1000, 1, {}, kNoNaN},
        FoldCase{"modulator_channels_refused", 1000, 1, 1000, 2, {}, kNoNaN}),
    [](const testing::TestParamInfo<FoldCase> &p) { return std::string(p.param.name); });

}  // namespace
