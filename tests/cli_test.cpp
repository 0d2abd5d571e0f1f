// The command line as the user meets it: every outcome through the built
// executable, plus the settings record and the integer reader in-process.
#include "program_messages.h"
#include "test_support.h"

#include "app/command_line.h"
#include "controls/layout_options.h"
#include "vocoder/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using program_messages::kMissingCarrier;
using program_messages::kMissingModulator;
using program_messages::kMissingOutput;
using program_messages::kUsage;

using test_support::capture_stdout;
using test_support::run_vocoder;

// The executable test compares the whole of standard output with this text, so every space and
// newline counts. The table refuses 3 and 97 with it and accepts 4 and 96, which pins both bounds
// as inclusive.
const std::string kBands = "Error: The bands parameter is out of range.\nThe allowed range is "
                           "between 4 and 96 (inclusive).\n";
// Text without digits reads as 0, which lies below the lower bound of 1, so "x1" for -f expects
// this message and not one about a malformed number.
const std::string kFilters = "Error: The filters per band parameter is out of range.\n"
                             "The allowed range is between 1 and 8 (inclusive).\n";
// The lower bound is tested with its own text: "0.002" must pass and "0.0019" must not. A bound
// held as a float is about 0.002000000095 and would refuse the double read from "0.002".
const std::string kReaction = "Error: The reaction time parameter is out of range.\n"
                              "The allowed range is between 0.002 and 2.0 (inclusive).\n";
// The case "nan" expects this text too. Comparisons with NaN are false, so a check written as
// "below 0.25 or above 4.0" would let it through; the check has to ask whether the value lies
// inside the range.
const std::string kShift = "Error: The formant shift parameter is out of range.\n"
                           "The allowed range is between 0.25 and 4.0 (inclusive).\n";

// The first literal is made a std::string because + cannot join two literals. Taking the number
// from the macro keeps this text in step with the version header.
const std::string kVersion = std::string("vocoder ") + VOCODER_VERSION_STRING + "\n";

// The message quotes the value exactly as given, blanks and signs included: " 1" gives Bad value "
// 1". The forms "--threads=" and "--threads" followed by an empty word both expect an empty pair
// of quotes.
std::string bad_threads(const std::string &value)
{
    return "Error: Bad value \"" + value +
           "\" for --threads.\n"
           "The allowed range is between 0 and 1024 (inclusive).\n";
}

// The name comes without its dashes, which are added in both places where it appears. An empty
// value, as in "--quiet=", still counts as a value given and is quoted as "".
std::string bad_flag(const std::string &value, const std::string &name)
{
    return "Error: Bad value \"" + value + "\" for --" + name + ".\nThe option --" + name +
           " takes no value.\n";
}

// Paths that cannot be opened: a run that gets this far has passed the
// command line and stops at the first file read.
const std::string kC = "/nonexistent-vocoder-dir/carrier.wav";
const std::string kM = "/nonexistent-vocoder-dir/modulator.wav";
// The cases that pass the command line expect the carrier message alone, so a run must stop there
// without a word about the modulator or this path.
const std::string kO = "/nonexistent-vocoder-dir/output.wav";

// Since the message names the path, it also shows which word was taken as the carrier: for "-c -o
// -m ..." the expected path is "-o".
std::string carrier_unreadable(const std::string &path)
{
    return "Error: Could not read carrier file \"" + path + "\".\n";
}
// Strings at namespace scope in one file are initialised in order of definition, so kC has to stay
// above this line, and this line above the table that copies it.
const std::string kParsed = carrier_unreadable(kC);

// The three paths followed by `extra`.
std::vector<std::string> files_and(std::vector<std::string> extra)
{
    // The paths come first, so all three have been read before any word of `extra`. An option that
    // ends `extra` is then the last word of the whole line: files_and({"-b"}) ends in a -b with no
    // value after it.
    std::vector<std::string> words = {"-c", kC, "-m", kM, "-o", kO};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// One run of the program and all it must show. The test also demands an empty error stream for
// every case, so there is no field for it.
struct CommandCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    std::vector<std::string> args;  // after the program name
    // The complete standard output, not a part of it. Error messages are expected here as well.
    std::string out;
    // 0 for the usage text and the version, 1 for everything else. Even a fully accepted line ends
    // with 1 here, because its carrier cannot be read.
    int status;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of CommandCase.
// Without it a failure would print the record as raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

// The table also fixes the order of the checks. Range and value errors are reported during the
// walk over the words; missing paths only after it, carrier before modulator before output. So "-c
// kC -b 200" reports the bands, though the modulator is missing too. In "-c -m kM -o kO" the
// carrier is "-m", kM is left as a plain word, and the modulator is what is missing.
const std::vector<CommandCase> kCommandCases = {
    {"no_arguments_prints_usage", {}, kUsage, 0},
    {"help_words_are_not_usage_requests", {"-h"}, kMissingCarrier, 1},
    {"double_dash_help", {"--help"}, kMissingCarrier, 1},
    {"only_carrier", {"-c", kC}, kMissingModulator, 1},
    {"carrier_and_modulator_without_output", {"-c", kC, "-m", kM}, kMissingOutput, 1},
    {"only_unrecognised_words", {"a.wav", "b.wav", "c.wav"}, kMissingCarrier, 1},
    {"empty_word_is_unrecognised", {""}, kMissingCarrier, 1},
    {"several_missing_reports_carrier_first", {"-o", kO}, kMissingCarrier, 1},
    {"modulator_missing_before_output", {"-c", kC, "-b", "8"}, kMissingModulator, 1},
    {"carrier_missing_with_other_two", {"-m", kM, "-o", kO}, kMissingCarrier, 1},
    {"modulator_missing_with_other_two", {"-c", kC, "-o", kO}, kMissingModulator, 1},
    {"all_three_paths_reach_the_reader", files_and({}), kParsed, 1},
    {"paths_in_any_order", {"-o", kO, "-m", kM, "-c", kC}, kParsed, 1},

    // Only the exact two-character words are options.
    {"upper_case_option_is_a_plain_word", {"-C", kC, "-m", kM, "-o", kO}, kMissingCarrier, 1},
    {"long_option_word_is_a_plain_word", {"-cx", kC, "-m", kM, "-o", kO}, kMissingCarrier, 1},
    {"double_dash_option_is_a_plain_word", {"--c", kC, "-m", kM, "-o", kO}, kMissingCarrier, 1},
    {"option_with_equals_is_a_plain_word", {"-c=" + kC, "-m", kM, "-o", kO}, kMissingCarrier, 1},
    {"lone_dash_is_a_plain_word", {"-", kC, "-m", kM, "-o", kO}, kMissingCarrier, 1},

    // A value is the next word whatever it looks like.
    {"option_word_as_carrier_value", {"-c", "-m", kM, "-o", kO}, kMissingModulator, 1},
    {"option_word_as_carrier_value_then_modulator",
     {"-c", "-o", "-m", kM, "-o", kO},
     carrier_unreadable("-o"),
     1},
    {"empty_carrier_value_is_present", {"-c", "", "-m", kM, "-o", kO}, carrier_unreadable(""), 1},
    {"carrier_given_twice_uses_the_later",
     {"-c", "/first.wav", "-m", kM, "-o", kO, "-c", kC},
     kParsed,
     1},
    {"option_in_last_position_is_ignored", {"-c", kC, "-m", kM, "-o"}, kMissingOutput, 1},
    {"bands_as_last_word_is_ignored", files_and({"-b"}), kParsed, 1},
    {"reaction_as_last_word_is_ignored", files_and({"-r"}), kParsed, 1},

    // Inclusive bounds.
    {"bands_4", files_and({"-b", "4"}), kParsed, 1},
    {"bands_96", files_and({"-b", "96"}), kParsed, 1},
    {"bands_3", files_and({"-b", "3"}), kBands, 1},
    {"bands_97", files_and({"-b", "97"}), kBands, 1},
    {"filters_1", files_and({"-f", "1"}), kParsed, 1},
    {"filters_8", files_and({"-f", "8"}), kParsed, 1},
    {"filters_0", files_and({"-f", "0"}), kFilters, 1},
    {"filters_9", files_and({"-f", "9"}), kFilters, 1},
    {"reaction_0_002_exactly", files_and({"-r", "0.002"}), kParsed, 1},
    {"reaction_2", files_and({"-r", "2"}), kParsed, 1},
    {"reaction_0_0019", files_and({"-r", "0.0019"}), kReaction, 1},
    {"reaction_2_001", files_and({"-r", "2.001"}), kReaction, 1},
    {"shift_0_25", files_and({"-s", "0.25"}), kParsed, 1},
    {"shift_4", files_and({"-s", "4"}), kParsed, 1},
    {"shift_0_24", files_and({"-s", "0.24"}), kShift, 1},
    {"shift_4_01", files_and({"-s", "4.01"}), kShift, 1},

    // Integer values read the strtoul way, in 32 bits.
    {"bands_trailing_text_ignored", files_and({"-b", "12abc"}), kParsed, 1},
    {"bands_leading_space", files_and({"-b", " 12"}), kParsed, 1},
    {"bands_plus_sign", files_and({"-b", "+12"}), kParsed, 1},
    {"bands_no_digits_reads_zero", files_and({"-b", "abc"}), kBands, 1},
    {"bands_empty_reads_zero", files_and({"-b", ""}), kBands, 1},
    {"bands_negative_wraps_high", files_and({"-b", "-4"}), kBands, 1},
    {"bands_huge_saturates", files_and({"-b", "99999999999"}), kBands, 1},
    {"bands_just_above_32_bits_saturates_not_wraps", files_and({"-b", "4294967300"}), kBands, 1},
    {"bands_negative_wraps_to_4", files_and({"-b", "-4294967292"}), kParsed, 1},
    // 4294967297 and 4294967300 wrapped modulo 2^32 would be the valid 1
    // and 4; saturated at 4294967295 they are refused.
    {"filters_just_above_32_bits_saturates_not_wraps_to_1", files_and({"-f", "4294967297"}),
     kFilters, 1},
    {"filters_just_above_32_bits_saturates_not_wraps_to_4", files_and({"-f", "4294967300"}),
     kFilters, 1},
    {"filters_no_digits_reads_zero", files_and({"-f", "x1"}), kFilters, 1},
    {"filters_negative_one_wraps_high", files_and({"-f", "-1"}), kFilters, 1},
    {"filters_negative_overflow_saturates_not_wraps", files_and({"-f", "-4294967297"}), kFilters,
     1},

    // Decimal values read the strtod way.
    {"reaction_no_number_reads_zero", files_and({"-r", "abc"}), kReaction, 1},
    {"reaction_exponent", files_and({"-r", "1e-2"}), kParsed, 1},
    {"reaction_trailing_text_ignored", files_and({"-r", "0.5s"}), kParsed, 1},
    {"reaction_negative", files_and({"-r", "-0.03"}), kReaction, 1},
    {"shift_no_number_reads_zero", files_and({"-s", "abc"}), kShift, 1},
    {"shift_nan", files_and({"-s", "nan"}), kShift, 1},
    {"shift_infinity", files_and({"-s", "inf"}), kShift, 1},
    {"reaction_nan", files_and({"-r", "nan"}), kReaction, 1},
    {"shift_leading_space", files_and({"-s", " 2"}), kParsed, 1},

    // A range error ends the walk where it is read.
    {"bands_error_without_any_file", {"-b", "3"}, kBands, 1},
    {"range_error_before_missing_modulator", {"-c", kC, "-b", "200"}, kBands, 1},
    {"first_bad_occurrence_wins_over_later_good", files_and({"-b", "200", "-b", "24"}), kBands, 1},
    {"later_good_occurrence_replaces_earlier_good", files_and({"-b", "8", "-b", "24"}), kParsed, 1},
    {"first_range_error_is_the_only_one", files_and({"-f", "0", "-b", "3"}), kFilters, 1},
    {"range_error_stops_before_later_words", {"-r", "9", "-s", "9"}, kReaction, 1},

    // Long options: --version ends the walk where it stands.
    {"version", {"--version"}, kVersion, 0},
    {"version_before_a_range_error", {"--version", "-b", "3"}, kVersion, 0},
    {"range_error_before_version_wins", {"-b", "3", "--version"}, kBands, 1},
    {"version_before_any_file_is_read", files_and({"--version"}), kVersion, 0},
    {"version_as_a_path_is_a_path", {"-c", "--version"}, kMissingModulator, 1},
    {"version_given_a_value", {"--version=1"}, bad_flag("1", "version"), 1},

    // --threads N and --threads=N, read whole and strictly.
    {"threads_0", files_and({"--threads", "0"}), kParsed, 1},
    {"threads_1024", files_and({"--threads", "1024"}), kParsed, 1},
    {"threads_equals_form", files_and({"--threads=8"}), kParsed, 1},
    {"threads_leading_zeros", files_and({"--threads", "007"}), kParsed, 1},
    {"threads_1025", files_and({"--threads", "1025"}), bad_threads("1025"), 1},
    {"threads_huge", files_and({"--threads=99999999999999999999"}),
     bad_threads("99999999999999999999"), 1},
    {"threads_negative", files_and({"--threads", "-1"}), bad_threads("-1"), 1},
    {"threads_plus_sign", files_and({"--threads", "+1"}), bad_threads("+1"), 1},
    {"threads_leading_space", files_and({"--threads", " 1"}), bad_threads(" 1"), 1},
    {"threads_trailing_text", files_and({"--threads", "4x"}), bad_threads("4x"), 1},
    {"threads_hexadecimal", files_and({"--threads", "0x10"}), bad_threads("0x10"), 1},
    {"threads_decimal", files_and({"--threads", "2.0"}), bad_threads("2.0"), 1},
    {"threads_empty_word", files_and({"--threads", ""}), bad_threads(""), 1},
    {"threads_empty_after_equals", files_and({"--threads="}), bad_threads(""), 1},
    {"threads_last_word", files_and({"--threads"}), "Error: Missing value for --threads.\n", 1},
    {"threads_missing_before_missing_carrier",
     {"--threads"},
     "Error: Missing value for --threads.\n",
     1},
    {"threads_value_is_not_read_as_an_option",
     {"--threads", "--version"},
     bad_threads("--version"),
     1},
    {"threads_value_is_not_a_path_option",
     {"--threads", "-c", kC, "-m", kM, "-o", kO},
     bad_threads("-c"),
     1},
    {"threads_bad_value_before_range_error", {"--threads", "x", "-b", "3"}, bad_threads("x"), 1},
    {"range_error_before_bad_threads", {"-b", "3", "--threads", "x"}, kBands, 1},
    {"threads_as_a_path_is_a_path", {"-o", "--threads", "-c", kC, "-m", kM}, kParsed, 1},

    // --quiet is a flag.
    {"quiet", files_and({"--quiet"}), kParsed, 1},
    {"quiet_given_a_value", files_and({"--quiet=yes"}), bad_flag("yes", "quiet"), 1},
    {"quiet_given_an_empty_value", files_and({"--quiet="}), bad_flag("", "quiet"), 1},
    {"quiet_takes_no_following_word", {"--quiet", "-c", kC, "-m", kM, "-o", kO}, kParsed, 1},

    // Long options the program does not know are ignored like any word.
    {"unknown_long_options_ignored",
     files_and({"--frobnicate", "--threads-x=3", "--Threads", "--thread", "3", "--"}), kParsed, 1},
    {"long_spelling_of_a_short_option_ignored",
     {"--carrier", kC, "-m", kM, "-o", kO},
     kMissingCarrier,
     1},
};

// Adds nothing to the base class; it ties the CommandCase parameter to a suite name that the test
// and its instantiation share.
class CommandLineThroughExecutable : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineThroughExecutable, PrintsExactlyAndEndsWithStatus)
{
    const CommandCase &c = GetParam();
    const test_support::ProcessResult r = run_vocoder(c.args);
    // A run ended by a signal has no exit status to compare, so the test stops here and names the
    // signal.
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // Errors belong on standard output in this program. A message sent to the error stream would
    // fail here as well as in the output comparison.
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineThroughExecutable, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase> &p) {
                             // Names each test after its case instead of its index, so inserting a
                             // row does not rename the tests after it.
                             return std::string(p.param.name);
                         });

// Runs parse_command_line on {"vocoder", args...}, collecting what it prints.
struct Parsed {
    // The paths in its settings point into the strings passed to parse(), so those strings must
    // outlive this record and stay unchanged while it is used.
    ParseOutcome outcome;
    std::string out;
};
// Takes the words by reference for two reasons: argv needs writable characters, and the returned
// paths point into them. A parameter taken by value would be destroyed on return and leave those
// paths dangling.
Parsed parse(std::vector<std::string> &args)
{
    // A string literal is const in C++ while argv holds plain char pointers, hence the cast.
    // Nothing may write through this first element.
    std::vector<char *> argv = {const_cast<char *>("vocoder")};
    for (std::string &a : args)
        argv.push_back(a.data());
    // The closing null follows the convention for main and is not counted in argc. Six words give
    // eight elements here: the program name, the words and the null, so argc is 7.
    argv.push_back(nullptr);
    Parsed p{};
    p.out = capture_stdout(
        [&] { p.outcome = parse_command_line(static_cast<int>(argv.size() - 1), argv.data()); });
    return p;
}

// With argc 0 even the program name is absent. The expected answer is the missing carrier, not the
// usage text that a run with a program name and no further words prints.
TEST(ParseCommandLine, EmptyArgumentVectorReportsMissingCarrier)
{
    // The null gives argv[0] a defined value, as it has when a program is started with an empty
    // argument list.
    char *argv[] = {nullptr};
    ParseOutcome outcome{};
    const std::string out = capture_stdout([&] { outcome = parse_command_line(0, argv); });
    EXPECT_FALSE(outcome.haveSettings);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(out, kMissingCarrier);
}

// The record that an accepted command line hands to the run.  Values that
// the executable cannot show before a file is read are checked here.
struct SettingsCase {
    // Also the test's name, with the same limits as in CommandCase.
    const char *name;
    // The words after the program name, which parse() puts in front.
    std::vector<std::string> args;
    const char *carrier;
    const char *modulator;
    const char *output;
    uint32_t bands;
    uint32_t filters;
    // Written with the same decimal value as the argument, so that the compiler and the parser
    // arrive at the same double.
    double reaction;
    double shift;
    // The default initialisers let rows that do not concern threads or quiet stop after the shift.
    // They are also the values expected when neither option is given.
    uint32_t threads = 0;
    bool quiet = false;
};
void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

// A row that leaves an option out expects 24 bands, 4 filters, 0.03 and 1.0. In "-c -m -m m -o -c"
// the first -m is the carrier's value, the second is the option that takes "m", and the last -c is
// the output path. In "-cx y" both words are skipped, since an unknown word takes no value. A
// final -b without a value leaves the earlier 8 in place.
const std::vector<SettingsCase> kSettingsCases = {
    {"defaults", {"-c", "c", "-m", "m", "-o", "o"}, "c", "m", "o", 24, 4, 0.03, 1.0},
    {"every_option",
     {"-c", "c", "-m", "m", "-o", "o", "-b", "96", "-f", "8", "-r", "2", "-s", "0.25"},
     "c",
     "m",
     "o",
     96,
     8,
     2.0,
     0.25},
    {"output_twice_keeps_the_later",
     {"-c", "c", "-m", "m", "-o", "o1", "-o", "o2"},
     "c",
     "m",
     "o2",
     24,
     4,
     0.03,
     1.0},
    {"bands_twice_keeps_the_later",
     {"-c", "c", "-m", "m", "-o", "o", "-b", "8", "-b", "24"},
     "c",
     "m",
     "o",
     24,
     4,
     0.03,
     1.0},
    {"bands_last_word_keeps_earlier_value",
     {"-c", "c", "-m", "m", "-o", "o", "-b", "8", "-b"},
     "c",
     "m",
     "o",
     8,
     4,
     0.03,
     1.0},
    {"integer_prefix_and_signs",
     {"-c", "c", "-m", "m", "-o", "o", "-b", "12abc", "-f", "+3"},
     "c",
     "m",
     "o",
     12,
     3,
     0.03,
     1.0},
    {"negative_wraps_modulo_2_to_32",
     {"-c", "c", "-m", "m", "-o", "o", "-b", "-4294967292"},
     "c",
     "m",
     "o",
     4,
     4,
     0.03,
     1.0},
    {"decimal_exponent_and_suffix",
     {"-c", "c", "-m", "m", "-o", "o", "-r", "1e-2", "-s", "2.5x"},
     "c",
     "m",
     "o",
     24,
     4,
     0.01,
     2.5},
    {"lowest_reaction_time_text",
     {"-c", "c", "-m", "m", "-o", "o", "-r", "0.002"},
     "c",
     "m",
     "o",
     24,
     4,
     0.002,
     1.0},
    {"option_word_taken_as_value",
     {"-c", "-m", "-m", "m", "-o", "-c"},
     "-m",
     "m",
     "-c",
     24,
     4,
     0.03,
     1.0},
    {"empty_value_is_a_present_path", {"-c", "", "-m", "", "-o", ""}, "", "", "", 24, 4, 0.03, 1.0},
    {"threads_and_quiet",
     {"-c", "c", "--threads", "8", "-m", "m", "--quiet", "-o", "o"},
     "c",
     "m",
     "o",
     24,
     4,
     0.03,
     1.0,
     8,
     true},
    {"threads_twice_keeps_the_later",
     {"-c", "c", "-m", "m", "-o", "o", "--threads=3", "--threads", "1"},
     "c",
     "m",
     "o",
     24,
     4,
     0.03,
     1.0,
     1,
     false},
    {"unrecognised_words_are_skipped",
     {"x", "-c", "c", "-cx", "y", "-m", "m", "-o", "o", "z"},
     "c",
     "m",
     "o",
     24,
     4,
     0.03,
     1.0},
};

// Separate from the executable's suite because its parameter type differs.
class ParseCommandLineSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(ParseCommandLineSettings, FillsTheRecordSilently)
{
    // A copy, not a reference: GetParam() returns a const object, while parse() needs strings it
    // can modify. The copy also keeps alive the text that the returned paths point to.
    SettingsCase c = GetParam();
    const Parsed p = parse(c.args);
    // The printed text is added to the failure, since it says why the line was refused. The
    // settings are not worth comparing in that case, so the test stops.
    ASSERT_TRUE(p.outcome.haveSettings) << p.out;
    EXPECT_EQ(p.out, "");
    const Settings &s = p.outcome.settings;
    // Tells a missing path from an empty one: for the row with "" as each path, the pointer must
    // be set and the text empty.
    ASSERT_NE(s.carrierPath, nullptr);
    ASSERT_NE(s.modulatorPath, nullptr);
    ASSERT_NE(s.outputPath, nullptr);
    EXPECT_STREQ(s.carrierPath, c.carrier);
    EXPECT_STREQ(s.modulatorPath, c.modulator);
    EXPECT_STREQ(s.outputPath, c.output);
    EXPECT_EQ(s.bandCount, c.bands);
    EXPECT_EQ(s.filtersPerBand, c.filters);
    // The decimals are strtod's own results, so they compare exactly.
    EXPECT_EQ(s.reactionTime, c.reaction);
    // The shifts in the table, 0.25, 1.0 and 2.5, are exact in binary, so no tolerance is needed.
    EXPECT_EQ(s.formantShift, c.shift);
    EXPECT_EQ(s.threadCount, c.threads);
    EXPECT_EQ(s.quiet, c.quiet);
}

// The prefix Cases can be used again because the full test name also contains the fixture.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineSettings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase> &p) {
                             return std::string(p.param.name);
                         });

// Pins that the record borrows its paths instead of copying them, so a caller must keep argv alive
// as long as it uses the settings.
TEST(ParseCommandLine, PathsPointIntoTheArgumentVector)
{
    std::vector<std::string> args = {"-c", "c.wav", "-m", "m.wav", "-o", "o.wav"};
    const Parsed p = parse(args);
    ASSERT_TRUE(p.outcome.haveSettings);
    // EXPECT_EQ on two char pointers compares addresses. EXPECT_STREQ would also accept a copy
    // with the same text. The odd indexes are the words after each option.
    EXPECT_EQ(p.outcome.settings.carrierPath, args[1].c_str());
    EXPECT_EQ(p.outcome.settings.modulatorPath, args[3].c_str());
    EXPECT_EQ(p.outcome.settings.outputPath, args[5].c_str());
}

// Where unsigned long has 64 bits, a plain strtoul followed by a cast would turn "4294967300" into
// 4. The reader must limit the magnitude to 4294967295 first and apply the sign afterwards:
// "-4294967292" fits, and 4294967296 - 4294967292 = 4.
TEST(ReadUnsigned32, FollowsStrtoulIn32Bits)
{
    struct Case {
        const char *text;
        uint32_t value;
    };
    // Reading is in base 10 and stops at the first character that is not a digit, so "0x10" gives
    // 0, "007" gives 7 and "1e3" gives 1. Blanks may come before the sign but not after it: " 12"
    // is 12, while "- 1" has no digits and gives 0.
    const Case cases[] = {
        {"0", 0u},
        {"12", 12u},
        {"12abc", 12u},
        {"007", 7u},
        {" 12", 12u},
        {"\t\n 12", 12u},
        {"+12", 12u},
        {"-1", 4294967295u},
        {"-4", 4294967292u},
        {"-4294967292", 4u},
        {"-4294967295", 1u},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"4294967300", 4294967295u},
        {"99999999999", 4294967295u},
        // An out-of-range magnitude gives the maximum whatever the sign, as
        // strtoul does: the negation applies only to a representable value.
        {"-4294967296", 4294967295u},
        {"-99999999999", 4294967295u},
        {"99999999999999999999999", 4294967295u},
        {"", 0u},
        {"abc", 0u},
        {"+", 0u},
        {"-", 0u},
        {"+-1", 0u},
        {"- 1", 0u},
        {"0x10", 0u},
        {"1.9", 1u},
        {"1e3", 1u},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The rows share one
    // test, so the message has to quote the text that failed.
    for (const Case &c : cases)
        EXPECT_EQ(read_unsigned32(c.text), c.value) << "text \"" << c.text << "\"";
}

}  // namespace
