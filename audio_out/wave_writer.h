// Level measurement and 16-bit PCM WAVE output.
#ifndef AUDIO_OUT_WAVE_WRITER_H
#define AUDIO_OUT_WAVE_WRITER_H

#include <cstdint>

// Largest |x| of `count` samples: starts from 0 and takes a value only when it
// compares strictly greater, so NaN never becomes the peak.
float peak_absolute(const float *samples, uint64_t count);

// Float to signed 16-bit: -1 -> -32768, 0 -> -1, 1 -> 32767, one step per
// 1/32767.5; (x + 1) * 32767.5 is rounded to float before its fraction is
// dropped.  Values beyond +-1 saturate; NaN is stored as 0.0 would be.
int16_t sample_to_s16(float x);

// Multiplies every sample by `gain` and limits it to -1..1 in place, then
// stores frameCount frames as a 16-bit PCM RIFF/WAVE file at `path` (an
// existing file is replaced).  Returns true only when the whole file,
// header and samples, reached the disk and was closed without error.
//
// A failed write never destroys an existing file: the file is written to a
// temporary ".<name>.XXXXXX" beside the target, flushed to the disk, and
// renamed over the target only when it is whole; on failure the temporary
// file is removed.  The result keeps an existing target's permission bits
// (and, where the process may set them, its owner and group), or gets
// 0666 & ~umask as a new file.  A symbolic link is followed to the file it
// names (also a link that names no file yet), which is replaced while the
// link stays.  A target that exists and is not a regular file (a pipe, a
// terminal, /dev/null, a device) is opened and written directly; so is
// one reached through /dev/stdout or /dev/fd/N.  The path "-" names standard
// output.  A target with several hard links is replaced under this one name
// only.
//
// On failure `failure`, when given, receives the errno of the step that
// failed (ENOENT: the folder does not exist), or 0 when none is known.
bool write_output_file(const char *path, uint32_t sampleRate, uint32_t channelCount, float *samples,
                       uint64_t frameCount, float gain, int *failure = nullptr);

#endif
