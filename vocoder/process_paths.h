// Signal paths behind vocoder_process, for the engine's own drivers and for
// the tests that compare them bit for bit.
#ifndef VOCODER_PROCESS_PATHS_H
#define VOCODER_PROCESS_PATHS_H

#include "vocoder.h"

#include <cstddef>
#include <cstdint>

namespace vocoder::detail {

// Samples a carrier frame holds: 2 for a stereo record, else 1.
inline unsigned carrier_channels(const VocoderState &state)
{
    return state.channelCount == 2 ? 2 : 1;
}

// The reference: one frame after another, band after band, the steps of
// signal_step.h.  Arguments as vocoder_process, already checked.
void vocoder_process_simple(VocoderState *state, const float *carrier, const float *modulator,
                            float *output, uint32_t frameCount);

// Instruction sets of the vector path.  `portable` runs the same kernel on
// plain doubles, one band per lane.
enum class VectorIsa { portable, sse2, avx2, avx512 };

// The widest set this processor runs (and the operating system saves).
VectorIsa best_vector_isa();

// The set vocoder_process runs `state` on: the widest, except that a record
// of at most four bands takes AVX2 over AVX-512 (eight lanes with four in
// use do the four-lane kernel's work in wider registers, and were measured
// slower).
VectorIsa vector_isa_for(const VocoderState &state);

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
// Every cascade of the bands runs (the modulator's, then each carrier
// channel's), sections [sectionBegin, sectionEnd) of it; sectionEnd at or
// past the record's filtersPerBand means to the last.  A run from section
// 0 starts from the input samples, the sound controls included (a carrier
// cascade mixes in its bands' noise, advancing their generators in the
// record); a run from a later section starts from the unrounded outputs of
// the section before, as an earlier run left them in `carryIn`.  A run to
// the last section steps the followers (which rise and fall with their own
// coefficients where the record says so) and adds each band's product
// carrier band * envelope, in band order, to sums[frame * channelCount +
// channel]; a run that ends earlier leaves the unrounded outputs of its
// last section in `carryOut` instead.  So runs of consecutive sections, one
// after the other, do what one run of them all does, bit for bit.
//
// A carry holds, frame after frame, `carryStride` doubles: for each vector
// of the bands (vector_lanes of them, from bandBegin) and each cascade in
// order, one double a lane; lanes past bandEnd hold 0.
struct BandRun {
    const float *carrier = nullptr;
    const float *modulator = nullptr;
    uint32_t frameCount = 0;
    unsigned bandBegin = 0;
    unsigned bandEnd = 0;
    double *sums = nullptr;
    unsigned sectionBegin = 0;
    unsigned sectionEnd = VOCODER_MAX_FILTERS_PER_BAND;
    const double *carryIn = nullptr;
    double *carryOut = nullptr;
    size_t carryStride = 0;
};

// Doubles of one frame of a carry (see BandRun) for bands [bandBegin,
// bandEnd) of a record of `channels` carrier channels.
inline size_t carry_doubles(unsigned bandBegin, unsigned bandEnd, unsigned channels, unsigned lanes)
{
    return size_t((bandEnd - bandBegin + lanes - 1) / lanes) * (1 + channels) * lanes;
}

void run_bands_portable(VocoderState &state, const BandRun &run);
void run_bands_sse2(VocoderState &state, const BandRun &run);
void run_bands_avx2(VocoderState &state, const BandRun &run);
void run_bands_avx512(VocoderState &state, const BandRun &run);

// Dispatches on `isa`.
void run_bands(VocoderState &state, const BandRun &run, VectorIsa isa);

// Lanes of one vector for `isa`: band ranges handed to separate threads start
// at multiples of it.
unsigned vector_lanes(VectorIsa isa);

}  // namespace vocoder::detail

#endif
