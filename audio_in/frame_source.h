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

// The first pass over an input, whole (scan) or block by block (open_scan,
// then scan_block until it gives 0 or -1).  Block by block, the caller gets
// each decoded block to use as it comes (the run vocodes the blocks while it
// reads them, where it can).
class InputFile {
public:
    // The first pass, or the rest of one begun with open_scan: false, with
    // the reason, when read_wave_file would refuse the file.  Decodes blocks
    // of block_frames_for(channels) frames.  Once the pass has ended, gives
    // its outcome again.
    bool scan(const char *path, ReadFailure *failure);

    // Opens `path` for a first pass block by block: false, with the reason,
    // where read_wave_file would refuse the header.  The layout is then
    // known (result().channelCount, sampleRate), the length once the pass
    // has ended.
    bool open_scan(const char *path, ReadFailure *failure);
    // Decodes up to `frames` frames into `samples` (frames x channel count
    // floats) and counts them into the scan: the frames decoded; 0 when the
    // file has ended, which completes the scan; -1 when the rest cannot be
    // decoded (ReadFailure::kUndecodable) or the file was never opened.
    // Either way the file is closed then, and further calls give the same.
    int64_t scan_block(float *samples, uint64_t frames);
    // The frames the open file's header declares (the most scan_block gives
    // in all), 0 when none is open.
    uint64_t declared_frames() const { return declared_; }

    const InputScan &result() const { return scan_; }
    // The errno behind a failed scan, when one is known; else 0.
    int error() const { return error_; }

    // A source of the frames the first pass decoded, from the first one;
    // null when the file cannot be opened again.
    std::unique_ptr<FrameSource> frames();

private:
    const char *path_ = nullptr;
    InputScan scan_;
    std::unique_ptr<SoundFileReader> reader_;  // from open_scan to the end of the pass
    bool begun_ = false;                       // open_scan was called
    bool ended_ = false;                       // the pass has ended: why_ tells how
    ReadFailure why_ = ReadFailure::kNone;
    uint64_t declared_ = 0;
    std::shared_ptr<InputCopy> copy_;  // set for an input that cannot be read twice
    int error_ = 0;
};

// The index of the first of `count` samples that is not a finite number;
// `count` when all are.
uint64_t first_non_finite(const float *samples, uint64_t count);

#endif
