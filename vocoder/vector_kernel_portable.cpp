// The vector kernel on plain doubles, one band a lane: for processors without
// a supported vector set, and as the check that the kernel's arrangement
// (working copy, block order, summation) is exact independently of any
// instruction set.
#define VOCODER_VECTOR_KERNEL_BODY

#include "signal_step.h"

namespace {

struct Lanes : vocoder::detail::ScalarLanes {
    static T load(const double *p) { return *p; }
    static void store(double *p, T v) { *p = v; }
};

}  // namespace

#include "vector_kernel.h"

void vocoder::detail::run_bands_portable(VocoderState &state, const BandRun &run)
{
    run_bands_here(state, run);
}
