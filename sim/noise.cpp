#include "sim/noise.h"

#include "sim/exact_math.h"

#include <cmath>

namespace sim {

namespace {

uint64_t splitmix64(uint64_t &state)
{
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotate_left(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// The ziggurat for f(x) = exp(-x^2 / 2) with 256 layers of equal area kV:
// x[0] = kV / f(kR) (the base layer's width, tail included), x[1] = kR,
// x[i + 1] = f^-1(f(x[i]) + kV / x[i]), x[256] = 0; f[i] = f(x[i]).
constexpr double kR = 3.6541528853610088;
constexpr double kV = 0.00492867323399;

double density(double x)
{
    return exact_exp(-0.5 * x * x);
}

struct Ziggurat {
    double x[257];
    double f[257];
    Ziggurat()
    {
        x[0] = kV / density(kR);
        x[1] = kR;
        for (int i = 1; i < 255; ++i)
            x[i + 1] = std::sqrt(-2.0 * exact_log(density(x[i]) + kV / x[i]));
        x[255 + 1] = 0.0;
        for (int i = 0; i <= 256; ++i)
            f[i] = density(x[i]);
    }
};

const Ziggurat &ziggurat()
{
    static const Ziggurat table;
    return table;
}

}  // namespace

Xoshiro256::Xoshiro256(uint64_t key)
{
    uint64_t state = key;
    for (uint64_t &word : s_)
        word = splitmix64(state);
}

uint64_t Xoshiro256::next()
{
    const uint64_t result = rotate_left(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotate_left(s_[3], 45);
    return result;
}

GaussianNoise::GaussianNoise(uint32_t seed, uint32_t band)
    : bits_((static_cast<uint64_t>(seed) << 32) | band)
{
}

double GaussianNoise::next()
{
    const Ziggurat &z = ziggurat();
    for (;;) {
        const uint64_t word = bits_.next();
        const int layer = static_cast<int>(word & 0xff);
        const double u = 2.0 * (static_cast<double>(word >> 11) * 0x1.0p-53) - 1.0;
        const double x = u * z.x[layer];
        if (std::fabs(x) < z.x[layer + 1])
            return x;
        if (layer == 0) {
            // The tail beyond kR: x = -ln(u1) / kR, y = -ln(u2) until 2y > x^2.
            double tx = 0.0;
            double ty = 0.0;
            do {
                tx = -exact_log(1.0 - bits_.uniform()) / kR;
                ty = -exact_log(1.0 - bits_.uniform());
            } while (2.0 * ty < tx * tx);
            return u < 0.0 ? -(kR + tx) : kR + tx;
        }
        if (z.f[layer] + (z.f[layer + 1] - z.f[layer]) * bits_.uniform() < density(x))
            return x;
    }
}

void GaussianNoise::fill(double *samples, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = next();
}

}  // namespace sim
