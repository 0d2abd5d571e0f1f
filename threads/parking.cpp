#include "threads/parking.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vocoder::detail {
namespace {

// Pause instructions a waiter spins for before it sleeps: some tens of
// microseconds, longer than a busy worker takes to finish a round of a slice
// at the small settings and far shorter than a scheduler's time slice.
constexpr unsigned kSpins = 4000;

inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

// std::atomic<uint32_t> is a plain 32-bit word, which is what the kernel
// compares.
uint32_t *word_address(std::atomic<uint32_t> &word)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is 32 bits");
    return reinterpret_cast<uint32_t *>(&word);
}

}  // namespace

void Parking::notify()
{
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, word_address(word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void Parking::wait_for_change(uint32_t seen)
{
    for (unsigned i = 0; i < kSpins; ++i) {
        if (word_.load(std::memory_order_acquire) != seen)
            return;
        cpu_pause();
    }
    // The sleeper count is raised before the kernel compares the word, and
    // notify() raises the word before it reads the count: either the kernel
    // sees the new word, or notify() sees the sleeper and wakes it.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == seen)
        syscall(SYS_futex, word_address(word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace vocoder::detail
