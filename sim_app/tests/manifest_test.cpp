// Manifests: the CSV reader on RFC 4180's cases, the checks made before
// any work (each problem with its row), and batches run through the
// program: every good row written, a failing row reported while the others
// go on, the summary and the status.
#include "sim_app/manifest.h"
#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Sanitizer builds reserve terabytes of shadow memory: no address-space
// limit can be set on their programs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ADDRESS_SPACE_LIMITS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ADDRESS_SPACE_LIMITS 0
#endif
#endif
#ifndef ADDRESS_SPACE_LIMITS
#define ADDRESS_SPACE_LIMITS 1
#endif

namespace {

std::string replace_all(std::string text, const std::string &key, const std::string &value)
{
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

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
        CsvCase{"\"a\"b,c\n", {}, "Row 1 has text after a closing quote."},
        CsvCase{std::string("a,b\nc,d\0junk\n", 13),
                {},
                "Row 2, column 2 of the manifest holds a NUL character."},
        CsvCase{std::string("\"x\0\",y\n", 7),
                {},
                "Row 1, column 1 of the manifest holds a NUL character."}));

// A folder with two short inputs.
class Batch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"a.wav", "b.wav"}) {
            std::vector<float> speech = sound_fixtures::speech_like(8000, 16000, 800);
            for (float &v : speech)
                v *= 0.3f;
            sound_fixtures::write_float_wave(dir.file(name), 1, 16000, speech);
        }
    }
    std::string manifest(const std::string &text)
    {
        const std::string path = dir.file("m.csv");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::string> problems(const std::string &text, SimOptions options = {})
    {
        options.range = FrequencyRange{100, 7000};
        ManifestPlan plan;
        std::vector<std::string> found;
        plan_manifest(manifest(text), options, {}, plan, found);
        return found;
    }
    test_support::TempDir dir;
};

// Each problem with its row (the header being row 1), all of them at once.
TEST_F(Batch, CheckedBeforeAnyWork)
{
    using Problems = std::vector<std::string>;
    EXPECT_EQ(problems("input,output,colour\na.wav,x.wav,red\n"),
              Problems{"The manifest has an unknown column \"colour\" (columns are input, output "
                       "and the names of options without their dashes)."});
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
    EXPECT_EQ(problems("input,output\na.wav,x.wav\nb.wav,./x.wav\n"),
              Problems{"Rows 2 and 3 write the same output \"" + dir.file("./x.wav") + "\"."});
    EXPECT_EQ(problems("input,output\na.wav,x.wav\nb.wav,a.wav\n"),
              Problems{"The output \"" + dir.file("a.wav") + "\" is an input of this run."});
    EXPECT_EQ(problems("input,output\na.wav\n"),
              Problems{"Manifest row 2 has 1 fields; the header has 2."});
    EXPECT_EQ(problems("input,output\n-,x.wav\n,y.wav\n"),
              (Problems{"Manifest row 2: a manifest row reads and writes files, not \"-\".",
                        "Manifest row 3 has no input."}));
    EXPECT_EQ(problems("input,output,edges\na.wav,x.wav,\"100,200,400\"\n"),
              Problems{"Manifest row 2: Use either --edges or --range and --spacing, not both."});
    SimOptions beside;
    beside.report = "beside";
    EXPECT_EQ(problems("input,output\na.wav,x.wav\nb.wav,x.json\n", beside),
              Problems{"Rows 2 and 3 write the same output \"" + dir.file("x.json") + "\"."});
    SimOptions oneLevel;
    oneLevel.setLevelDbfs = -20;
    EXPECT_EQ(problems("input,output,loudness\na.wav,x.wav,-23\nb.wav,y.wav,\n", oneLevel),
              Problems{"Manifest row 2: Use only one of --set-level, --level and --loudness."});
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

// A batch at one level and its summary come out the same on one thread
// and on several: the rows' first pass runs side by side, each row's
// samples in a region of one scratch file, and the second pass writes them
// in order.
TEST_F(Batch, RowsAtOneLevelAreTheSameOnAnyThreads)
{
    const std::string path = manifest("input,output,seed\n"
                                      "a.wav,x1.wav,1\n"
                                      "b.wav,x2.wav,2\n"
                                      "missing.wav,x3.wav,3\n"
                                      "a.wav,x4.wav,4\n");
    std::vector<std::vector<uint8_t>> first;
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const test_support::ProcessResult r = test_support::run_program(
            VOCODER_SIM_EXECUTABLE, {"--manifest", path, "--range", "100:7000", "--set-level",
                                     "-30", "--threads", threads, "--report", dir.file("s.csv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Manifest \"" + path + "\": 4 rows, 3 written, 1 failed.\n");
        EXPECT_EQ(r.err, "Error: Manifest row 4 (\"" + dir.file("missing.wav") +
                             "\"): Could not read the input \"" + dir.file("missing.wav") +
                             "\": No such file or directory.\n");
        std::vector<std::vector<uint8_t>> files;
        for (const char *name : {"x1.wav", "x2.wav", "x4.wav", "s.csv"})
            files.push_back(test_support::read_file_bytes(dir.file(name)));
        if (first.empty())
            first = files;
        else
            EXPECT_TRUE(files == first);
        for (const char *name : {"x1.wav", "x2.wav", "x4.wav", "s.csv"})
            std::remove(dir.file(name).c_str());
    }
}

// The checks of the files tell them apart by a hash first and by their keys
// where two hashes agree: with a hash that gives every file one value, the
// same problems are found in the same order as with the real one, and no
// two different files are taken for one.
TEST_F(Batch, FilesWhoseHashesAgreeAreToldApartByTheirKeys)
{
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const FileKeyHash oneValue = [](const FileKey &) { return uint64_t(42); };
    std::string many = "input,output\n";
    std::vector<std::string> repeated;
    for (int row = 2; row <= 30; ++row) {
        many += row % 2 == 0 ? "a.wav,x.wav\n" : "b.wav,out/" + std::to_string(row) + ".wav\n";
        if (row > 2 && row % 2 == 0 && repeated.size() < 20)
            repeated.push_back("Rows 2 and " + std::to_string(row) + " write the same output \"" +
                               dir.file("x.wav") + "\".");
    }
    using Problems = std::vector<std::string>;
    struct Case {
        const char *name;
        std::string text;
        Problems problems;  // {dir} is the test's folder
    };
    const Case cases[] = {
        {"different_files", "input,output\na.wav,x.wav\nb.wav,y.wav\na.wav,out/x.wav\n", {}},
        {"different_files_and_reports",
         "input,output,report\na.wav,x.wav,x.json\nb.wav,y.wav,\n",
         {}},
        {"one_file_past_another",
         "input,output\na.wav,x.wav\nb.wav,y.wav\nb.wav,./x.wav\n",
         {"Rows 2 and 4 write the same output \"{dir}/./x.wav\"."}},
        {"output_is_an_input",
         "input,output\na.wav,x.wav\nb.wav,a.wav\n",
         {"The output \"{dir}/a.wav\" is an input of this run."}},
        {"output_is_the_manifest",
         "input,output\na.wav,m.csv\n",
         {"The output \"{dir}/m.csv\" is an input of this run."}},
        {"report_is_another_row's_output",
         "input,output,report\na.wav,x.wav,\nb.wav,y.wav,x.wav\n",
         {"Rows 2 and 3 write the same output \"{dir}/x.wav\"."}},
        {"report_is_its_input",
         "input,output,report\na.wav,x.wav,a.wav\n",
         {"The report \"{dir}/a.wav\" is an input or the output of this run."}},
        {"problems_in_the_order_of_the_rows",
         "input,output\na.wav,none/q.wav\nb.wav,x.wav\na.wav,x.wav\nb.wav,none/r.wav\n"
         "a.wav,b.wav\n",
         {"Manifest row 2: Could not write the output \"{dir}/none/q.wav\" (No such file or "
          "directory).",
          "Rows 3 and 4 write the same output \"{dir}/x.wav\".",
          "Manifest row 5: Could not write the output \"{dir}/none/r.wav\" (No such file or "
          "directory).",
          "The output \"{dir}/b.wav\" is an input of this run."}},
        {"the_first_twenty", many, repeated},
    };
    for (const Case &c : cases) {
        Problems expected;
        for (const std::string &problem : c.problems)
            expected.push_back(replace_all(problem, "{dir}", dir.path()));
        for (const FileKeyHash hash : {&file_key_fingerprint, oneValue}) {
            SCOPED_TRACE(std::string(c.name) + (hash == oneValue ? ", one hash" : ""));
            ManifestPlan plan;
            Problems found;
            SimOptions options;
            options.range = FrequencyRange{100, 7000};
            EXPECT_EQ(plan_manifest(manifest(c.text), options, {}, plan, found, 20, hash),
                      expected.empty());
            EXPECT_EQ(found, expected);
        }
    }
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

// Manifests that must be refused before they are read whole or parsed:
// each with its one message, status 1, nothing written.  Under an
// address-space limit where one can be set, so that a read without bound
// ends the run (std::bad_alloc) instead of filling the machine's memory.
struct HostileCase {
    const char *name;
    std::string path;  // {dir} is the test's folder
    std::string err;   // {path} is the manifest's path
    bool needsLimit;   // read without bound, it would take the machine's memory
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileManifest : public Batch, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileManifest, RefusedWithItsMessage)
{
    const HostileCase &c = GetParam();
    const std::string prlimit = "/usr/bin/prlimit";
    const bool limited = ADDRESS_SPACE_LIMITS && test_support::file_exists(prlimit);
    if (c.needsLimit && !limited)
        GTEST_SKIP() << "no address-space limit here (sanitizer build or no prlimit)";
    // Sparse files: 64 MiB, the bound, is read (and holds NULs); one byte
    // more is refused by its size.
    for (const auto &[name, size] : {std::pair<const char *, off_t>{"bound.csv", off_t(64) << 20},
                                     {"over.csv", (off_t(64) << 20) + 1}}) {
        const std::string sparse = dir.file(name);
        ASSERT_TRUE(test_support::write_file_bytes(sparse, {}));
        ASSERT_EQ(truncate(sparse.c_str(), size), 0);
    }
    const std::string nul = "input,output\na.wav,x.wav";
    test_support::write_file_bytes(dir.file("nul.csv"),
                                   std::vector<uint8_t>(nul.begin(), nul.end() + 1));
    const std::string path = replace_all(c.path, "{dir}", dir.path());
    std::vector<std::string> words = {"--manifest", path};
    std::string program = VOCODER_SIM_EXECUTABLE;
    if (limited) {
        words.insert(words.begin(), {"--as=400000000", program});
        program = prlimit;
    }
    const test_support::ProcessResult r = test_support::run_program(program, words);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, replace_all(c.err, "{path}", path));
    EXPECT_FALSE(test_support::file_exists(dir.file("x.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, HostileManifest,
    ::testing::Values(
        HostileCase{"zero", "/dev/zero", "Error: The manifest \"{path}\" is larger than 64 MiB.\n",
                    true},
        HostileCase{"over_the_bound", "{dir}/over.csv",
                    "Error: The manifest \"{path}\" is larger than 64 MiB.\n", false},
        HostileCase{"at_the_bound", "{dir}/bound.csv",
                    "Error: Row 1, column 1 of the manifest holds a NUL character.\n", false},
        HostileCase{"folder", "{dir}", "Error: The manifest \"{path}\" is a folder.\n", false},
        HostileCase{"nul_in_a_path", "{dir}/nul.csv",
                    "Error: Row 2, column 2 of the manifest holds a NUL character.\n", false},
        HostileCase{"missing", "{dir}/none.csv", "Error: Could not read the manifest \"{path}\".\n",
                    false}),
    [](const ::testing::TestParamInfo<HostileCase> &p) { return std::string(p.param.name); });

// The files a manifest's rows would write, checked before any row runs, by
// what they are: a link or a hard link is the file it names.  Each case
// leaves the inputs and the manifest as they were and writes nothing.
TEST_F(Batch, OutputsThatAreInputsOrSharedAreRefused)
{
    ASSERT_EQ(symlink("a.wav", dir.file("to_a.wav").c_str()), 0);
    ASSERT_EQ(link(dir.file("b.wav").c_str(), dir.file("hard_b.wav").c_str()), 0);
    ASSERT_EQ(symlink("m.csv", dir.file("to_m.wav").c_str()), 0);
    ASSERT_EQ(symlink("new.wav", dir.file("to_new.wav").c_str()), 0);
    const std::vector<uint8_t> a = test_support::read_file_bytes(dir.file("a.wav"));
    const std::vector<uint8_t> b = test_support::read_file_bytes(dir.file("b.wav"));
    struct Case {
        const char *name;
        std::string rows;  // after the header input,output,report
        std::string err;   // {dir} is the test's folder
    };
    const Case cases[] = {
        {"output_is_a_link_to_an_input", "a.wav,to_a.wav,\n",
         "Error: The output \"{dir}/to_a.wav\" is an input of this run.\n"},
        {"output_is_a_hard_link_to_another_row's_input", "a.wav,hard_b.wav,\nb.wav,y.wav,\n",
         "Error: The output \"{dir}/hard_b.wav\" is an input of this run.\n"},
        {"output_is_the_manifest", "a.wav,to_m.wav,\n",
         "Error: The output \"{dir}/to_m.wav\" is an input of this run.\n"},
        {"two_rows_one_output", "a.wav,new.wav,\nb.wav,y.wav,\nb.wav,to_new.wav,\n",
         "Error: Rows 2 and 4 write the same output \"{dir}/to_new.wav\".\n"},
        {"report_is_its_input", "a.wav,x.wav,a.wav\n",
         "Error: The report \"{dir}/a.wav\" is an input or the output of this run.\n"},
        {"report_is_another_row's_input", "a.wav,x.wav,b.wav\nb.wav,y.wav,\n",
         "Error: The report \"{dir}/b.wav\" is an input or the output of this run.\n"},
        {"report_is_its_output", "a.wav,x.wav,x.wav\n",
         "Error: The report \"{dir}/x.wav\" is an input or the output of this run.\n"},
        {"report_is_another_row's_output", "a.wav,x.wav,\nb.wav,y.wav,x.wav\n",
         "Error: Rows 2 and 3 write the same output \"{dir}/x.wav\".\n"},
        {"report_is_standard_output", "a.wav,x.wav,-\n",
         "Error: Manifest row 2: a manifest row reads and writes files, not \"-\".\n"},
        {"output_in_a_missing_folder", "a.wav,none/x.wav,\n",
         "Error: Manifest row 2: Could not write the output \"{dir}/none/x.wav\" (No such file "
         "or directory).\n"},
        {"report_in_a_missing_folder", "a.wav,x.wav,none/x.json\n",
         "Error: Manifest row 2: Could not write the report \"{dir}/none/x.json\" (No such file "
         "or directory).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = manifest("input,output,report\n" + c.rows);
        const std::vector<uint8_t> text = test_support::read_file_bytes(path);
        const test_support::ProcessResult r = test_support::run_program(
            VOCODER_SIM_EXECUTABLE, {"--manifest", path, "--range", "100:7000"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, replace_all(c.err, "{dir}", dir.path()));
        EXPECT_EQ(test_support::read_file_bytes(dir.file("a.wav")), a);
        EXPECT_EQ(test_support::read_file_bytes(dir.file("b.wav")), b);
        EXPECT_EQ(test_support::read_file_bytes(path), text);
        EXPECT_EQ(test_support::names_in(dir.path()),
                  (std::vector<std::string>{"a.wav", "b.wav", "hard_b.wav", "m.csv", "to_a.wav",
                                            "to_m.wav", "to_new.wav"}));
    }
}

}  // namespace
