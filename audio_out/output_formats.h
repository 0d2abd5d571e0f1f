// The output's file formats: the WAVE file of WaveFileWriter, and the
// formats libsndfile encodes (SndfileWriter), chosen by the output's name or
// by --format.  What each format takes (sample encodings, sample rates) and
// needs (seeking back at the end) is stated here, once.
#ifndef AUDIO_OUT_OUTPUT_FORMATS_H
#define AUDIO_OUT_OUTPUT_FORMATS_H

#include "audio_out/pcm_formats.h"

#include <cstdint>

enum class OutputFormat {
    kWave,  // WaveFileWriter: the 16-bit file, or 24-bit and float with --bits
    kFlac,
    kOggVorbis,
    kOpus,  // Ogg Opus
    kAiff,
    kWave64,
    kCaf,
    kMp3,
};

// The --format word of each format: wav, flac, ogg, opus, aiff, w64, caf,
// mp3.  False when `word` is none of them (compared whole, in lower case).
bool parse_output_format(const char *word, OutputFormat &format);
// The second line of the bad-value message.
const char *output_format_accepted_values();

// The format an output named `path` is written in: by its name's ending,
// in any case (".flac", ".ogg" or ".oga", ".opus", ".aif" or ".aiff",
// ".w64", ".caf", ".mp3"); kWave for every other name, "-" included.
OutputFormat output_format_of_path(const char *path);

// "WAVE", "FLAC", "Ogg Vorbis", "Opus", "AIFF", "Wave64", "CAF", "MP3".
const char *output_format_title(OutputFormat format);

// The encoding of --bits 16, 24 or 32 (float); 16 bits for any other.
SampleEncoding sample_encoding_for_bits(uint32_t bits);

// Whether the format stores samples as it is told (16-bit, 24-bit, float):
// false for the lossy ones, which take no --bits.
bool output_format_has_bits(OutputFormat format);
// Whether it stores `encoding`: every one for WAVE, AIFF, Wave64 and CAF;
// 16 and 24 bits for FLAC; none for the lossy ones.
bool output_format_stores(OutputFormat format, SampleEncoding encoding);

// The sample rate a signal at `sampleRate` is stored at: Opus is always
// written at 48000 Hz (every decoder gives 48000 Hz); MP3 at the lowest of
// its rates (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000)
// at or above `sampleRate`, 0 above 48000 (MP3 has no such rate); every
// other format at `sampleRate` itself.
uint32_t output_format_rate(OutputFormat format, uint32_t sampleRate);
// The highest rate MP3 stores.
constexpr uint32_t kMaxMp3Rate = 48000;

// Whether finishing the file seeks back into it (sizes in the header,
// FLAC's stream information, MP3's frame count in its first frame): such a
// file reaches a pipe through a scratch file.  False for Ogg Vorbis and
// Opus, whose pages go out as they are made.
bool output_format_seeks(OutputFormat format);

// Whether a file of the format without a sample frame reads back as empty:
// false for Opus and MP3, which have no empty stream a reader takes, and for
// FLAC, whose stream information stores 0 for a length it does not know
// (libsndfile then gives the largest frame count there is).
bool output_format_holds_no_frames(OutputFormat format);

#endif
