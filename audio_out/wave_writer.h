// Level measurement and 16-bit PCM WAVE output.
#ifndef AUDIO_OUT_WAVE_WRITER_H
#define AUDIO_OUT_WAVE_WRITER_H

#include "audio_out/output_target.h"
#include "audio_out/pcm_formats.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Largest |x| of `count` samples: starts from 0 and takes a value only when it
// compares strictly greater, so NaN never becomes the peak.
float peak_absolute(const float *samples, uint64_t count);

// Multiplies every sample by `gain` and limits it to -1..1 in place, then
// stores frameCount frames as a 16-bit PCM RIFF/WAVE file at `path` (an
// existing file is replaced).  Returns true only when the whole file,
// header and samples, reached the disk and was closed without error.
//
// A failed write never destroys an existing file: the file is written to a
// temporary ".<name>.XXXXXX" beside the target, flushed to the disk, and
// renamed over the target only when it is whole; on failure the temporary
// file is removed.  The one exception is a folder that refuses the
// temporary file (no write permission) around an existing regular file
// that may be written: that file is opened and replaced in place, as
// fopen(path, "wb") would, and a failure after it is opened leaves it
// damaged.  The result keeps an existing target's permission bits
// (and, where the process may set them, its owner and group), or gets
// 0666 & ~umask as a new file.  A symbolic link is followed to the file it
// names (also a link that names no file yet), which is replaced while the
// link stays.  A target that exists and is not a regular file (a pipe, a
// terminal, /dev/null, a device) is opened and written directly; so is
// one reached through /dev/stdout or /dev/fd/N.  The path "-" names standard
// output.  A target with several hard links is replaced under this one name
// only.
bool write_output_file(const char *path, uint32_t sampleRate, uint32_t channelCount, float *samples,
                       uint64_t frameCount, float gain);

// write_output_file, which also tells why it failed: `*error` receives the
// errno of the step that failed (ENOENT: the folder does not exist), or 0
// when the file was stored or no errno is known.
bool write_output_file_with_errno(const char *path, uint32_t sampleRate, uint32_t channelCount,
                                  float *samples, uint64_t frameCount, float gain, int *error);

// Gain and limit in place, as write_output_file applies them: p = gain * x
// exactly in double, limited to -1..1, only an in-range product rounded
// back to float; NaN passes through.
void scale_and_limit(float *samples, uint64_t count, float gain);

// True when a file of `frameCount` frames in `encoding` can be described by
// a WAVE header: its RIFF size (every chunk, and the pad byte after an odd
// number of sample bytes) stays within 4294967295 bytes.
bool wave_file_fits(SampleEncoding encoding, uint32_t sampleRate, uint32_t channelCount,
                    uint64_t frameCount);

// The file of write_output_file written in blocks, for signals that are
// never held whole.  open writes the header for `frameCount` frames in
// `encoding`: for 16 bits the header of write_output_file, whose sizes are
// stored modulo 2^32 as they come; for 24-bit and float build_wave_header's,
// or it fails with EFBIG when that file would not fit (wave_file_fits).
// write converts samples that are already scaled and limited to the
// encoding and appends them; finish pads, flushes and, for a regular
// target, puts the temporary file on the disk and renames it over the
// target.  The file goes where OutputTarget puts it, by its rules: only a
// true finish means the whole file is stored; a writer destroyed before
// that removes its temporary file, leaving an existing target as it was.
class WaveFileWriter {
public:
    WaveFileWriter() = default;
    WaveFileWriter(const WaveFileWriter &) = delete;
    WaveFileWriter &operator=(const WaveFileWriter &) = delete;

    bool open(const char *path, uint32_t sampleRate, uint32_t channelCount, uint64_t frameCount,
              SampleEncoding encoding = SampleEncoding::kPcm16);
    bool write(const float *samples, uint64_t count);
    bool finish();
    // The errno of the first step that failed (ENOENT: the folder does not
    // exist), 0 when none is known.
    int error() const { return target_.error(); }
    // True when open found the target's folder closed to a temporary file
    // and opened the existing target itself: it is then replaced in place,
    // and a failure after open leaves it damaged.
    bool replaced_in_place() const { return target_.replaced_in_place(); }

private:
    OutputTarget target_;
    uint64_t expectedSamples_ = 0;
    uint64_t bytesWritten_ = 0;
    SampleEncoding encoding_ = SampleEncoding::kPcm16;
    std::vector<uint8_t> encoded_;  // one block of encoded samples
};

#endif
