// The run's inputs as sources of frames, read block after block.
//
// The run passes over each input twice without holding it: a first pass
// decodes it to its end (so a file that cannot be decoded is refused before
// any test, as a whole-file read would refuse it) and learns its layout,
// length and whether its samples are finite; a second pass hands the same
// frames to the vocoding.  A regular file is simply opened again; an input
// that cannot be read twice (standard input, a pipe, a device) is read from
// the copy of its bytes that the first pass made (input_copy.h), decoded
// again like a file.
//
// The sound options plug in here as sources that wrap a source or replace
// it (sound_sources.h: choosing or mixing a modulator's channels,
// resampling, a synthesised carrier instead of the file), so the vocoding
// pass itself stays one loop over blocks.
#ifndef AUDIO_IN_FRAME_SOURCE_H
#define AUDIO_IN_FRAME_SOURCE_H

#include "audio_in/wave_reader.h"

#include <cstdint>
#include <memory>

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Reads exactly `frames` frames (frames x channel count floats); false
    // when the source cannot give them all.
    virtual bool read(float *samples, uint64_t frames) = 0;
};

// What the first pass over an input learned.
struct InputScan {
    uint32_t channelCount = 0;
    uint32_t sampleRate = 0;
    uint64_t frameCount = 0;
    // The first frame holding a sample that is not a finite number;
    // UINT64_MAX when there is none.
    uint64_t firstNonFiniteFrame = UINT64_MAX;
};

// The first pass decodes blocks of block_frames_for(channels) frames.
class InputFile {
public:
    // The first pass: false, with the reason, when read_wave_file would
    // refuse the file.
    bool scan(const char *path, ReadFailure *failure);
    const InputScan &result() const { return scan_; }
    // The errno behind a failed scan, when one is known; else 0.
    int error() const { return error_; }

    // A source of the frames the first pass decoded, from the first one;
    // null when the file cannot be opened again.
    std::unique_ptr<FrameSource> frames();

private:
    const char *path_ = nullptr;
    InputScan scan_;
    std::shared_ptr<InputCopy> copy_;  // set for an input that cannot be read twice
    int error_ = 0;
};

#endif
