// Signal paths behind vocoder_process, for the engine's own drivers and for
// the tests that compare them bit for bit.
#ifndef VOCODER_PROCESS_PATHS_H
#define VOCODER_PROCESS_PATHS_H

#include "vocoder.h"

#include <cstdint>

namespace vocoder::detail {

// The reference: one frame after another, band after band, the steps of
// signal_step.h.  Arguments as vocoder_process, already checked.
void vocoder_process_simple(VocoderState *state, const float *carrier, const float *modulator,
                            float *output, uint32_t frameCount);

// Instruction sets of the vector path.  `portable` runs the same kernel on
// plain doubles, one band per lane.
enum class VectorIsa { portable, sse2, avx2 };

// The widest set this processor runs (and the operating system saves).
VectorIsa best_vector_isa();

// Bands side by side in double lanes; the same operations in the same order
// as the simple path, so the output and the record end bit-identical.
// Arguments as vocoder_process, already checked.
void vocoder_process_vector(VocoderState *state, const float *carrier, const float *modulator,
                            float *output, uint32_t frameCount, VectorIsa isa);

// Frames a kernel call covers at most; the per-band products of a call fit
// in one row of this many doubles.
constexpr uint32_t kKernelFrames = 256;

// One kernel call: bands [bandBegin, bandEnd) over `frameCount` <=
// kKernelFrames frames from the record's present state, which is updated.
// carrier and modulator are laid out as for vocoder_process.
//
// With `sums` set, every cascade of the bands runs and each band's product
// carrier band * envelope is added, in band order, to sums[frame *
// channelCount + channel].  With `values` set instead, only cascade
// `cascade` runs: 0 the modulator with its followers, storing each band's
// envelope; 1 or 2 that carrier channel, storing each band's filtered
// carrier.  The value of frame t and band b goes to values[t * valueStride +
// (b - bandBegin)]; valueStride is a multiple of 4, values is 32-byte
// aligned, and the lanes of a row past bandEnd up to the next multiple of the
// vector width are written too, with values of no meaning.
//
// The sound controls act inside the cascades in both forms: a carrier
// cascade mixes in its bands' noise (advancing their generators in the
// record) and a modulator cascade's followers rise and fall with their own
// coefficients.  So summing the stored values with accumulate_band
// (signal_step.h), in band order from 0.0, and rounding with output_sample
// gives the `sums` form's output bit for bit.
struct BandRun {
    const float *carrier;
    const float *modulator;
    uint32_t frameCount;
    unsigned bandBegin;
    unsigned bandEnd;
    double *sums;
    double *values;
    unsigned cascade;
    unsigned valueStride;
};

void run_bands_portable(VocoderState &state, const BandRun &run);
void run_bands_sse2(VocoderState &state, const BandRun &run);
void run_bands_avx2(VocoderState &state, const BandRun &run);

// Dispatches on `isa`.
void run_bands(VocoderState &state, const BandRun &run, VectorIsa isa);

// Lanes of one vector for `isa`: band ranges handed to separate threads start
// at multiples of it.
unsigned vector_lanes(VectorIsa isa);

}  // namespace vocoder::detail

#endif
