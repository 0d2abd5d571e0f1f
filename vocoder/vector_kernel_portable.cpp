// The vector kernel on plain doubles, one band a lane: for processors without
// a supported vector set, and as the check that the kernel's arrangement
// (working copy, block order, summation) is exact independently of any
// instruction set.
#define VOCODER_VECTOR_KERNEL_BODY

#include <cstdint>
#include <cstring>

namespace {

struct Lanes {
    using T = double;
    static constexpr unsigned count = 1;
    static T set1(double v) { return v; }
    static T load(const double *p) { return *p; }
    static void store(double *p, T v) { *p = v; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    static T mul(T a, T b) { return a * b; }
    // Clears the sign bit, as fabs does, NaNs included.
    static T abs(T v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= ~(uint64_t(1) << 63);
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    static T to_float(T v) { return double(float(v)); }
};

}  // namespace

#include "vector_kernel.h"

void vocoder_detail::run_bands_portable(VocoderState &state, const BandRun &run)
{
    run_bands_here(state, run);
}
