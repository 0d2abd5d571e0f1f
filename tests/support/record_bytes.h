// Byte-level helpers for tests that compare whole engine records: a record
// pre-filled with a pattern shows any write outside what a call may touch.
#ifndef TESTS_RECORD_BYTES_H
#define TESTS_RECORD_BYTES_H

#include "vocoder/vocoder.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace record_bytes {

// A record whose every byte is `pattern`, as a caller's uninitialised record
// might be.
inline std::unique_ptr<VocoderState> sentinel_record(unsigned char pattern = 0x7F)
{
    auto state = std::make_unique<VocoderState>();
    std::memset(state.get(), pattern, sizeof(VocoderState));
    return state;
}

// A byte copy, padding included, so that memcmp against it is meaningful.
inline std::unique_ptr<VocoderState> copy_of(const VocoderState &s)
{
    auto copy = std::make_unique<VocoderState>();
    std::memcpy(copy.get(), &s, sizeof(VocoderState));
    return copy;
}

inline bool same_record(const VocoderState &a, const VocoderState &b)
{
    return std::memcmp(&a, &b, sizeof(VocoderState)) == 0;
}

inline bool all_bytes(const void *p, std::size_t n, unsigned char value)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != value)
            return false;
    }
    return true;
}

}  // namespace record_bytes

#endif
