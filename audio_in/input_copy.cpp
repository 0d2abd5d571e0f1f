/*
 * Pulls bytes from a descriptor into a scratch file and serves them back by offset. create has to
 * succeed before fill, because fill writes to the scratch descriptor. Each block fill stores
 * advances size_, the bound that read_at holds its reads to. A stream from open_stream keeps its
 * own cursor and reads through read_at, so streams over one copy do not disturb each other. The
 * first failure in fill is remembered and stops later calls from reading the input again.
 */
#include "audio_in/input_copy.h"

#include "files/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

namespace {

// Bytes asked of the input per read: a pipe gives at most what it holds.
constexpr size_t kPullBytes = 65536;

// The position of one stdio stream over a copy.
struct StreamCursor {
    // Not owned: the copy has to outlive the stream that reads through this cursor.
    const InputCopy *copy;
    uint64_t position;
};

ssize_t stream_read(void *cookie, char *bytes, size_t size)
{
    auto *cursor = static_cast<StreamCursor *>(cookie);
    const int64_t n = cursor->copy->read_at(bytes, size, cursor->position);
    if (n > 0)
        cursor->position += static_cast<uint64_t>(n);
    return static_cast<ssize_t>(n);
}

int stream_seek(void *cookie, off64_t *offset, int whence)
{
    auto *cursor = static_cast<StreamCursor *>(cookie);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(cursor->position)
                                              : static_cast<int64_t>(cursor->copy->size());
    // From position 10, an offset of -11 is refused and -10 lands on 0. A target past the end is
    // accepted, and a read there gives 0 bytes.
    if (*offset < 0 ? base < -*offset : *offset > INT64_MAX - base)
        return -1;
    cursor->position = static_cast<uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(cursor->position);
    return 0;
}

int stream_close(void *cookie)
{
    delete static_cast<StreamCursor *>(cookie);
    return 0;
}

}  // namespace

InputCopy::InputCopy(int input, bool ownsInput, uint64_t maxBytes)
    : input_(input), ownsInput_(ownsInput), maxBytes_(maxBytes)
{
}

InputCopy::~InputCopy()
{
    if (scratch_ >= 0)
        close(scratch_);
    if (ownsInput_ && input_ >= 0)
        close(input_);
}

bool InputCopy::fail(ReadFailure why, int error)
{
    failure_ = why;
    error_ = error;
    return false;
}

bool InputCopy::create(const std::string &folder)
{
    scratch_ = create_unnamed_file(folder);
    return scratch_ >= 0 || fail(ReadFailure::kNoScratch, errno);
}

bool InputCopy::fill(uint64_t bytes)
{
    if (failure_ != ReadFailure::kNone)
        return false;
    std::vector<char> block;
    while (!ended_ && size_ < bytes) {
        // Sized inside the loop, so a call whose bytes are already copied allocates nothing.
        block.resize(kPullBytes);
        const ssize_t n = read(input_, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ReadFailure::kUnreadable, errno);
        if (n == 0) {
            ended_ = true;
            break;
        }
        // size_ stays within maxBytes_, so the subtraction cannot wrap. An input of exactly the
        // limit passes, as its next read gives 0; one byte more fails, and the block just read is
        // not kept.
        if (static_cast<uint64_t>(n) > maxBytes_ - size_)
            return fail(ReadFailure::kCopyTooLong, 0);
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = pwrite(scratch_, block.data() + done, size_t(n - done),
                                           static_cast<off_t>(size_ + uint64_t(done)));
            if (written < 0 && errno == EINTR)
                continue;
            // A write that stores nothing would repeat forever, and it need not set errno, so it
            // is reported as ENOSPC.
            if (written <= 0)
                return fail(ReadFailure::kNoScratch, written < 0 ? errno : ENOSPC);
            done += written;
        }
        // Counted only once the whole block is written: after a failed write, read_at still stops
        // at the last complete block.
        size_ += static_cast<uint64_t>(n);
    }
    return true;
}

int64_t InputCopy::read_at(void *bytes, uint64_t count, uint64_t offset) const
{
    // Comes first so that size_ - offset cannot wrap. With 100 bytes copied, 20 asked at offset 90
    // become 10.
    if (offset >= size_)
        return 0;
    if (count > size_ - offset)
        count = size_ - offset;
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = pread(scratch_, static_cast<char *>(bytes) + done, count - done,
                                static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

FILE *InputCopy::open_stream() const
{
    static const cookie_io_functions_t kFunctions = {stream_read, nullptr, stream_seek,
                                                     stream_close};
    auto *cursor = new (std::nothrow) StreamCursor{this, 0};
    if (cursor == nullptr)
        return nullptr;
    FILE *stream = fopencookie(cursor, "rb", kFunctions);
    // When fopencookie fails there is no stream to call stream_close, so the cursor is freed here;
    // otherwise fclose frees it.
    if (stream == nullptr)
        delete cursor;
    return stream;
}
