// Audio reading through libsndfile: a whole file into one interleaved float
// buffer, or block by block.
#ifndef AUDIO_IN_WAVE_READER_H
#define AUDIO_IN_WAVE_READER_H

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

// Why a read failed, for a person's eyes only (the run's messages do not
// distinguish).
enum class ReadFailure {
    kNone,
    kCannotOpen,      // libsndfile could not open the file as audio
    kNoLayout,        // no channels or a zero sample rate
    kTooManySamples,  // more than kMaxReadSamples
    kCutShort,        // the data chunk claims more bytes than the file holds
    kUndecodable,     // the samples cannot be decoded to the end
    kNoMemory,
    kNoScratch,  // an input read only once could not be copied for the second pass
};

// Reads every frame of `path` as 32-bit floats (16-bit PCM as x / 32768,
// float files unchanged).  Returns false, with `out` left empty, when the file
// cannot be opened or decoded, has no channels or a zero rate, or holds more
// than kMaxReadSamples samples.
//
// A WAVE, RF64 or Wave64 file whose data chunk claims more bytes than the
// file holds (a cut-off download, a lying size) is refused like any file
// whose samples cannot all be read.  The buffer grows with the data actually
// decoded, so a header's claim costs no memory of its own.
//
// Nothing reaches standard error: the MPEG decoder behind libsndfile reports
// damaged frames on the stdio stream stderr, which is pointed at a sink for
// the duration of the call.  Not for use while another thread writes to
// stderr.  `failure`, when given, tells why a read failed.
bool read_wave_file(const char *path, SampleBuffer &out, ReadFailure *failure = nullptr);

// The same reading a block of frames at a time, for signals that are never
// held whole.  open applies every refusal of read_wave_file that the header
// can tell (no layout, too many samples, a data chunk cut short); a decode
// error shows in the block where it happens.  Nothing reaches standard error
// during open and read (as for read_wave_file).
class SoundFileReader {
public:
    SoundFileReader() = default;
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader &) = delete;
    SoundFileReader &operator=(const SoundFileReader &) = delete;

    bool open(const char *path, ReadFailure *failure = nullptr);
    uint32_t channelCount() const { return channelCount_; }
    uint32_t sampleRate() const { return sampleRate_; }

    // Reads up to `frames` frames into `samples` (frames x channelCount
    // floats); fewer only at the end of the data, which comes after the
    // frames the header declares at the latest.  Gives the frames read, or
    // -1 on a decode error.
    int64_t read(float *samples, uint64_t frames);

private:
    struct SndfileCloser {
        void operator()(struct sf_private_tag *file) const;
    };
    std::unique_ptr<struct sf_private_tag, SndfileCloser> file_;
    uint32_t channelCount_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t framesLeft_ = 0;
};

#endif
