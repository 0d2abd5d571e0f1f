// Replays every input in fuzz_regressions/cases through the fuzzer's own
// case runner (fuzz/fuzz_case.h): each carrier/modulator pair must end with
// status 0 and a whole output file, or status 1 and no file, and nothing on
// standard error.  The folder holds inputs from the fuzzer's corpus that
// reach the reader's, the combination tests' and the writer's paths; a crash
// input that fuzzing finds goes there too, once its fault is fixed.
#include "test_support.h"

#include "fuzz/fuzz_case.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kCases = std::string(TEST_SOURCE_DIR) + "/fuzz_regressions/cases";

std::vector<std::string> case_names()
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

TEST(FuzzRegressions, EveryCaseEndsWithAMessageAndTheDocumentedStatus)
{
    const std::vector<std::string> names = case_names();
    ASSERT_FALSE(names.empty()) << "no cases in " << kCases;
    test_support::TempDir dir;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = test_support::read_file_bytes(kCases + "/" + name);
        FuzzOutcome outcome;
        const std::string printed = test_support::capture_stdout(
            [&] { outcome = run_fuzz_case(bytes.data(), bytes.size(), dir.file("out.wav")); });
        EXPECT_EQ(outcome.problem, "");
        if (outcome.ran) {
            EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.status;
            const std::string last = outcome.status == 0 ? "Success.\n" : "Error: ";
            EXPECT_NE(printed.find(last), std::string::npos) << printed;
        }
    }
}

}  // namespace
