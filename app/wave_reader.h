// Whole-file audio reading into one interleaved float buffer.
#ifndef APP_WAVE_READER_H
#define APP_WAVE_READER_H

#include <cstdint>
#include <cstdlib>
#include <memory>

// Releases a buffer taken with malloc or realloc.
struct FreeSamples {
    void operator()(float *samples) const { std::free(samples); }
};
using SampleMemory = std::unique_ptr<float[], FreeSamples>;

struct SampleBuffer {
    SampleMemory samples;  // released with the record, or earlier by reset()
    uint32_t channelCount = 0;
    uint32_t sampleRate = 0;
    uint64_t frameCount = 0;
};

// Largest number of samples (frames x channels) a file may hold.
constexpr uint64_t kMaxReadSamples = 1073741823;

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
// stderr.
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
};

bool read_wave_file(const char *path, SampleBuffer &out, ReadFailure *failure = nullptr);

#endif
