// A run's stores of signal between the stages: which stores it has, how
// much of each the memory budget keeps in memory (the rest goes through
// scratch files), and the input read into its store.
#ifndef SIM_RUN_STORES_H
#define SIM_RUN_STORES_H

#include "sim/memory_budget.h"
#include "sim/signal_store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct StoreSet {
    SignalStore input;     // 1 plane: the input, later the summed bands
    SignalStore range;     // 1 plane: the input within the analysis range
    SignalStore groups;    // a plane a group of `width` bands, interleaved
    SignalStore frames;    // n-of-m: a plane a band, a value a frame
    SignalStore carriers;  // the low-noise carrier: as the groups' planes
};

// The stores' shapes and what they may keep in memory.
struct StoreLayout {
    uint64_t length = 0;         // samples of the input
    uint32_t bands = 0;          // bands
    uint32_t groups = 0;         // groups of `width` bands
    uint32_t width = 1;          // bands a group
    uint64_t frameCount = 0;     // n-of-m frames, 0 without n-of-m (and no frames' store)
    uint32_t threads = 1;        // a scratch file for each, for the groups' planes
    uint64_t memoryBytes = 0;    // the most the stores may keep in memory
    uint64_t threadReserve = 0;  // what they leave free of the budget
    bool carriers = false;       // a carriers' store (the low-noise carrier)
};

// Creates the stores in memory as far as `budget` goes, less the reserve
// for other runs' threads: each store the same share of its samples, in
// whole huge pages, the rest in scratch files in `folder` (the groups'
// planes in a file for each thread).  `share` then holds what the stores
// keep in memory.  The store that could not be created, or nullptr.
const SignalStore *create_stores(StoreSet &s, const StoreLayout &layout, MemoryBudget &budget,
                                 const std::string &folder, BudgetShare &share);

// Whether every store keeps all its samples in memory.
bool all_in_memory(const StoreSet &s);

// The store that failed: the first one that knows an error, else the
// groups'.
const SignalStore &failed_store(const StoreSet &s);

enum class InputRead { kWhole, kCutShort, kStoreFailed, kStopped };

// The input into its plane, while up to `helpers` other threads have the
// bands' memory given pages (those that cannot be started are done
// without).
InputRead read_input(StoreSet &s, uint64_t length, uint64_t block, uint32_t helpers,
                     const std::function<bool(float *, uint64_t)> &readInput,
                     const std::atomic<bool> *stop);

}  // namespace sim

#endif
