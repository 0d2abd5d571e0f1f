#include "sim/carriers.h"

#include "sim/exact_math.h"
#include "sim/noise.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The first k >= 0 whose instant offset + k / rate may fall at or after
// `seconds` (one earlier, for the rounding of the product).
uint64_t first_instant(double seconds, double offsetSeconds, double rate)
{
    const double k = std::floor((seconds - offsetSeconds) * rate) - 1.0;
    return k > 0.0 ? static_cast<uint64_t>(k) : 0;
}

}  // namespace

void pulse_carrier(double rate, double offsetSeconds, double sampleRate, uint64_t start,
                   uint64_t count, double *values)
{
    std::fill(values, values + count, 0.0);
    const double end = static_cast<double>(start + count);
    for (uint64_t k = first_instant(static_cast<double>(start) / sampleRate, offsetSeconds, rate);;
         ++k) {
        const double at = (offsetSeconds + static_cast<double>(k) / rate) * sampleRate;
        const double n = std::floor(at + 0.5);
        if (n >= end)
            break;
        if (n >= static_cast<double>(start))
            values[static_cast<uint64_t>(n) - start] = 1.0;
    }
}

void get_carrier(double rate, double erdSeconds, double offsetSeconds, double hz, double sampleRate,
                 uint64_t start, uint64_t count, double *values)
{
    std::fill(values, values + count, 0.0);
    const double reach = kGetReach * erdSeconds;
    const double first = static_cast<double>(start) / sampleRate;
    const double last = static_cast<double>(start + count) / sampleRate;
    for (uint64_t k = first_instant(first - reach, offsetSeconds, rate);; ++k) {
        const double centre = offsetSeconds + static_cast<double>(k) / rate;
        if (centre - reach > last)
            break;
        // The block's samples within the reach of this centre (one more on
        // each side for the rounding; each is tested below).
        const double from =
            std::max(std::floor((centre - reach) * sampleRate) - 1.0, static_cast<double>(start));
        const double to = std::min(std::ceil((centre + reach) * sampleRate) + 1.0,
                                   static_cast<double>(start + count) - 1.0);
        for (double n = from; n <= to; n += 1.0) {
            const double d = n / sampleRate - centre;
            if (std::fabs(d) > reach)
                continue;
            const double r = d / erdSeconds;
            const double cycles = hz * d;
            values[static_cast<uint64_t>(n) - start] +=
                exact_exp(-kPi * r * r) * cos_cycles(cycles - std::floor(cycles));
        }
    }
}

double stream_phase_cycles(uint32_t seed, uint32_t band)
{
    Xoshiro256 bits((static_cast<uint64_t>(seed) << 32) | band);
    return bits.uniform();
}

}  // namespace sim
