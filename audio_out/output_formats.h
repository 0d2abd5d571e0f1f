// The output's file formats: the WAVE file of WaveFileWriter, and the
// formats libsndfile encodes (SndfileWriter), chosen by the output's name or
// by --format.  Each format is one row of the table in output_formats.cpp:
// its word, its names' endings, its title, the bits it takes, the rates it
// stores, whether finishing it seeks back, whether it may be empty, and its
// libsndfile type.  Every question below is answered from that row.
#ifndef AUDIO_OUT_OUTPUT_FORMATS_H
#define AUDIO_OUT_OUTPUT_FORMATS_H

#include "audio_out/pcm_formats.h"

#include <cstdint>
#include <optional>
#include <string>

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
// The second line of the bad-value message: "The accepted values are wav,
// flac, ... and mp3."
const char *output_format_accepted_values();
// The words as a list: "wav, flac, ogg, opus, aiff, w64, caf, mp3".
const char *output_format_words();

// The format an output named `path` is written in: by its name's ending,
// in any case (".flac", ".ogg" or ".oga", ".opus", ".aif" or ".aiff",
// ".w64", ".caf", ".mp3"); kWave for every other name, "-" included.
OutputFormat output_format_of_path(const char *path);

// "WAVE", "FLAC", "Ogg Vorbis", "Opus", "AIFF", "Wave64", "CAF", "MP3".
const char *output_format_title(OutputFormat format);

// The --bits words: 16, 24 and 32 (float).  False for any other word.
bool parse_output_bits(const char *word, uint32_t &bits);
// "The accepted values are 16, 24 and 32."
const char *output_bits_accepted_values();
// The encoding of --bits 16, 24 or 32 (float); 16 bits for any other.
SampleEncoding sample_encoding_for_bits(uint32_t bits);

// Whether the format stores samples as it is told (16-bit, 24-bit, float):
// false for the lossy ones, which take no --bits.
bool output_format_has_bits(OutputFormat format);
// Whether it stores `encoding`: every one for WAVE, AIFF, Wave64 and CAF;
// 16 and 24 bits for FLAC; none for the lossy ones.
bool output_format_stores(OutputFormat format, SampleEncoding encoding);

// The format and encoding of one output, decided once from the words.
struct OutputChoice {
    OutputFormat format = OutputFormat::kWave;
    SampleEncoding encoding = SampleEncoding::kPcm16;
};

// The output named `path` ("-" or null: standard output) in `format` (absent:
// by the name) with `bits` (absent: 16).  Gives an empty string with
// `choice` filled in, or the sentence that refuses the pair, for "Error: "
// in front: "--bits does not apply to Opus output." for a lossy format,
// "FLAC output takes --bits 16 or 24." for bits the format does not store
// (`bitsName` is the option's name there).
std::string choose_output(const char *path, const std::optional<OutputFormat> &format,
                          const std::optional<uint32_t> &bits, OutputChoice &choice,
                          const char *bitsName = "--bits");

// The sample rate a signal at `sampleRate` is stored at: Opus is always
// written at 48000 Hz (every decoder gives 48000 Hz); MP3 at the lowest of
// its rates (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000)
// at or above `sampleRate`, 0 above 48000 (MP3 has no such rate); every
// other format at `sampleRate` itself.
uint32_t output_format_rate(OutputFormat format, uint32_t sampleRate);
// The highest rate MP3 stores.
constexpr uint32_t kMaxMp3Rate = 48000;
// The sentence that refuses a signal at `sampleRate` for a format with no
// rate at or above it ("MP3 output takes sample rates up to 48000 Hz, and
// the output's is 96000 Hz."); empty when the format stores it.
std::string output_rate_problem(OutputFormat format, uint32_t sampleRate);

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
// "The result has no sample frames, and FLAC output cannot be empty."
std::string empty_output_problem(OutputFormat format);

// The libsndfile format (major type | subtype) of `format` in `encoding`
// (ignored for the lossy ones); 0 for WAVE, which WaveFileWriter writes.
int output_format_sndfile_type(OutputFormat format, SampleEncoding encoding);

#endif
