/*
 * Tests the option tables of the vocoder and the research front end, and the texts and plugin
 * ports made from them. The bounds are checked in three ways: their text against their value, the
 * sentences shown to users, and what the readers take or refuse. Other tests append a row of their
 * own to a copy of a table's list and look for it in the generated output, so they need no change
 * to the real tables.
 */
#include "controls/completion.h"
#include "controls/help_list.h"
#include "controls/plugin_ports.h"
#include "controls/sim_rows.h"
#include "controls/vocoder_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The vocoder's rows come first, then the research rows. A name such as level is in both tables
// and so appears twice, as two separate infos.
std::vector<const ControlInfo *> every_info()
{
    std::vector<const ControlInfo *> infos = vocoder_infos();
    for (const ControlInfo *info : sim_infos())
        infos.push_back(info);
    return infos;
}

// Only counts and numbers are held to low and high; the bound tests skip rows of other kinds.
bool has_bounds(const ControlInfo &info)
{
    return info.kind == ControlKind::kCount || info.kind == ControlKind::kNumber;
}

// Each bound is shown as the text its row gives: the text must read back as
// the constant, or a message would promise a range the reader does not keep.
TEST(ControlRows, EveryBoundTextReadsBackAsItsValue)
{
    for (const ControlInfo *info : every_info()) {
        if (!has_bounds(*info))
            continue;
        for (const Bound &bound : {info->low, info->high}) {
            char *end = nullptr;
            // The comparison is exact on purpose: a text rounded for display, such as 0.33 for a
            // third, would read back as another double and fail.
            EXPECT_EQ(std::strtod(bound.text, &end), bound.value)
                << info->name << " " << bound.text;
            // strtod stops at the first character it cannot use, so a unit or stray letter in the
            // bound's text would pass the value check above and is caught only here.
            EXPECT_EQ(*end, '\0') << info->name << " " << bound.text;
        }
        EXPECT_LT(info->low.value, info->high.value) << info->name;
    }
}

// Today's sentences, literally: the messages users and scripts read.
TEST(ControlRows, RangeSentencesAreTodays)
{
    struct Case {
        const char *name;
        // Chooses the table to search. The name alone is not enough, since level, loudness and
        // threads are looked up in both.
        bool research;
        const char *sentence;
    };
    const Case cases[] = {
        {"b", false, "The allowed range is between 4 and 96 (inclusive)."},
        {"f", false, "The allowed range is between 1 and 8 (inclusive)."},
        {"r", false, "The allowed range is between 0.002 and 2.0 (inclusive)."},
        {"s", false, "The allowed range is between 0.25 and 4.0 (inclusive)."},
        {"attack", false, "The allowed range is between 0.002 and 2.0 (inclusive)."},
        {"release", false, "The allowed range is between 0.002 and 2.0 (inclusive)."},
        {"noise", false, "The allowed range is between 0 and 1 (inclusive)."},
        {"mix", false, "The allowed range is between 0 and 1 (inclusive)."},
        {"level", false, "The allowed range is between -60 and 0 (inclusive)."},
        {"loudness", false, "The allowed range is between -70 and -5 (inclusive)."},
        {"threads", false, "The allowed range is between 0 and 1024 (inclusive)."},
        {"bands", true, "The allowed range is between 1 and 64 (inclusive)."},
        {"greenwood-k", true, "The allowed range is between 0 and 1 (inclusive)."},
        {"order", true, "The allowed range is between 1 and 8 (inclusive)."},
        {"seed", true, "The allowed range is between 0 and 4294967295 (inclusive)."},
        {"shift", true, "The allowed range is between -35 and 35 mm (inclusive)."},
        {"level", true, "The allowed range is between -60 and 0 (inclusive)."},
        {"loudness", true, "The allowed range is between -70 and -5 (inclusive)."},
        {"threads", true, "The allowed range is between 0 and 1024 (inclusive)."},
    };
    for (const Case &c : cases) {
        const ControlInfo *info = nullptr;
        if (c.research) {
            const SimRow *row = sim_row(c.name);
            info = row != nullptr ? &row->info : nullptr;
        } else {
            const VocoderRow *row = vocoder_row(c.name);
            info = row != nullptr ? &row->info : nullptr;
        }
        // An unknown name ends the test here, before the null pointer would be dereferenced below.
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(accepted_line(*info), c.sentence) << c.name;
    }
    // The full message is two lines: the first names the parameter in words rather than by its
    // letter, and the second is the same sentence as in the cases above.
    EXPECT_EQ(out_of_range_message(vocoder_row("f")->info),
              "The filters per band parameter is out of range.\n"
              "The allowed range is between 1 and 8 (inclusive).");
}

// A row's reader keeps its bounds: the values at the bounds are taken and
// the nearest ones beyond refused, with the record untouched.
TEST(ControlRows, ReadersKeepTheirBounds)
{
    struct Case {
        const char *name;
        const char *inside;
        const char *outside;
    };
    const Case vocoderCases[] = {
        {"attack", "2.0", "2.0000001"}, {"noise", "0", "-0.001"},    {"mix", "1", "1.5"},
        {"level", "-60", "-60.5"},      {"threads", "1024", "1025"},
    };
    for (const Case &c : vocoderCases) {
        const VocoderRow *row = vocoder_row(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        VocoderControls controls;
        EXPECT_TRUE(row->read(row->info, c.inside, controls)) << c.name;
        // A fresh record for the refused value; the one above already holds the accepted value and
        // could not show whether a refusal wrote anything.
        VocoderControls untouched;
        EXPECT_FALSE(row->read(row->info, c.outside, untouched)) << c.name;
        // The fields of all the cases are checked for each row, so a refused value that landed in
        // another case's field would show as well. The thread count is compared with 0, its value
        // in a fresh record.
        EXPECT_FALSE(untouched.attackTime || untouched.noiseAmount || untouched.wetMix ||
                     untouched.levelDbfs || untouched.threadCount != 0)
            << c.name;
    }
    const Case simCases[] = {{"bands", "64", "65"}, {"order", "1", "0"}, {"shift", "-35", "-36"}};
    for (const Case &c : simCases) {
        const SimRow *row = sim_row(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        SimControls controls;
        EXPECT_TRUE(row->read(row->info, c.inside, controls)) << c.name;
        SimControls untouched;
        EXPECT_FALSE(row->read(row->info, c.outside, untouched)) << c.name;
        // The order is a plain number that starts at 3, so it is compared with that, while bands
        // and shift count as untouched when they test false.
        EXPECT_FALSE(untouched.bands || untouched.shiftMm || untouched.order != 3) << c.name;
    }
}

// One row added to a table reaches every text made from the table: the help
// list, the names a mistyped option is matched against, and the completion.
TEST(ControlRows, AnAddedRowReachesEveryGeneratedText)
{
    // The range 1 to 9 is given once, in low and high, and is expected again in the help text,
    // where it replaces {range}, and in the port's limits.
    const ControlInfo extra = {
        .name = "test-extra",
        .valueWord = "N",
        .kind = ControlKind::kCount,
        .low = {1, "1"},
        .high = {9, "9"},
        .summary = "a row of the test: {range}",
        .completion = "one two",
        .python = {"test_extra", "7"},
        .plugin = {"test_extra", "Test extra", 7.0f, PortScale::kInteger, 100}};
    for (const bool research : {false, true}) {
        std::vector<const ControlInfo *> infos = research ? sim_infos() : vocoder_infos();
        // The list holds pointers, so the row must outlive every use of it; only this local list
        // grows, not the table.
        infos.push_back(&extra);
        const std::string help = help_list(infos);
        EXPECT_NE(help.find("--test-extra N"), std::string::npos) << help;
        EXPECT_NE(help.find("a row of the test: 1 to 9\n"), std::string::npos) << help;

        bool named = false;
        // The name must be listed with its dashes and as taking a value, which this row does
        // through its value word.
        for (const OptionName &name : long_option_names(infos))
            named = named || (name.spelled == "--test-extra" && name.takesValue);
        EXPECT_TRUE(named);

        const std::string completion =
            bash_completion(CompletionProgram{research ? "vocoder-sim" : "vocoder", {}}, infos);
        EXPECT_NE(completion.find("--test-extra)\n"), std::string::npos) << completion;
        // The words of the row's completion field must be offered as its values, joined as
        // written.
        EXPECT_NE(completion.find("-W \"one two\""), std::string::npos) << completion;
        EXPECT_NE(completion.find(" --test-extra"), std::string::npos) << completion;
    }
    std::vector<const ControlInfo *> infos = vocoder_infos();
    infos.push_back(&extra);
    const std::vector<PortRow> ports = plugin_ports(infos);
    // Calling back() on an empty vector is undefined, so an empty list ends the test here.
    ASSERT_FALSE(ports.empty());
    EXPECT_STREQ(ports.back().symbol, "test_extra");
    // The port's limits are the row's bounds as floats, while its default, 7, is the one in the
    // plugin field.
    EXPECT_EQ(ports.back().minimum, 1.0f);
    EXPECT_EQ(ports.back().maximum, 9.0f);
    EXPECT_EQ(ports.back().defaultValue, 7.0f);
}

// The plugin's ports are numbered 0, 1, 2, ... by their rows, each number
// once: a gap or a number taken twice would move a port that a saved
// session refers to.
TEST(ControlRows, PluginPortIndicesRunWithoutGapsOrRepeats)
{
    std::vector<unsigned> indices;
    for (const ControlInfo *info : vocoder_infos()) {
        // A row without a symbol has no port, and its index must not count.
        if (info->plugin.symbol != nullptr)
            indices.push_back(info->plugin.index);
    }
    std::sort(indices.begin(), indices.end());
    // After sorting, each index must equal its position. Both 0, 1, 3 and 0, 1, 1 fail at position
    // 2, so one comparison finds gaps and repeats alike.
    for (size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(indices[i], i);
    // A default equal to either limit is accepted.
    for (const PortRow &port : plugin_ports(vocoder_infos()))
        EXPECT_TRUE(port.minimum <= port.defaultValue && port.defaultValue <= port.maximum)
            << port.symbol;
}

// A control that only the library front ends have stays out of the
// command line's texts.
TEST(ControlRows, ALibraryOnlyRowHasNoCommandLineText)
{
    ControlInfo libraryOnly = {.name = "library-only", .summary = "not on the command line"};
    // The flag is cleared before the texts are made; the row has a name and a summary like others,
    // so the flag is what must keep it out.
    libraryOnly.commandLine = false;
    std::vector<const ControlInfo *> infos = vocoder_infos();
    infos.push_back(&libraryOnly);
    // The bare name is searched for, without dashes, so a mention in any form would fail the test.
    EXPECT_EQ(help_list(infos).find("library-only"), std::string::npos);
    EXPECT_EQ(bash_completion(CompletionProgram{"vocoder", {}}, infos).find("library-only"),
              std::string::npos);
}

}  // namespace
