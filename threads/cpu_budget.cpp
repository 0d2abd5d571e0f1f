/*
 * Works out how many CPUs the process may use from its affinity mask and the cgroup quotas above
 * it, and separately how many CPUs of the machine other tasks leave free. The file readers at the
 * top hand plain text to the parsers, which report 0 when they find no usable number. For quotas
 * that 0 means "no limit" and is carried through every combination, until process_cpu_budget()
 * lets a real quota lower the affinity count. No state is kept between calls, so each call reads
 * the system afresh.
 */
#include "threads/cpu_budget.h"

#include "threads/threaded_vocoder.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vocoder::detail {
namespace {

// Reads a whole small file; false when it cannot be opened or read.  Plain
// system calls: a stream costs more than the read itself here, where a
// short call of the engine waits for the answer.
bool read_text(const std::string &path, std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and gives true; a negative result is an error and gives
        // false, with whatever was read so far still in text.
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        text.append(buffer, size_t(got));
    }
}

// A whole decimal number, surrounding white space allowed.
bool parse_integer(const std::string &text, long long &value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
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
    // Without its trailing slash the root path "/" becomes "", so it is listed once.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    for (;;) {
        paths.push_back(path);
        if (path.empty())
            return paths;
        // Cuts at the last slash: "/a/b" becomes "/a", then "". A path without a slash is emptied
        // at once, so the loop ends.
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
}

// Not a plain minimum, because 0 stands for no limit: 0 and 3 give 3, 2 and 3 give 2.
unsigned smaller_limit(unsigned a, unsigned b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a < b ? a : b;
}

unsigned v2_limit(const std::string &root, const std::string &path)
{
    unsigned limit = 0;
    // A quota on a parent group also binds the groups below it, so every level counts. A level
    // whose file cannot be read adds no limit.
    for (const std::string &p : path_and_ancestors(path)) {
        std::string text;
        if (read_text(root + p + "/cpu.max", text))
            limit = smaller_limit(limit, cpus_from_cpu_max(text));
    }
    return limit;
}

unsigned v1_limit(const std::string &directory, const std::string &path)
{
    unsigned limit = 0;
    for (const std::string &p : path_and_ancestors(path)) {
        std::string quota, period;
        // A level counts only when both files can be read, as the quota means nothing without its
        // period.
        if (read_text(directory + p + "/cpu.cfs_quota_us", quota) &&
            read_text(directory + p + "/cpu.cfs_period_us", period))
            limit = smaller_limit(limit, cpus_from_quota(quota, period));
    }
    return limit;
}

}  // namespace

unsigned cpus_from_quota(const std::string &quota, const std::string &period)
{
    long long q = 0, p = 0;
    if (!parse_integer(quota, q) || !parse_integer(period, p) || q <= 0 || p <= 0)
        return 0;
    // Rounds up: 250000 per 100000 gives 349999 / 100000 = 3 CPUs, and 50000 per 100000 gives 1
    // rather than 0, which would read as no limit.
    const long long cpus = (q + p - 1) / p;
    return cpus > 0xFFFF ? 0xFFFFu : unsigned(cpus);
}

unsigned cpus_from_cpu_max(const std::string &text)
{
    std::istringstream in(text);
    std::string quota, period;
    // "max 100000" passes here with its two words; cpus_from_quota() then turns it into 0, since
    // "max" is no number.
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
        // The search goes on only if a first colon was found, since npos + 1 wraps to 0 and would
        // start again at the front.
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            limit = smaller_limit(limit, v2_limit(root, path));
            continue;
        }
        std::istringstream list(controllers);
        std::string controller;
        bool cpu = false;
        // Whole names are compared, so "cpuset" or "cpuacct" alone does not select the line.
        while (std::getline(list, controller, ','))
            cpu = cpu || controller == "cpu";
        if (!cpu)
            continue;
        const unsigned byName = v1_limit(root + "/cpu", path);
        // The directory named after the full list, such as "cpu,cpuacct", is tried only when
        // root/cpu yields no limit.
        limit =
            smaller_limit(limit, byName != 0 ? byName : v1_limit(root + "/" + controllers, path));
    }
    return limit;
}

unsigned affinity_cpu_count()
{
    // Grown until the mask fits: hosts may have more CPUs than CPU_SETSIZE.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == nullptr)
            return 1;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return count > 0 ? unsigned(count) : 1;
        // EINVAL is the kernel's answer to a mask that is too small, so only then is a doubled one
        // tried.
        if (errno != EINVAL)
            return 1;
    }
    return 1;
}

unsigned running_from_loadavg(const std::string &text)
{
    std::istringstream in(text);
    std::string one, five, fifteen, tasks;
    if (!(in >> one >> five >> fifteen >> tasks))
        return 0;
    // The fourth word looks like "3/250"; the part before the slash is the running count.
    const size_t slash = tasks.find('/');
    long long running = 0;
    if (slash == std::string::npos || !parse_integer(tasks.substr(0, slash), running) ||
        running < 0)
        return 0;
    return running > 0xFFFF ? 0xFFFFu : unsigned(running);
}

unsigned unclaimed_cpu_count()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    std::string text;
    const unsigned running = read_text("/proc/loadavg", text) ? running_from_loadavg(text) : 0;
    if (online <= 0)
        return 1;
    // The caller is itself among the running tasks: with 8 CPUs online and 3 running, 2 are others
    // and 6 CPUs remain. The signed arithmetic lets more tasks than CPUs end at 1 instead of
    // wrapping.
    const long others = running > 0 ? long(running) - 1 : 0;
    return online - others > 1 ? unsigned(online - others) : 1;
}

unsigned process_cpu_budget()
{
    const unsigned cpus = affinity_cpu_count();
    std::string cgroups;
    if (!read_text("/proc/self/cgroup", cgroups))
        return cpus;
    const unsigned quota = cgroup_cpu_limit(cgroups, "/sys/fs/cgroup");
    // A quota can only lower the count: 3 against 8 CPUs gives 3, 16 against 8 gives 8.
    return quota != 0 && quota < cpus ? quota : cpus;
}

}  // namespace vocoder::detail
