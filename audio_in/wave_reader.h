// Audio reading through libsndfile: a whole file into one interleaved float
// buffer, or block by block.
#ifndef AUDIO_IN_WAVE_READER_H
#define AUDIO_IN_WAVE_READER_H

#include "audio_in/read_failure.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

// Releases a buffer taken with malloc or realloc.
struct FreeSamples {
    void operator()(float *samples) const { std::free(samples); }
};
using SampleMemory = std::unique_ptr<float[], FreeSamples>;

struct SampleBuffer {
    SampleMemory samples;  // released with the record, or earlier by samples.reset()
    uint32_t channelCount = 0;
    uint32_t sampleRate = 0;
    uint64_t frameCount = 0;
};

// Largest number of samples (frames x channels) a file may hold.
constexpr uint64_t kMaxReadSamples = 1073741823;

class InputCopy;

// Reads every frame of `path` as 32-bit floats (16-bit PCM as x / 32768,
// float files unchanged).  Returns false, with `out` left empty, when the file
// cannot be opened or decoded, has no channels or a zero rate, or holds more
// than kMaxReadSamples samples.
//
// A regular file is read by its name.  Anything else (standard input as
// "-", a named pipe, /dev/stdin, a process substitution, a device) is opened
// once and its bytes are copied to a scratch file (input_copy.h), which
// libsndfile then reads as it reads a regular file: the same bytes give the
// same result either way.  Only libsndfile's guesses from a file's name
// (raw ".au", ".vox", ".gsm" or ".mp3" data) need the name a pipe lacks.
//
// A WAVE, RF64 or Wave64 file whose data chunk claims more bytes than the
// file holds (a cut-off download, a lying size) is refused like any file
// whose samples cannot all be read; the placeholder sizes of writers that
// cannot seek back (wave_chunks.h) read to the end instead.  The buffer
// grows with the data actually decoded, so a header's claim costs no memory
// of its own.
//
// Nothing of libsndfile's reaches standard output or standard error: the
// MPEG decoder behind it reports damaged frames on the stdio stream stderr,
// its SDS decoder damaged blocks on stdout, and both streams are pointed at
// a sink for the duration of the call.  Not for use while another thread
// writes to stdout or stderr.  `failure`, when given, tells why a read
// failed.
bool read_wave_file(const char *path, SampleBuffer &out, ReadFailure *failure = nullptr);

// The same reading a block of frames at a time, for signals that are never
// held whole.  open applies every refusal of read_wave_file that the header
// can tell (no layout, too many samples, a data chunk cut short); a decode
// error shows in the block where it happens.  Nothing of libsndfile's
// reaches standard output or error during open and read (as for
// read_wave_file).
class SoundFileReader {
public:
    SoundFileReader();
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader &) = delete;
    SoundFileReader &operator=(const SoundFileReader &) = delete;

    // Opens `path` as read_wave_file does.  An input that is not a regular
    // file is opened exactly once, here, and copied (copy()).
    bool open(const char *path, ReadFailure *failure = nullptr);
    // Opens the copy made by an earlier open again, from its first byte.
    // The readers of one copy share a file position, so they take turns:
    // one is destroyed (or opened on something else) before the next opens.
    bool open(const std::shared_ptr<InputCopy> &copy, ReadFailure *failure = nullptr);

    uint32_t channelCount() const { return channelCount_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // The frames the header declares that read has not yet given.
    uint64_t declared_frames() const { return framesLeft_; }
    // The copy of an input that is not a regular file; null for a regular file.
    const std::shared_ptr<InputCopy> &copy() const { return copy_; }
    // The errno behind ReadFailure::kUnreadable or kNoScratch, else 0.
    int error() const { return error_; }

    // Reads up to `frames` frames into `samples` (frames x channelCount
    // floats); fewer only at the end of the data, which comes after the
    // frames the header declares at the latest.  Gives the frames read, or
    // -1 on a decode error.
    int64_t read(float *samples, uint64_t frames);

private:
    struct SndfileCloser {
        void operator()(struct sf_private_tag *file) const;
    };
    bool fail(ReadFailure why, int error, ReadFailure *failure);
    bool take(const struct SF_INFO &info, bool cutShort, ReadFailure *failure);

    std::unique_ptr<struct sf_private_tag, SndfileCloser> file_;
    std::shared_ptr<InputCopy> copy_;
    uint32_t channelCount_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t framesLeft_ = 0;
    int error_ = 0;
};

// Frames per block when a reader's output is taken a block at a time: at
// most kBlockFramesMax frames and at most kBlockSamplesMax samples (512 KiB
// of floats), so that a header claiming 1024 channels costs no more than a
// stereo one.
constexpr uint64_t kBlockFramesMax = 65536;
constexpr uint64_t kBlockSamplesMax = 131072;
uint64_t block_frames_for(uint32_t channels);

#endif
