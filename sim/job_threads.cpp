/*
 * Hands out job indices from one shared atomic counter to the calling thread, as worker 0, and to
 * the threads it starts.
 */
#include "sim/job_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

bool for_each_job(uint32_t count, uint32_t threads,
                  const std::function<bool(uint32_t index, uint32_t worker)> &job)
{
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&](uint32_t worker) {
        try {
            for (uint32_t index = next++; index < count; index = next++) {
                // A false result is only recorded; the remaining jobs still run.
                if (!job(index, worker))
                    ok = false;
            }
        } catch (...) {
            // Moves the counter to the end, so that the other threads find no further index.
            next = count;
            const std::lock_guard<std::mutex> guard(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    // At least 1, so workers - 1 cannot wrap when count or threads is 0.
    const uint32_t workers = std::max<uint32_t>(std::min(threads, count), 1);
    std::vector<std::thread> pool;
    try {
        pool.reserve(workers - 1);
        for (uint32_t i = 1; i < workers; ++i)
            pool.emplace_back(work, i);
    } catch (const std::exception &) {
        // No thread (or no memory for one) to be had: the ones there do it.
    }
    work(0);
    // The threads use this call's locals by reference, so all must end before it returns or
    // throws.
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return ok;
}

}  // namespace sim
