#include "threads/worker_pool.h"

#include "threads/cpu_budget.h"

#include <system_error>

namespace vocoder::detail {

WorkerPool::~WorkerPool()
{
    for (size_t i = 0; i < threads_.size(); ++i) {
        mailboxes_[i]->stopping = true;
        mailboxes_[i]->calls.notify();
    }
    for (std::thread &thread : threads_)
        thread.join();
}

unsigned WorkerPool::grow_to(unsigned workers)
{
    while (size() < workers) {
        const unsigned worker = size();
        try {
            if (mailboxes_.size() < threads_.size() + 1)
                mailboxes_.push_back(std::make_unique<Mailbox>());
            Mailbox &mailbox = *mailboxes_[threads_.size()];
            threads_.emplace_back([this, &mailbox, worker] { serve(mailbox, worker); });
        } catch (const std::exception &) {
            // No thread or no memory for one: go on with the workers there.
            break;
        }
    }
    return size();
}

void WorkerPool::thread_ids(std::vector<long> &ids) const
{
    ids.clear();
    for (size_t i = 0; i < threads_.size(); ++i) {
        const long tid = mailboxes_[i]->tid.load(std::memory_order_relaxed);
        if (tid != 0)
            ids.push_back(tid);
    }
}

void WorkerPool::serve(Mailbox &mailbox, unsigned worker)
{
    mailbox.tid.store(this_thread_id(), std::memory_order_relaxed);
    // The thread starts before its first call is given, so no event is
    // missed.
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = mailbox.calls.value();
        while (now == seen) {
            mailbox.calls.wait_for_change(seen);
            now = mailbox.calls.value();
        }
        seen = now;
        if (mailbox.stopping)
            return;
        // An exception must not leave the thread (that ends the process):
        // run() hands it to its caller.
        try {
            mailbox.task(mailbox.context, worker);
        } catch (...) {
            mailbox.failure = std::current_exception();
        }
        finished_.notify();
    }
}

void WorkerPool::run(unsigned workers, void (*task)(void *context, unsigned worker), void *context)
{
    const uint32_t start = finished_.value();
    for (unsigned w = 1; w < workers; ++w) {
        Mailbox &mailbox = *mailboxes_[w - 1];
        mailbox.task = task;
        mailbox.context = context;
        mailbox.calls.notify();
    }
    std::exception_ptr failure;
    try {
        task(context, 0);
    } catch (...) {
        failure = std::current_exception();  // the workers still use `context`: wait first
    }
    const uint32_t target = start + (workers - 1);
    for (uint32_t now = finished_.value(); now != target; now = finished_.value())
        finished_.wait_for_change(now);
    for (unsigned w = 1; w < workers; ++w) {
        Mailbox &mailbox = *mailboxes_[w - 1];
        if (!failure)
            failure = mailbox.failure;
        mailbox.failure = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace vocoder::detail
