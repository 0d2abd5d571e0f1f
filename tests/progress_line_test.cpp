// The progress line of a long run: drawn on standard error when it is a
// terminal, redrawn in place and cleared before the last message; nothing
// with --quiet or when standard error is a pipe; the output the same
// either way.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;

// Splits what a terminal received at each carriage return: the progress
// lines, the blank that clears the last of them, and what follows it.
struct Redraws {
    std::vector<std::string> lines;
    std::string clearing;
    std::string after;
};
Redraws split_redraws(const std::string &err)
{
    Redraws r;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < err.size() && err[at] == '\r') {
        const size_t next = err.find('\r', at + 1);
        parts.push_back(err.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next == std::string::npos ? err.size() : next;
    }
    if (parts.size() >= 2) {
        r.after = parts.back();
        parts.pop_back();
        r.clearing = parts.back();
        parts.pop_back();
    }
    r.lines = parts;
    return r;
}

// "vocoding  42 %, 0:03 elapsed, about 0:04 left", padded with spaces to
// cover a longer line drawn before it.
bool is_progress_line(const std::string &line)
{
    int percent = -1;
    int minutes[2] = {-1, -1};
    char seconds[2][3] = {};
    int end = 0;
    if (std::sscanf(line.c_str(), "vocoding %d %%, %d:%2[0-9] elapsed, about %d:%2[0-9] left%n",
                    &percent, &minutes[0], seconds[0], &minutes[1], seconds[1], &end) != 5 ||
        end == 0)
        return false;
    return percent >= 0 && percent <= 100 && std::string(seconds[0]).size() == 2 &&
           std::string(seconds[1]).size() == 2 &&
           line.find_first_not_of(' ', static_cast<size_t>(end)) == std::string::npos;
}

class ProgressLineRun : public testing::Test {
protected:
    void SetUp() override
    {
        // Five minutes at 8000 Hz, a couple of seconds at the largest
        // settings on one thread: long enough for the line to appear.
        std::vector<float> signal(8000 * 300);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.5f * std::sin(0.05f * float(i)) * std::sin(0.0007f * float(i));
        for (const char *name : {"c.wav", "m.wav"})
            ASSERT_TRUE(test_support::write_sound_file(
                dir.file(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, signal));
    }
    std::vector<std::string> words(const std::string &output, bool quiet = false) const
    {
        std::vector<std::string> w = {
            "-c", dir.file("c.wav"), "-m", dir.file("m.wav"), "-o", output, "-b", "96", "-f",
            "8",  "--threads",       "1"};
        if (quiet)
            w.push_back("--quiet");
        return w;
    }
    static RunOptions terminal()
    {
        RunOptions options;
        options.stderrTerminal = true;
        return options;
    }

    TempDir dir;
};

TEST_F(ProgressLineRun, RedrawnOnATerminalAndClearedBeforeTheMessage)
{
    const ProcessResult shown = run_vocoder(words(dir.file("shown.wav")), terminal());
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
    const ProcessResult piped = run_vocoder(words(dir.file("piped.wav")));
    EXPECT_EQ(piped.out, "Success.\n");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(test_support::read_file_bytes(dir.file("piped.wav")),
              test_support::read_file_bytes(dir.file("shown.wav")));
}

// With the messages on standard error too (the output on standard output),
// the line is gone before "Success." is printed.
TEST_F(ProgressLineRun, ClearedBeforeAMessageOnTheSameTerminal)
{
    const ProcessResult r = run_vocoder(words("-"), terminal());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    const Redraws redraws = split_redraws(r.err);
    ASSERT_FALSE(redraws.lines.empty()) << "no progress line in \"" << r.err << "\"";
    EXPECT_EQ(redraws.after, "Success.\n");
}

TEST_F(ProgressLineRun, QuietKeepsTheTerminalSilent)
{
    const ProcessResult r = run_vocoder(words(dir.file("out.wav"), true), terminal());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
