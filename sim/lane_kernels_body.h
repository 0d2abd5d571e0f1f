// The group kernels written once over a lane type and compiled once per
// instruction set (lane_kernels*.cpp).  Each including file supplies,
// before the include, a struct `Lanes` with `count` doubles a vector (T)
// and as many 64-bit words (I), their arithmetic, and the few operations
// below; everything here has internal linkage, so the copies built for
// different sets never meet at link time.
#ifndef SIM_LANE_KERNELS_BODY
#error "include lane_kernels_body.h only from a lane_kernels*.cpp file"
#endif

#include "sim/lane_kernels.h"
#include "sim/noise.h"

namespace {

using sim::GroupCascade;
using sim::GroupNoise;
using sim::GroupState;
using sim::kGroupLanes;

using T = Lanes::T;
using I = Lanes::I;
constexpr unsigned kWidth = Lanes::count;
constexpr unsigned kVectors = kGroupLanes / kWidth;

// run_cascade's section step, y = b0 x + z0; z0 = (b1 x - a1 y) + z1;
// z1 = b2 x - a2 y, on every lane of `kSections` sections.
template <uint32_t kSections>
void cascade_sections(const GroupCascade &c, GroupState &state, double *samples, size_t count)
{
    T b0[kSections][kVectors], b1[kSections][kVectors], b2[kSections][kVectors];
    T a1[kSections][kVectors], a2[kSections][kVectors];
    T z0[kSections][kVectors], z1[kSections][kVectors];
    for (uint32_t s = 0; s < kSections; ++s) {
        for (unsigned v = 0; v < kVectors; ++v) {
            b0[s][v] = Lanes::load(c.b0[s] + v * kWidth);
            b1[s][v] = Lanes::load(c.b1[s] + v * kWidth);
            b2[s][v] = Lanes::load(c.b2[s] + v * kWidth);
            a1[s][v] = Lanes::load(c.a1[s] + v * kWidth);
            a2[s][v] = Lanes::load(c.a2[s] + v * kWidth);
            z0[s][v] = Lanes::load(state.z0[s] + v * kWidth);
            z1[s][v] = Lanes::load(state.z1[s] + v * kWidth);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        double *frame = samples + i * kGroupLanes;
        for (unsigned v = 0; v < kVectors; ++v) {
            T x = Lanes::load(frame + v * kWidth);
            for (uint32_t s = 0; s < kSections; ++s) {
                const T y = Lanes::add(Lanes::mul(b0[s][v], x), z0[s][v]);
                z0[s][v] = Lanes::add(Lanes::sub(Lanes::mul(b1[s][v], x), Lanes::mul(a1[s][v], y)),
                                      z1[s][v]);
                z1[s][v] = Lanes::sub(Lanes::mul(b2[s][v], x), Lanes::mul(a2[s][v], y));
                x = y;
            }
            Lanes::store(frame + v * kWidth, x);
        }
    }
    for (uint32_t s = 0; s < kSections; ++s) {
        for (unsigned v = 0; v < kVectors; ++v) {
            Lanes::store(state.z0[s] + v * kWidth, z0[s][v]);
            Lanes::store(state.z1[s] + v * kWidth, z1[s][v]);
        }
    }
}

void cascade_here(const GroupCascade &c, GroupState &state, double *samples, size_t count)
{
    switch (c.count) {
    case 1: cascade_sections<1>(c, state, samples, count); break;
    case 2: cascade_sections<2>(c, state, samples, count); break;
    case 3: cascade_sections<3>(c, state, samples, count); break;
    case 4: cascade_sections<4>(c, state, samples, count); break;
    case 5: cascade_sections<5>(c, state, samples, count); break;
    case 6: cascade_sections<6>(c, state, samples, count); break;
    case 7: cascade_sections<7>(c, state, samples, count); break;
    case 8: cascade_sections<8>(c, state, samples, count); break;
    default: break;
    }
}

// Xoshiro256::next on every lane: the word returned, the state moved on.
inline I next_words(I &s0, I &s1, I &s2, I &s3)
{
    // s1 * 5 = (s1 << 2) + s1 and r * 9 = (r << 3) + r, modulo 2^64.
    const I five = Lanes::add64(Lanes::shl<2>(s1), s1);
    const I rotated = Lanes::rotl<7>(five);
    const I result = Lanes::add64(Lanes::shl<3>(rotated), rotated);
    const I t = Lanes::shl<17>(s1);
    s2 = Lanes::xor64(s2, s0);
    s3 = Lanes::xor64(s3, s1);
    s1 = Lanes::xor64(s1, s2);
    s0 = Lanes::xor64(s0, s3);
    s2 = Lanes::xor64(s2, t);
    s3 = Lanes::rotl<45>(s3);
    return result;
}

// GaussianNoise::fill on every lane: the first try of each draw in the
// vectors, the rare draws outside their layer's rectangle finished lane by
// lane by the scalar code on that lane's generator.
void noise_here(GroupNoise &noise, double *samples, size_t count)
{
    const double *widths = sim::ziggurat_widths();
    const T two = Lanes::set1(2.0);
    const T scale = Lanes::set1(0x1.0p-53);
    const T one = Lanes::set1(1.0);
    const I layerBits = Lanes::set1_64(0xff);
    constexpr unsigned kAll = (1u << kWidth) - 1;
    I s[4][kVectors];
    for (unsigned w = 0; w < 4; ++w)
        for (unsigned v = 0; v < kVectors; ++v)
            s[w][v] = Lanes::load64(noise.words[w] + v * kWidth);
    for (size_t i = 0; i < count; ++i) {
        double *frame = samples + i * kGroupLanes;
        for (unsigned v = 0; v < kVectors; ++v) {
            const I word = next_words(s[0][v], s[1][v], s[2][v], s[3][v]);
            const I layer = Lanes::and64(word, layerBits);
            const T top = Lanes::to_double_53(Lanes::shr<11>(word));
            const T u = Lanes::sub(Lanes::mul(two, Lanes::mul(top, scale)), one);
            const T x = Lanes::mul(u, Lanes::gather(widths, layer));
            const unsigned inside = Lanes::inside(x, Lanes::gather(widths + 1, layer));
            Lanes::store(frame + v * kWidth, x);
            if (inside == kAll)
                continue;
            alignas(64) uint64_t words[kWidth];
            Lanes::store64(words, word);
            for (unsigned w = 0; w < 4; ++w)
                Lanes::store64(noise.words[w] + v * kWidth, s[w][v]);
            for (unsigned l = 0; l < kWidth; ++l) {
                if ((inside >> l) & 1u)
                    continue;
                const unsigned lane = v * kWidth + l;
                uint64_t state[4];
                for (unsigned w = 0; w < 4; ++w)
                    state[w] = noise.words[w][lane];
                sim::Xoshiro256 bits = sim::Xoshiro256::from_state(state);
                frame[lane] = sim::gaussian_outside_rectangle(bits, words[l]);
                bits.state(state);
                for (unsigned w = 0; w < 4; ++w)
                    noise.words[w][lane] = state[w];
            }
            for (unsigned w = 0; w < 4; ++w)
                s[w][v] = Lanes::load64(noise.words[w] + v * kWidth);
        }
    }
    for (unsigned w = 0; w < 4; ++w)
        for (unsigned v = 0; v < kVectors; ++v)
            Lanes::store64(noise.words[w] + v * kWidth, s[w][v]);
}

}  // namespace
