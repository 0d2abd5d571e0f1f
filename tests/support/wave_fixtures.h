// Byte-level WAVE fixtures shared by the reader's, the chunk walk's and the
// hostile-input tests: little-endian field writers, a RIFF/WAVE builder whose
// parts a case can bend, and the set of files that are no readable sound.
#ifndef TESTS_WAVE_FIXTURES_H
#define TESTS_WAVE_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace wave_fixtures {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFixtureRate = 8000;
constexpr uint32_t kFixtureFrames = 400;

void put16(Bytes &b, uint32_t v);
void put32(Bytes &b, uint32_t v);
void put64(Bytes &b, uint64_t v);
void put_tag(Bytes &b, const char *tag);  // four characters

// The parts of a RIFF/WAVE file that the cases bend.
struct WaveLayout {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t sampleRate = kFixtureRate;
    uint16_t bitsPerSample = 16;
    Bytes fmtExtension;     // bytes after the 16 standard fmt bytes
    Bytes chunkBeforeData;  // a whole chunk placed between fmt and data
    uint32_t frames = kFixtureFrames;
    bool lieAboutData = false;  // store dataSizeField instead of the true size
    uint32_t dataSizeField = 0;
};

// A 44-byte-header RIFF/WAVE file (more with an fmt extension or an extra
// chunk) of 16-bit samples of a quiet ramp: sample i is (i * 37) & 0x0FFF, so
// that every valid variant is a real sound.
Bytes wave_bytes(const WaveLayout &w = {});

// The first `length` bytes.
Bytes cut(Bytes b, size_t length);

// A fmt chunk extension of an MPEG layer 3 stream (MPEGLAYER3WAVEFORMAT).
Bytes mp3_fmt_extension();

struct HostileFile {
    const char *name;
    Bytes bytes;
};
inline void PrintTo(const HostileFile &f, std::ostream *os)
{
    *os << f.name;
}

// A FLAC file of `frames` frames of a mono tone at kFixtureRate, encoded by
// libsndfile, whose stream is overwritten with 64 zero bytes from
// `damageAt` (a fraction of its length) on, or whole when `damageAt` is 0 or
// less: libFLAC loses its sync there, and libsndfile reports an error after
// the frames before the damage.  Empty when libsndfile cannot encode FLAC.
Bytes flac_bytes(uint32_t frames, double damageAt);

// Files that libsndfile or the reader must refuse: cut short, lying sizes,
// impossible formats, text, MPEG look-alikes, a sample dump whose decoder
// prints on standard output.
std::vector<HostileFile> hostile_files();

}  // namespace wave_fixtures

#endif
