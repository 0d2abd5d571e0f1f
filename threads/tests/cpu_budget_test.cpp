// The CPU budget read from control-group files: fixed texts of
// /proc/self/cgroup over small directory trees standing in for
// /sys/fs/cgroup.
#include "threads/cpu_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vocoder::detail::cgroup_cpu_limit;
using vocoder::detail::cpus_from_cpu_max;
using vocoder::detail::cpus_from_quota;

// A result of 0 stands for no limit, so a real quota must come out as at least 1. The quota
// divided by the period is rounded up: 250000 over 100000 is 2.5 and gives 3.
TEST(CpuBudget, QuotaTextsGiveWholeCpusRoundedUp)
{
    // The final newline is optional. A zero period, a missing period, an empty text or a quota
    // that is no number gives 0, while the tiny quota 1 over 100000 still gives 1.
    const std::pair<const char *, unsigned> cpuMax[] = {
        {"max 100000\n", 0},     {"200000 100000\n", 2}, {"250000 100000", 3},
        {"50000 100000\n", 1},   {"100000 0\n", 0},      {"", 0},
        {"garbage 100000\n", 0}, {"150000\n", 0},        {"1 100000\n", 1},
    };
    for (const auto &[text, cpus] : cpuMax)
        EXPECT_EQ(cpus_from_cpu_max(text), cpus) << '"' << text << '"';
    // Here quota and period come as two separate texts, and a quota of -1 means none.
    EXPECT_EQ(cpus_from_quota("-1\n", "100000\n"), 0u);
    EXPECT_EQ(cpus_from_quota("400000\n", "100000\n"), 4u);
    // Trailing junk rejects the whole number: reading just the 12 would round up to 1, not 0.
    EXPECT_EQ(cpus_from_quota("12x\n", "100000\n"), 0u);
}

TEST(CpuBudget, RunningTasksFromLoadavg)
{
    // The count is the number before the slash in the fourth field, so 3/250 gives 3; without that
    // field, or with no number there, it is 0.
    const std::pair<const char *, unsigned> table[] = {
        {"0.50 0.40 0.30 3/250 12345\n", 3}, {"9.13 5.82 3.35 13/230 4411\n", 13},
        {"0.00 0.00 0.00 1/90 7", 1},        {"0.50 0.40 0.30\n", 0},
        {"0.50 0.40 0.30 x/250 1\n", 0},     {"", 0},
    };
    for (const auto &[text, running] : table)
        EXPECT_EQ(vocoder::detail::running_from_loadavg(text), running) << '"' << text << '"';
    // The value depends on the machine running the test, so only its lower bound can be checked.
    EXPECT_GE(vocoder::detail::unclaimed_cpu_count(), 1u);
}

// A fresh directory tree for one case, removed afterwards.
class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/cpu_budget_test_XXXXXX";
        // A failure here ends SetUp and keeps the test body from running with root_ unset.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // The path must not start with a slash, since joining an absolute path would discard root_.
    // The temporary stream closes at the end of its statement, so the text is on disk before
    // anything reads it.
    void write(const std::string &relative, const std::string &text)
    {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::string root_;
};

struct TreeCase {
    const char *name;
    const char *procSelfCgroup;
    // Paths below root_, each with the text of its file.
    std::vector<std::pair<const char *, const char *>> files;
    unsigned cpus;
};

TEST_F(CgroupTree, SmallestQuotaFromTheProcessCgroupUpToTheRoot)
{
    // Each limit is rounded up and the smallest wins: 800000 over 100000 is 8 and the ancestor's
    // 150000 over 100000 gives 2, so the answer is 2. The pair 200000 50000 gives 4, which shows
    // that the period is really read.
    const TreeCase cases[] = {
        {"v2 without a quota",
         "0::/user.slice/session-1.scope\n",
         {{"user.slice/session-1.scope/cpu.max", "max 100000\n"},
          {"user.slice/cpu.max", "max 100000\n"}},
         0},
        {"v2 quota on the process's own cgroup",
         "0::/a/b\n",
         {{"a/b/cpu.max", "300000 100000\n"}, {"a/cpu.max", "max 100000\n"}},
         3},
        {"v2 tighter quota on an ancestor",
         "0::/a/b\n",
         {{"a/b/cpu.max", "800000 100000\n"}, {"a/cpu.max", "150000 100000\n"}},
         2},
        {"v2 inside a namespace: the path is /, the mount root holds the quota",
         "0::/\n",
         {{"cpu.max", "400000 100000\n"}},
         4},
        {"v2 path that is not mounted here: the root still counts",
         "0::/elsewhere/x\n",
         {{"cpu.max", "200000 50000\n"}},
         4},
        {"v1 cpu,cpuacct with a quota",
         "4:memory:/m\n3:cpu,cpuacct:/docker/abc\n",
         {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
          {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 through the cpu link, no quota (-1)",
         "2:cpu:/x\n",
         {{"cpu/x/cpu.cfs_quota_us", "-1\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 controller list that only mentions cpuacct",
         "3:cpuacct:/x\n",
         {{"cpuacct/x/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"both hierarchies: the smaller quota",
         "1:cpu:/v1\n0::/v2\n",
         {{"cpu/v1/cpu.cfs_quota_us", "500000\n"},
          {"cpu/v1/cpu.cfs_period_us", "100000\n"},
          {"v2/cpu.max", "700000 100000\n"}},
         5},
        {"no files at all", "0::/a\n", {}, 0},
        {"malformed lines are skipped",
         "garbage\n::\n0::/a\n",
         {{"a/cpu.max", "100000 100000"}},
         1},
    };
    for (const TreeCase &c : cases) {
        // All cases share the fixture's one directory, so it is emptied each time: an a/cpu.max
        // left from the ancestor case would give the case without files 2 instead of 0. The root
        // goes too and has to be made again.
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const auto &[relative, text] : c.files)
            write(relative, text);
        EXPECT_EQ(cgroup_cpu_limit(c.procSelfCgroup, root_), c.cpus) << c.name;
    }
}

}  // namespace
