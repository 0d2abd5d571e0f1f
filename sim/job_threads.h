// The jobs of a stage on the threads of a run: each thread takes the next
// job not yet begun until none is left, so the jobs end in any order and a
// thread that is slow, or never started, holds no other up.
#ifndef SIM_JOB_THREADS_H
#define SIM_JOB_THREADS_H

#include <cstdint>
#include <functional>

namespace sim {

// Runs job(index, worker) for every index below `count` on up to `threads`
// threads, worker (0 .. threads - 1) naming the thread that runs it; false
// when any job gave false.  A thread that cannot be started leaves the jobs
// to the others.  A job that throws (no memory) stops the jobs not yet
// begun; once every thread has ended, its exception is thrown on.
bool for_each_job(uint32_t count, uint32_t threads,
                  const std::function<bool(uint32_t index, uint32_t worker)> &job);

}  // namespace sim

#endif
