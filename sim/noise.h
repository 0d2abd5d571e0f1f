// Gaussian white noise, one independent stream per (seed, band).
//
// Uniform bits come from xoshiro256** (Blackman and Vigna, 2018), whose
// 256-bit state is filled with four successive outputs of splitmix64
// started from the key seed * 2^32 + band, so that each pair of seed and
// band has a stream of its own and no two bands share one.  Standard normal
// deviates (mean 0, variance 1) are drawn from them by the ziggurat method
// of Marsaglia and Tsang (2000) with 256 layers: each 64-bit word gives
// the layer (its low 8 bits) and a uniform in -1 .. 1 (its top 53 bits), so
// the two are independent; the rare draws outside a layer's rectangle use
// the wedge test or, in the base layer, Marsaglia's tail method.  The
// tables are computed with this library's own exp and log, so the stream
// is the same on every machine.
#ifndef SIM_NOISE_H
#define SIM_NOISE_H

#include <cstddef>
#include <cstdint>

namespace sim {

class Xoshiro256 {
public:
    explicit Xoshiro256(uint64_t key);
    uint64_t next()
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
    // A uniform double in [0, 1): the top 53 bits times 2^-53.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    static uint64_t rotate_left(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t s_[4];
};

class GaussianNoise {
public:
    GaussianNoise(uint32_t seed, uint32_t band);
    double next();
    void fill(double *samples, size_t count);

private:
    // The rest of a draw whose first value fell outside its layer's
    // rectangle: the tail or the wedge test, and on a rejection new draws.
    double outside_rectangle(int layer, double u, double x);

    Xoshiro256 bits_;
};

}  // namespace sim

#endif
