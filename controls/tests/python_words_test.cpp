#include "controls/python_words.h"
#include "controls/sim_rows.h"
#include "controls/vocoder_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(PythonWords, AnExtraRowReachesTheSignature)
{
    std::vector<const ControlSpec *> specs = vocoder_specs();
    const ControlSpec extra{.name = "grain",
                            .valueWord = "N",
                            .kind = ControlKind::kCount,
                            .low = {1, "1"},
                            .high = {9, "9"},
                            .python = {"grain", "7"}};
    const ControlSpec without{.name = "drift", .summary = "no keyword"};
    specs.push_back(&without);
    specs.push_back(&extra);
    const std::string text = python_signature_text(specs);
    EXPECT_EQ(text.rfind(", grain=7"), text.size() - std::string(", grain=7").size()) << text;
    EXPECT_EQ(text.find("drift"), std::string::npos) << text;
    EXPECT_EQ(text.find("bands=24, filters=4, reaction=0.03, shift=1.0, attack=None"), 0u) << text;
}

TEST(PythonWords, RowsWithoutAKeywordAreLeftOut)
{
    // --bits, --format, --stereo, --quiet and --version have no keyword.
    for (const PythonParameter &parameter : python_parameters(vocoder_specs())) {
        for (const char *name : {"bits", "format", "stereo", "quiet", "version"})
            EXPECT_NE(parameter.name, name);
    }
}

TEST(PythonWords, MarkerAndRequiredParameters)
{
    const std::vector<PythonParameter> parameters = {
        {"input", std::nullopt}, {kKeywordOnly, std::nullopt}, {"envelope", "(160, 2)"}};
    EXPECT_EQ(python_signature_text(parameters), "input, *, envelope=(160, 2)");
    EXPECT_EQ(python_signature_text(std::vector<PythonParameter>{}), "");
}

// The default a row shows in the signature is the one its record starts
// with: a row that showed one and a call that used another would mislead.
struct DefaultCase {
    const char *keyword;
    std::function<double()> recordDefault;
};

double shown_default(const std::vector<const ControlSpec *> &specs, const char *keyword)
{
    for (const PythonParameter &parameter : python_parameters(specs)) {
        if (parameter.name == keyword && parameter.defaultText)
            return std::stod(*parameter.defaultText);
    }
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
        EXPECT_EQ(shown_default(vocoder_specs(), c.keyword), c.recordDefault()) << c.keyword;
    const SimControls simulation;
    const DefaultCase simCases[] = {
        {"greenwood_k", [&] { return simulation.greenwoodK; }},
        {"order", [&] { return double(simulation.order); }},
        {"seed", [&] { return double(simulation.seed); }},
        {"threads", [&] { return double(simulation.threads); }},
    };
    for (const DefaultCase &c : simCases)
        EXPECT_EQ(shown_default(sim_specs(), c.keyword), c.recordDefault()) << c.keyword;
}

TEST(PythonWords, WordDefaultsAreTheRecords)
{
    // 'half' and 'noise', read by their rows, leave the settings as they
    // start.
    const SimControls start;
    for (const char *name : {"rectify", "carrier"}) {
        const SimRow *row = sim_row(name);
        ASSERT_NE(row, nullptr) << name;
        std::string word = row->spec.python.defaultText;
        ASSERT_GE(word.size(), 2u);
        ASSERT_EQ(word.front(), '\'');
        word = word.substr(1, word.size() - 2);
        SimControls read;
        read.rectify = sim::Rectify::kFull;
        read.carrier = sim::CarrierKind::kSine;
        ASSERT_TRUE(row->read(row->spec, word.c_str(), read)) << word;
        if (std::string(name) == "rectify")
            EXPECT_EQ(read.rectify, start.rectify);
        else
            EXPECT_EQ(read.carrier, start.carrier);
    }
}

}  // namespace
