// vocoder-bands: its layout against the engine's record, its printed table
// against the known 44100 Hz layout, its command line, and its drawing.
#include "controls/run_controls.h"
#include "tools/band_layout.h"
#include "tools/band_report.h"
#include "vocoder/filter_bank.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_support::ProcessResult;
using test_support::TempDir;

ProcessResult run_bands(const std::vector<std::string> &args)
{
    return test_support::run_program(VOCODER_BANDS_EXECUTABLE, args);
}

uint32_t bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

void expect_same_coefficients(const BiquadSection &a, const BiquadSection &b, const char *bank,
                              size_t band)
{
    EXPECT_EQ(bits(a.b0), bits(b.b0)) << bank << " band " << band;
    EXPECT_EQ(bits(a.b1), bits(b.b1)) << bank << " band " << band;
    EXPECT_EQ(bits(a.b2), bits(b.b2)) << bank << " band " << band;
    EXPECT_EQ(bits(a.a1), bits(b.a1)) << bank << " band " << band;
    EXPECT_EQ(bits(a.a2), bits(b.a2)) << bank << " band " << band;
}

// The rows of one bank's table in the printed layout, as whitespace-separated
// words; `heading` is the line's start that opens the bank.
std::vector<std::vector<std::string>> printed_rows(const std::string &text,
                                                   const std::string &heading)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    bool inBank = false;
    while (std::getline(lines, line)) {
        if (line.rfind(heading, 0) == 0) {
            inBank = true;
            std::getline(lines, line);  // column names
            continue;
        }
        if (!inBank)
            continue;
        if (line.empty())
            break;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;)
            row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// The layout's centres and bandwidth parameters are laid out again outside
// the engine; designing each band from them must give the record's
// coefficients bit for bit, for both banks, whatever the setting.
struct LayoutCase {
    unsigned bands;
    unsigned filters;
    uint32_t rate;
    float shift;
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.bands << " bands, " << c.filters << " filters, " << c.rate << " Hz, shift " << c.shift;
}

class LayoutMatchesRecord : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutMatchesRecord, EveryBandRedesignsToTheRecordsCoefficients)
{
    const LayoutCase c = GetParam();
    const BandLayout layout = make_band_layout(c.bands, c.filters, c.rate, c.shift);
    ASSERT_EQ(layout.modulator.size(), c.bands);
    ASSERT_EQ(layout.carrier.size(), c.bands);
    for (size_t i = 0; i < c.bands; ++i) {
        for (const auto &[name, bank] :
             {std::pair{"modulator", &layout.modulator}, std::pair{"carrier", &layout.carrier}}) {
            const BandDesign &d = (*bank)[i];
            BiquadSection fresh{};
            design_band_pass(&fresh, float(d.centre), float(c.rate), d.bandwidth);
            expect_same_coefficients(fresh, d.section, name, i);
            EXPECT_EQ(d.silent, fresh.b0 == 0.0f && fresh.a1 == 0.0f) << name << " band " << i;
            if (i > 0) {
                // The lower edge is the previous band's centre before its
                // rounding to float.
                EXPECT_NEAR(d.lower, (*bank)[i - 1].centre, d.lower * 1e-7)
                    << name << " band " << i;
            }
        }
    }
    // The top edge, after up to 96 rounded multiplications of about 1e-16 each.
    const double top = c.rate > 12000 ? 12000.0 : double(c.rate);
    EXPECT_NEAR(layout.modulator.back().upper, top, top * 1e-13);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LayoutMatchesRecord,
    ::testing::Values(LayoutCase{24, 4, 44100, 1.0f}, LayoutCase{24, 4, 8000, 1.0f},
                      LayoutCase{24, 1, 11025, 1.5f}, LayoutCase{4, 8, 44100, 1.0f},
                      LayoutCase{93, 4, 8000, 1.0f}, LayoutCase{96, 8, 192000, 4.0f},
                      LayoutCase{37, 2, 16000, 0.25f}, LayoutCase{94, 3, 12000, 2.0f}),
    [](const ::testing::TestParamInfo<LayoutCase> &p) {
        const LayoutCase &c = p.param;
        return std::to_string(c.bands) + "bands_" + std::to_string(c.filters) + "filters_" +
               std::to_string(c.rate) + "Hz_shift" + std::to_string(int(c.shift * 100));
    });

// The known layout at 44100 Hz and 24 bands, as the program prints it (six
// significant digits): centre, upper edge, bandwidth parameter, b0, a1, a2.
const char *const kTable44100[24][6] = {
    {"80", "98.5736", "1.23217", "0.00499166", "-1.98989", "0.990017"},
    {"98.5736", "121.459", "0.420593", "0.00205024", "-1.9957", "0.995899"},
    {"121.459", "149.659", "0.420593", "0.00252504", "-1.99465", "0.99495"},
    {"149.659", "184.405", "0.420593", "0.00310946", "-1.99333", "0.993781"},
    {"184.405", "227.218", "0.420593", "0.00382862", "-1.99166", "0.992343"},
    {"227.218", "279.971", "0.420593", "0.00471332", "-1.98953", "0.990573"},
    {"279.971", "344.972", "0.420593", "0.00580126", "-1.98682", "0.988397"},
    {"344.972", "425.063", "0.420593", "0.00713853", "-1.98332", "0.985723"},
    {"425.063", "523.75", "0.420593", "0.00878134", "-1.9788", "0.982437"},
    {"523.75", "645.349", "0.420593", "0.0107981", "-1.9729", "0.978404"},
    {"645.349", "795.179", "0.420593", "0.0132719", "-1.96512", "0.973456"},
    {"795.179", "979.796", "0.420593", "0.016303", "-1.95478", "0.967394"},
    {"979.796", "1207.27", "0.420593", "0.0200125", "-1.94091", "0.959975"},
    {"1207.27", "1487.57", "0.420593", "0.0245451", "-1.92212", "0.95091"},
    {"1487.57", "1832.93", "0.420593", "0.0300728", "-1.89645", "0.939854"},
    {"1832.93", "2258.49", "0.420593", "0.0367989", "-1.86109", "0.926402"},
    {"2258.49", "2782.84", "0.420593", "0.0449602", "-1.81204", "0.91008"},
    {"2782.84", "3428.93", "0.420593", "0.0548298", "-1.74369", "0.89034"},
    {"3428.93", "4225.02", "0.420593", "0.0667169", "-1.64821", "0.866566"},
    {"4225.02", "5205.94", "0.420593", "0.0809648", "-1.51498", "0.83807"},
    {"5205.94", "6414.6", "0.420593", "0.0979452", "-1.33018", "0.80411"},
    {"6414.6", "7903.88", "0.420593", "0.118048", "-1.07711", "0.763903"},
    {"7903.88", "9738.92", "0.420593", "0.141672", "-0.738459", "0.716657"},
    {"9738.92", "12000", "0.420593", "0.169221", "-0.302755", "0.661559"},
};

TEST(PrintedLayout, DefaultIsTheKnownTableForBothBanks)
{
    const ProcessResult r = run_bands({});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(
        r.out.rfind("24 bands, 4 filters per band, formant shift 1, sample rate 44100 Hz\n", 0), 0u)
        << r.out;
    for (const char *heading : {"Modulator bank", "Carrier bank"}) {
        const auto rows = printed_rows(r.out, heading);
        ASSERT_EQ(rows.size(), 24u) << heading;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto &row = rows[i];
            ASSERT_EQ(row.size(), 8u) << heading << " band " << i << ": no note expected";
            EXPECT_EQ(row[0], std::to_string(i));
            EXPECT_EQ(row[1], kTable44100[i][0]) << heading << " centre of band " << i;
            EXPECT_EQ(row[2], i == 0 ? "0" : kTable44100[i - 1][0])
                << heading << " lower, band " << i;
            EXPECT_EQ(row[3], kTable44100[i][1]) << heading << " upper, band " << i;
            for (int k = 2; k < 6; ++k)
                EXPECT_EQ(row[size_t(k) + 2], kTable44100[i][k])
                    << heading << " column " << k + 2 << " of band " << i;
        }
    }
}

// The carrier bank is the modulator bank moved by the formant shift: every
// band's lower edge, centre and upper edge are the shift times the
// modulator band's, its bandwidth parameter the same, in the layout (to the
// float rounding of the centre; exactly for a shift of 2) and as printed
// (six significant digits each: within 1e-5).  Settings include bands
// above half the rate and bands whose design is silent, whose rows carry
// notes.
struct ShiftCase {
    std::vector<std::string> args;
    unsigned bands;
    uint32_t rate;
    float shift;
};

void PrintTo(const ShiftCase &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << a << " ";
}

class ShiftedCarrierBank : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftedCarrierBank, EdgesAndCentresAreTheShiftTimesTheModulators)
{
    const ShiftCase &c = GetParam();
    const BandLayout layout = make_band_layout(c.bands, 4, c.rate, c.shift);
    ASSERT_EQ(layout.carrier.size(), c.bands);
    const double rounding = c.shift == 2.0f ? 0.0 : 1e-7;
    for (size_t i = 0; i < c.bands; ++i) {
        const BandDesign &m = layout.modulator[i], &s = layout.carrier[i];
        EXPECT_NEAR(s.lower, c.shift * m.lower, rounding * s.lower) << "lower edge, band " << i;
        EXPECT_NEAR(s.centre, c.shift * m.centre, rounding * s.centre) << "centre, band " << i;
        EXPECT_NEAR(s.upper, c.shift * m.upper, rounding * s.upper) << "upper edge, band " << i;
        EXPECT_EQ(s.bandwidth, m.bandwidth) << "bandwidth, band " << i;
    }
    const ProcessResult r = run_bands(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto modulator = printed_rows(r.out, "Modulator bank");
    const auto carrier = printed_rows(r.out, "Carrier bank");
    ASSERT_EQ(modulator.size(), c.bands);
    ASSERT_EQ(carrier.size(), c.bands);
    for (size_t i = 0; i < c.bands; ++i) {
        ASSERT_GE(carrier[i].size(), 5u);
        ASSERT_GE(modulator[i].size(), 5u);
        EXPECT_EQ(carrier[i][0], std::to_string(i));
        for (const auto &[column, name] :
             {std::pair{1, "centre"}, std::pair{2, "lower edge"}, std::pair{3, "upper edge"}}) {
            const double shifted = std::strtod(carrier[i][size_t(column)].c_str(), nullptr);
            const double expected =
                c.shift * std::strtod(modulator[i][size_t(column)].c_str(), nullptr);
            EXPECT_NEAR(shifted, expected, 1e-5 * expected)
                << name << " of band " << i << ": " << carrier[i][size_t(column)];
        }
        EXPECT_EQ(carrier[i][4], modulator[i][4]) << "bandwidth of band " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ShiftedCarrierBank,
    ::testing::Values(ShiftCase{{"-s", "2"}, 24, 44100, 2.0f},
                      ShiftCase{{"-s", "2", "-b", "4", "-f", "1"}, 4, 44100, 2.0f},
                      ShiftCase{{"-s", "2", "-b", "93", "--rate", "8000"}, 93, 8000, 2.0f},
                      ShiftCase{{"-s", "2", "-b", "96", "--rate", "192000"}, 96, 192000, 2.0f},
                      ShiftCase{{"-s", "0.5", "-b", "12"}, 12, 44100, 0.5f},
                      ShiftCase{{"-s", "1.5", "--rate=11025"}, 24, 11025, 1.5f},
                      ShiftCase{{"-s", "4"}, 24, 44100, 4.0f}),
    [](const ::testing::TestParamInfo<ShiftCase> &p) {
        std::string name;
        for (const std::string &a : p.param.args) {
            for (char ch : a) {
                if (std::isalnum(static_cast<unsigned char>(ch)))
                    name += ch;
            }
        }
        return name;
    });

// Notes on single bands: the word after the numbers, checked on one band.
struct NoteCase {
    const char *name;
    std::vector<std::string> args;
    const char *bank;
    size_t band;
    const char *note;  // expected start of the note; "" for none
};

void PrintTo(const NoteCase &c, std::ostream *os)
{
    *os << c.name;
}

class PrintedNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(PrintedNote, MarksTheBand)
{
    const NoteCase &c = GetParam();
    const ProcessResult r = run_bands(c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = printed_rows(r.out, c.bank);
    ASSERT_GT(rows.size(), c.band);
    std::string note;
    for (size_t k = 8; k < rows[c.band].size(); ++k)
        note += (note.empty() ? "" : " ") + rows[c.band][k];
    EXPECT_EQ(note.rfind(c.note, 0), 0u) << "note: \"" << note << "\"";
    if (*c.note == '\0') {
        EXPECT_EQ(note, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintedNote,
    ::testing::Values(
        // The top three centres at 8000 Hz lie above half the rate.
        NoteCase{"Rate8000Band20", {"--rate", "8000"}, "Modulator bank", 20, ""},
        NoteCase{"Rate8000Band21",
                 {"--rate", "8000"},
                 "Modulator bank",
                 21,
                 "above half the rate: acts about 3501.27 Hz"},
        NoteCase{"Rate8000Band23",
                 {"--rate=8000"},
                 "Carrier bank",
                 23,
                 "above half the rate: acts about 1396.77 Hz"},
        // A shift of 4 puts the top carrier centre at 38955.7 Hz.
        NoteCase{"Shift4TopCarrier",
                 {"-s", "4"},
                 "Carrier bank",
                 23,
                 "above half the rate: acts about 5144"},
        NoteCase{"Shift4TopModulator", {"-s", "4"}, "Modulator bank", 23, ""},
        // 93 bands at 8000 Hz put band 79 within a hair of 4000 Hz.
        NoteCase{"SilentDesign", {"-b", "93", "--rate", "8000"}, "Modulator bank", 79, "silent"}),
    [](const ::testing::TestParamInfo<NoteCase> &p) { return std::string(p.param.name); });

// Command lines: the main program's -b, -f, -s rules and messages, --rate in
// the long-option grammar, -o for an SVG name; any other word is an error.
// Results go to standard output, errors to standard error: `out` is the
// first line of standard output (nullptr: none at all), `err` all of
// standard error (nullptr: the write failure, checked by its start).
struct CommandCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out;
    const char *err;
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, StatusAndMessage)
{
    const CommandCase &c = GetParam();
    const ProcessResult r = run_bands(c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    if (c.out == nullptr)
        EXPECT_EQ(r.out, "");
    else
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
    if (c.err == nullptr)
        EXPECT_EQ(r.err.rfind("Error: Could not write the drawing to \"", 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, c.err);
}

const char kBandsRange[] = "Error: The bands parameter is out of range.\n"
                           "The allowed range is between 4 and 96 (inclusive).\n";
const char kFiltersRange[] = "Error: The filters per band parameter is out of range.\n"
                             "The allowed range is between 1 and 8 (inclusive).\n";
const char kShiftRange[] = "Error: The formant shift parameter is out of range.\n"
                           "The allowed range is between 0.25 and 4.0 (inclusive).\n";
const char kDefaultLine[] = "24 bands, 4 filters per band, formant shift 1, sample rate 44100 Hz\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandCase{"BandsBelow", {"-b", "3"}, 1, nullptr, kBandsRange},
        CommandCase{"BandsAbove", {"-b", "97"}, 1, nullptr, kBandsRange},
        CommandCase{"BandsLenientLikeTheMainProgram",
                    {"-b", " 12x"},
                    0,
                    "12 bands, 4 filters per band, formant shift 1, sample rate 44100 Hz\n",
                    ""},
        CommandCase{"FiltersBelow", {"-f", "0"}, 1, nullptr, kFiltersRange},
        CommandCase{"FiltersAbove", {"-f", "9"}, 1, nullptr, kFiltersRange},
        CommandCase{"ShiftBelow", {"-s", "0.24"}, 1, nullptr, kShiftRange},
        CommandCase{"ShiftAbove", {"-s", "4.01"}, 1, nullptr, kShiftRange},
        CommandCase{"ShiftNotANumber", {"-s", "nan"}, 1, nullptr, kShiftRange},
        CommandCase{"Bounds",
                    {"-b", "96", "-f", "8", "-s", "0.25", "--rate", "192000"},
                    0,
                    "96 bands, 8 filters per band, formant shift 0.25, sample rate 192000 Hz\n",
                    ""},
        CommandCase{"RateLowestWithEquals",
                    {"--rate=8000", "-b", "4", "-f", "1", "-s", "4"},
                    0,
                    "4 bands, 1 filters per band, formant shift 4, sample rate 8000 Hz\n",
                    ""},
        CommandCase{"RateBelow",
                    {"--rate", "7999"},
                    1,
                    nullptr,
                    "Error: Bad value \"7999\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{"RateAbove",
                    {"--rate=192001"},
                    1,
                    nullptr,
                    "Error: Bad value \"192001\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{"RateTrailing",
                    {"--rate", "44100Hz"},
                    1,
                    nullptr,
                    "Error: Bad value \"44100Hz\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{"RateLeadingSpace",
                    {"--rate", " 44100"},
                    1,
                    nullptr,
                    "Error: Bad value \" 44100\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{"RateFraction",
                    {"--rate=44100.0"},
                    1,
                    nullptr,
                    "Error: Bad value \"44100.0\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{"RateEmpty",
                    {"--rate="},
                    1,
                    nullptr,
                    "Error: Bad value \"\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{
            "RateMissing", {"-b", "8", "--rate"}, 1, nullptr, "Error: Missing value for --rate.\n"},
        // The first error of the walk ends it.
        CommandCase{"FirstErrorWins",
                    {"--rate", "1", "-b", "3"},
                    1,
                    nullptr,
                    "Error: Bad value \"1\" for --rate.\n"
                    "The allowed range is between 8000 and 192000 (inclusive).\n"},
        CommandCase{"UnknownBeforeABadValue",
                    {"-B", "32", "-b", "3"},
                    1,
                    nullptr,
                    "Error: Unknown option \"-B\".\n"},
        // A value after an option word is that value.
        CommandCase{"ValueIsTaken", {"-b", "--rate", "44100"}, 1, nullptr, kBandsRange},
        CommandCase{"ValueLikeAnOptionForTheDrawing",
                    {"-o", "--bands.svg", "-b", "3"},
                    1,
                    nullptr,
                    kBandsRange},
        // Words it does not know: misspellings, the main program's other
        // words, a stray file name.
        CommandCase{"UnknownLongOption",
                    {"--bands", "32"},
                    1,
                    nullptr,
                    "Error: Unknown option \"--bands\".\n"},
        CommandCase{"UnknownLongOptionWithValue",
                    {"--colour=red"},
                    1,
                    nullptr,
                    "Error: Unknown option \"--colour=red\".\n"},
        CommandCase{"MainProgramsReactionTime",
                    {"-r", "0.1"},
                    1,
                    nullptr,
                    "Error: Unknown option \"-r\".\n"},
        CommandCase{
            "StrayWord", {"bands.svg"}, 1, nullptr, "Error: Unknown option \"bands.svg\".\n"},
        CommandCase{"EmptyWord", {""}, 1, nullptr, "Error: Unknown option \"\".\n"},
        CommandCase{"OptionWithoutValue", {"-b"}, 1, nullptr, "Error: Missing value for -b.\n"},
        CommandCase{
            "DrawingWithoutName", {"-s", "2", "-o"}, 1, nullptr, "Error: Missing value for -o.\n"},
        // The drawing is SVG: any other name is refused before anything is
        // written.
        CommandCase{"DrawingNamedPng",
                    {"-o", "x.png"},
                    1,
                    nullptr,
                    "Error: Bad value \"x.png\" for -o.\n"
                    "The drawing is an SVG file: its name ends in .svg.\n"},
        CommandCase{"DrawingWithoutExtension",
                    {"-o", "bands"},
                    1,
                    nullptr,
                    "Error: Bad value \"bands\" for -o.\n"
                    "The drawing is an SVG file: its name ends in .svg.\n"},
        CommandCase{"DrawingToStandardOutput",
                    {"-o", "-"},
                    1,
                    nullptr,
                    "Error: Bad value \"-\" for -o.\n"
                    "The drawing is an SVG file: its name ends in .svg.\n"},
        CommandCase{"Defaults", {}, 0, kDefaultLine, ""},
        CommandCase{"Help",
                    {"-b", "12", "--help", "-b", "3"},
                    0,
                    "Usage: vocoder-bands [-b bands] [-f filters per band] [-s formant shift]\n",
                    ""},
        CommandCase{
            "ErrorBeforeHelp", {"-x", "--help"}, 1, nullptr, "Error: Unknown option \"-x\".\n"},
        CommandCase{
            "UnwritableDrawing", {"-o", "/nonexistent-dir/bands.svg"}, 1, kDefaultLine, nullptr}),
    [](const ::testing::TestParamInfo<CommandCase> &p) { return std::string(p.param.name); });

// The usage text writes the layout's defaults again: they are the main
// program's, from its record of the engine's controls.
TEST(CommandLine, UsageNamesTheMainProgramsDefaults)
{
    const ProcessResult r = run_bands({"--help"});
    ASSERT_EQ(r.status, 0);
    const EngineControls defaults;
    std::ostringstream shift;
    shift << std::fixed << std::setprecision(1) << defaults.formantShift;
    for (const std::string &words :
         {"-b 4 to 96 (default " + std::to_string(defaults.bandCount) + ")",
          "-f 1 to 8 (default " + std::to_string(defaults.filtersPerBand) + ")",
          "-s 0.25 to 4.0 (default " + shift.str() + ")"})
        EXPECT_NE(r.out.find(words), std::string::npos) << words << " in\n" << r.out;
}

// A drawing named in capitals is an SVG name too.
TEST(CommandLineDrawing, UppercaseExtensionIsWritten)
{
    TempDir dir;
    const std::string path = dir.file("BANDS.SVG");
    const ProcessResult r = run_bands({"-o", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(test_support::read_file_bytes(path).empty());
}

// -b, -f and -s are refused with the main program's lines and status; the
// lines go to standard error, where a program of our own puts its errors.
TEST(MainProgramRules, RefusalsAreTheMainProgramsOwn)
{
    const std::vector<std::vector<std::string>> lines = {
        {"-b", "3"},   {"-b", "97"},  {"-b", "-4"},   {"-b", "99999999999"},
        {"-f", "0"},   {"-f", "9"},   {"-s", "0.24"}, {"-s", "4.01"},
        {"-s", "abc"}, {"-s", "nan"}, {"-s", "inf"},  {"-b", "12", "-f", "9", "-s", "9"}};
    for (const auto &line : lines) {
        const ProcessResult ours = run_bands(line);
        const ProcessResult main = test_support::run_vocoder(line);
        EXPECT_EQ(ours.status, 1) << line[0] << " " << line[1];
        EXPECT_EQ(ours.status, main.status) << line[0] << " " << line[1];
        EXPECT_EQ(ours.err, main.out) << line[0] << " " << line[1];
        EXPECT_EQ(ours.out, "") << line[0] << " " << line[1];
    }
}

// The drawing: level at each band's centre (or its mirror) is the 0 dB peak;
// a band drawn where nothing passes would show a wrong picture.
TEST(Drawing, CascadeLevelPeaksAtTheActingFrequency)
{
    for (const uint32_t rate : {8000u, 44100u}) {
        const BandLayout layout = make_band_layout(24, 4, rate, 4.0f);
        for (const auto *bank : {&layout.modulator, &layout.carrier}) {
            for (size_t i = 0; i < bank->size(); ++i) {
                const BandDesign &d = (*bank)[i];
                const double f = acting_frequency(d.centre, rate);
                // Float coefficients move the peak by far less than this.
                EXPECT_NEAR(cascade_level_db(d.section, 4, f, rate), 0.0, 0.05)
                    << rate << " Hz, band " << i << " at " << f << " Hz";
            }
        }
    }
}

// The first curve drawn in the modulator panel (band 0, down to where it
// first leaves the plot) as the pairs "x,y" of its points, and the top edge
// and the height of the panel's plot area (0 dB at the top, -60 dB at the
// bottom).
struct DrawnCurve {
    std::vector<std::pair<std::string, double>> points;
    double top = 0;
    double height = 0;
};

DrawnCurve first_modulator_curve(const std::string &svg)
{
    DrawnCurve curve;
    const std::string clip = "<clipPath id=\"plot0\"><rect x=\"";
    const size_t rect = svg.find(clip);
    const size_t y = svg.find("y=\"", rect + clip.size());
    const size_t height = svg.find("height=\"", rect + clip.size());
    if (rect == std::string::npos || y == std::string::npos || height == std::string::npos)
        return curve;
    curve.top = std::strtod(svg.c_str() + y + 3, nullptr);
    curve.height = std::strtod(svg.c_str() + height + 8, nullptr);
    const size_t line = svg.find("<polyline clip-path=\"url(#plot0)\"");
    const size_t from = svg.find("points=\"", line);
    if (line == std::string::npos || from == std::string::npos)
        return curve;
    std::istringstream words(svg.substr(from + 8, svg.find('"', from + 8) - from - 8));
    std::string point;
    while (words >> point) {
        const size_t comma = point.find(',');
        curve.points.emplace_back(point.substr(0, comma),
                                  std::strtod(point.c_str() + comma + 1, nullptr));
    }
    return curve;
}

// The level of a cascade of n sections is n times the level of one, in dB,
// and the drawing's dB axis is linear from its top edge: every point of
// band 0 with -f n lies n times as far below the top as the point of the
// same frequency (the same x) with -f 1.  y is printed to 0.01, so each
// distance is off by up to 0.005, the one scaled by n by n times that:
// 0.005 * (n + 1).
TEST(Drawing, CascadeOfNSectionsIsDrawnNTimesAsDeep)
{
    TempDir dir;
    const auto drawn = [&](unsigned filters) {
        const std::string path = dir.file("bands.svg");
        EXPECT_EQ(run_bands({"-f", std::to_string(filters), "-o", path}).status, 0);
        const std::vector<uint8_t> bytes = test_support::read_file_bytes(path);
        return first_modulator_curve(std::string(bytes.begin(), bytes.end()));
    };
    const DrawnCurve one = drawn(1);
    ASSERT_FALSE(one.points.empty());
    const std::map<std::string, double> oneAt(one.points.begin(), one.points.end());
    for (const unsigned filters : {4u, 8u}) {
        const DrawnCurve cascade = drawn(filters);
        ASSERT_EQ(cascade.top, one.top);
        ASSERT_FALSE(cascade.points.empty());
        double deepest = 0;  // the cascade's, below the top, among the points compared
        for (const auto &[x, y] : cascade.points) {
            const auto found = oneAt.find(x);
            ASSERT_NE(found, oneAt.end()) << filters << " filters: no point at x " << x;
            EXPECT_NEAR(y - one.top, filters * (found->second - one.top), 0.005 * (filters + 1))
                << filters << " filters, x " << x;
            deepest = std::max(deepest, y - one.top);
        }
        // Compared down to more than 30 dB below the peak, half the 60 dB
        // that the panel spans.
        EXPECT_GT(deepest, one.height / 2) << filters << " filters";
    }
}

// The drawing is stored as every output is: written beside the target and
// renamed over it when whole, so that another link to the old drawing keeps
// it and nothing else is left in the folder.
TEST(Drawing, ReplacesAnExistingFileByRename)
{
    TempDir dir;
    const std::string path = dir.file("bands.svg");
    ASSERT_TRUE(test_support::write_file_bytes(path, {'o', 'l', 'd'}));
    ASSERT_EQ(link(path.c_str(), dir.file("kept").c_str()), 0);
    ASSERT_EQ(run_bands({"-o", path}).status, 0);
    const std::vector<uint8_t> drawn = test_support::read_file_bytes(path);
    EXPECT_EQ(std::string(drawn.begin(), drawn.end()).rfind("<?xml", 0), 0u);
    EXPECT_EQ(test_support::read_file_bytes(dir.file("kept")),
              (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(test_support::names_in(dir.path()), (std::vector<std::string>{"bands.svg", "kept"}));
}

TEST(Drawing, SvgHasOneCurvePerBandAndPanelAndItsLabels)
{
    const std::string svg = band_plot_svg(make_band_layout(24, 4, 44100, 1.5f));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("Modulator bank: 24 bands, 4 filters per band, 44100 Hz"),
              std::string::npos);
    EXPECT_NE(svg.find("Carrier bank: formant shift 1.5"), std::string::npos);
    EXPECT_NE(svg.find("frequency (Hz)"), std::string::npos);
    EXPECT_NE(svg.find("-60 dB"), std::string::npos);
    size_t polylines = 0;
    for (size_t at = svg.find("<polyline"); at != std::string::npos;
         at = svg.find("<polyline", at + 1))
        ++polylines;
    EXPECT_GE(polylines, 48u);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// The drawing has a viewBox and no fixed size, so that it takes the size of
// whatever shows it (a window, a page's column) instead of being cut.
TEST(Drawing, ScalesToItsContainer)
{
    const std::string svg = band_plot_svg(make_band_layout(24, 4, 44100, 1.0f));
    const size_t open = svg.find("<svg ");
    ASSERT_NE(open, std::string::npos);
    const std::string root = svg.substr(open, svg.find('>', open) - open);
    EXPECT_NE(root.find(" viewBox=\"0 0 1000 960\""), std::string::npos) << root;
    EXPECT_EQ(root.find(" width="), std::string::npos) << root;
    EXPECT_EQ(root.find(" height="), std::string::npos) << root;
}

// Bands whose centre lies at or above half the rate act about their mirror
// and would pile up over the others: they are drawn grey and dashed, carry
// no number, and a note names them.  At 16000 Hz with 32 bands, modulator
// bands 30 and 31 and, at shift 2, carrier bands 25 to 31 lie there; every
// second band is numbered (32 bands, 24 labels at most).
TEST(Drawing, BandsAboveHalfTheRateAreDrawnApart)
{
    const std::string svg = band_plot_svg(make_band_layout(32, 4, 16000, 2.0f));
    const size_t carrierPanel = svg.find("Carrier bank:");
    ASSERT_NE(carrierPanel, std::string::npos);
    const std::string modulator = svg.substr(0, carrierPanel);
    const std::string carrier = svg.substr(carrierPanel);
    auto grey_curves = [](const std::string &panel) {
        size_t count = 0;
        for (size_t at = panel.find("stroke=\"#a8a8a8\" stroke-dasharray=\"5 3\"");
             at != std::string::npos; at = panel.find("stroke=\"#a8a8a8\"", at + 1))
            ++count;
        return count;
    };
    EXPECT_GE(grey_curves(modulator), 2u);
    EXPECT_GE(grey_curves(carrier), 7u);
    EXPECT_NE(modulator.find("grey, dashed: bands 30, 31 at or above half the rate"),
              std::string::npos);
    EXPECT_NE(carrier.find("grey, dashed: bands 25\u201331 at or above half the rate"),
              std::string::npos);
    EXPECT_NE(modulator.find(">28</text>"), std::string::npos);
    EXPECT_EQ(modulator.find(">30</text>"), std::string::npos);
    EXPECT_NE(carrier.find(">24</text>"), std::string::npos);
    for (const char *label : {">26</text>", ">28</text>", ">30</text>"})
        EXPECT_EQ(carrier.find(label), std::string::npos) << label;
    // At the defaults every band lies below half the rate.
    EXPECT_EQ(band_plot_svg(make_band_layout(24, 4, 44100, 1.0f)).find("#a8a8a8"),
              std::string::npos);
}

TEST(Drawing, SilentBandsAreNamed)
{
    const std::string svg = band_plot_svg(make_band_layout(93, 4, 8000, 1.0f));
    EXPECT_NE(svg.find("silent bands: 79"), std::string::npos);
}

// The written file opened in a real browser: headless Chromium must parse it
// as SVG (a parse error shows up as a parsererror element in the DOM and on
// standard error) and find the drawing's text in it.
TEST(Drawing, WrittenFileRendersInChromium)
{
    const char kChromium[] = "/usr/bin/chromium";
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    const std::string svgPath = dir.file("bands.svg");
    const ProcessResult made = run_bands({"-b", "32", "-f", "2", "-o", svgPath});
    ASSERT_EQ(made.status, 0) << made.out;

    // Bounded: a browser that hangs fails the test instead of holding it.
    std::vector<std::string> args = {"45",
                                     kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + dir.file("profile"),
                                     "--dump-dom",
                                     "file://" + svgPath};
    if (geteuid() == 0)
        args.insert(args.begin() + 2, "--no-sandbox");
    const ProcessResult shown = test_support::run_program("/usr/bin/timeout", args);
    ASSERT_TRUE(shown.exited);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("parsererror"), std::string::npos) << shown.out.substr(0, 2000);
    EXPECT_EQ(shown.err.find("error on line"), std::string::npos) << shown.err;
    EXPECT_NE(shown.out.find("<svg"), std::string::npos);
    EXPECT_NE(shown.out.find("Modulator bank: 32 bands, 2 filters per band"), std::string::npos);
}

// The drawing in a page, in a narrow and a wide column: headless Chromium
// scales it to each column's width (0.4 and 1.5 times its 1000 units), as
// it fits a window when the file is opened alone.
TEST(Drawing, ScalesToItsContainerInChromium)
{
    const char kChromium[] = "/usr/bin/chromium";
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    TempDir dir;
    const std::string svgPath = dir.file("bands.svg");
    ASSERT_EQ(run_bands({"-o", svgPath}).status, 0);
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(svgPath);
    std::string svg(bytes.begin(), bytes.end());
    svg.erase(0, svg.find("<svg "));  // the XML declaration has no place inside a page
    const std::string page = "<!DOCTYPE html><html><body style=\"margin:0\">"
                             "<div style=\"width:400px\">" +
                             svg + "</div><div style=\"width:1500px\">" + svg +
                             "</div><pre id=\"scales\"></pre><script>"
                             "document.getElementById('scales').textContent = 'scales: ' + "
                             "Array.from(document.querySelectorAll('svg'))"
                             ".map(s => s.getScreenCTM().a.toFixed(3)).join(' ');"
                             "</script></body></html>";
    const std::string pagePath = dir.file("page.html");
    std::FILE *f = std::fopen(pagePath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(page.c_str(), f);
    ASSERT_EQ(std::fclose(f), 0);

    std::vector<std::string> args = {"45",
                                     kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--window-size=1600,1200",
                                     "--user-data-dir=" + dir.file("profile"),
                                     "--dump-dom",
                                     "file://" + pagePath};
    if (geteuid() == 0)
        args.insert(args.begin() + 2, "--no-sandbox");
    const ProcessResult shown = test_support::run_program("/usr/bin/timeout", args);
    ASSERT_TRUE(shown.exited);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("scales: 0.400 1.500"), std::string::npos)
        << shown.out.substr(shown.out.find("scales"), 80);
}

}  // namespace
