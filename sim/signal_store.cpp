/*
 * Splits each plane at memoryLength_: samples below it lie in one anonymous mapping, plane after
 * plane, and those from it on lie in scratch files. create() fixes that split and must come before
 * any transfer. read() and write() copy the part below the border and hand the remainder to
 * read_file() and write_file(), which turn plane and start into a file offset by the same formula.
 * pread and pwrite take that offset as an argument, so threads sharing a descriptor share no file
 * position.
 */
#include "sim/signal_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sim {

namespace {

// A file in `folder` that has no name from the start (O_TMPFILE), or one
// unlinked the moment it is made where the file system has no O_TMPFILE.
int nameless_file(const std::string &folder)
{
#ifdef O_TMPFILE
    // A failure here, as on a file system without O_TMPFILE, is not final: the named file below is
    // tried next.
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    std::string pattern = folder + "/.vocoder-sim.XXXXXX";
    const int made = mkostemp(&pattern[0], O_CLOEXEC);
    if (made < 0)
        return -1;
    // The open descriptor keeps the file alive without its name; its space is freed once that is
    // closed, even if the process dies.
    unlink(pattern.c_str());
    return made;
}

}  // namespace

SignalStore::~SignalStore()
{
    for (int fd : fds_)
        close(fd);
    if (memory_ != nullptr)
        munmap(memory_, mappedBytes_);
}

namespace {

// Stores of a huge page or more are rounded up to whole huge pages.
constexpr uint64_t kHugePage = uint64_t(2) << 20;

}  // namespace

uint64_t SignalStore::memory_bytes(uint32_t planes, uint64_t memoryLength)
{
    // At least one sample, since mmap refuses a length of zero. Example: 8 planes of 100000
    // samples are 3200000 bytes, rounded up to two huge pages, 4194304.
    const uint64_t bytes = std::max<uint64_t>(static_cast<uint64_t>(planes) * memoryLength, 1) * 4;
    return bytes >= kHugePage ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
}

bool SignalStore::create(uint32_t planes, uint64_t length, uint64_t memoryLength,
                         const std::string &folder, uint32_t files)
{
    planes_ = planes;
    length_ = length;
    memoryLength = std::min(memoryLength, length);
    if (memoryLength > 0) {
        mappedBytes_ = memory_bytes(planes, memoryLength);
        void *pages =
            mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            if (mappedBytes_ >= kHugePage)
                madvise(pages, mappedBytes_, MADV_HUGEPAGE);
#endif
            // Set only once the pages exist; after a failed mmap memoryLength_ stays 0, which
            // sends every sample to the files.
            memory_ = static_cast<float *>(pages);
            memoryLength_ = memoryLength;
        } else {
            mappedBytes_ = 0;
        }
    }
    // Returning before a file is opened leaves fds_ empty, which is what in_memory() tests.
    if (memoryLength_ == length)
        return true;
    files = std::max<uint32_t>(std::min(files, planes), 1);
    fds_.reserve(files);
    while (fds_.size() < files) {
        const int fd = nameless_file(folder);
        if (fd < 0) {
            // Files already opened stay in fds_ for the destructor to close.
            error_ = errno;
            return false;
        }
        fds_.push_back(fd);
    }
    return true;
}

// Clears the first byte of each page, so it must run before samples are stored. The bounds of
// neighbouring parts meet without gap or overlap: 10 pages in 3 parts give 0-2, 3-5 and 6-9.
void SignalStore::prefault(uint32_t part, uint32_t parts)
{
    if (memory_ == nullptr)
        return;
    constexpr uint64_t kPage = 4096;
    const uint64_t pages = (mappedBytes_ + kPage - 1) / kPage;
    char *bytes = reinterpret_cast<char *>(memory_);
    for (uint64_t page = pages * part / parts; page < pages * (part + 1) / parts; ++page)
        bytes[page * kPage] = 0;
}

bool SignalStore::read(uint32_t plane, uint64_t start, uint64_t count, float *samples) const
{
    // A range may straddle the border: with memoryLength_ 1000, start 900 and count 300, 100
    // samples come from memory and 200 from the file, from sample 1000.
    if (start < memoryLength_) {
        const uint64_t here = std::min(count, memoryLength_ - start);
        std::memcpy(samples, memory_ + static_cast<uint64_t>(plane) * memoryLength_ + start,
                    here * sizeof(float));
        if (here == count)
            return true;
        start += here;
        count -= here;
        samples += here;
    }
    return read_file(plane, start, count, samples);
}

bool SignalStore::write(uint32_t plane, uint64_t start, uint64_t count, const float *samples)
{
    if (start < memoryLength_) {
        const uint64_t here = std::min(count, memoryLength_ - start);
        std::memcpy(memory_ + static_cast<uint64_t>(plane) * memoryLength_ + start, samples,
                    here * sizeof(float));
        if (here == count)
            return true;
        start += here;
        count -= here;
        samples += here;
    }
    return write_file(plane, start, count, samples);
}

// Samples [start, start + count) of `plane`, all at or past memoryLength_:
// in file plane % files, whose planes hold length_ - memoryLength_ samples
// each.
bool SignalStore::read_file(uint32_t plane, uint64_t start, uint64_t count, float *samples) const
{
    const int fd = fds_[plane % fds_.size()];
    // Example: with 3 files, length_ 5000 and memoryLength_ 1000, plane 7 is third in file 1, so
    // its sample 1200 is at 2 * 4000 + 200 = 8200, byte 32800.
    const uint64_t first = static_cast<uint64_t>(plane / fds_.size()) * (length_ - memoryLength_) +
                           (start - memoryLength_);
    char *bytes = reinterpret_cast<char *>(samples);
    uint64_t left = count * sizeof(float);
    off_t offset = static_cast<off_t>(first * sizeof(float));
    while (left > 0) {
        const ssize_t got = pread(fd, bytes, left, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before the range does; no errno belongs to that, so error_
        // becomes 0.
        if (got <= 0) {
            error_ = got < 0 ? errno : 0;
            return false;
        }
        bytes += got;
        left -= static_cast<uint64_t>(got);
        offset += got;
    }
    return true;
}

bool SignalStore::write_file(uint32_t plane, uint64_t start, uint64_t count, const float *samples)
{
    const int fd = fds_[plane % fds_.size()];
    const uint64_t first = static_cast<uint64_t>(plane / fds_.size()) * (length_ - memoryLength_) +
                           (start - memoryLength_);
    const char *bytes = reinterpret_cast<const char *>(samples);
    uint64_t left = count * sizeof(float);
    off_t offset = static_cast<off_t>(first * sizeof(float));
    while (left > 0) {
        // create() reserves no disk space, so a full disk shows up here. A short write is
        // continued from where it stopped.
        const ssize_t put = pwrite(fd, bytes, left, offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += put;
        left -= static_cast<uint64_t>(put);
        offset += put;
    }
    return true;
}

}  // namespace sim
