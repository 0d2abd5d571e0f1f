// What the tests of the vector and threaded paths share: the settings of a
// case, a record set up for it, and the instruction sets this processor runs.
#ifndef TESTS_FAST_PATH_SUPPORT_H
#define TESTS_FAST_PATH_SUPPORT_H

#include "record_bytes.h"

#include "vocoder/process_paths.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace fast_path_support {

using vocoder::detail::VectorIsa;

struct Settings {
    unsigned bands;
    unsigned filters;
    unsigned channels;
    float shift;
    uint32_t rate;
};

// The record's bytes outside what vocoder_init sets are a fixed pattern, so
// that the memcmp of two records also covers the bands and sections no path
// may touch.
inline std::unique_ptr<VocoderState> make_state(const Settings &s)
{
    auto state = record_bytes::sentinel_record(0x5a);
    EXPECT_EQ(vocoder_init(state.get(), uint8_t(s.bands), uint8_t(s.filters), s.rate,
                           uint8_t(s.channels)),
              1);
    EXPECT_EQ(vocoder_set_formant_shift(state.get(), s.shift), 1);
    return state;
}

// Every instruction set of the vector path that this processor runs, the
// portable one first.
inline std::vector<VectorIsa> isas_here()
{
    std::vector<VectorIsa> isas{VectorIsa::portable};
#if defined(__x86_64__)
    isas.push_back(VectorIsa::sse2);
    const VectorIsa best = vocoder::detail::best_vector_isa();
    if (best == VectorIsa::avx2 || best == VectorIsa::avx512)
        isas.push_back(VectorIsa::avx2);
    if (best == VectorIsa::avx512)
        isas.push_back(VectorIsa::avx512);
#endif
    return isas;
}

}  // namespace fast_path_support

#endif
