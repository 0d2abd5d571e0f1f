// One period of a band-limited sawtooth or pulse, sampled kHarmonicTableSize
// times, as the built-in carriers read it.
//
// Saw: the sum of sin(k x) / k, a falling ramp.  Pulse of width w, high for
// the first w of a period, without its mean w:
//     sum of (sin(2 pi k w) cos(k x) + (1 - cos(2 pi k w)) sin(k x)) / (pi k)
// A table of K harmonics holds kHarmonicTableSize + 1 points, the last a
// copy of the first (the guard point for linear interpolation).
#ifndef SOUND_HARMONIC_TABLE_H
#define SOUND_HARMONIC_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum class SynthWave { kSaw, kPulse, kNoise };

constexpr int kHarmonicTableBits = 16;
constexpr size_t kHarmonicTableSize = size_t(1) << kHarmonicTableBits;

// The harmonics of `frequency` strictly below `limit` (Hz).
uint32_t harmonics_below(double frequency, double limit);

// sin(2 pi j / kHarmonicTableSize) for every point j.
std::vector<double> sine_table();

// Adds harmonics first .. last of one period to `table` (kHarmonicTableSize
// points or more).  Point j of harmonic k is the sine table at (k * j) mod
// kHarmonicTableSize: exact phases, no drift.  Adding harmonics in rising
// order gives each point the same sum whether a table is built at once or on
// top of one with fewer harmonics.
void add_harmonics(std::vector<double> &table, const std::vector<double> &sine, SynthWave wave,
                   double width, uint32_t first, uint32_t last);

// The table's value at `phase` (a whole period is 2^64): linear
// interpolation between the two points around it.
inline double read_harmonic_table(const double *table, uint64_t phase)
{
    const auto point = static_cast<size_t>(phase >> (64 - kHarmonicTableBits));
    const double fraction =
        double(phase & ((uint64_t(1) << (64 - kHarmonicTableBits)) - 1)) * 0x1p-48;
    const double *t = table + point;
    return t[0] + fraction * (t[1] - t[0]);
}

#endif
