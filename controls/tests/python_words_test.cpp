/*
 * Checks the Python signature text that is built from the control rows, first as text and then
 * against the records behind it. The text tests give python_signature_text either a list of rows
 * or ready-made parameters. The default tests take the default a row shows, turn it into a value
 * and compare it with a freshly constructed VocoderControls or SimControls, so a change to a
 * listed default in the row alone, or in the record alone, fails here.
 */
#include "controls/python_words.h"
#include "controls/sim_rows.h"
#include "controls/vocoder_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(PythonWords, AnExtraRowReachesTheSignature)
{
    // The list comes back by value, so the two rows pushed below stay in this test and the shared
    // tables keep their rows.
    std::vector<const ControlInfo *> infos = vocoder_infos();
    const ControlInfo extra{.name = "grain",
                            .valueWord = "N",
                            .kind = ControlKind::kCount,
                            .low = {1, "1"},
                            .high = {9, "9"},
                            .python = {"grain", "7"}};
    const ControlInfo without{.name = "drift", .summary = "no keyword"};
    // Goes in first so that extra stays the last row, which the check of the text's end relies on.
    infos.push_back(&without);
    infos.push_back(&extra);
    const std::string text = python_signature_text(infos);
    // The piece ", grain=7" has 9 characters, so its last occurrence has to start at size minus 9,
    // which means it ends the text. If it is absent, rfind gives npos and the check fails as well.
    EXPECT_EQ(text.rfind(", grain=7"), text.size() - std::string(", grain=7").size()) << text;
    EXPECT_EQ(text.find("drift"), std::string::npos) << text;
    // Position 0 pins the start of the text and with it the order: the four word rows come first,
    // then the first option row.
    EXPECT_EQ(text.find("bands=24, filters=4, reaction=0.03, shift=1.0, attack=None"), 0u) << text;
}

TEST(PythonWords, RowsWithoutAKeywordAreLeftOut)
{
    // --bits, --format, --stereo, --quiet and --version have no keyword.
    for (const PythonParameter &parameter : python_parameters(vocoder_infos())) {
        for (const char *name : {"bits", "format", "stereo", "quiet", "version"})
            EXPECT_NE(parameter.name, name);
    }
}

TEST(PythonWords, MarkerAndRequiredParameters)
{
    const std::vector<PythonParameter> parameters = {
        {"input", std::nullopt}, {kKeywordOnly, std::nullopt}, {"envelope", "(160, 2)"}};
    EXPECT_EQ(python_signature_text(parameters), "input, *, envelope=(160, 2)");
    // The function takes lists of two kinds, so an empty list has to name its type.
    EXPECT_EQ(python_signature_text(std::vector<PythonParameter>{}), "");
}

// The default a row shows in the signature is the one its record starts
// with: a row that showed one and a call that used another would mislead.
struct DefaultCase {
    const char *keyword;
    // Gives a double whatever the field's type, so counts and fractions fit in one table.
    std::function<double()> recordDefault;
};

// Finds the keyword's parameter and converts its text. Only keywords with a number default belong
// in the case tables: std::stod throws on a text such as None.
double shown_default(const std::vector<const ControlInfo *> &infos, const char *keyword)
{
    for (const PythonParameter &parameter : python_parameters(infos)) {
        if (parameter.name == keyword && parameter.defaultText)
            return std::stod(*parameter.defaultText);
    }
    // ADD_FAILURE lets the function go on to its return; the fatal FAIL returns without a value
    // and cannot stand in a function that returns double.
    ADD_FAILURE() << keyword << " has no default";
    return -1.0;
}

TEST(PythonWords, NumberDefaultsAreTheRecords)
{
    const VocoderControls vocoding;
    const DefaultCase vocoderCases[] = {
        {"bands", [&] { return double(vocoding.bandCount); }},
        {"filters", [&] { return double(vocoding.filtersPerBand); }},
        {"reaction", [&] { return vocoding.reactionTime; }},
        {"shift", [&] { return vocoding.formantShift; }},
        {"threads", [&] { return double(vocoding.threadCount); }},
    };
    for (const DefaultCase &c : vocoderCases)
        EXPECT_EQ(shown_default(vocoder_infos(), c.keyword), c.recordDefault()) << c.keyword;
    const SimControls simulation;
    const DefaultCase simCases[] = {
        {"greenwood_k", [&] { return simulation.greenwoodK; }},
        {"order", [&] { return double(simulation.order); }},
        {"seed", [&] { return double(simulation.seed); }},
        {"threads", [&] { return double(simulation.threads); }},
        {"pre_emphasis", [&] { return simulation.preEmphasisHz; }},
        {"ramp", [&] { return simulation.rampMs; }},
        {"spread", [&] { return simulation.spreadDbPerMm; }},
    };
    // The keyword threads is in both tables, so each loop looks it up in its own infos and holds
    // it to its own record.
    for (const DefaultCase &c : simCases)
        EXPECT_EQ(shown_default(sim_infos(), c.keyword), c.recordDefault()) << c.keyword;
}

// A word default, read by its row into a record whose field was moved
// away from its start, brings that field back to where a record starts.
struct WordDefaultCase {
    const char *row;
    // Has to give the field a value other than its starting one; the loop below asserts that it
    // did.
    std::function<void(SimControls &)> move;
    std::function<bool(const SimControls &, const SimControls &)> same;
};

TEST(PythonWords, WordDefaultsAreTheRecords)
{
    const WordDefaultCase cases[] = {
        {"carrier", [](SimControls &c) { c.carrier = sim::CarrierKind::kSine; },
         [](const SimControls &a, const SimControls &b) { return a.carrier == b.carrier; }},
        {"phase", [](SimControls &c) { c.randomPhase = true; },
         [](const SimControls &a, const SimControls &b) { return a.randomPhase == b.randomPhase; }},
        {"noise-bands", [](SimControls &c) { c.sharedNoise = true; },
         [](const SimControls &a, const SimControls &b) { return a.sharedNoise == b.sharedNoise; }},
        {"centre", [](SimControls &c) { c.midpointCentres = true; },
         [](const SimControls &a, const SimControls &b) {
             return a.midpointCentres == b.midpointCentres;
         }},
    };
    const SimControls start;
    for (const WordDefaultCase &c : cases) {
        const SimRow *row = sim_row(c.row);
        ASSERT_NE(row, nullptr) << c.row;
        std::string word = row->info.python.defaultText;
        // Guards the cut below: with a single character, size() - 2 would wrap round to a huge
        // length.
        ASSERT_GE(word.size(), 2u);
        ASSERT_EQ(word.front(), '\'');
        // Takes off the Python quotes: 'abc' has 5 characters, so 3 are kept from position 1.
        word = word.substr(1, word.size() - 2);
        SimControls read;
        c.move(read);
        // Without this, a move that happened to set the starting value would let the last check
        // pass even if the row's reader wrote nothing.
        ASSERT_FALSE(c.same(read, start)) << c.row;
        ASSERT_TRUE(row->read(row->info, word.c_str(), read)) << word;
        EXPECT_TRUE(c.same(read, start)) << c.row;
    }
    // rectify's default is None: no word read, so that the Hilbert envelope
    // can refuse a rectification that was asked for.
    EXPECT_STREQ(sim_row("rectify")->info.python.defaultText, "None");
    // The record says the same as None in its own way: a separate flag that starts out false.
    EXPECT_FALSE(start.rectifyGiven);
}

}  // namespace
