// The output written into pipes and onto standard output: the stream holds
// exactly the bytes of the same run written to a file, and while standard
// output carries the WAVE data every message after the command line goes to
// standard error.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;

// The carrier is the longer input, so the run also prints a notice.
const std::string kNotice = "Info: The carrier is longer than the modulator.\n"
                            "The output will only be as long as the modulator.\n";

class PipeOutput : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<float> carrier(2 * 3000);
        std::vector<float> modulator(2000);
        for (size_t i = 0; i < carrier.size(); ++i)
            carrier[i] = 0.4f * std::sin(0.05f * float(i));
        for (size_t i = 0; i < modulator.size(); ++i)
            modulator[i] = 0.6f * std::sin(0.013f * float(i)) * std::sin(0.2f * float(i));
        ASSERT_TRUE(test_support::write_sound_file(carrierPath(), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                   2, 8000, carrier));
        ASSERT_TRUE(test_support::write_sound_file(
            modulatorPath(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, modulator));
        const ProcessResult r = run_vocoder(words(dir.file("reference.wav")));
        ASSERT_EQ(r.out, kNotice + "Success.\n");
        reference = test_support::read_file_bytes(dir.file("reference.wav"));
        ASSERT_EQ(reference.size(), 44u + 2000 * 4);
    }

    std::string carrierPath() const { return dir.file("carrier.wav"); }
    std::string modulatorPath() const { return dir.file("modulator.wav"); }
    std::vector<std::string> words(const std::string &output) const
    {
        return {"-c", carrierPath(), "-m", modulatorPath(), "-o", output, "-b", "8"};
    }
    static std::vector<uint8_t> bytes_of(const std::string &text)
    {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    TempDir dir;
    std::vector<uint8_t> reference;
};

// Standard output as a pipe, named in each of the ways a shell user would.
TEST_F(PipeOutput, StandardOutputPipeCarriesTheFileAndMessagesGoToStandardError)
{
    for (const char *spelling : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(spelling);
        const ProcessResult r = run_vocoder(words(spelling));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(bytes_of(r.out), reference);
        EXPECT_EQ(r.err, kNotice + "Success.\n");
    }
}

// An input that can be read only once (standard input as "-", a pipe) is
// copied for the second pass: the same bytes as from the file.
TEST_F(PipeOutput, InputFromStandardInputGivesTheSameFile)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string input;
    };
    const std::string out = dir.file("out.wav");
    const Case cases[] = {
        {"carrier", {"-c", "-", "-m", modulatorPath(), "-o", out, "-b", "8"}, carrierPath()},
        {"modulator", {"-c", carrierPath(), "-m", "-", "-o", out, "-b", "8"}, modulatorPath()},
        {"carrier_into_a_pipe",
         {"-c", "/dev/stdin", "-m", modulatorPath(), "-o", "-", "-b", "8"},
         carrierPath()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.stdinPath = c.input;
        const ProcessResult r = run_vocoder(c.args, options);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        if (c.args[5] == "-") {
            EXPECT_EQ(bytes_of(r.out), reference);
            EXPECT_EQ(r.err, kNotice + "Success.\n");
        } else {
            EXPECT_EQ(test_support::read_file_bytes(out), reference);
            EXPECT_EQ(r.out, kNotice + "Success.\n");
        }
    }
}

// A pipe on another descriptor, as `-o >(command)` gives: the messages stay
// on standard output.
TEST_F(PipeOutput, PipeOnAnotherDescriptorIsWrittenDirectly)
{
    RunOptions options;
    options.extraPipeFd = 5;
    const ProcessResult r = run_vocoder(words("/dev/fd/5"), options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(bytes_of(r.extra), reference);
    EXPECT_EQ(r.out, kNotice + "Success.\n");
    EXPECT_EQ(r.err, "");
}

// Standard output redirected into a file that -o names too (by its own name
// or through /dev/stdout): the file holds the WAVE data alone.
TEST_F(PipeOutput, FileThatStandardOutputHasOpenHoldsOnlyTheWave)
{
    const std::string target = dir.file("out.wav");
    for (const std::string &spelling : {target, std::string("/dev/stdout")}) {
        SCOPED_TRACE(spelling);
        RunOptions options;
        options.stdoutPath = target;
        const ProcessResult r = run_vocoder(words(spelling), options);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(test_support::read_file_bytes(target), reference);
        EXPECT_EQ(r.err, kNotice + "Success.\n");
    }
}

// The walk ends before it knows the output, so its errors stay on standard
// output; a failure after it follows the other messages to standard error.
TEST_F(PipeOutput, WalkErrorsStayOnStandardOutputLaterErrorsMove)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string missing = dir.file("missing.wav");
    const Case cases[] = {
        {"range_error",
         {"-c", carrierPath(), "-m", modulatorPath(), "-o", "-", "-b", "3"},
         "Error: The bands parameter is out of range.\n"
         "The allowed range is between 4 and 96 (inclusive).\n",
         ""},
        {"unreadable_carrier",
         {"-c", missing, "-m", modulatorPath(), "-o", "-"},
         "",
         "Error: Could not read carrier file \"" + missing + "\".\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run_vocoder(c.args);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
