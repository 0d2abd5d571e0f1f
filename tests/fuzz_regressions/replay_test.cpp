// Replays every input in fuzz_regressions/cases through the fuzzer's own
// case runner (fuzz/fuzz_case.h) and holds each to the outcome that
// fuzz_regressions/expected_outcomes pins for it: the exit status and every
// byte the run prints.  A case that never reaches the run (too short to
// split, or over the fuzzer's frame cap) fails, and the manifest and the
// folder must name the same files.  The folder holds inputs from the
// fuzzer's corpus that reach the reader's, the combination tests' and the
// writer's paths; a crash input that fuzzing finds goes there too, once its
// fault is fixed, with a line in the manifest.
#include "test_support.h"

#include "fuzz/fuzz_case.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kFolder = std::string(TEST_SOURCE_DIR) + "/fuzz_regressions";
const std::string kCases = kFolder + "/cases";
const std::string kManifest = kFolder + "/expected_outcomes";

struct PinnedOutcome {
    std::string caseName;
    int status;
    std::string printed;  // with the input paths as {carrier} and {modulator}
};

void PrintTo(const PinnedOutcome &p, std::ostream *os)
{
    *os << p.caseName;
}

// The printed text as the manifest writes it: a line end as backslash n, a
// backslash doubled.
std::string escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out += text[i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// Lines "name status printed"; blank lines and lines starting with # are
// skipped.  A line that does not parse gives an entry with status -1, which
// no run can match.
std::vector<PinnedOutcome> manifest()
{
    std::vector<PinnedOutcome> entries;
    std::ifstream in(kManifest);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        PinnedOutcome entry{line.substr(0, first), -1, ""};
        if (second != std::string::npos) {
            const std::string status = line.substr(first + 1, second - first - 1);
            if (status == "0" || status == "1")
                entry.status = std::stoi(status);
            entry.printed = unescaped(line.substr(second + 1));
        }
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> case_files()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(kCases.c_str())) {
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string with_placeholders(std::string text, const FuzzOutcome &outcome)
{
    const std::pair<std::string, std::string> paths[] = {
        {'"' + outcome.carrierPath + '"', "\"{carrier}\""},
        {'"' + outcome.modulatorPath + '"', "\"{modulator}\""}};
    for (const auto &[path, placeholder] : paths) {
        for (size_t at; (at = text.find(path)) != std::string::npos;)
            text.replace(at, path.size(), placeholder);
    }
    return text;
}

TEST(FuzzRegressions, ManifestNamesExactlyTheCaseFiles)
{
    const std::vector<std::string> files = case_files();
    ASSERT_FALSE(files.empty()) << "no cases in " << kCases;
    std::set<std::string> listed;
    for (const PinnedOutcome &entry : manifest()) {
        EXPECT_TRUE(listed.insert(entry.caseName).second) << entry.caseName << " listed twice";
        EXPECT_NE(entry.status, -1) << "unreadable manifest line for " << entry.caseName;
    }
    for (const std::string &file : files)
        EXPECT_EQ(listed.count(file), 1u) << file << " is missing from " << kManifest;
    for (const std::string &name : listed)
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name))
            << name << " is listed but " << kCases << "/" << name << " does not exist";
}

class FuzzReplay : public testing::TestWithParam<PinnedOutcome> {};

TEST_P(FuzzReplay, RunsAndEndsAsPinned)
{
    const PinnedOutcome &pinned = GetParam();
    const std::string path = kCases + "/" + pinned.caseName;
    ASSERT_TRUE(test_support::file_exists(path));
    const std::vector<uint8_t> bytes = test_support::read_file_bytes(path);
    test_support::TempDir dir;
    FuzzOutcome outcome;
    const std::string printed = test_support::capture_stdout(
        [&] { outcome = run_fuzz_case(bytes.data(), bytes.size(), dir.file("out.wav")); });

    ASSERT_TRUE(outcome.ran) << "the case ends before the run starts";
    EXPECT_EQ(outcome.problem, "");
    const std::string seen = with_placeholders(printed, outcome);
    EXPECT_EQ(outcome.status, pinned.status);
    EXPECT_EQ(seen, pinned.printed);
    if (outcome.status != pinned.status || seen != pinned.printed)
        ADD_FAILURE() << "this run's manifest line:\n"
                      << pinned.caseName << ' ' << outcome.status << ' ' << escaped(seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, FuzzReplay, testing::ValuesIn(manifest()),
                         [](const testing::TestParamInfo<PinnedOutcome> &p) {
                             std::string name = p.param.caseName;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

}  // namespace
