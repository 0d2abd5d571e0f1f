// The bytes of an input that gives them only once (standard input, a pipe,
// a device), kept in a scratch file with no name as they are read, so that
// the reader can go back to any of them and decode them again.
#ifndef AUDIO_IN_INPUT_COPY_H
#define AUDIO_IN_INPUT_COPY_H

#include "audio_in/read_failure.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Largest copy kept of one input: 9 GiB.  The widest encoding, 64-bit
// float, holds the kMaxReadSamples samples a file may have in 8 GiB; the
// rest leaves room for header chunks.  Without a limit an endless input (a
// header followed by /dev/zero) would fill the scratch folder.
constexpr uint64_t kMaxInputCopyBytes = uint64_t(9) << 30;

class InputCopy {
public:
    // Copies from the descriptor `input`, which the copy closes when it
    // goes unless `ownsInput` is false (standard input stays open).  At most
    // `maxBytes` bytes are kept.
    InputCopy(int input, bool ownsInput, uint64_t maxBytes = kMaxInputCopyBytes);
    ~InputCopy();
    InputCopy(const InputCopy &) = delete;
    InputCopy &operator=(const InputCopy &) = delete;

    // Makes the scratch file in `folder`; false with failure() kNoScratch.
    bool create(const std::string &folder);

    // Copies until the copy holds at least `bytes` bytes or the input has
    // ended.  False when reading the input fails (kUnreadable), writing the
    // copy fails (kNoScratch) or the input holds more than the limit
    // (kCopyTooLong); what was copied before stays readable.
    bool fill(uint64_t bytes);
    bool fill_all() { return fill(UINT64_MAX); }

    uint64_t size() const { return size_; }
    // True once the input has ended and every byte of it is in the copy.
    bool complete() const { return ended_; }

    // Up to `count` bytes from `offset` of what has been copied: the number
    // read (0 at or past the end), or -1 when the scratch file cannot be read.
    int64_t read_at(void *bytes, uint64_t count, uint64_t offset) const;

    // The scratch file.  The copy reads and writes it only at given offsets,
    // never through the descriptor's position, so one reader at a time may
    // use that position (through a duplicate of the descriptor).
    int descriptor() const { return scratch_; }

    // A stdio stream over the bytes copied so far, with a position of its
    // own; null when none can be made.  Closed with fclose.
    FILE *open_stream() const;

    ReadFailure failure() const { return failure_; }
    int error() const { return error_; }  // the errno behind failure(), or 0

private:
    bool fail(ReadFailure why, int error);

    int input_;
    bool ownsInput_;
    uint64_t maxBytes_;
    int scratch_ = -1;
    uint64_t size_ = 0;
    bool ended_ = false;
    ReadFailure failure_ = ReadFailure::kNone;
    int error_ = 0;
};

#endif
