/*
 * Sizes and creates the stores of one run under a shared memory budget, then fills the input store
 * block by block. create_stores lists the stores the layout calls for, takes what it can from the
 * budget, splits that in proportion to size and gives back what rounding leaves over. read_input
 * needs the stores created first, because its helper threads touch the pages of two of them while
 * the calling thread reads.
 */
#include "sim/run_stores.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace sim {

namespace {

struct StoreSize {
    SignalStore *store;
    uint32_t planes;
    uint64_t length;
    uint32_t files;
};

std::vector<StoreSize> store_sizes(StoreSet &s, const StoreLayout &z)
{
    // The frames and carriers stores are listed only when the layout asks for them, and otherwise
    // are never created. A groups plane holds `width` bands interleaved, hence length * width
    // samples.
    std::vector<StoreSize> sizes = {{&s.input, 1, z.length, 1},
                                    {&s.range, 1, z.length, 1},
                                    {&s.groups, z.groups, z.length * z.width, z.threads}};
    if (z.frameCount > 0)
        sizes.push_back({&s.frames, z.bands, z.frameCount, 1});
    if (z.carriers)
        sizes.push_back({&s.carriers, z.groups, z.length * z.width, z.threads});
    return sizes;
}

// Each store's samples in memory when `granted` of the `whole` bytes they
// would take are to be had: all of them, or the same share of each in
// whole huge pages.
std::vector<uint64_t> memory_lengths(const std::vector<StoreSize> &sizes, uint64_t granted,
                                     uint64_t whole)
{
    std::vector<uint64_t> memoryLengths;
    for (const StoreSize &z : sizes) {
        uint64_t memoryLength = z.length;
        if (granted < whole) {
            constexpr uint64_t kPages = uint64_t(2) << 20;
            // Computed in double because the product of bytes and samples can exceed 64 bits. With
            // half of `whole` granted, 3 planes of 1,000,000 samples (12,000,000 bytes) get
            // 6,000,000 bytes, cut to 2 pages of 2 MiB, or 349,525 samples a plane. A share below
            // one page becomes 0, and the store lives wholly in files.
            const double share = static_cast<double>(granted) *
                                 (static_cast<double>(z.planes) * static_cast<double>(z.length)) *
                                 4.0 / static_cast<double>(whole);
            const uint64_t pages = static_cast<uint64_t>(share) / kPages * kPages;
            memoryLength = std::min(z.length, pages / 4 / z.planes);
        }
        memoryLengths.push_back(memoryLength);
    }
    return memoryLengths;
}

}  // namespace

const SignalStore *create_stores(StoreSet &s, const StoreLayout &layout, MemoryBudget &budget,
                                 const std::string &folder, BudgetShare &share)
{
    const std::vector<StoreSize> sizes = store_sizes(s, layout);
    uint64_t whole = 0;
    for (const StoreSize &z : sizes)
        whole += SignalStore::memory_bytes(z.planes, z.length);
    const uint64_t granted =
        budget.take_up_to(std::min(whole, layout.memoryBytes), layout.threadReserve);
    const std::vector<uint64_t> memoryLengths = memory_lengths(sizes, granted, whole);
    uint64_t used = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const uint64_t memoryLength = memoryLengths[i];
        used += memoryLength > 0 ? SignalStore::memory_bytes(sizes[i].planes, memoryLength) : 0;
    }
    // Whole huge pages within each share keep `used` within the grant.
    budget.give_back(granted - used);
    // The share takes over the bytes before any store is created, so they are accounted for even
    // when a creation below fails. Stores created before the failing one are left as they are.
    share = BudgetShare(budget, used);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const StoreSize &z = sizes[i];
        if (!z.store->create(z.planes, z.length, memoryLengths[i], folder, z.files))
            return z.store;
    }
    return nullptr;
}

bool all_in_memory(const StoreSet &s)
{
    // Stores that were not created are asked too, so a run without frames or carriers gets true
    // only if in_memory() holds for an uncreated store.
    return s.input.in_memory() && s.range.in_memory() && s.groups.in_memory() &&
           s.frames.in_memory() && s.carriers.in_memory();
}

const SignalStore &failed_store(const StoreSet &s)
{
    // The groups' store is not in the list because it is the answer anyway when no other store has
    // an error.
    for (const SignalStore *store : {&s.input, &s.range, &s.frames, &s.carriers}) {
        if (store->error() != 0)
            return *store;
    }
    return s.groups;
}

InputRead read_input(StoreSet &s, uint64_t length, uint64_t block, uint32_t helpers,
                     const std::function<bool(float *, uint64_t)> &readInput,
                     const std::atomic<bool> *stop)
{
    std::vector<std::thread> prefaulting;
    const auto join = [&prefaulting]() {
        for (std::thread &t : prefaulting)
            t.join();
    };
    try {
        // Reserving first means that running out of memory here happens before any thread has
        // started. If a later thread fails to start, those already running keep their own parts,
        // as `helpers` stays the divisor.
        prefaulting.reserve(helpers);
        for (uint32_t h = 0; h < helpers; ++h) {
            prefaulting.emplace_back([&s, h, helpers]() {
                s.groups.prefault(h, helpers);
                s.range.prefault(h, helpers);
            });
        }
    } catch (const std::exception &) {
        // The pages not given now are given when the passes first write them.
    }
    InputRead read = InputRead::kWhole;
    try {
        std::vector<float> buffer(block);
        // `block` must be above 0 or the loop would not advance. A length of 10 with blocks of 4
        // reads 4, 4 and 2 samples; a stop request is noticed only between blocks.
        for (uint64_t start = 0; start < length && read == InputRead::kWhole; start += block) {
            const uint64_t count = std::min(block, length - start);
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                read = InputRead::kStopped;
            else if (!readInput(buffer.data(), count))
                read = InputRead::kCutShort;
            else if (!s.input.write(0, start, count, buffer.data()))
                read = InputRead::kStoreFailed;
        }
    } catch (...) {
        // The threads must be joined before the exception leaves, since destroying a joinable
        // std::thread ends the program; they also use `s` by reference.
        join();
        throw;
    }
    join();
    return read;
}

}  // namespace sim
