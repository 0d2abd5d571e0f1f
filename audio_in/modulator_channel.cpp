/*
 * Turns interleaved frames into one mono signal, by copying a channel or averaging them all. The
 * extraction indexes by the chosen number without testing it, so the existence test belongs before
 * it, with the message for a choice that fails.
 */
#include "audio_in/modulator_channel.h"

#include <cstring>

bool modulator_channel_exists(const ModulatorChannel &choice, uint32_t channelCount)
{
    return choice.mix || choice.number <= channelCount;
}

std::string missing_modulator_channel_message(uint32_t channelCount, uint32_t number)
{
    return "Error: The modulator has " + std::to_string(channelCount) +
           (channelCount == 1 ? " channel" : " channels") + "; there is no channel " +
           std::to_string(number) + ".";
}

void take_modulator_channel(float *mono, const float *interleaved, size_t frameCount,
                            uint32_t channelCount, const ModulatorChannel &choice)
{
    // Frame i is read from index i * channelCount >= i before mono[i] is
    // written, so working in place is safe.
    if (!choice.mix) {
        // With three channels, number 2 gives c = 1 and reads samples 1, 4 and 7.
        const uint32_t c = choice.number - 1;
        for (size_t i = 0; i < frameCount; ++i)
            mono[i] = interleaved[i * channelCount + c];
        return;
    }
    for (size_t i = 0; i < frameCount; ++i) {
        const float *frame = interleaved + i * channelCount;
        // The first sample is read without a test, so a frame needs at least one channel.
        double sum = double(frame[0]);  // not 0.0 + ...: a lone -0.0 stays -0.0
        for (uint32_t c = 1; c < channelCount; ++c)
            sum += double(frame[c]);
        mono[i] = float(sum / double(channelCount));
    }
}
