// vocoder-sim's refusal of an unknown word, and after it, with standard
// error a terminal, the option probably meant: the same rule as vocoder's
// notes over vocoder-sim's own names, at the limits of its distance.  On a
// pipe, or with --quiet anywhere among the words, the refusal alone.
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;

struct HintCase {
    const char *name;
    std::vector<std::string> args;
    std::string error;  // standard error on a pipe
    std::string note;   // what follows it on a terminal; empty for none
};
void PrintTo(const HintCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string unknown(const std::string &word)
{
    return "Error: Unknown option \"" + word + "\".\n";
}

const std::vector<HintCase> kCases = {
    {"swapped_letters",
     {"--bnads", "8"},
     unknown("--bnads"),
     "note: --bnads is not an option; did you mean --bands?\n"},
    {"begun_with_its_value",
     {"--band=8"},
     unknown("--band"),
     "note: --band=8 is not an option; did you mean --bands=8?\n"},
    {"in_capitals",
     {"--SEED", "3"},
     unknown("--SEED"),
     "note: --SEED is not an option; did you mean --seed?\n"},
    {"flag_with_a_value",
     {"--qiuet=yes"},
     unknown("--qiuet"),
     "note: --qiuet=yes is not an option; did you mean --quiet?\n"},
    {"spelled_out_input",
     {"--input", "speech.wav"},
     unknown("--input"),
     "note: --input is not an option; did you mean -i?\n"},
    {"spelled_out_output_with_its_value",
     {"--output=out.wav"},
     unknown("--output"),
     "note: --output=out.wav is not an option; did you mean -o out.wav?\n"},
    {"tie_listed_in_table_order",
     {"--synth", "100:4000"},
     unknown("--synth"),
     "note: --synth is not an option; did you mean --synth-range or --synth-edges or "
     "--synth-order?\n"},
    // The limit of the distance: one edit up to 3 letters, two up to 6,
    // three beyond.
    {"three_letters_one_away",
     {"--sed", "2"},
     unknown("--sed"),
     "note: --sed is not an option; did you mean --seed?\n"},
    {"three_letters_two_away", {"--sxd", "2"}, unknown("--sxd"), ""},
    {"six_letters_two_away",
     {"--caxxal"},
     unknown("--caxxal"),
     "note: --caxxal is not an option; did you mean --causal?\n"},
    {"six_letters_three_away", {"--cxxxal"}, unknown("--cxxxal"), ""},
    {"eight_letters_three_away",
     {"--envxlxpx", "100"},
     unknown("--envxlxpx"),
     "note: --envxlxpx is not an option; did you mean --envelope?\n"},
    {"eight_letters_four_away", {"--exvxlxpx", "100"}, unknown("--exvxlxpx"), ""},
    // No hint for what is not close, nor for a word that is no long option.
    {"nothing_close", {"--frobnicate"}, unknown("--frobnicate"), ""},
    {"short_word", {"-b", "8"}, unknown("-b"), ""},
    {"stray_word", {"speech.wav"}, unknown("speech.wav"), ""},
    {"two_dashes_alone", {"--"}, unknown("--"), ""},
    // --quiet silences the hint, also after the word refused; as the value
    // of another option it is no --quiet.
    {"quiet_after", {"--bnads", "8", "--quiet"}, unknown("--bnads"), ""},
    {"quiet_before", {"--quiet", "--bnads", "8"}, unknown("--bnads"), ""},
    {"quiet_as_a_value",
     {"--report", "--quiet", "--bnads", "8"},
     unknown("--bnads"),
     "note: --bnads is not an option; did you mean --bands?\n"},
    {"quiet_as_an_input",
     {"-i", "--quiet", "--bnads", "8"},
     unknown("--bnads"),
     "note: --bnads is not an option; did you mean --bands?\n"},
};

class SimHints : public testing::TestWithParam<HintCase> {};

TEST_P(SimHints, OnATerminalOnly)
{
    const HintCase &c = GetParam();
    test_support::RunOptions terminal;
    terminal.stderrTerminal = true;
    const ProcessResult onTerminal =
        test_support::run_program(VOCODER_SIM_EXECUTABLE, c.args, terminal);
    ASSERT_TRUE(onTerminal.exited);
    EXPECT_EQ(onTerminal.status, 1);
    EXPECT_EQ(onTerminal.out, "");
    EXPECT_EQ(onTerminal.err, c.error + c.note);

    const ProcessResult onPipe = test_support::run_program(VOCODER_SIM_EXECUTABLE, c.args);
    ASSERT_TRUE(onPipe.exited);
    EXPECT_EQ(onPipe.status, 1);
    EXPECT_EQ(onPipe.out, "");
    EXPECT_EQ(onPipe.err, c.error);
}

INSTANTIATE_TEST_SUITE_P(Words, SimHints, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HintCase> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
