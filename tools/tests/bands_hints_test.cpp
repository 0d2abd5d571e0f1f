// vocoder-bands' refusal of an unknown word, and after it, with standard
// error a terminal, the option probably meant: the same rule as vocoder's
// notes over vocoder-bands' names (the main program's -b, -f, -s and -o by
// their long spellings too, --rate, --help), at the limits of its distance.
// On a pipe, the refusal alone.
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
    {"long_spelling",
     {"--bands", "32"},
     unknown("--bands"),
     "note: --bands is not an option; did you mean -b?\n"},
    {"long_spelling_with_its_value",
     {"--shift=2"},
     unknown("--shift=2"),
     "note: --shift=2 is not an option; did you mean -s 2?\n"},
    {"misspelled_long_spelling",
     {"--formant-shft", "2"},
     unknown("--formant-shft"),
     "note: --formant-shft is not an option; did you mean -s?\n"},
    {"drawing_as_output",
     {"--out", "bands.svg"},
     unknown("--out"),
     "note: --out is not an option; did you mean -o?\n"},
    {"misspelled_rate_with_its_value",
     {"--rte=8000"},
     unknown("--rte=8000"),
     "note: --rte=8000 is not an option; did you mean --rate=8000?\n"},
    {"misspelled_help",
     {"--hlep"},
     unknown("--hlep"),
     "note: --hlep is not an option; did you mean --help?\n"},
    {"in_capitals_after_good_words",
     {"-b", "8", "--RATE", "8000"},
     unknown("--RATE"),
     "note: --RATE is not an option; did you mean --rate?\n"},
    // The limit of the distance: one edit up to 3 letters, three beyond 6.
    {"three_letters_two_away", {"--rxe=8000"}, unknown("--rxe=8000"), ""},
    {"sixteen_letters_three_away",
     {"--fxltxrs-pxr-band", "2"},
     unknown("--fxltxrs-pxr-band"),
     "note: --fxltxrs-pxr-band is not an option; did you mean -f?\n"},
    {"sixteen_letters_four_away", {"--fxltxrs-pxr-bxnd", "2"}, unknown("--fxltxrs-pxr-bxnd"), ""},
    // No hint for what is not close, nor for a word that is no long option.
    {"nothing_close", {"--colour=red"}, unknown("--colour=red"), ""},
    {"upper_case_option_word", {"-B", "32"}, unknown("-B"), ""},
    {"stray_word", {"bands.svg"}, unknown("bands.svg"), ""},
};

class BandsHints : public testing::TestWithParam<HintCase> {};

TEST_P(BandsHints, OnATerminalOnly)
{
    const HintCase &c = GetParam();
    test_support::RunOptions terminal;
    terminal.stderrTerminal = true;
    const ProcessResult onTerminal =
        test_support::run_program(VOCODER_BANDS_EXECUTABLE, c.args, terminal);
    ASSERT_TRUE(onTerminal.exited);
    EXPECT_EQ(onTerminal.status, 1);
    EXPECT_EQ(onTerminal.out, "");
    EXPECT_EQ(onTerminal.err, c.error + c.note);

    const ProcessResult onPipe = test_support::run_program(VOCODER_BANDS_EXECUTABLE, c.args);
    ASSERT_TRUE(onPipe.exited);
    EXPECT_EQ(onPipe.status, 1);
    EXPECT_EQ(onPipe.out, "");
    EXPECT_EQ(onPipe.err, c.error);
}

INSTANTIATE_TEST_SUITE_P(Words, BandsHints, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HintCase> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
