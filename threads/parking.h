// Spin briefly, then sleep: the waiting of the threaded driver.  A waiting
// thread first watches a word for a few microseconds, as a hand-over between
// busy workers takes, and then sleeps in the kernel (a futex) until the word
// changes, so that threads which cannot go on leave the processor to others.
#ifndef THREADS_PARKING_H
#define THREADS_PARKING_H

#include <atomic>
#include <cstdint>

namespace vocoder::detail {

// A 32-bit word that counts events.  notify() counts one and wakes the
// sleepers; a waiter reads the word before it checks its condition and
// passes what it read to wait_for_change, so that an event in between is
// never missed.
class Parking {
public:
    uint32_t value() const { return word_.load(std::memory_order_seq_cst); }

    // Counts an event; wakes every sleeper, with a system call only when
    // there is one.
    void notify();

    // Returns once the word differs from `seen`, or at the latest when a
    // notify() wakes the sleeper (a spurious return is possible: callers
    // check their condition again).
    void wait_for_change(uint32_t seen);

private:
    alignas(64) std::atomic<uint32_t> word_{0};
    alignas(64) std::atomic<uint32_t> sleepers_{0};
};

}  // namespace vocoder::detail

#endif
