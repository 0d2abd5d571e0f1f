// The output written into pipes and onto standard output: the stream holds
// exactly the bytes of the same run written to a file, and when the words
// name standard output as the output every message of the run, the command
// line's own included, goes to standard error.
#include "program_messages.h"
#include "test_support.h"

#include "vocoder/version.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using program_messages::kMissingCarrier;
using program_messages::kMissingModulator;

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;

// The carrier is the longer input, so the run also prints a notice.
const std::string kNotice = "Info: The carrier is longer than the modulator.\n"
                            "The output will only be as long as the modulator.\n";
const std::string kVersion = std::string("vocoder ") + VOCODER_VERSION_STRING + "\n";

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

const std::string kBands = "Error: The bands parameter is out of range.\n"
                           "The allowed range is between 4 and 96 (inclusive).\n";

std::string bad_mix(const std::string &value)
{
    return "Error: Bad value \"" + value +
           "\" for --mix.\nThe allowed range is between 0 and 1 (inclusive).\n";
}

struct StreamCase {
    const char *name;
    // C, M and O stand for the carrier, the modulator and a file that is
    // not standard output; X for a carrier that does not exist.
    std::vector<std::string> args;
    std::string message;  // everything the run prints
    bool onStandardError;
    int status = 1;
    bool wave = false;            // standard output holds the WAVE file
    bool stdoutIsTarget = false;  // standard output is file O, not a pipe
};
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<StreamCase> kStreamCases = {
    // With standard output named, every message goes to standard error:
    // the walk's errors, wherever -o stands, the tests after the walk, the
    // version and the run's own messages.
    {"range_error_before_the_output", {"-b", "200", "-o", "-"}, kBands, true},
    {"range_error_after_the_output", {"-c", "C", "-m", "M", "-o", "-", "-b", "3"}, kBands, true},
    {"bad_long_value", {"-c", "C", "-m", "M", "-o", "-", "--mix", "2"}, bad_mix("2"), true},
    {"missing_long_value",
     {"-c", "C", "-m", "M", "-o", "-", "--attack"},
     "Error: Missing value for --attack.\n",
     true},
    {"missing_carrier", {"-o", "-"}, kMissingCarrier, true},
    {"missing_modulator", {"-c", "C", "-o", "-"}, kMissingModulator, true},
    {"both_levels",
     {"-c", "C", "-m", "M", "-o", "-", "--level", "-3", "--loudness", "-16"},
     "Error: Use either --level or --loudness, not both.\n",
     true},
    {"both_carriers",
     {"-c", "C", "-m", "M", "-o", "-", "--synth", "saw:110"},
     "Error: Use either -c or --synth, not both.\n",
     true},
    {"version", {"-o", "-", "--version"}, kVersion, true, 0},
    {"unreadable_carrier",
     {"-c", "X", "-m", "M", "-o", "-"},
     "Error: Could not read carrier file \"X\".\n",
     true},
    {"success",
     {"-c", "C", "-m", "M", "-o", "-", "-b", "8"},
     kNotice + "Success.\n",
     true,
     0,
     true},
    {"dev_stdout_names_the_pipe", {"-o", "/dev/stdout", "-b", "3"}, kBands, true},
    {"the_file_standard_output_has_open", {"-o", "O", "-b", "3"}, kBands, true, 1, false, true},

    // The last -o value decides, paired as the walk pairs words.
    {"later_file_wins_over_dash", {"-o", "-", "-o", "O", "-b", "3"}, kBands, false},
    {"later_dash_wins_over_file", {"-o", "O", "-o", "-", "-b", "3"}, kBands, true},
    {"trailing_o_without_value_is_no_output", {"-o", "-", "-b", "3", "-o"}, kBands, true},
    {"dash_taken_by_an_option_word", {"-c", "-o", "-", "-b", "3"}, kBands, false},
    {"dash_after_a_long_options_value", {"--mix", "-o", "-"}, bad_mix("-o"), false},
    {"joined_long_value_takes_no_word", {"--mix=2", "-o", "-"}, bad_mix("2"), true},
    {"flag_takes_no_word", {"--quiet", "-o", "-", "-b", "3"}, kBands, true},
    {"unknown_long_option_takes_no_word", {"--frobnicate", "-o", "-", "-b", "3"}, kBands, true},
    {"no_output_named", {"-b", "3"}, kBands, false},
};

class MessageStreams : public PipeOutput, public testing::WithParamInterface<StreamCase> {};

TEST_P(MessageStreams, EveryMessageOnOneStreamAndStandardOutputCleanWhenItIsTheOutput)
{
    const StreamCase &c = GetParam();
    const std::string other = dir.file("other.wav");
    std::vector<std::string> args;
    for (const std::string &word : c.args) {
        if (word == "C")
            args.push_back(carrierPath());
        else if (word == "M")
            args.push_back(modulatorPath());
        else if (word == "O")
            args.push_back(other);
        else if (word == "X")
            args.push_back(dir.file("missing.wav"));
        else
            args.push_back(word);
    }
    std::string message = c.message;
    const std::string placeholder = "\"X\"";
    if (message.find(placeholder) != std::string::npos)
        message.replace(message.find(placeholder), placeholder.size(),
                        "\"" + dir.file("missing.wav") + "\"");

    RunOptions options;
    if (c.stdoutIsTarget)
        options.stdoutPath = other;
    const ProcessResult r = run_vocoder(args, options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    std::string out = r.out;
    if (c.stdoutIsTarget) {
        const std::vector<uint8_t> held = test_support::read_file_bytes(other);
        out.assign(held.begin(), held.end());
    }
    if (c.onStandardError) {
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(bytes_of(out), c.wave ? reference : std::vector<uint8_t>());
    } else {
        EXPECT_EQ(out, message);
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageStreams, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
