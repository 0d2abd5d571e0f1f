// Byte-level helpers for tests that compare whole engine records: a record
// pre-filled with a pattern shows any write outside what a call may touch.
#ifndef TESTS_RECORD_BYTES_H
#define TESTS_RECORD_BYTES_H

#include "reference_vocoder.h"
#include "vocoder/vocoder.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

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

// Runs 300 frames of noise through the record, so that every history, stage
// and generator in use holds a value of its own: a call that should change
// nothing then shows any change.
inline bool excite(VocoderState *state)
{
    const uint32_t frames = 300;
    const std::vector<float> carrier = test_signals::noise(frames, state->channelCount, 4242u);
    const std::vector<float> modulator = test_signals::noise(frames, 1, 4343u);
    std::vector<float> out(carrier.size());
    return vocoder_process(state, carrier.data(), modulator.data(), out.data(), frames) == 1;
}

}  // namespace record_bytes

#endif
