// The CPU budget read from control-group files, and the tasks of others on
// the CPUs of the mask: fixed texts of /proc/self/cgroup and of task stat
// lines over small directory trees standing in for /sys/fs/cgroup and
// /proc.
#include "threads/cpu_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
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

// A stat line of task `tid` in state `state` of a process of `threads`
// threads, last on `cpu`, with the name `name` (which may hold spaces and
// parentheses); the fields between are as the kernel writes them.
std::string stat_line(long tid, const std::string &name, char state, long threads, int cpu)
{
    std::string line = std::to_string(tid) + " (" + name + ") " + state;
    for (int field = 4; field <= 52; ++field) {
        line += ' ';
        line += field == 20   ? std::to_string(threads)
                : field == 39 ? std::to_string(cpu)
                              : std::to_string(field);
    }
    return line + "\n";
}

TEST(CpuBudget, TaskStatLines)
{
    struct Case {
        const char *name;
        std::string text;
        bool parsed;
        vocoder::detail::TaskStat task;
    };
    std::string noCpu = stat_line(9, "x", 'R', 1, 3);
    noCpu.resize(noCpu.rfind(" 38 ") + 3);  // ends after field 38
    std::string badCpu = stat_line(9, "x", 'R', 1, 3);
    badCpu.replace(badCpu.find(" 3 40 "), 6, " 3x 40 ");
    const Case cases[] = {
        {"running", stat_line(12, "vocoder", 'R', 1, 7), true, {'R', 1, 7}},
        {"asleep, of many threads", stat_line(12, "vocoder", 'S', 9, 0), true, {'S', 9, 0}},
        {"a name with spaces and parentheses",
         stat_line(5, "a) R 1 (b", 'S', 2, 14),
         true,
         {'S', 2, 14}},
        {"a name that is empty", stat_line(5, "", 'R', 1, 1), true, {'R', 1, 1}},
        {"only the first 39 fields", noCpu + " 3", true, {'R', 1, 3}},
        {"cut before field 39", noCpu, false, {}},
        {"a CPU that is not a number", badCpu, false, {}},
        {"no name", "12 R 1 2 3\n", false, {}},
        {"a state of two letters", "12 (x) RS 1 2 3\n", false, {}},
        {"empty", "", false, {}},
    };
    for (const Case &c : cases) {
        vocoder::detail::TaskStat task{'?', -1, -1};
        EXPECT_EQ(vocoder::detail::parse_task_stat(c.text, task), c.parsed) << c.name;
        if (!c.parsed || !vocoder::detail::parse_task_stat(c.text, task))
            continue;
        EXPECT_EQ(task.state, c.task.state) << c.name;
        EXPECT_EQ(task.threads, c.task.threads) << c.name;
        EXPECT_EQ(task.cpu, c.task.cpu) << c.name;
    }
}

// One task of a fake /proc: process `pid`, thread `tid`.
struct FakeTask {
    long pid, tid;
    char state;
    int cpu;
};

// A fresh tree standing in for /proc for one case, removed afterwards.
class ProcTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cpu_budget_proc_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string &relative, const std::string &text)
    {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // The files the kernel shows for `tasks`: <pid>/stat as the process's
    // first thread, and <pid>/task/<tid>/stat for each.
    void make(const std::vector<FakeTask> &tasks)
    {
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const FakeTask &t : tasks) {
            long threads = 0;
            for (const FakeTask &u : tasks)
                threads += u.pid == t.pid ? 1 : 0;
            const std::string line = stat_line(t.tid, "task", t.state, threads, t.cpu);
            const std::string process = std::to_string(t.pid);
            write(process + "/task/" + std::to_string(t.tid) + "/stat", line);
            if (t.tid == t.pid)
                write(process + "/stat", line);
        }
    }

    std::string root_;
};

using Found = std::vector<std::pair<long, int>>;

Found found(std::vector<vocoder::detail::RunnableTask> tasks)
{
    Found pairs;
    for (const auto &t : tasks)
        pairs.emplace_back(t.tid, t.cpu);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

TEST_F(ProcTree, RunnableTasksOfEveryThread)
{
    make({{10, 10, 'R', 3},
          {11, 11, 'S', 4},
          {20, 20, 'S', 0},
          {20, 21, 'R', 5},
          {20, 22, 'R', 6},
          {20, 23, 'D', 7},
          {30, 30, 'R', 1},
          {30, 31, 'S', 2}});
    // What the reading must pass over: entries that are not processes, a
    // process gone between the listing and the read, a thread whose file
    // is not a stat line.
    write("self/stat", stat_line(10, "task", 'R', 1, 3));
    write("sys/x", "");
    fs::create_directories(fs::path(root_) / "40");
    write("30/task/32/stat", "garbage\n");
    EXPECT_EQ(found(vocoder::detail::read_runnable_tasks(root_)),
              (Found{{10, 3}, {21, 5}, {22, 6}, {30, 1}}));
    EXPECT_TRUE(vocoder::detail::read_runnable_tasks(root_ + "/missing").empty());
}

// The rule over fake readings: the mask's CPUs, no more than the budget,
// less the runnable tasks on them that are not our own.
TEST_F(ProcTree, FreeCpusOfTheMask)
{
    const std::vector<int> high = {7, 8, 9, 10, 11, 12, 13, 14};
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    std::vector<FakeTask> busyElsewhere;  // two tasks on each of CPUs 0 to 6
    for (int cpu = 0; cpu < 7; ++cpu)
        for (long k = 0; k < 2; ++k)
            busyElsewhere.push_back({100 + 2 * cpu + k, 100 + 2 * cpu + k, 'R', cpu});
    std::vector<FakeTask> sideBySide;  // fourteen other runs, one on each CPU but 0
    for (int cpu = 1; cpu < 15; ++cpu)
        sideBySide.push_back({200 + cpu, 200 + cpu, 'R', cpu});
    struct Case {
        const char *name;
        std::vector<FakeTask> tasks;
        std::vector<int> mask;
        std::vector<long> own;
        unsigned budget;
        unsigned free;
    };
    const Case cases[] = {
        {"an idle mask while every other CPU is busy", busyElsewhere, high, {}, 8, 8},
        {"the same tasks on the mask's CPUs", busyElsewhere, {0, 1, 2, 3, 4, 5, 6}, {}, 7, 1},
        {"other runs side by side on every CPU", sideBySide, all, {}, 15, 1},
        {"some of the mask busy", sideBySide, {0, 1, 2, 3}, {}, 4, 1},
        {"a mask of one idle CPU", sideBySide, {0}, {}, 1, 1},
        {"our own threads and workers are not others",
         {{50, 50, 'R', 8}, {50, 51, 'R', 9}, {50, 52, 'R', 10}, {60, 60, 'R', 11}},
         high,
         {50, 51, 52},
         8,
         7},
        {"another thread of our process is another task",
         {{50, 50, 'R', 8}, {50, 53, 'R', 9}},
         high,
         {50},
         8,
         7},
        {"tasks asleep or waiting on the disk take no CPU",
         {{70, 70, 'S', 7}, {71, 71, 'D', 8}, {72, 72, 'I', 9}, {73, 73, 'R', 10}},
         high,
         {},
         8,
         7},
        {"a quota smaller than the idle mask", busyElsewhere, high, {}, 3, 3},
        {"a quota larger than what others leave",
         {{80, 80, 'R', 7}, {81, 81, 'R', 8}},
         high,
         {},
         7,
         6},
        {"nothing runs", {}, high, {}, 8, 8},
    };
    for (const Case &c : cases) {
        make(c.tasks);
        const unsigned busy = vocoder::detail::tasks_on_cpus(
            vocoder::detail::read_runnable_tasks(root_), c.mask, c.own);
        EXPECT_EQ(vocoder::detail::free_cpu_count(c.budget, unsigned(c.mask.size()), busy), c.free)
            << c.name;
    }
}

// A clock the test sets, and readings that take the time the test gives:
// one at most every 100 ms, and at most one fiftieth of the time at that.
TEST(CpuBudget, ReadingTakenAgainOnlyOnceItIsOld)
{
    using std::chrono::milliseconds;
    using vocoder::detail::RunnableTask;
    using vocoder::detail::RunnableTasks;
    const RunnableTasks::Clock::time_point t0{std::chrono::seconds(1000)};
    RunnableTasks::Clock::time_point now = t0;
    milliseconds cost{0};
    unsigned readings = 0;
    std::vector<RunnableTask> machine;
    RunnableTasks tasks(
        [&] {
            ++readings;
            now += cost;
            return machine;
        },
        [&] { return now; });
    const std::vector<int> cpus = {0, 1, 2};
    struct Step {
        int at;    // ms after t0
        int cost;  // ms a reading takes
        std::vector<RunnableTask> machine;
        unsigned readings;
        unsigned busy;
    };
    const Step steps[] = {
        {0, 0, {{1, 0}, {2, 1}}, 1, 2},
        {50, 0, {{1, 0}, {2, 1}, {3, 2}}, 1, 2},  // the first reading still
        {99, 0, {}, 1, 2},
        {100, 0, {{1, 0}, {2, 1}, {3, 2}}, 2, 3},  // read again
        {150, 0, {}, 2, 3},
        {1000, 10, {{4, 2}}, 3, 1},  // a reading of 10 ms: the next 500 ms on
        {1200, 0, {}, 3, 1},
        {1499, 0, {}, 3, 1},
        {1500, 0, {}, 4, 0},  // a quick one again: 100 ms
        {1600, 0, {{5, 0}}, 5, 1},
    };
    for (const Step &step : steps) {
        now = t0 + milliseconds(step.at);
        cost = milliseconds(step.cost);
        machine = step.machine;
        const unsigned busy = tasks.busy_on(cpus, {});
        EXPECT_EQ(readings, step.readings) << step.at << " ms";
        EXPECT_EQ(busy, step.busy) << step.at << " ms";
    }

    RunnableTasks failing([]() -> std::vector<RunnableTask> { throw std::bad_alloc(); },
                          [&] { return now; });
    EXPECT_EQ(failing.busy_on(cpus, {}), 0u);
}

}  // namespace
