// Sources that wrap or replace an input's frames for the sound options: the
// modulator's channel choice, its conversion to another rate, and the
// built-in carrier.  Each takes from its input only what it is asked for, so
// no whole signal is ever held.
#ifndef SOUND_SOUND_SOURCES_H
#define SOUND_SOUND_SOURCES_H

#include "audio_in/frame_source.h"
#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "sound/note_synth.h"
#include "sound/pitch_carrier.h"
#include "sound/synth_carrier.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// A carrier of `frames` frames repeated without end: each copy after the
// first begins `fade` frames before the one before it ends, the two joined
// by an equal-power crossfade over those frames,
//     y[j] = tail[j] cos(theta_j) + head[j] sin(theta_j),
//     theta_j = (pi / 2) (j + 1/2) / fade,  j = 0 .. fade - 1,
// so each copy after the first adds frames - fade frames.  The fade is at
// most half the carrier.  Each copy is read through `open` (a file opened
// again, or frames held in memory); the head of the carrier, the fade's
// second half, is read once and kept.
class LoopedSource : public FrameSource {
public:
    using Open = std::function<std::unique_ptr<FrameSource>()>;
    // Precondition: frames > 0.
    LoopedSource(Open open, uint64_t frames, uint32_t channels, uint64_t fade);
    // False when the first copy could not be opened or its head read.
    bool ok() const { return copy_ != nullptr; }
    bool read(float *samples, uint64_t frames) override;
    uint64_t fade_frames() const { return fade_; }

private:
    bool next_copy();

    Open open_;
    uint64_t frames_;
    uint32_t channels_;
    uint64_t fade_;
    std::unique_ptr<FrameSource> copy_;
    uint64_t position_ = 0;  // the frame of the copy read next
    bool first_ = true;      // the first copy: its head comes from head_
    std::vector<float> head_;
    std::vector<float> block_;
};

// Frames held in memory as a source, from the first.
class MemorySource : public FrameSource {
public:
    explicit MemorySource(std::shared_ptr<const std::vector<float>> samples, uint32_t channels)
        : samples_(std::move(samples)), channels_(channels)
    {
    }
    bool read(float *samples, uint64_t frames) override;

private:
    std::shared_ptr<const std::vector<float>> samples_;
    uint32_t channels_;
    size_t position_ = 0;  // in samples
};

// The note synth as a source.
class NoteSource : public FrameSource {
public:
    explicit NoteSource(NoteSynth &synth) : synth_(synth) {}
    bool read(float *samples, uint64_t frames) override;

private:
    NoteSynth &synth_;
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
