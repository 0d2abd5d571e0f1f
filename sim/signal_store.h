// Planes of float samples (one plane a band, each `length` long) kept in
// memory as far as a budget goes, the rest in scratch files with no name
// that are read and written at any position, so that a pass may run
// backward through a signal that is never held whole.  Each plane's first
// samples are in memory and its others in a file; both backings hold the
// same values, so the results do not depend on where the border lies.
#ifndef SIM_SIGNAL_STORE_H
#define SIM_SIGNAL_STORE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class SignalStore {
public:
    SignalStore() = default;
    ~SignalStore();
    SignalStore(const SignalStore &) = delete;
    SignalStore &operator=(const SignalStore &) = delete;

    // Samples [0, memoryLength) of every plane in memory when the pages can
    // be had, the rest (or, without the pages, all) in up to `files`
    // scratch files in `folder`, plane p in file p % files (threads that
    // write planes of different files do not wait for one another's
    // writes).  False (with error()) when neither can be had.
    bool create(uint32_t planes, uint64_t length, uint64_t memoryLength, const std::string &folder,
                uint32_t files = 1);

    // The bytes that create() maps for `planes` planes of memoryLength
    // samples in memory.
    static uint64_t memory_bytes(uint32_t planes, uint64_t memoryLength);

    // Whole ranges only; different ranges may be read and written from
    // different threads at once.  False (with error()) on a failed transfer.
    bool read(uint32_t plane, uint64_t start, uint64_t count, float *samples) const;
    bool write(uint32_t plane, uint64_t start, uint64_t count, const float *samples);

    // In memory: has part `part` of `parts` of its pages given memory now
    // (a write to each), so that the passes do not wait for the kernel to
    // clear them; parts may be done on different threads at once.  The
    // scratch file: nothing.
    void prefault(uint32_t part, uint32_t parts);

    // Where samples [start, start + count) of `plane` are when all of them
    // are in memory, to be read and written in place by one thread, as a
    // range passed to read and write would be; else null.
    float *memory(uint32_t plane, uint64_t start, uint64_t count)
    {
        return start + count > memoryLength_
                   ? nullptr
                   : memory_ + static_cast<uint64_t>(plane) * memoryLength_ + start;
    }

    bool in_memory() const { return fds_.empty(); }
    // Samples of each plane in memory.
    uint64_t memory_length() const { return memoryLength_; }
    uint64_t length() const { return length_; }
    // The errno of the first failure, 0 when none is known.
    int error() const { return error_.load(); }

private:
    // Anonymous pages, in 2 MiB huge pages where the kernel gives them (a
    // fault and a clearing a huge page instead of one a 4 KiB page); not
    // cleared here: every pass writes before it reads.
    float *memory_ = nullptr;
    uint64_t mappedBytes_ = 0;
    std::vector<int> fds_;  // the scratch files
    uint32_t planes_ = 0;
    uint64_t length_ = 0;
    uint64_t memoryLength_ = 0;
    mutable std::atomic<int> error_{0};

    bool read_file(uint32_t plane, uint64_t start, uint64_t count, float *samples) const;
    bool write_file(uint32_t plane, uint64_t start, uint64_t count, const float *samples);
};

}  // namespace sim

#endif
