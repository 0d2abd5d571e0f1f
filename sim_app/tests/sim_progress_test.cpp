// vocoder-sim's progress line for one file: on a terminal, with the line's
// threshold at 0 (VOCODER_PROGRESS_AFTER_SECONDS), the line drawn in place
// with a percentage that never falls, and cleared before whatever follows
// it (a warning); nothing on a pipe or with --quiet; the same output file
// either way.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::TempDir;

using test_support::progress_percent;
using test_support::Redraws;
using test_support::split_redraws;

struct ProgressCase {
    const char *name;
    std::vector<std::string> options;  // besides -i, -o and --threads 2
    bool terminal;
    bool drawn;
    std::string after;  // what follows the cleared line, or all of standard error
};
void PrintTo(const ProgressCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kLoudnessWarning =
    "warning: the loudness was not reached: the peak stops at 0 dBFS.\n";

const ProgressCase kCases[] = {
    {"terminal", {}, true, true, ""},
    {"terminal_sine_causal", {"--carrier", "sine", "--causal", "--bands", "12"}, true, true, ""},
    {"terminal_n_of_m", {"--n-of-m", "3"}, true, true, ""},
    {"cleared_before_a_warning", {"--loudness", "-5"}, true, true, kLoudnessWarning},
    {"pipe", {}, false, false, ""},
    {"pipe_with_a_warning", {"--loudness", "-5"}, false, false, kLoudnessWarning},
    {"quiet", {"--quiet"}, true, false, ""},
    {"quiet_with_a_warning", {"--loudness", "-5", "--quiet"}, true, false, kLoudnessWarning},
};

class SimProgress : public testing::TestWithParam<ProgressCase> {
protected:
    static void SetUpTestSuite()
    {
        // Three seconds of bursts at 22050 Hz: several blocks of every pass.
        dir_ = new TempDir;
        std::vector<float> signal(66150);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] =
                0.3f * std::sin(0.07f * float(i)) * std::max(0.0f, std::sin(0.0009f * float(i)));
        ASSERT_TRUE(test_support::write_sound_file(
            dir_->file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, signal));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static ProcessResult run(const ProgressCase &c, bool terminal, const std::string &output)
    {
        std::vector<std::string> words = {"-i",   dir_->file("in.wav"), "-o",
                                          output, "--threads",          "2"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        test_support::RunOptions options;
        options.stderrTerminal = terminal;
        options.progressAfterSeconds = "0";
        return test_support::run_program(VOCODER_SIM_EXECUTABLE, words, options);
    }
    static TempDir *dir_;
};
TempDir *SimProgress::dir_ = nullptr;

TEST_P(SimProgress, DrawnOnATerminalOnlyAndClearedFirst)
{
    const ProgressCase &c = GetParam();
    const std::string output = dir_->file(std::string(c.name) + ".wav");
    const ProcessResult r = run(c, c.terminal, output);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.drawn) {
        EXPECT_EQ(r.err, c.after);
    } else {
        const Redraws redraws = split_redraws(r.err);
        ASSERT_FALSE(redraws.lines.empty()) << "no progress line in \"" << r.err << "\"";
        size_t widest = 0;
        std::vector<int> percents;
        for (const std::string &l : redraws.lines) {
            percents.push_back(progress_percent(l));
            EXPECT_GE(percents.back(), 0) << "\"" << l << "\"";
            widest = std::max(widest, l.size());
        }
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(redraws.clearing, std::string(widest, ' '));
        EXPECT_EQ(redraws.after, c.after);
    }

    // The same words on a pipe write the same file.
    const std::string piped = dir_->file(std::string(c.name) + "_piped.wav");
    const ProcessResult onPipe = run(c, false, piped);
    EXPECT_EQ(onPipe.err, c.after);
    EXPECT_EQ(test_support::read_file_bytes(piped), test_support::read_file_bytes(output));
}

INSTANTIATE_TEST_SUITE_P(Runs, SimProgress, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgressCase> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
