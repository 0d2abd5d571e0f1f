/*
 * Keeps one count of held bytes under a mutex; take sleeps on a condition variable that give_back
 * signals.
 */
#include "sim/memory_budget.h"

#include <algorithm>

namespace sim {

bool MemoryBudget::try_take(uint64_t bytes)
{
    const std::lock_guard<std::mutex> guard(lock_);
    // take can push held_ above total_; the min then makes the free amount 0 instead of wrapping.
    if (bytes > total_ - std::min(held_, total_))
        return false;
    held_ += bytes;
    return true;
}

uint64_t MemoryBudget::take_up_to(uint64_t bytes, uint64_t leaving)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const uint64_t free = total_ - std::min(held_, total_);
    // With 50 free and 32 to leave, a request for 40 gets 18.
    const uint64_t taken = std::min(bytes, free - std::min(leaving, free));
    held_ += taken;
    return taken;
}

void MemoryBudget::take(uint64_t bytes)
{
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [&] { return held_ == 0 || bytes <= total_ - std::min(held_, total_); });
    held_ += bytes;
}

void MemoryBudget::give_back(uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        held_ -= bytes;
    }
    // Waiters want different sizes, so all are woken to check again.
    freed_.notify_all();
}

uint64_t MemoryBudget::held() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

MemoryBudget &process_memory_budget()
{
    static MemoryBudget budget(kProcessMemoryBudget);
    return budget;
}

}  // namespace sim
