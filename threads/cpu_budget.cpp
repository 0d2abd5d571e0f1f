/*
 * Works out how many CPUs this process may use and how many of them are idle now. The lasting
 * budget is the affinity mask's count, lowered by the tightest cgroup quota on the process's path.
 * The momentary answer scans the stat lines under /proc for running threads, drops the caller's
 * own, and subtracts the rest from the mask. That scan is kept in one process-wide object behind a
 * mutex and repeated only after an interval that grows with its cost. In the cgroup helpers 0
 * means "no limit", while the final counts are at least 1.
 */
#include "threads/cpu_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace vocoder::detail {
namespace {

// Reads a whole small file, `path` relative to the open directory `at`
// (AT_FDCWD: the working directory); false when it cannot be opened or
// read.  Plain system calls: a stream costs more than the read itself here,
// where a call of the engine waits for the answer.
bool read_text_at(int at, const char *path, std::string &text)
{
    // Close-on-exec keeps the descriptor out of a program that another thread may start meanwhile.
    const int fd = openat(at, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and counts as success, even for an empty file. After an
        // error `text` may hold a part of the content, so callers use it only on true.
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        text.append(buffer, size_t(got));
    }
}

bool read_text(const std::string &path, std::string &text)
{
    return read_text_at(AT_FDCWD, path.c_str(), text);
}

// A whole decimal number, surrounding white space allowed.
bool parse_integer(const std::string &text, long long &value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old value would look
    // like a failure.
    errno = 0;
    value = std::strtoll(begin, &end, 10);
    if (end == begin || errno != 0)
        return false;
    while (*end == ' ' || *end == '\n' || *end == '\t')
        ++end;
    return *end == '\0';
}

// "/a/b" -> "/a/b", "/a", "": the cgroup and its ancestors, the root last.
std::vector<std::string> path_and_ancestors(std::string path)
{
    std::vector<std::string> paths;
    // Trailing slashes go first, so the root path "/" becomes "" and yields a single entry.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    for (;;) {
        paths.push_back(path);
        if (path.empty())
            return paths;
        // Without a slash left, the erase starts at 0 and empties the path, which ends the loop
        // for relative paths too.
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
}

// Not a plain minimum, since 0 stands for no limit: 0 and 4 give 4, 2 and 4 give 2.
unsigned smaller_limit(unsigned a, unsigned b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a < b ? a : b;
}

// A quota on any ancestor binds the process too, so the whole chain is read and the tightest kept.
// Levels without a readable file are passed over.
unsigned v2_limit(const std::string &root, const std::string &path)
{
    unsigned limit = 0;
    for (const std::string &p : path_and_ancestors(path)) {
        std::string text;
        if (read_text(root + p + "/cpu.max", text))
            limit = smaller_limit(limit, cpus_from_cpu_max(text));
    }
    return limit;
}

// A level counts only when both files can be read; a quota of -1, which means unlimited, turns
// into 0 in cpus_from_quota.
unsigned v1_limit(const std::string &directory, const std::string &path)
{
    unsigned limit = 0;
    for (const std::string &p : path_and_ancestors(path)) {
        std::string quota, period;
        if (read_text(directory + p + "/cpu.cfs_quota_us", quota) &&
            read_text(directory + p + "/cpu.cfs_period_us", period))
            limit = smaller_limit(limit, cpus_from_quota(quota, period));
    }
    return limit;
}

}  // namespace

// Rounds up, so a part of a CPU counts as one: 150000 over 100000 gives 249999 / 100000 = 2. Text
// that is not a number, and values of zero or below, give 0 for no limit, which also keeps the
// division from a zero period.
unsigned cpus_from_quota(const std::string &quota, const std::string &period)
{
    long long q = 0, p = 0;
    if (!parse_integer(quota, q) || !parse_integer(period, p) || q <= 0 || p <= 0)
        return 0;
    const long long cpus = (q + p - 1) / p;
    return cpus > 0xFFFF ? 0xFFFFu : unsigned(cpus);
}

// "200000 100000" gives 2; in "max 100000" the first word is no number, so the result is 0, no
// limit.
unsigned cpus_from_cpu_max(const std::string &text)
{
    std::istringstream in(text);
    std::string quota, period;
    if (!(in >> quota >> period))
        return 0;
    return cpus_from_quota(quota, period);
}

unsigned cgroup_cpu_limit(const std::string &procSelfCgroup, const std::string &root)
{
    // Lines "hierarchy-ID:controller-list:path"; the v2 hierarchy has ID 0
    // and an empty list.
    std::istringstream lines(procSelfCgroup);
    std::string line;
    unsigned limit = 0;
    while (std::getline(lines, line)) {
        const size_t first = line.find(':');
        // A line without a first colon passes npos on, and the check below skips it.
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // "0::/a" splits into ID "0", an empty list and the path "/a".
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            limit = smaller_limit(limit, v2_limit(root, path));
            continue;
        }
        std::istringstream list(controllers);
        std::string controller;
        bool cpu = false;
        // Names are compared whole, so "cpuset" or "cpuacct" alone does not count, while
        // "cpu,cpuacct" does.
        while (std::getline(list, controller, ','))
            cpu = cpu || controller == "cpu";
        if (!cpu)
            continue;
        // The folder named "cpu" is tried first; if it gives no limit, the one named after the
        // full list is, such as "cpu,cpuacct".
        const unsigned byName = v1_limit(root + "/cpu", path);
        limit =
            smaller_limit(limit, byName != 0 ? byName : v1_limit(root + "/" + controllers, path));
    }
    return limit;
}

// The CPU numbers come out in ascending order, which the binary search in tasks_on_cpus relies on.
// The list is empty when the mask cannot be read.
std::vector<int> affinity_cpus()
{
    std::vector<int> cpus;
    // Grown until the mask fits: hosts may have more CPUs than CPU_SETSIZE.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr)
            return cpus;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        const int got = sched_getaffinity(0, bytes, set);
        // Saved at once, because freeing the set may change errno.
        const int error = errno;
        if (got == 0) {
            for (int cpu = 0; cpu < size; ++cpu)
                if (CPU_ISSET_S(cpu, bytes, set))
                    cpus.push_back(cpu);
        }
        CPU_FREE(set);
        // EINVAL means the mask was too small for the kernel, so only that error goes on to the
        // doubled size.
        if (got == 0 || error != EINVAL)
            return cpus;
    }
    return cpus;
}

unsigned affinity_cpu_count()
{
    const size_t count = affinity_cpus().size();
    return count > 0 ? unsigned(count) : 1;
}

// `task` is written only on success. Of the fields, 3 is the state letter, 20 the thread count and
// 39 the CPU last run on; a line that ends before field 39 is refused.
bool parse_task_stat(const std::string &stat, TaskStat &task)
{
    // "pid (name) state ...": the name may hold spaces and parentheses, so
    // the fields start after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    const char *p = stat.c_str() + close + 1;
    long threads = -1;
    long cpu = -1;
    char state = 0;
    // Field 3 is the first after the name.
    for (int field = 3; field <= 39; ++field) {
        while (*p == ' ')
            ++p;
        if (*p == '\0' || *p == '\n')
            return false;
        const char *begin = p;
        while (*p != ' ' && *p != '\0' && *p != '\n')
            ++p;
        if (field == 3) {
            if (p - begin != 1)
                return false;
            state = *begin;
        } else if (field == 20 || field == 39) {
            char *end = nullptr;
            errno = 0;
            const long value = std::strtol(begin, &end, 10);
            // The number must fill its field exactly, so trailing letters fail as well as overflow
            // and negative values.
            if (end != p || errno != 0 || value < 0)
                return false;
            (field == 20 ? threads : cpu) = value;
        }
    }
    if (cpu > 0x7FFFFFFF)
        return false;
    task = TaskStat{state, threads, int(cpu)};
    return true;
}

namespace {

// A whole-number name of a /proc entry (a process or a thread); false for
// another name.
bool task_number(const char *name, long &number)
{
    // The first digit check turns away ".", "self" and the signs or spaces that strtol itself
    // would accept.
    if (*name < '1' || *name > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    number = std::strtol(name, &end, 10);
    return *end == '\0' && errno == 0;
}

// Every thread of process `pid` but its first (whose state and CPU its
// process's stat line gives), from the process's task folder under `proc`.
void other_threads(DIR *proc, long pid, std::string &text, std::vector<RunnableTask> &runnable)
{
    char path[48];
    std::snprintf(path, sizeof path, "%ld/task", pid);
    const int fd = openat(dirfd(proc), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // On success the stream owns the descriptor and closedir releases it; only a failed fdopendir
    // leaves it to be closed here.
    DIR *task = fdopendir(fd);
    if (task == nullptr) {
        close(fd);
        return;
    }
    TaskStat stat{};
    long tid = 0;
    while (const dirent *entry = readdir(task)) {
        // The first thread's ID equals the process ID, and the caller has already counted it.
        if (!task_number(entry->d_name, tid) || tid == pid)
            continue;
        std::snprintf(path, sizeof path, "%ld/stat", tid);
        if (read_text_at(dirfd(task), path, text) && parse_task_stat(text, stat) &&
            stat.state == 'R')
            runnable.push_back(RunnableTask{tid, stat.cpu});
    }
    closedir(task);
}

}  // namespace

// An unreadable folder gives an empty list, and tasks that end during the scan are left out, so
// the result is a snapshot.
std::vector<RunnableTask> read_runnable_tasks(const std::string &proc)
{
    // Names relative to the open folders: a file a task, so the path walk
    // from the root is a good part of each read.
    std::vector<RunnableTask> runnable;
    DIR *processes = opendir(proc.c_str());
    if (processes == nullptr)
        return runnable;
    std::string text;
    TaskStat stat{};
    char path[32];
    long pid = 0;
    while (const dirent *entry = readdir(processes)) {
        if (!task_number(entry->d_name, pid))
            continue;
        std::snprintf(path, sizeof path, "%ld/stat", pid);
        if (!read_text_at(dirfd(processes), path, text) || !parse_task_stat(text, stat))
            continue;  // ended meanwhile
        // The process's line gives the state and CPU of its first thread.
        if (stat.state == 'R')
            runnable.push_back(RunnableTask{pid, stat.cpu});
        // A process with a single thread is done already, which saves opening its task folder.
        if (stat.threads > 1)
            other_threads(processes, pid, text, runnable);
    }
    closedir(processes);
    return runnable;
}

// `cpus` must be sorted in ascending order; `own` may be in any order. Tasks last seen on CPUs
// outside the list take nothing from the caller and are not counted.
unsigned tasks_on_cpus(const std::vector<RunnableTask> &tasks, const std::vector<int> &cpus,
                       const std::vector<long> &own)
{
    unsigned count = 0;
    for (const RunnableTask &task : tasks) {
        if (std::binary_search(cpus.begin(), cpus.end(), task.cpu) &&
            std::find(own.begin(), own.end(), task.tid) == own.end())
            ++count;
    }
    return count;
}

// With 8 CPUs in the mask and a budget of 4, 3 busy leave 5, cut to 4; 6 busy leave 2; 9 busy
// leave 0, raised to 1. The comparison before the subtraction keeps the unsigned value from
// wrapping.
unsigned free_cpu_count(unsigned budget, unsigned maskCpus, unsigned busy)
{
    const unsigned free = maskCpus > busy ? maskCpus - busy : 0;
    const unsigned count = free < budget ? free : budget;
    return count > 0 ? count : 1;
}

RunnableTasks::RunnableTasks(Reader reader, Now now)
    : reader_(std::move(reader)), now_(std::move(now))
{
}

// The kept list covers all CPUs and is filtered anew on each call, so callers with different masks
// share one scan. The lock is held during the scan, so others wait and then use its result.
unsigned RunnableTasks::busy_on(const std::vector<int> &cpus, const std::vector<long> &own)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const Clock::time_point now = now_();
    if (!read_ || now - readAt_ >= interval_) {
        try {
            tasks_ = reader_();
        } catch (const std::bad_alloc &) {
            // Out of memory counts as nothing busy, and the time is still recorded below, so the
            // scan is not tried again at once.
            tasks_.clear();
        }
        const Clock::duration cost = now_() - now;
        // A slow scan lengthens the wait in proportion: one that took 2 ms is repeated no sooner
        // than kCostShare times 2 ms after it began.
        interval_ = std::max<Clock::duration>(kShortestInterval, kCostShare * cost);
        read_ = true;
        readAt_ = now;
    }
    return tasks_on_cpus(tasks_, cpus, own);
}

RunnableTasks &machine_runnable_tasks()
{
    static RunnableTasks tasks([] { return read_runnable_tasks("/proc"); },
                               [] { return RunnableTasks::Clock::now(); });
    return tasks;
}

// The kernel's thread ID is the number /proc uses as a name, so it can be matched against
// RunnableTask::tid.
long this_thread_id()
{
    return long(syscall(SYS_gettid));
}

unsigned free_cpus_now(unsigned budget, const std::vector<int> &cpus, const std::vector<long> &own)
{
    // With no known mask there is nothing to subtract from, so the scan is skipped and the budget
    // stands, at least 1.
    if (cpus.empty())
        return budget > 0 ? budget : 1;
    const unsigned busy = machine_runnable_tasks().busy_on(cpus, own);
    return free_cpu_count(budget, unsigned(cpus.size()), busy);
}

unsigned process_cpu_budget()
{
    const unsigned cpus = affinity_cpu_count();
    std::string cgroups;
    if (!read_text("/proc/self/cgroup", cgroups))
        return cpus;
    const unsigned quota = cgroup_cpu_limit(cgroups, "/sys/fs/cgroup");
    // With 8 CPUs in the mask, a quota of 3 gives 3, while a quota of 12 or none gives 8.
    return quota != 0 && quota < cpus ? quota : cpus;
}

}  // namespace vocoder::detail
