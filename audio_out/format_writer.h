// The output in any format of the table (output_formats.h), written in
// blocks: WaveFileWriter for WAVE, SndfileWriter for the others, both by
// OutputTarget's rules (a temporary file renamed over the target when
// whole).  ConvertingWriter puts a rate conversion in front of it for a
// format that stores another rate than the signal's.
#ifndef AUDIO_OUT_FORMAT_WRITER_H
#define AUDIO_OUT_FORMAT_WRITER_H

#include "audio_out/output_formats.h"
#include "audio_out/sndfile_writer.h"
#include "audio_out/wave_writer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class FormatWriter {
public:
    // `frameCount` frames of `channelCount` channels at `sampleRate` (the
    // rate the format stores: output_format_rate) follow, to be stored as
    // `choice` says.
    bool open(const char *path, const OutputChoice &choice, uint32_t sampleRate,
              uint32_t channelCount, uint64_t frameCount);
    // `count` interleaved samples, already scaled and limited.
    bool write(const float *samples, uint64_t count);
    // Only true means the whole file is stored.
    bool finish();
    // The errno of the first step that failed, 0 when none is known.
    int error() const;
    // The target was opened and replaced in place (OutputTarget).
    bool replaced_in_place() const;

private:
    bool wave_ = true;
    WaveFileWriter waveWriter_;
    SndfileWriter sndfileWriter_;
};

// Frames through `converter` (with RateConverter's push: interleaved frames
// in, or null for the end; the frames made appended) into `writer`, each
// converted part limited to -1..1 again, since the converter's filter may
// ring past a limited input.  A null converter passes the frames through.
// The input goes to the converter in parts of kPartFrames, so that what it
// makes of one part (six times as many frames from 8000 Hz to 48000 Hz)
// stays small.
template <class Converter> class ConvertingWriter {
public:
    static constexpr uint64_t kPartFrames = 8192;

    ConvertingWriter(FormatWriter &writer, Converter *converter, uint32_t channelCount)
        : writer_(writer), converter_(converter), channels_(channelCount)
    {
    }

    bool write(const float *samples, uint64_t frames)
    {
        if (converter_ == nullptr)
            return writer_.write(samples, frames * channels_);
        for (uint64_t first = 0; first < frames; first += kPartFrames) {
            const uint64_t count = std::min(kPartFrames, frames - first);
            if (!convert(samples + first * channels_, count))
                return false;
        }
        return true;
    }

    // The converter's tail, after the last frames.
    bool end() { return converter_ == nullptr || convert(nullptr, 0); }

private:
    bool convert(const float *samples, uint64_t frames)
    {
        converted_.clear();
        if (!converter_->push(samples, size_t(frames), converted_))
            return false;
        scale_and_limit(converted_.data(), converted_.size(), 1.0f);
        return writer_.write(converted_.data(), converted_.size());
    }

    FormatWriter &writer_;
    Converter *converter_;
    uint32_t channels_;
    std::vector<float> converted_;
};

#endif
