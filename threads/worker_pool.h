// Threads that stay for the life of their owner and run one task after
// another: a call wakes them, runs its own part on the calling thread, and
// returns once every one of them has finished its part.  Between calls they
// spin briefly, then sleep.
#ifndef THREADS_WORKER_POOL_H
#define THREADS_WORKER_POOL_H

#include "threads/parking.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace vocoder::detail {

class WorkerPool {
public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;
    // Wakes the threads for the last time and joins them.
    ~WorkerPool();

    // Starts threads until `workers` workers (the calling thread is worker 0)
    // are there, or as many as the system gives.  Returns the workers there.
    unsigned grow_to(unsigned workers);

    // Workers, the calling thread included.
    unsigned size() const { return 1 + unsigned(threads_.size()); }

    // The kernel's ids of the threads started (not the caller's) into
    // `ids`; a thread that has not yet begun is left out.
    void thread_ids(std::vector<long> &ids) const;

    // Runs task(context, w) for w in [0, workers), 0 on the calling thread,
    // and returns once all have returned.  workers <= size().  A task that
    // throws (no memory, say) ends its own part only: once every worker has
    // returned, the first such exception is thrown on to the caller.  Tasks
    // that wait for one another must not throw, or the others wait for ever.
    void run(unsigned workers, void (*task)(void *context, unsigned worker), void *context);

private:
    // What one thread is given: the task of the present call, written before
    // `calls` is counted up and read after the thread has seen it change.
    struct Mailbox {
        Parking calls;  // one event a call given to the thread, and one to stop
        void (*task)(void *, unsigned) = nullptr;
        void *context = nullptr;
        bool stopping = false;
        std::exception_ptr failure;  // what the task of the present call threw
        std::atomic<long> tid{0};    // the thread's id, once it has begun
    };

    void serve(Mailbox &mailbox, unsigned worker);

    std::vector<std::unique_ptr<Mailbox>> mailboxes_;
    std::vector<std::thread> threads_;
    Parking finished_;  // one event a thread and call
};

}  // namespace vocoder::detail

#endif
