/*
 * Sums the harmonics of a saw or pulse into one period of samples: harmonics_below tells how many
 * fit under a limit, and add_harmonics steps through the output of sine_table once for each.
 */
#include "sound/harmonic_table.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

uint32_t harmonics_below(double frequency, double limit)
{
    auto k = static_cast<uint32_t>(std::floor(limit / frequency));
    // The limit itself is excluded: 1000 Hz under 20000 gives k = 20, but 20 * 1000 reaches the
    // limit, so 19 remain.
    if (k > 0 && double(k) * frequency >= limit)
        --k;
    return k;
}

std::vector<double> sine_table()
{
    std::vector<double> sine(kHarmonicTableSize);
    for (size_t j = 0; j < kHarmonicTableSize; ++j)
        sine[j] = std::sin(2.0 * kPi * double(j) / double(kHarmonicTableSize));
    return sine;
}

void add_harmonics(std::vector<double> &table, const std::vector<double> &sine, SynthWave wave,
                   double width, uint32_t first, uint32_t last)
{
    constexpr size_t kQuarter = kHarmonicTableSize / 4;  // cos(x) = sin(x + quarter period)
    // Masking equals a modulo because the size is a power of two.
    constexpr size_t kMask = kHarmonicTableSize - 1;
    for (uint32_t k = first; k <= last; ++k) {
        double sineWeight = 1.0 / k;
        double cosineWeight = 0.0;
        if (wave == SynthWave::kPulse) {
            sineWeight = (1.0 - std::cos(2.0 * kPi * k * width)) / (kPi * k);
            cosineWeight = std::sin(2.0 * kPi * k * width) / (kPi * k);
        }
        size_t index = 0;
        for (size_t j = 0; j < kHarmonicTableSize; ++j, index = (index + k) & kMask)
            table[j] += sineWeight * sine[index] + cosineWeight * sine[(index + kQuarter) & kMask];
    }
}
