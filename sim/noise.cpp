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

// A draw from one 64-bit word: its low 8 bits pick the layer, its top 53
// bits give u in -1 .. 1, and x = u x[layer].  Most draws lie within the
// rectangle under the next layer's edge and are taken at once.
struct Draw {
    int layer;
    double u;
    double x;
};

inline Draw draw_from(uint64_t word, const Ziggurat &z)
{
    const int layer = static_cast<int>(word & 0xff);
    const double u = 2.0 * (static_cast<double>(word >> 11) * 0x1.0p-53) - 1.0;
    return {layer, u, u * z.x[layer]};
}

inline bool within_rectangle(const Draw &d, const Ziggurat &z)
{
    return std::fabs(d.x) < z.x[d.layer + 1];
}

}  // namespace

Xoshiro256::Xoshiro256(uint64_t key)
{
    uint64_t state = key;
    for (uint64_t &word : s_)
        word = splitmix64(state);
}

GaussianNoise::GaussianNoise(uint32_t seed, uint32_t band)
    : bits_((static_cast<uint64_t>(seed) << 32) | band)
{
}

double GaussianNoise::next()
{
    const Ziggurat &z = ziggurat();
    const Draw d = draw_from(bits_.next(), z);
    return within_rectangle(d, z) ? d.x : outside_rectangle(d.layer, d.u, d.x);
}

double GaussianNoise::outside_rectangle(int layer, double u, double x)
{
    const Ziggurat &z = ziggurat();
    for (;;) {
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
        const Draw d = draw_from(bits_.next(), z);
        if (within_rectangle(d, z))
            return d.x;
        layer = d.layer;
        u = d.u;
        x = d.x;
    }
}

void GaussianNoise::fill(double *samples, size_t count)
{
    const Ziggurat &z = ziggurat();
    for (size_t i = 0; i < count; ++i) {
        const Draw d = draw_from(bits_.next(), z);
        samples[i] = within_rectangle(d, z) ? d.x : outside_rectangle(d.layer, d.u, d.x);
    }
}

}  // namespace sim
