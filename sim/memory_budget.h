// The memory that the simulations of one process keep at once, shared by
// every run in it (the single run, each row of a manifest, each call of the
// Python module, on any thread): the signal stores held in memory and the
// working buffers of the threads that the runs start.  A run takes its
// share before it uses it and gives it back when it ends.  What it cannot
// have it does without: its stores go to a scratch file, it starts fewer
// threads; only the first thread's buffers are waited for, and a run alone
// is given those whatever their size.
#ifndef SIM_MEMORY_BUDGET_H
#define SIM_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sim {

// The process's budget: 192 MiB.  With the program's own pages (its code,
// the libraries, the reader and writer of each file, a few MiB) and the
// rows of a manifest waiting for their turn, a process stays within
// 256 MiB resident however long its inputs and however many its threads.
constexpr uint64_t kProcessMemoryBudget = uint64_t(192) << 20;
// What the stores of runs that have others beside them (the rows of a
// manifest, the calls of the Python module) leave free of it for the
// threads of runs that start while they are held: a run waits for its
// first thread's buffers, 1 to 3 MiB, only when this is used up too.
constexpr uint64_t kThreadReserve = uint64_t(32) << 20;

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : total_(bytes) {}
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    // Takes `bytes` when that many are free: true; else takes nothing.
    bool try_take(uint64_t bytes);
    // Takes as many of `bytes` as are free beyond `leaving` bytes, and
    // gives their count.
    uint64_t take_up_to(uint64_t bytes, uint64_t leaving = 0);
    // Takes `bytes`, waiting while they do not fit beside what others hold;
    // when nothing is held they are given whatever their size.
    void take(uint64_t bytes);
    void give_back(uint64_t bytes);

    uint64_t total() const { return total_; }
    uint64_t held() const;

private:
    const uint64_t total_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    uint64_t held_ = 0;
};

MemoryBudget &process_memory_budget();

// Bytes of a budget held until the holder goes (or gives them back).
class BudgetShare {
public:
    BudgetShare() = default;
    BudgetShare(MemoryBudget &budget, uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
    ~BudgetShare() { release(); }
    BudgetShare(BudgetShare &&other) noexcept : budget_(other.budget_), bytes_(other.bytes_)
    {
        other.bytes_ = 0;
    }
    BudgetShare &operator=(BudgetShare &&other) noexcept
    {
        if (this != &other) {
            release();
            budget_ = other.budget_;
            bytes_ = other.bytes_;
            other.bytes_ = 0;
        }
        return *this;
    }
    BudgetShare(const BudgetShare &) = delete;
    BudgetShare &operator=(const BudgetShare &) = delete;

    uint64_t bytes() const { return bytes_; }
    void release()
    {
        if (budget_ != nullptr && bytes_ > 0)
            budget_->give_back(bytes_);
        bytes_ = 0;
    }

private:
    MemoryBudget *budget_ = nullptr;
    uint64_t bytes_ = 0;
};

}  // namespace sim

#endif
