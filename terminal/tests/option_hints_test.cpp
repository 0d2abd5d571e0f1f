// The rule that picks the options a mistyped "--name" probably meant, on a
// small list of names: how far a name may be from an option at each length,
// the single letters, names begun, ties, and the line built from the pick.
#include "terminal/option_hints.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct DistanceCase {
    const char *a;
    const char *b;
    size_t distance;
};

TEST(EditDistance, CountsEachEditOnce)
{
    const DistanceCase cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"attack", "attack", 0},
        {"atack", "attack", 1},     // a letter left out
        {"attackk", "attack", 1},   // a letter too many
        {"attick", "attack", 1},    // a letter changed
        {"atatck", "attack", 1},    // two neighbours swapped
        {"taatck", "attack", 2},    // two swaps
        {"release", "relaese", 1},  // a swap inside
        {"ca", "abc", 3},           // a swapped pair is not edited again
        {"noise", "quiet", 4},      // every letter but the "i" changed
    };
    for (const DistanceCase &c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

// A program's names: two short options, one spelled out, and long options
// of 3, 6 and 7 letters, where the limit of the distance changes.
const std::vector<OptionName> kNames = {
    {"b", "-b", true, true},
    {"bands", "-b", true, true},
    {"s", "-s", true, true},
    {"mix", "--mix", true, false},
    {"attack", "--attack", true, false},
    {"release", "--release", true, false},
    {"quiet", "--quiet", false, false},
    {"shift", "--shift", true, false},
};

struct PickCase {
    const char *name;  // as typed, lower case, without dashes
    std::vector<std::string> meant;
};
void PrintTo(const PickCase &c, std::ostream *os)
{
    *os << '"' << c.name << '"';
}

std::vector<std::string> spelled(const std::vector<OptionName> &names)
{
    std::vector<std::string> list;
    for (const OptionName &n : names)
        list.push_back(n.spelled);
    return list;
}

class ClosestOptions : public testing::TestWithParam<PickCase> {};

TEST_P(ClosestOptions, PicksByTheRule)
{
    EXPECT_EQ(spelled(closest_options(GetParam().name, kNames)), GetParam().meant);
}

const PickCase kPickCases[] = {
    // Up to 3 letters: one edit.
    {"mx", {"--mix"}},
    {"mox", {"--mix"}},
    {"mx2", {}},  // two edits from "mix"
    // 4 to 6 letters: two edits; 7 on: three.
    {"atak", {"--attack"}},      // 4 letters, two away
    {"atk", {}},                 // 3 letters, three away
    {"atakk", {"--attack"}},     // 5 letters, two away
    {"rlease", {"--release"}},   // 6 letters, one away
    {"rleas", {"--release"}},    // 5 letters, two away
    {"rlas", {}},                // 4 letters, three away
    {"relxxse", {"--release"}},  // 7 letters, two away
    {"rxlxxse", {"--release"}},  // 7 letters, three away
    {"rxlxxxe", {}},             // 7 letters, four away
    {"axxxck", {}},              // 6 letters, three away
    // A single-letter key is only that letter.
    {"b", {"-b"}},
    {"x", {}},
    {"bb", {}},  // not the letter "b", and "bands" is far
    // Three letters or more that begin a name count as one edit.
    {"rel", {"--release"}},
    {"re", {}},
    {"band", {"-b"}},
    // The closest only, each option once, in the order of the names.
    {"bands", {"-b"}},
    {"shft", {"--shift"}},
    {"sh", {}},
    {"quite", {"--quiet"}},
};

INSTANTIATE_TEST_SUITE_P(Names, ClosestOptions, testing::ValuesIn(kPickCases));

TEST(ClosestOptions, TiesAreListedInTheOrderOfTheNames)
{
    const std::vector<OptionName> names = {
        {"shift", "--shift", true, false},
        {"s", "-s", true, true},
        {"shaft", "--shaft", true, false},
        {"shift", "-s", true, true},  // a second key of an option kept
    };
    EXPECT_EQ(spelled(closest_options("shoft", names)),
              (std::vector<std::string>{"--shift", "--shaft", "-s"}));
}

struct HintCase {
    const char *word;
    const char *hint;  // empty: no option is close
};

TEST(UnknownOptionHint, NamesTheOptionWithTheValueGiven)
{
    const HintCase cases[] = {
        {"--atack", "--atack is not an option; did you mean --attack?"},
        {"--ATACK", "--ATACK is not an option; did you mean --attack?"},
        {"--atack=0.1", "--atack=0.1 is not an option; did you mean --attack=0.1?"},
        {"--band=8", "--band=8 is not an option; did you mean -b 8?"},
        {"--qiuet=yes", "--qiuet=yes is not an option; did you mean --quiet?"},
        {"--atack=", "--atack= is not an option; did you mean --attack?"},
        {"--frobnicate", ""},
        {"--", ""},
        {"-atack", ""},
        {"atack", ""},
    };
    for (const HintCase &c : cases)
        EXPECT_EQ(unknown_option_hint(c.word, kNames), c.hint) << c.word;
}

TEST(DidYouMean, ListsSeveralWithTheirValues)
{
    const std::vector<OptionName> meant = {{"s", "-s", true, true},
                                           {"shift", "--shift", true, false},
                                           {"quiet", "--quiet", false, false}};
    EXPECT_EQ(did_you_mean(meant, "", "="), "did you mean -s or --shift or --quiet?");
    EXPECT_EQ(did_you_mean(meant, "2", "="), "did you mean -s 2 or --shift=2 or --quiet?");
    EXPECT_EQ(did_you_mean(meant, "2", " "), "did you mean -s 2 or --shift 2 or --quiet?");
}

}  // namespace
