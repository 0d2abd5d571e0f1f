// How many CPUs this process may use: its affinity mask and the CPU quota
// of its control group.  The parsing is apart from the file reading so that
// it can be checked on fixed texts and directory trees.
#ifndef THREADS_CPU_BUDGET_H
#define THREADS_CPU_BUDGET_H

#include <string>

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

// Tasks running or waiting to run, system-wide, from the text of
// /proc/loadavg ("0.50 0.40 0.30 3/250 12345": 3); 0 when unreadable.
unsigned running_from_loadavg(const std::string &text);

// CPUs of the machine that no other task wants at this moment: the online
// CPUs less the running tasks other than the caller; at least 1.
unsigned unclaimed_cpu_count();

}  // namespace vocoder::detail

#endif
