// The dry/wet blend: its two ends are exactly the vocoded output the writer
// would store and the carrier itself; between them the stated arithmetic.
#include "test_support.h"

#include "audio_out/wave_writer.h"
#include "sound/wet_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Vocoded samples whose products with the gain below hit every case of the
// writer's limit and its rounding: beyond +-1, a hair below 1, -0.0, NaN.
const std::vector<float> kVocoded = {0.3f,   -0.3f, 0.49999997f, -0.0f, 1e-8f,      0.123456789f,
                                     -0.71f, kNaN,  0.5000001f,  2.0f,  -0.4999999f};
const std::vector<float> kCarrier = {0.9f,  -0.9f, 0.0f,  -0.0f, 1.0f,  -1.0f,
                                     0.25f, 0.5f,  -0.5f, 0.75f, 1e-20f};
const float kGain = 2.0000002f;

std::vector<uint8_t> written(std::vector<float> samples, float gain)
{
    TempDir dir;
    const std::string path = dir.file("out.wav");
    EXPECT_TRUE(write_output_file(path.c_str(), 44100, 1, samples.data(), samples.size(), gain));
    return test_support::read_file_bytes(path);
}

TEST(WetMix, FullyWetWrittenWithGainOneIsTheVocodedOutput)
{
    std::vector<float> blend(kVocoded.size());
    wet_mix(blend.data(), kVocoded.data(), kCarrier.data(), blend.size(), kGain, 1.0);
    EXPECT_EQ(written(blend, 1.0f), written(kVocoded, kGain));
}

TEST(WetMix, FullyDryIsTheCarrierBitForBit)
{
    std::vector<float> blend = kVocoded;  // in place over the vocoded signal
    wet_mix(blend.data(), blend.data(), kCarrier.data(), blend.size(), kGain, 0.0);
    EXPECT_EQ(0, std::memcmp(blend.data(), kCarrier.data(), blend.size() * sizeof(float)));
}

TEST(WetMix, BetweenTheEndsFollowsTheStatedArithmetic)
{
    struct Case {
        float vocoded, carrier, gain;
        double wet;
        float expected;
    };
    const Case cases[] = {
        {0.25f, -0.5f, 2.0f, 0.25, -0.25f},  // 0.25 * 0.5 + 0.75 * -0.5
        {0.5f, 0.5f, 1.0f, 0.5, 0.5f},
        {1.0f, -1.0f, 1.0f, 0.5, 0.0f},
        {0.75f, 0.0f, 4.0f, 0.5, 1.5f},  // no limit here: the writer's follows
        {0.1f, 0.3f, 3.0f, 0.7, float(0.7 * (3.0 * double(0.1f)) + (1.0 - 0.7) * double(0.3f))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wet_mix_sample(c.vocoded, c.carrier, c.gain, c.wet), c.expected)
            << c.vocoded << " " << c.carrier << " " << c.gain << " " << c.wet;
    EXPECT_TRUE(std::isnan(wet_mix_sample(kNaN, 0.5f, 1.0f, 0.5)));
}

}  // namespace
