// Sources that wrap or replace an input's frames for the sound options: the
// modulator's channel choice, its conversion to another rate, and the
// built-in carrier.  Each takes from its input only what it is asked for, so
// no whole signal is ever held.
#ifndef SOUND_SOUND_SOURCES_H
#define SOUND_SOUND_SOURCES_H

#include "audio_in/frame_source.h"
#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "sound/synth_carrier.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The modulator's frames as one channel: the chosen one, or the mean of all.
class ModulatorChannelSource : public FrameSource {
public:
    ModulatorChannelSource(FrameSource &input, uint32_t channels, const ModulatorChannel &choice);
    bool read(float *samples, uint64_t frames) override;

private:
    FrameSource &input_;
    uint32_t channels_;
    ModulatorChannel choice_;
    std::vector<float> block_;
};

// A mono source converted to another rate: input is taken as the output
// asks for it, and only what the converter has made but not yet handed on
// is kept.
class ResampledSource : public FrameSource {
public:
    ResampledSource(FrameSource &input, uint32_t inputRate, uint32_t outputRate,
                    uint64_t inputFrames);
    bool ok() const { return resampler_.ok(); }
    bool read(float *samples, uint64_t frames) override;

private:
    FrameSource &input_;
    uint64_t inputLeft_;
    Resampler resampler_;
    std::vector<float> block_;
    std::vector<float> made_;  // converted frames; those before start_ are handed on
    size_t start_ = 0;
    bool finished_ = false;
};

// The built-in carrier as a source.
class SynthSource : public FrameSource {
public:
    explicit SynthSource(SynthCarrier &synth) : synth_(synth) {}
    bool read(float *samples, uint64_t frames) override;

private:
    SynthCarrier &synth_;
};

#endif
