// Manifests: the CSV reader on RFC 4180's cases, the checks made before
// any work (each problem with its row), and batches run through the
// program: every good row written, a failing row reported while the others
// go on, the summary and the status.
#include "sim_app/manifest.h"
#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::string>>;

// One text for the parser with either the records it should give or the message it should refuse
// with.
struct CsvCase {
    std::string text;
    Records records;
    std::string problem;  // non-empty: refused with this
};

class Csv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(Csv, Records)
{
    const CsvCase &c = GetParam();
    Records records;
    std::string problem;
    const bool ok = parse_csv(c.text, records, problem);
    // The expected message doubles as the expected outcome: an empty one means the parse must
    // succeed and must also leave problem empty.
    EXPECT_EQ(ok, c.problem.empty());
    EXPECT_EQ(problem, c.problem);
    // After a refusal the records are not compared, so what the parser leaves in them is not fixed
    // by this test.
    if (ok) {
        EXPECT_EQ(records, c.records);
    }
}

// The cases cover both line endings, a last row without one, a byte order mark that must not
// become part of the first name, empty fields, and doubled quotes, commas and line breaks inside
// quotes. The \xBF escape ends only because "i" is not a hex digit; a name starting with a to f
// there would need a split literal.
INSTANTIATE_TEST_SUITE_P(
    Rfc4180, Csv,
    ::testing::Values(
        CsvCase{"input,output\na.wav,b.wav\n", {{"input", "output"}, {"a.wav", "b.wav"}}, ""},
        CsvCase{"input,output\r\na.wav,b.wav", {{"input", "output"}, {"a.wav", "b.wav"}}, ""},
        CsvCase{"\xEF\xBB\xBFinput,output\n", {{"input", "output"}}, ""},
        CsvCase{"a,,c\n,\n", {{"a", "", "c"}, {"", ""}}, ""},
        CsvCase{"\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}, ""},
        CsvCase{"\"two\nlines\",x\n", {{"two\nlines", "x"}}, ""},
        CsvCase{"\"\",x\n", {{"", "x"}}, ""},
        CsvCase{"a\n\"open,x\n", {}, "Row 2 has a quote that is not closed."},
        CsvCase{"\"a\"b,c\n", {}, "Row 1 has text after a closing quote."}));

// A folder with two short inputs.
class Batch : public ::testing::Test {
protected:
    // Only a.wav and b.wav are made, so missing.wav in a later test really is absent.
    void SetUp() override
    {
        for (const char *name : {"a.wav", "b.wav"}) {
            std::vector<float> speech = sound_fixtures::speech_like(8000, 16000, 800);
            for (float &v : speech)
                v *= 0.3f;
            sound_fixtures::write_float_wave(dir.file(name), 1, 16000, speech);
        }
    }
    // Each call overwrites the same m.csv. The temporary stream is closed at the end of its
    // statement, so the text is on disk before the path is returned; binary mode keeps the line
    // endings as given.
    std::string manifest(const std::string &text)
    {
        const std::string path = dir.file("m.csv");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Plans the manifest without running it and returns only the problems. The range is set here
    // over whatever the caller passed, and the edges case below relies on that for its conflict.
    std::vector<std::string> problems(const std::string &text, SimOptions options = {})
    {
        options.range = FrequencyRange{100, 7000};
        std::vector<ManifestRow> rows;
        std::vector<std::string> found;
        plan_manifest(manifest(text), options, {}, rows, found);
        return found;
    }
    // The manifest lies in this folder, and the expected messages show its relative cells resolved
    // against it.
    test_support::TempDir dir;
};

// Each problem with its row (the header being row 1), all of them at once.
TEST_F(Batch, CheckedBeforeAnyWork)
{
    using Problems = std::vector<std::string>;
    EXPECT_EQ(problems("input,output,colour\na.wav,x.wav,red\n"),
              Problems{"The manifest has an unknown column \"colour\" (columns are input, output "
                       "and the names of options without their dashes)."});
    // An option of the program, but not one a column may set, so it gets the same message as an
    // unknown name.
    EXPECT_EQ(problems("input,output,threads\na.wav,x.wav,2\n"),
              Problems{"The manifest has an unknown column \"threads\" (columns are input, "
                       "output and the names of options without their dashes)."});
    EXPECT_EQ(problems("input,input,output\n"),
              Problems{"The manifest's column \"input\" appears twice."});
    EXPECT_EQ(problems("input,bands\na.wav,4\n"),
              Problems{"The manifest needs the columns input and output in its header row."});
    EXPECT_EQ(problems("input,output\n"),
              Problems{"The manifest \"" + dir.file("m.csv") + "\" has no rows after its header."});
    EXPECT_EQ(problems("input,output,bands,carrier\na.wav,x.wav,4,sine\nb.wav,y.wav,0,noise\n"
                       "a.wav,z.wav,4,pink\n"),
              (Problems{"Manifest row 3: Bad value \"0\" for bands. The allowed range is between 1 "
                        "and 64 (inclusive).",
                        "Manifest row 4: Bad value \"pink\" for carrier. The accepted values are "
                        "noise and sine."}));
    // The two spellings name one file, so the comparison cannot be on the raw cells; the message
    // keeps the spelling of the later row.
    EXPECT_EQ(problems("input,output\na.wav,x.wav\nb.wav,./x.wav\n"),
              Problems{"Manifest row 3 writes \"" + dir.file("./x.wav") + "\", as row 2 does."});
    // Row 3 would overwrite the input of row 2, so outputs are checked against the inputs of other
    // rows too.
    EXPECT_EQ(problems("input,output\na.wav,x.wav\nb.wav,a.wav\n"),
              Problems{"Manifest row 3 writes \"" + dir.file("a.wav") +
                       "\", which a row of the manifest reads."});
    EXPECT_EQ(problems("input,output\na.wav\n"),
              Problems{"Manifest row 2 has 1 fields; the header has 2."});
    EXPECT_EQ(problems("input,output\n-,x.wav\n,y.wav\n"),
              (Problems{"Manifest row 2: a manifest row reads and writes files, not \"-\".",
                        "Manifest row 3 has no input."}));
    // The quotes keep the three edges in one cell. The conflict is with the range set by
    // problems(), which shows that a row is checked together with the command line's options.
    EXPECT_EQ(problems("input,output,edges\na.wav,x.wav,\"100,200,400\"\n"),
              Problems{"Manifest row 2: Use either --edges or --range and --spacing, not both."});
    // With "beside", row 2 also writes x.json for its report, and that collides with the output
    // named in row 3 although the output cells differ.
    SimOptions beside;
    beside.report = "beside";
    EXPECT_EQ(problems("input,output\na.wav,x.wav\nb.wav,x.json\n", beside),
              Problems{"Manifest row 3 writes \"" + dir.file("x.json") + "\", as row 2 does."});
    // A .wav ending is replaced in either case; a name without one has .json added.
    EXPECT_EQ(report_beside("out/s1.wav"), "out/s1.json");
    EXPECT_EQ(report_beside("out/s1.WAV"), "out/s1.json");
    EXPECT_EQ(report_beside("s1"), "s1.json");
}

// Four rows, one of whose inputs does not exist: the three others are
// written (a cell overriding the command line, a seed column), the failure
// is reported with its row, the summary counts both, status 1.
TEST_F(Batch, RunsEveryRowAndReportsTheFailingOne)
{
    // The empty seed and bands cells leave the command line or the default in force; the
    // comparison of a1.wav with the single run below depends on this.
    const std::string path = manifest("input,output,seed,bands\n"
                                      "a.wav,out/a1.wav,,\n"
                                      "a.wav,out/a2.wav,2,\n"
                                      "missing.wav,out/m.wav,,\n"
                                      "b.wav,out/b.wav,,4\n");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const test_support::ProcessResult r = test_support::run_program(
        VOCODER_SIM_EXECUTABLE,
        {"--manifest", path, "--range", "100:7000", "--report", "beside", "--bits", "32"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Manifest \"" + path + "\": 4 rows, 3 written, 1 failed.\n");
    EXPECT_EQ(r.err, "Error: Manifest row 4 (\"" + dir.file("missing.wav") +
                         "\"): Could not read the input \"" + dir.file("missing.wav") +
                         "\": No such file or directory.\n");
    for (const char *name : {"a1", "a2", "b"}) {
        EXPECT_TRUE(test_support::file_exists(dir.file("out/" + std::string(name) + ".wav")));
        EXPECT_TRUE(test_support::file_exists(dir.file("out/" + std::string(name) + ".json")));
    }
    // The failing row must leave no output behind.
    EXPECT_FALSE(test_support::file_exists(dir.file("out/m.wav")));
    // Seeds per row: the same input with seed 1 and seed 2 differs; the
    // first row is the single run with the same words.
    const std::vector<uint8_t> a1 = test_support::read_file_bytes(dir.file("out/a1.wav"));
    EXPECT_NE(a1, test_support::read_file_bytes(dir.file("out/a2.wav")));
    // No seed is given here, as in the first row, so equal bytes show that a batch row and a
    // single run give the same output. The assertion stops the test before it reads a file that
    // was not written.
    ASSERT_EQ(test_support::run_program(VOCODER_SIM_EXECUTABLE,
                                        {"-i", dir.file("a.wav"), "-o", dir.file("single.wav"),
                                         "--range", "100:7000", "--bits", "32"})
                  .status,
              0);
    EXPECT_EQ(test_support::read_file_bytes(dir.file("single.wav")), a1);
    const std::vector<uint8_t> report = test_support::read_file_bytes(dir.file("out/b.json"));
    // The comma is part of the search, so that 40 or more bands could not match; it shows that the
    // row's cell reached the simulation's plan.
    EXPECT_NE(std::string(report.begin(), report.end()).find("\"bands\": 4,"), std::string::npos);
}

// A manifest with a bad row does no work at all.
TEST_F(Batch, NothingRunsWhenARowIsBad)
{
    // Row 2 is valid by itself and only row 3 is out of range, so the missing x.wav below shows
    // that one bad row holds back the good ones as well.
    const std::string path = manifest("input,output,order\na.wav,x.wav,3\nb.wav,y.wav,12\n");
    const test_support::ProcessResult r =
        test_support::run_program(VOCODER_SIM_EXECUTABLE, {"--manifest", path});
    EXPECT_EQ(r.status, 1);
    // Not even the summary is printed when the checks fail.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Manifest row 3: Bad value \"12\" for order. The allowed range is "
                     "between 1 and 8 (inclusive).\n");
    EXPECT_FALSE(test_support::file_exists(dir.file("x.wav")));
}

}  // namespace
