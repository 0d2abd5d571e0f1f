// Sources that wrap or replace an input's frames for the sound options: the
// modulator's channel choice, its conversion to another rate, and the
// built-in carrier.  Each takes from its input only what it is asked for, so
// no whole signal is ever held.
#ifndef SOUND_SOUND_SOURCES_H
#define SOUND_SOUND_SOURCES_H

#include "audio_in/frame_source.h"
#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "sound/pitch_carrier.h"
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

// A mono source converted to another rate: the converter is handed input a
// block at a time as the output asks for it and writes straight into the
// caller's frames, so nothing grows with the ratio.
class ResampledSource : public FrameSource {
public:
    ResampledSource(FrameSource &input, uint32_t inputRate, uint32_t outputRate,
                    uint64_t inputFrames);
    bool ok() const { return resampler_.ok(); }
    bool read(float *samples, uint64_t frames) override;

private:
    FrameSource &input_;
    uint64_t inputLeft_;  // frames not yet read from input_
    Resampler resampler_;
    std::vector<float> block_;  // input read; frames start_ to filled_ not yet taken
    size_t start_ = 0;
    size_t filled_ = 0;
};

// The built-in carrier as a source.
class SynthSource : public FrameSource {
public:
    explicit SynthSource(SynthCarrier &synth) : synth_(synth) {}
    bool read(float *samples, uint64_t frames) override;

private:
    SynthCarrier &synth_;
};

// The carrier on the modulator's pitch as a source.
class PitchSource : public FrameSource {
public:
    explicit PitchSource(PitchCarrier &carrier) : carrier_(carrier) {}
    bool read(float *samples, uint64_t frames) override
    {
        return carrier_.read(samples, static_cast<size_t>(frames)) == frames;
    }

private:
    PitchCarrier &carrier_;
};

#endif
