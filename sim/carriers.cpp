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
    const double step = 1.0 / sampleRate;
    const double spread = kPi / (erdSeconds * erdSeconds);
    // From one sample to the next the Gaussian's ratio falls by `fall`, and
    // the tone turns by one sample's angle.
    const double fall = exact_exp(-2.0 * spread * step * step);
    const double turnCos = cos_cycles(hz * step - std::floor(hz * step));
    const double turnSin = sin_cycles(hz * step - std::floor(hz * step));
    const uint64_t end = start + count;
    const double first = static_cast<double>(start) / sampleRate;
    const double last = static_cast<double>(end) / sampleRate;
    for (uint64_t k = first_instant(first - reach, offsetSeconds, rate);; ++k) {
        const double centre = offsetSeconds + static_cast<double>(k) / rate;
        if (centre - reach > last)
            break;
        // The GET's first sample within its reach, found by the same test
        // whatever the block, and its last.
        double n0 = std::max(std::floor((centre - reach) * sampleRate) - 1.0, 0.0);
        while (std::fabs(n0 / sampleRate - centre) > reach && n0 / sampleRate < centre)
            n0 += 1.0;
        const double n1 = std::ceil((centre + reach) * sampleRate) + 1.0;
        if (n0 >= static_cast<double>(end))
            continue;
        // The Gaussian, its ratio to the next sample's and the tone at the
        // first sample, exactly; then by recurrence sample by sample.
        const double d0 = n0 / sampleRate - centre;
        double gauss = exact_exp(-spread * d0 * d0);
        double ratio = exact_exp(-spread * (2.0 * d0 * step + step * step));
        const double cycles = hz * d0 - std::floor(hz * d0);
        double c = cos_cycles(cycles);
        double s = sin_cycles(cycles);
        for (double n = n0; n <= n1; n += 1.0) {
            if (std::fabs(n / sampleRate - centre) > reach)
                break;
            if (n >= static_cast<double>(start)) {
                if (n >= static_cast<double>(end))
                    break;
                values[static_cast<uint64_t>(n) - start] += gauss * c;
            }
            gauss *= ratio;
            ratio *= fall;
            const double turned = c * turnCos - s * turnSin;
            s = s * turnCos + c * turnSin;
            c = turned;
        }
    }
}

double stream_phase_cycles(uint32_t seed, uint32_t band)
{
    Xoshiro256 bits((static_cast<uint64_t>(seed) << 32) | band);
    return bits.uniform();
}

}  // namespace sim
