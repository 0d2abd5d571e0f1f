#include "threads/worker_pool.h"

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

void WorkerPool::serve(Mailbox &mailbox, unsigned worker)
{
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
        mailbox.task(mailbox.context, worker);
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
    task(context, 0);
    const uint32_t target = start + (workers - 1);
    for (uint32_t now = finished_.value(); now != target; now = finished_.value())
        finished_.wait_for_change(now);
}

}  // namespace vocoder::detail
