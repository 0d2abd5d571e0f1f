// Signals and helpers of the tests that run the vocoder program with its
// sound options: fixture signals made the same on every platform, written
// as 32-bit float WAVE files (so the program reads exactly these samples),
// and the runs' outputs read back through libsndfile.
#ifndef TESTS_SOUND_FIXTURES_H
#define TESTS_SOUND_FIXTURES_H

#include "test_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sound_fixtures {

constexpr double kPi = 3.14159265358979323846;

// A small linear congruential generator (Numerical Recipes constants), so
// the noise of the fixtures is the same on every platform: uniform in
// [-1, 1).
class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    double next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return double(state_ >> 8) / double(1u << 23) - 1.0;
    }

private:
    uint32_t state_;
};

// A pad with nothing above 4 kHz: an A minor chord (110, 130.81 and
// 164.81 Hz), each note with its harmonics below 3.5 kHz at 1/h, peaking
// near 0.65.  Channel 1 of a stereo pad is a fifth higher.
std::vector<float> low_pad(size_t frames, uint32_t rate, int channels = 1);

// Speech-like: vowels and fricatives in turn, `segment` frames each under a
// raised cosine.  A vowel is a 140 Hz harmonic tone with its harmonics up to
// 5 kHz falling at 1/h; a fricative is differenced white noise (its energy
// rising with frequency, as an "s" does), some 10 dB below the vowels.
std::vector<float> speech_like(size_t frames, uint32_t rate, size_t segment, uint32_t seed = 7);

// Voiced only, made the same at any rate: a 120 Hz harmonic tone (up to
// 4 kHz) whose harmonics swell and fade with a 3 Hz syllable rhythm.
std::vector<float> voiced(size_t frames, uint32_t rate);

// Interleaves channels of equal length.
std::vector<float> interleave(const std::vector<std::vector<float>> &channels);

// A 32-bit float WAVE file of these samples (a test failure if it cannot be
// written).
void write_float_wave(const std::string &path, int channels, uint32_t rate,
                      const std::vector<float> &samples);

// The file read back through libsndfile (a test failure if it cannot be).
test_support::DecodedSound decoded(const std::string &path);

// peak_absolute of the whole vector.
float peak_of(const std::vector<float> &samples);

// The samples of a 16-bit PCM WAVE file's bytes.
std::vector<int16_t> codes_of(const std::vector<uint8_t> &file);

// Checks that a run ended with status 0 after printing exactly `out`, with
// nothing on standard error.
void expect_success(const test_support::ProcessResult &r, const std::string &out = "Success.\n");

// Whether a limit on the address space (ulimit -v) means what it says: a
// sanitizer maps terabytes of shadow memory, so its builds cannot run under
// one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimits = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif
#else
constexpr bool kAddressSpaceLimits = true;
#endif

// run_vocoder with the address space limited to `kilobytes` (ulimit -v,
// through /bin/sh, which then executes the program itself).
test_support::ProcessResult run_vocoder_within(uint64_t kilobytes,
                                               const std::vector<std::string> &args);

// Input files of one case and the outputs of its runs, in a folder of their
// own.
class Session {
public:
    // Writes a float WAVE input and gives its path.
    std::string input(const std::string &name, int channels, uint32_t rate,
                      const std::vector<float> &samples);
    std::string path(const std::string &name) const { return dir_.file(name); }
    const std::string &folder() const { return dir_.path(); }
    // Runs [-c carrier] -m modulator -o `output` and the extra words (no -c
    // for an empty carrier); expects "Success." after `notices` and gives
    // the output read back.
    test_support::DecodedSound run(const std::string &carrier, const std::string &modulator,
                                   const std::string &output, const std::vector<std::string> &extra,
                                   const std::string &notices = "");
    std::vector<uint8_t> bytes(const std::string &output) const
    {
        return test_support::read_file_bytes(dir_.file(output));
    }

private:
    test_support::TempDir dir_;
};

}  // namespace sound_fixtures

#endif
