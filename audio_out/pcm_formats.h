// The output's sample encodings: the 16-bit rule, 24-bit PCM and 32-bit
// IEEE float, and the WAVE headers of each.  Pure functions: header bytes
// for a given length, and block encoders from limited float samples (after
// gain and limit) to file bytes, so a file can be written block after
// block with its sizes known up front.
#ifndef AUDIO_OUT_PCM_FORMATS_H
#define AUDIO_OUT_PCM_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum class SampleEncoding {
    kPcm16,    // the 16-bit file: 16-byte fmt chunk, tag 1, sample_to_s16
    kPcm24,    // 16-byte fmt chunk, tag 1, 24 bits, x * 8388607 rounded
    kFloat32,  // 18-byte fmt chunk (extra size 0), tag 3, fact chunk, floats
};

// Bytes one sample takes in the data chunk: 2, 3 or 4.
uint32_t bytes_per_sample(SampleEncoding encoding);

// Bytes of the header in front of the samples: 44 for the PCM encodings
// (12 RIFF/WAVE + 24 fmt chunk + 8 data id and size), 58 for float
// (12 + 26 fmt chunk + 12 fact chunk + 8).
uint32_t header_bytes(SampleEncoding encoding);

// Sample bytes of frameCount frames (frameCount * channelCount *
// bytes_per_sample, in 64 bits; the pad byte after an odd count not included).
uint64_t data_bytes(SampleEncoding encoding, uint32_t channelCount, uint64_t frameCount);

// How the header's size fields treat a value they cannot hold.
enum class HeaderSizes {
    // Refused: no header is built.
    kChecked,
    // The 16-bit file's rule: the data size (samples x 16 / 8, in 64 bits)
    // and the RIFF size (36 + that) stored as their low 32 bits, the byte
    // rate (16 x rate x channels / 8) and the block align (channels x 16 /
    // 8) formed in 32-bit arithmetic; nothing is refused.  kPcm16 only.
    kModulo,
};

// Builds the complete header for frameCount frames into `header` (replacing
// its contents): the RIFF size covers every chunk and the pad byte that
// follows an odd number of sample bytes.  With kChecked, gives false,
// leaving `header` empty, when a field cannot hold its value: channelCount 0
// or a block align above 65535, a byte rate above 4294967295, or a file
// whose RIFF size (and hence the data chunk) would pass 4294967295 bytes.
bool build_wave_header(std::vector<uint8_t> &header, SampleEncoding encoding, uint32_t channelCount,
                       uint32_t sampleRate, uint64_t frameCount,
                       HeaderSizes sizes = HeaderSizes::kChecked);

// Float to signed 16-bit: -1 -> -32768, 0 -> -1, 1 -> 32767, one step per
// 1/32767.5; (x + 1) * 32767.5 is rounded to float before its fraction is
// dropped.  Values beyond +-1 saturate; NaN is stored as 0.0 would be.
int16_t sample_to_s16(float x);

// Limited sample to 24-bit: x * 8388607 (exact in double) rounded to the
// nearest integer, so 0.0 -> 0 and +-1.0 -> +-8388607.  Since 8388607 is
// odd, the only halfway products within -1 .. 1 are those of +-0.5; they
// round away from zero, to +-4194304.  Values beyond +-1 saturate; NaN
// stores 0.
int32_t sample_to_s24(float x);

// Encodes `sampleCount` limited samples into `bytes` (sampleCount *
// bytes_per_sample bytes, little-endian, in buffer order).  16-bit uses
// sample_to_s16; 24-bit sample_to_s24; float stores the value as it is
// except NaN, which stores 0.0.
void encode_samples(uint8_t *bytes, SampleEncoding encoding, const float *samples,
                    size_t sampleCount);

#endif
