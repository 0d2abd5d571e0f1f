// The program's progress line: the share the folded first read of a run reports, whatever the
// inputs' lengths; and whole runs on a pseudo-terminal, where the line is redrawn in place and
// cleared before the last message, with nothing on standard error with --quiet or when it is a
// pipe, and the output the same either way.
#include "test_support.h"

#include "run/run_blocks.h"
#include "run/run_checks.h"
#include "run/settings.h"
#include "run/vocoding_pass.h"
#include "terminal/progress_line.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;

// The folded first read of a run over two files, on a terminal, every
// update drawn: the last line of the read reports its whole share (90 %),
// whichever input is longer and wherever the shorter ends.
struct FoldCase {
    const char *name;
    uint64_t carrierFrames;
    int carrierChannels;
    uint64_t modulatorFrames;
    int modulatorChannels;
    unsigned threads;
};
void PrintTo(const FoldCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr uint64_t kBlock = kRunBlockFrames;

const FoldCase kFoldCases[] = {
    {"carrier_longer", 2 * kBlock + 5000, 1, kBlock + 777, 1, 1},
    {"modulator_longer", kBlock + 777, 1, 2 * kBlock + 5000, 1, 1},
    {"carrier_longer_on_threads", 2 * kBlock + 5000, 1, kBlock + 777, 1, 3},
    {"modulator_longer_on_threads", kBlock / 2, 1, kBlock + 1, 1, 3},
    {"shorter_ends_on_a_block_edge", 2 * kBlock, 1, 2 * kBlock + 1, 1, 1},
    {"stereo_carrier_longer", kBlock + 300, 2, kBlock - 300, 1, 1},
    {"stereo_modulator_longer", kBlock - 300, 1, 2 * kBlock, 2, 1},
};

std::vector<float> fold_signal(uint64_t frames, int channels, float step)
{
    std::vector<float> s(frames * uint64_t(channels));
    for (uint64_t i = 0; i < s.size(); ++i)
        s[i] = 0.4f * std::sin(step * float(i % 100000)) *
               (0.6f + 0.4f * std::sin(0.0003f * float(i)));
    return s;
}

class FoldedReadProgress : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldedReadProgress, ReachesItsWholeShare)
{
    const FoldCase &c = GetParam();
    TempDir dir;
    const std::string carrier = dir.file("c.wav");
    const std::string modulator = dir.file("m.wav");
    const std::string output = dir.file("o.wav");
    const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    ASSERT_TRUE(
        test_support::write_sound_file(carrier, format, c.carrierChannels, 8000,
                                       fold_signal(c.carrierFrames, c.carrierChannels, 0.3f)));
    ASSERT_TRUE(test_support::write_sound_file(
        modulator, format, c.modulatorChannels, 8000,
        fold_signal(c.modulatorFrames, c.modulatorChannels, 0.011f)));

    Settings settings;
    settings.carrierPath = carrier.c_str();
    settings.modulatorPath = modulator.c_str();
    settings.outputPath = output.c_str();
    settings.threadCount = c.threads;
    if (c.modulatorChannels > 1)
        settings.modulatorChannel = ModulatorChannel{true, 1};

    // A second passes between two looks at the clock, and the line is
    // redrawn at every update.
    double now = 0.0;
    std::vector<int> percents;
    ProgressLine line(
        true, ProgressTiming{0.0, 0.0, 0.0}, [&] { return now += 1.0; },
        [&](const std::string &text) {
            int percent = -1;
            if (std::sscanf(text.c_str(), "\rvocoding %d %%", &percent) == 1)
                percents.push_back(percent);
        });
    RunPlan plan;
    decide_output(settings, plan);
    Vocoded vocoded;
    ASSERT_TRUE(vocode_while_reading(plan, settings, line, vocoded));

    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GT(percents.front(), 0);
    EXPECT_EQ(percents.back(), 90);
}

INSTANTIATE_TEST_SUITE_P(Cases, FoldedReadProgress, testing::ValuesIn(kFoldCases),
                         [](const testing::TestParamInfo<FoldCase> &p) {
                             return std::string(p.param.name);
                         });

using test_support::Redraws;
using test_support::split_redraws;

bool is_progress_line(const std::string &line)
{
    return test_support::progress_percent(line) >= 0;
}

// The line drawn from the first update on (VOCODER_PROGRESS_AFTER_SECONDS
// set to 0), so that it appears however fast the run.
class ProgressLineRun : public testing::Test {
protected:
    void SetUp() override
    {
        // Three blocks and a part at 8000 Hz: several updates.
        std::vector<float> signal(3 * kRunBlockFrames + 1000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.5f * std::sin(0.05f * float(i)) * std::sin(0.0007f * float(i));
        for (const char *name : {"c.wav", "m.wav"})
            ASSERT_TRUE(test_support::write_sound_file(
                dir.file(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, signal));
    }
    std::vector<std::string> words(const std::string &output, bool quiet = false) const
    {
        std::vector<std::string> w = {"-c",   dir.file("c.wav"), "-m", dir.file("m.wav"), "-o",
                                      output, "--threads",       "1"};
        if (quiet)
            w.push_back("--quiet");
        return w;
    }
    static RunOptions at_once(bool stderrTerminal)
    {
        RunOptions options;
        options.stderrTerminal = stderrTerminal;
        options.progressAfterSeconds = "0";
        return options;
    }

    TempDir dir;
};

TEST_F(ProgressLineRun, DrawnOnATerminalAndClearedBeforeTheMessage)
{
    const ProcessResult shown = run_vocoder(words(dir.file("shown.wav")), at_once(true));
    ASSERT_TRUE(shown.exited);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "Success.\n");

    const Redraws r = split_redraws(shown.err);
    ASSERT_FALSE(r.lines.empty()) << "no progress line in \"" << shown.err << "\"";
    size_t widest = 0;
    for (const std::string &l : r.lines) {
        EXPECT_TRUE(is_progress_line(l)) << "\"" << l << "\"";
        widest = std::max(widest, l.size());
    }
    EXPECT_EQ(r.clearing, std::string(widest, ' '));
    EXPECT_EQ(r.after, "");

    // The same run through a pipe: nothing on standard error, the same file.
    const ProcessResult piped = run_vocoder(words(dir.file("piped.wav")), at_once(false));
    EXPECT_EQ(piped.out, "Success.\n");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(test_support::read_file_bytes(dir.file("piped.wav")),
              test_support::read_file_bytes(dir.file("shown.wav")));
}

// With the messages on standard error too (the output on standard output),
// the line is gone before "Success." is printed.
TEST_F(ProgressLineRun, ClearedBeforeAMessageOnTheSameTerminal)
{
    const ProcessResult r = run_vocoder(words("-"), at_once(true));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    const Redraws redraws = split_redraws(r.err);
    ASSERT_FALSE(redraws.lines.empty()) << "no progress line in \"" << r.err << "\"";
    EXPECT_EQ(redraws.after, "Success.\n");
}

TEST_F(ProgressLineRun, QuietKeepsTheTerminalSilent)
{
    const ProcessResult r = run_vocoder(words(dir.file("out.wav"), true), at_once(true));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
