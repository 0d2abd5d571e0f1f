// How many CPUs this process may use (its affinity mask and the CPU quota
// of its control group), and how many of them the tasks of others are
// using.  The parsing is apart from the file reading so that it can be
// checked on fixed texts and directory trees.
#ifndef THREADS_CPU_BUDGET_H
#define THREADS_CPU_BUDGET_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vocoder::detail {

// CPUs a quota of `quota` microseconds per `period` allows, rounded up; 0
// for no quota ("max", a negative quota, or text that is not a quota).
unsigned cpus_from_quota(const std::string &quota, const std::string &period);

// The same from the one-line text of a cgroup v2 cpu.max ("max 100000",
// "250000 100000").
unsigned cpus_from_cpu_max(const std::string &text);

// The smallest CPU quota on the way from this process's cgroups up to the
// hierarchy's root, 0 for none.  `procSelfCgroup` is the text of
// /proc/self/cgroup; `root` where the hierarchies are mounted (normally
// /sys/fs/cgroup): v2 reads root/<path>/cpu.max, v1 the cfs files of the
// cpu controller under root/cpu or root/<its controller list>.
unsigned cgroup_cpu_limit(const std::string &procSelfCgroup, const std::string &root);

// The CPUs of this process's affinity mask, at least 1.
unsigned affinity_cpu_count();

// The CPUs of the affinity mask, capped by the smallest cgroup quota of
// /proc/self/cgroup under /sys/fs/cgroup; at least 1.
unsigned process_cpu_budget();

// The CPUs of the calling thread's affinity mask, ascending; empty when it
// cannot be read.
std::vector<int> affinity_cpus();

// What /proc/PID/stat or /proc/PID/task/TID/stat says of a task: its state
// (field 3, 'R' for running or waiting to run), its process's thread count
// (field 20) and the CPU it last ran on (field 39).
struct TaskStat {
    char state;
    long threads;
    int cpu;
};

// False for text that is not such a line.
bool parse_task_stat(const std::string &stat, TaskStat &task);

// A task that is running or waiting to run, and the CPU it last ran on.
struct RunnableTask {
    long tid;
    int cpu;
};

// The runnable tasks under `proc` (normally /proc): the first thread of
// each process from <pid>/stat, its other threads from <pid>/task/<tid>/stat.
// Tasks that end while it reads are left out; an unreadable tree gives none.
std::vector<RunnableTask> read_runnable_tasks(const std::string &proc);

// How many of `tasks` last ran on one of `cpus` (ascending) and are not
// among `own`.
unsigned tasks_on_cpus(const std::vector<RunnableTask> &tasks, const std::vector<int> &cpus,
                       const std::vector<long> &own);

// The threads an automatic count may take: the CPUs of the mask less the
// tasks of others running or waiting on them, no more than `budget`, at
// least 1.
unsigned free_cpu_count(unsigned budget, unsigned maskCpus, unsigned busy);

// The latest reading of the runnable tasks, taken again only once it is
// 100 ms old, or 50 times as old as the last reading took where that is
// longer: a reading costs a file read a task (a few microseconds each), so
// on a host of many tasks it would otherwise take a large share of a run
// that asks on every call.  Calls may come from many threads.
class RunnableTasks {
public:
    using Clock = std::chrono::steady_clock;
    using Reader = std::function<std::vector<RunnableTask>()>;
    using Now = std::function<Clock::time_point()>;

    static constexpr Clock::duration kShortestInterval = std::chrono::milliseconds(100);
    static constexpr int kCostShare = 50;

    RunnableTasks(Reader reader, Now now);

    // tasks_on_cpus over the reading, read again first when there is none
    // yet or it is old (above).  A reading that fails for want of memory
    // counts as no task.
    unsigned busy_on(const std::vector<int> &cpus, const std::vector<long> &own);

private:
    Reader reader_;
    Now now_;
    std::mutex lock_;
    bool read_ = false;
    Clock::time_point readAt_{};
    Clock::duration interval_ = kShortestInterval;
    std::vector<RunnableTask> tasks_;
};

// This process's reading of /proc.
RunnableTasks &machine_runnable_tasks();

// The calling thread's id.
long this_thread_id();

// The rule of every automatic thread count: free_cpu_count of `budget`
// (what the mask and the cgroup quota allow) over the mask's CPUs `cpus`,
// less the runnable tasks of the machine's latest reading on them other
// than `own` (the caller's own threads, its calling thread among them).
// `budget` alone when the mask is not known (`cpus` empty).
unsigned free_cpus_now(unsigned budget, const std::vector<int> &cpus, const std::vector<long> &own);

}  // namespace vocoder::detail

#endif
