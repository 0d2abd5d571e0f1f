// The writing pass's loops over many samples at once against the same calls
// one sample at a time (which take the one-sample rule): bit for bit, on
// values that reach every branch of the rules (NaN, the infinities, both
// zeros, the limits and the floats beside them, subnormals, codes at the
// edge of a rounding), in runs of every length up to a few vector steps.
#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<float> awkward_values()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            inf,
                            -inf,
                            0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::nextafter(1.0f, 2.0f),
                            std::nextafter(1.0f, 0.0f),
                            std::nextafter(-1.0f, -2.0f),
                            std::nextafter(-1.0f, 0.0f),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            0.5f,
                            -0.25f,
                            1.5f,
                            -3.0f};
    // Where (x + 1) x 32767.5 lands on a half or a whole code: the float
    // rounding of the product decides the code.
    for (int code = -32768; code <= 32767; code += 4099) {
        const float x = float((code + 32768) / 32767.5 - 1.0);
        v.push_back(x);
        v.push_back(std::nextafter(x, 2.0f));
        v.push_back(std::nextafter(x, -2.0f));
    }
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<float> wide(-2.5f, 2.5f);
    for (int i = 0; i < 2000; ++i)
        v.push_back(wide(random));
    return v;
}

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SampleLoops, ScaleAndLimitEqualsOneSampleAtATime)
{
    const std::vector<float> values = awkward_values();
    for (float gain : {1.0f, 0.5f, 3.7f, 1e-3f, 1e-30f, 6e7f, -2.0f}) {
        for (size_t length : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8),
                              size_t(9), size_t(17), values.size()}) {
            for (size_t first = 0; first + length <= values.size(); first += length) {
                std::vector<float> whole(values.begin() + first, values.begin() + first + length);
                std::vector<float> single = whole;
                scale_and_limit(whole.data(), whole.size(), gain);
                for (float &x : single)
                    scale_and_limit(&x, 1, gain);
                for (size_t i = 0; i < length; ++i)
                    ASSERT_TRUE(same_bits(whole[i], single[i]))
                        << "gain " << gain << ", sample " << values[first + i] << ": " << whole[i]
                        << " against " << single[i];
                if (length == values.size())
                    break;
            }
        }
    }
}

TEST(SampleLoops, Pcm16EncodingEqualsOneSampleAtATime)
{
    const std::vector<float> values = awkward_values();
    for (size_t length : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(15), size_t(16),
                          size_t(23), values.size()}) {
        for (size_t first = 0; first + length <= values.size(); first += length) {
            std::vector<uint8_t> whole(2 * length);
            encode_samples(whole.data(), SampleEncoding::kPcm16, values.data() + first, length);
            for (size_t i = 0; i < length; ++i) {
                uint8_t single[2];
                encode_samples(single, SampleEncoding::kPcm16, values.data() + first + i, 1);
                ASSERT_EQ(whole[2 * i], single[0]) << "sample " << values[first + i];
                ASSERT_EQ(whole[2 * i + 1], single[1]) << "sample " << values[first + i];
            }
            if (length == values.size())
                break;
        }
    }
}

}  // namespace
