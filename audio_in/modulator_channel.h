// Which modulator channel feeds the engine when the modulator has more than
// one: a channel by number, or the mean of all channels.
#ifndef AUDIO_IN_MODULATOR_CHANNEL_H
#define AUDIO_IN_MODULATOR_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <string>

struct ModulatorChannel {
    bool mix = false;     // the mean of every channel
    uint32_t number = 1;  // otherwise this channel, counted from 1
};

// True when `choice` exists in a modulator of channelCount channels (mix
// always does).
bool modulator_channel_exists(const ModulatorChannel &choice, uint32_t channelCount);

// "Error: The modulator has C channels; there is no channel N." without a
// newline (for puts); "1 channel" for a mono modulator.
std::string missing_modulator_channel_message(uint32_t channelCount, uint32_t number);

// Writes frameCount mono samples to `mono` from frameCount interleaved frames
// of channelCount channels.  A channel is copied as it is; the mean is the
// sum of the frame's samples in channel order in double, divided by
// channelCount and rounded to float once, so with one channel it is the
// sample itself.  Precondition: the choice exists (modulator_channel_exists).
// `mono` may be `interleaved` itself (the frames are read ahead of the
// writes), which turns a block into its mono signal in place.
void take_modulator_channel(float *mono, const float *interleaved, size_t frameCount,
                            uint32_t channelCount, const ModulatorChannel &choice);

#endif
