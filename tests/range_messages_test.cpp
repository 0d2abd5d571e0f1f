// The range messages keep their texts, and every bound they name is the
// constant the program tests against: each number printed in the second
// line equals the engine's constant (or the option's own bound), so a bound
// changed in one place and not the other fails here.
#include "test_support.h"

#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using test_support::run_vocoder;

struct RangeCase {
    const char *name;
    std::vector<std::string> args;
    std::string firstLine;
    double low, high;  // the bounds the program tests
};

// The two numbers of "The allowed range is between LOW and HIGH ...".
bool printed_bounds(const std::string &line, double &low, double &high)
{
    const std::string lead = "The allowed range is between ";
    const size_t at = line.find(lead);
    if (at == std::string::npos)
        return false;
    char *end = nullptr;
    const char *p = line.c_str() + at + lead.size();
    low = std::strtod(p, &end);
    const std::string between(end, 5);
    if (between != " and ")
        return false;
    high = std::strtod(end + 5, &end);
    return true;
}

const RangeCase kCases[] = {
    {"bands",
     {"-b", "3"},
     "Error: The bands parameter is out of range.",
     VOCODER_MIN_BANDS,
     VOCODER_MAX_BANDS},
    {"filters",
     {"-f", "9"},
     "Error: The filters per band parameter is out of range.",
     VOCODER_MIN_FILTERS_PER_BAND,
     VOCODER_MAX_FILTERS_PER_BAND},
    {"reaction",
     {"-r", "9"},
     "Error: The reaction time parameter is out of range.",
     VOCODER_MIN_TIME,
     VOCODER_MAX_TIME},
    {"shift",
     {"-s", "9"},
     "Error: The formant shift parameter is out of range.",
     VOCODER_MIN_FORMANT_SHIFT,
     VOCODER_MAX_FORMANT_SHIFT},
    {"attack",
     {"--attack", "9"},
     "Error: Bad value \"9\" for --attack.",
     VOCODER_MIN_TIME,
     VOCODER_MAX_TIME},
    {"release",
     {"--release", "9"},
     "Error: Bad value \"9\" for --release.",
     VOCODER_MIN_TIME,
     VOCODER_MAX_TIME},
    {"noise",
     {"--noise", "9"},
     "Error: Bad value \"9\" for --noise.",
     VOCODER_MIN_NOISE_AMOUNT,
     VOCODER_MAX_NOISE_AMOUNT},
};

TEST(RangeMessages, NameTheBoundsTheProgramTests)
{
    for (const RangeCase &c : kCases) {
        const auto result = run_vocoder(c.args);
        EXPECT_EQ(result.status, 1) << c.name;
        const size_t newline = result.out.find('\n');
        ASSERT_NE(newline, std::string::npos) << c.name << ": " << result.out;
        EXPECT_EQ(result.out.substr(0, newline), c.firstLine) << c.name;
        double low = 0.0, high = 0.0;
        ASSERT_TRUE(printed_bounds(result.out.substr(newline + 1), low, high))
            << c.name << ": " << result.out;
        EXPECT_EQ(low, c.low) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
}

// The decimal bounds are printed as the fixed texts have always had them,
// "2.0" and "4.0" included.
TEST(RangeMessages, KeepTheirTexts)
{
    EXPECT_EQ(run_vocoder({"-r", "9"}).out,
              "Error: The reaction time parameter is out of range.\n"
              "The allowed range is between 0.002 and 2.0 (inclusive).\n");
    EXPECT_EQ(run_vocoder({"-s", "9"}).out,
              "Error: The formant shift parameter is out of range.\n"
              "The allowed range is between 0.25 and 4.0 (inclusive).\n");
    EXPECT_EQ(run_vocoder({"-b", "3"}).out, "Error: The bands parameter is out of range.\n"
                                            "The allowed range is between 4 and 96 (inclusive).\n");
}

}  // namespace
