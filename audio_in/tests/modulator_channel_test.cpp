// Choosing the modulator channel: the strict parser, the message, and the
// selection and mean over interleaved frames.
#include "audio_in/modulator_channel.h"
#include "controls/sound_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ParseModulatorChannel, AcceptsChannelNumbersAndMix)
{
    struct Case {
        const char *text;
        bool mix;
        uint32_t number;
    };
    // 65535 is the largest number taken; 65536 is among the refused texts of the next test.
    // Leading zeros are allowed. The number in the mix row is a filler that is not compared.
    const Case cases[] = {{"1", false, 1},
                          {"2", false, 2},
                          {"65535", false, 65535},
                          {"007", false, 7},
                          {"mix", true, 1}};
    for (const Case &c : cases) {
        ModulatorChannel choice;
        ASSERT_TRUE(parse_modulator_channel(c.text, choice)) << c.text;
        EXPECT_EQ(choice.mix, c.mix) << c.text;
        if (!c.mix) {
            EXPECT_EQ(choice.number, c.number) << c.text;
        }
    }
}

TEST(ParseModulatorChannel, RefusesEverythingElseAndKeepsTheChoice)
{
    // Several of these would pass in a looser parser: 4294967297 is 2^32 + 1 and
    // 18446744073709551617 is 2^64 + 1, which wrap to 1 in 32 and 64 bits, and strtoul would skip
    // the leading space and take the sign.
    const char *bad[] = {
        "",   "0",    "65536", "4294967297", "-1",  "+1",   " 1", "1 ",
        "1x", "0x10", "1.0",   "1e2",        "MIX", "mix1", "mi", "18446744073709551617"};
    for (const char *text : bad) {
        ModulatorChannel choice;
        // Neither the default nor the 1 that a wrapped number would give, so any write to the
        // choice shows.
        choice.number = 3;
        EXPECT_FALSE(parse_modulator_channel(text, choice)) << '"' << text << '"';
        EXPECT_FALSE(choice.mix) << text;
        EXPECT_EQ(choice.number, 3u) << text;
    }
}

TEST(ModulatorChannelMessage, NamesTheCountAndTheChannel)
{
    EXPECT_EQ(missing_modulator_channel_message(2, 3),
              "Error: The modulator has 2 channels; there is no channel 3.");
    EXPECT_EQ(missing_modulator_channel_message(1, 2),
              "Error: The modulator has 1 channel; there is no channel 2.");
    ModulatorChannel third;
    third.number = 3;
    // The boundary: a number equal to the count exists, one above it does not.
    EXPECT_FALSE(modulator_channel_exists(third, 2));
    EXPECT_TRUE(modulator_channel_exists(third, 3));
    ModulatorChannel mix;
    mix.mix = true;
    EXPECT_TRUE(modulator_channel_exists(mix, 1));
}

// Three frames of three channels with a guard sample after the output.
const std::vector<float> kFrames = {0.5f, -0.25f, 1.0f, 0.1f, 0.2f, 0.3f, -1.0f, -1.0f, 0.75f};

TEST(TakeModulatorChannel, CopiesOneChannelExactly)
{
    for (uint32_t number = 1; number <= 3; ++number) {
        // One slot more than the three frames, filled with a value found in no frame, shows a
        // write past the end.
        std::vector<float> mono(4, 9.0f);
        ModulatorChannel choice;
        choice.number = number;
        take_modulator_channel(mono.data(), kFrames.data(), 3, 3, choice);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(mono[i], kFrames[i * 3 + number - 1]) << "channel " << number;
        EXPECT_EQ(mono[3], 9.0f);
    }
}

TEST(TakeModulatorChannel, MeanIsTheDoubleSumDividedOnce)
{
    std::vector<float> mono(4, 9.0f);
    ModulatorChannel mix;
    mix.mix = true;
    take_modulator_channel(mono.data(), kFrames.data(), 3, 3, mix);
    EXPECT_EQ(mono[0], float((0.5 - 0.25 + 1.0) / 3.0));
    // The floats are widened before adding, because 0.1f and the double 0.1 differ; a sum kept in
    // float could round differently.
    EXPECT_EQ(mono[1], float((double(0.1f) + double(0.2f) + double(0.3f)) / 3.0));
    EXPECT_EQ(mono[2], float(-1.25 / 3.0));
    EXPECT_EQ(mono[3], 9.0f);
}

TEST(TakeModulatorChannel, MonoModulatorPassesUnchangedAndInPlaceWorks)
{
    const std::vector<float> signal = {0.1f, -0.7f, 1e-30f, -0.0f, 3.5f};
    for (bool useMix : {false, true}) {
        std::vector<float> mono(signal.size());
        ModulatorChannel choice;
        choice.mix = useMix;
        take_modulator_channel(mono.data(), signal.data(), signal.size(), 1, choice);
        // Bytes are compared because -0.0f == 0.0f holds. A mean whose sum starts at +0.0 would
        // lose the sign of the fourth sample, as 0.0 + -0.0 is +0.0.
        for (size_t i = 0; i < signal.size(); ++i)
            EXPECT_EQ(std::memcmp(&mono[i], &signal[i], sizeof(float)), 0) << i;
    }
    std::vector<float> inPlace = kFrames;
    ModulatorChannel second;
    second.number = 2;
    // Channel 2 is read from slots 1, 4 and 7 and written to slots 0, 1 and 2. Going forward, slot
    // 1 is read before it is overwritten; going backward, frame 0 would read the value written for
    // frame 1.
    take_modulator_channel(inPlace.data(), inPlace.data(), 3, 3, second);
    // Only the first three slots are the mono signal; what remains after them is not compared.
    EXPECT_EQ(std::vector<float>(inPlace.begin(), inPlace.begin() + 3),
              (std::vector<float>{-0.25f, 0.2f, -1.0f}));
}

}  // namespace
