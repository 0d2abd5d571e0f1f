/*
 * Turns carrier and modulator samples into output: in each band the filtered modulator drives an
 * envelope follower, the filtered carrier is multiplied by that envelope, and the products of all
 * bands are summed. There are two routes to this, a scalar loop that goes frame by frame and a
 * block loop that hands a run of bands to a kernel picked for the processor. The public entry
 * point takes the block loop. Both advance the filter histories, follower stages and noise
 * generators held in the record, so successive calls continue one signal and must come in signal
 * order.
 */
#include "process_paths.h"
#include "signal_step.h"
#include "vocoder.h"

#include "cpu/instruction_sets.h"

namespace {

using vocoder::detail::accumulate_band;
using vocoder::detail::cascade_step;
using vocoder::detail::draw_noise;
using vocoder::detail::follower_step;
using vocoder::detail::noisy_input;
using vocoder::detail::output_sample;
using vocoder::detail::RecordFollower;
using vocoder::detail::ScalarLanes;
using vocoder::detail::stage_coefficients;

// What a call reads from the record once: the counts and which controls are
// on.
struct CallShape {
    unsigned bands;
    unsigned sections;
    bool separate;  // the followers fall with releaseCoefficient
    bool noise;     // noise is mixed into the carrier inputs
};

CallShape call_shape(const VocoderState *state)
{
    // The initialiser is positional, so its order must follow the fields of CallShape; swapping
    // the two bools would still compile.
    return {state->bandCount, state->filtersPerBand, vocoder::detail::separate_release(*state),
            vocoder::detail::noise_on(*state)};
}

// Band k's carrier input on `channel`: the sample, or with noise on the
// sample plus the band's noise, which advances that band's generator.
double carrier_input(VocoderState *state, const CallShape &f, unsigned channel, unsigned k,
                     double sample)
{
    // Returning before draw_noise is what keeps the generators still while noise is off, and it
    // leaves the sample without even an addition of zero.
    if (!f.noise)
        return sample;
    return noisy_input<ScalarLanes>(sample, state->noiseGains[k],
                                    draw_noise(state->noiseStates[channel][k]));
}

// Steps band k's follower with its modulator band output m: the envelope.
double envelope_step(VocoderState *state, const CallShape &f, unsigned k, double m)
{
    EnvelopeFollower &e = state->envelopes[k];
    RecordFollower follower{e};
    // Both coefficients are handed over on every step; f.separate decides whether the release one
    // has a say.
    return follower_step<ScalarLanes>(follower, m, stage_coefficients<ScalarLanes>(e.coefficient),
                                      stage_coefficients<ScalarLanes>(state->releaseCoefficient),
                                      f.separate);
}

void process_mono(VocoderState *state, const float *carrier, const float *modulator, float *output,
                  uint32_t frameCount)
{
    const CallShape f = call_shape(state);
    for (uint32_t i = 0; i < frameCount; ++i) {
        const double mod = modulator[i];
        const double car = carrier[i];
        double sum = 0.0;
        for (unsigned k = 0; k < f.bands; ++k) {
            // The modulator cascade runs once per band and frame, whatever the noise setting,
            // because its history must see every sample.
            const double m = cascade_step(state->modulatorBands[k], f.sections, mod);
            const double yc = cascade_step(state->carrierBands[0][k], f.sections,
                                           carrier_input(state, f, 0, k, car));
            const double e = envelope_step(state, f, k, m);
            // Floating-point sums depend on their order, so bands are added upwards from 0.0, the
            // same order the block route keeps.
            sum = accumulate_band<ScalarLanes>(sum, e, yc);
        }
        output[i] = output_sample(sum);
    }
}

void process_stereo(VocoderState *state, const float *carrier, const float *modulator,
                    float *output, uint32_t frameCount)
{
    const CallShape f = call_shape(state);
    for (uint32_t i = 0; i < frameCount; ++i) {
        const double mod = modulator[i];
        // The index is widened before doubling: in 32 bits, 2 * i would wrap to 0 at i =
        // 2147483648.
        const double left = carrier[2 * size_t(i)];
        const double right = carrier[2 * size_t(i) + 1];
        double sumL = 0.0;
        double sumR = 0.0;
        for (unsigned k = 0; k < f.bands; ++k) {
            const double m = cascade_step(state->modulatorBands[k], f.sections, mod);
            const double yl = cascade_step(state->carrierBands[0][k], f.sections,
                                           carrier_input(state, f, 0, k, left));
            const double yr = cascade_step(state->carrierBands[1][k], f.sections,
                                           carrier_input(state, f, 1, k, right));
            // Both channels share this one envelope. Stepping the follower once per channel would
            // advance it twice a frame and halve its attack and release times.
            const double e = envelope_step(state, f, k, m);
            sumL = accumulate_band<ScalarLanes>(sumL, e, yl);
            sumR = accumulate_band<ScalarLanes>(sumR, e, yr);
        }
        // Both input samples of the frame were copied before this first write, so output may be
        // the carrier buffer.
        output[2 * size_t(i)] = output_sample(sumL);
        output[2 * size_t(i) + 1] = output_sample(sumR);
    }
}

}  // namespace

namespace vocoder::detail {

void vocoder_process_simple(VocoderState *state, const float *carrier, const float *modulator,
                            float *output, uint32_t frameCount)
{
    // Any count other than 2 runs as mono.
    if (state->channelCount == 2)
        process_stereo(state, carrier, modulator, output, frameCount);
    else
        process_mono(state, carrier, modulator, output, frameCount);
}

VectorIsa best_vector_isa()
{
    switch (cpu::widest_instruction_set()) {
    case cpu::InstructionSet::kAvx512: return VectorIsa::avx512;
    case cpu::InstructionSet::kAvx2: return VectorIsa::avx2;
    case cpu::InstructionSet::kSse2: return VectorIsa::sse2;
    // Leaves the switch for the common return, which also catches a value that matches no case.
    case cpu::InstructionSet::kPortable: break;
    }
    return VectorIsa::portable;
}

VectorIsa vector_isa_for(const VocoderState &state)
{
    const VectorIsa best = best_vector_isa();
    // Four bands fill one vector of four doubles but only half of one with eight, so the narrower
    // kernel is chosen. Four is also the smallest count that set-up accepts.
    if (best == VectorIsa::avx512 && state.bandCount <= 4)
        return VectorIsa::avx2;
    return best;
}

// The number of doubles, and so of bands, in one vector: 512 / 64 = 8, 256 / 64 = 4, 128 / 64 = 2.
unsigned vector_lanes(VectorIsa isa)
{
    switch (isa) {
    case VectorIsa::avx512: return 8;
    case VectorIsa::avx2: return 4;
    case VectorIsa::sse2: return 2;
    case VectorIsa::portable: break;
    }
    return 1;
}

// The caller must pass an instruction set the processor has, since nothing is checked here. On
// targets other than x86-64 the argument is ignored and the portable kernel runs.
void run_bands(VocoderState &state, const BandRun &run, VectorIsa isa)
{
#if defined(__x86_64__)
    if (isa == VectorIsa::avx512) {
        run_bands_avx512(state, run);
        return;
    }
    if (isa == VectorIsa::avx2) {
        run_bands_avx2(state, run);
        return;
    }
    if (isa == VectorIsa::sse2) {
        run_bands_sse2(state, run);
        return;
    }
#endif
    (void)isa;
    run_bands_portable(state, run);
}

// Block by block: every band adds its products into the block's sums in band
// order, from 0.0, and only then is the block's output written, so the output
// may be the carrier buffer itself.
void vocoder_process_vector(VocoderState *state, const float *carrier, const float *modulator,
                            float *output, uint32_t frameCount, VectorIsa isa)
{
    const unsigned channels = carrier_channels(*state);
    // Sized for a full block of two channels; mono uses the first half.
    double sums[kKernelFrames * VOCODER_MAX_CHANNELS];
    for (uint32_t done = 0; done < frameCount;) {
        // Subtracting from frameCount cannot wrap because done is below it here, whereas done +
        // kKernelFrames could pass 2^32 near the end of a very long call.
        const uint32_t block =
            frameCount - done < kKernelFrames ? frameCount - done : kKernelFrames;
        const size_t first = size_t(done) * channels;
        for (size_t i = 0; i < size_t(block) * channels; ++i)
            sums[i] = 0.0;
        // Fields not set below keep their initial values instead of stack garbage; this route
        // collects its results through sums.
        BandRun run{};
        run.carrier = carrier + first;
        run.modulator = modulator + done;
        run.frameCount = block;
        run.bandBegin = 0;
        run.bandEnd = state->bandCount;
        run.sums = sums;
        run_bands(*state, run, isa);
        for (size_t i = 0; i < size_t(block) * channels; ++i)
            output[first + i] = output_sample(sums[i]);
        done += block;
    }
}

}  // namespace vocoder::detail

int vocoder_process(VocoderState *state, const float *carrier, const float *modulator,
                    float *output, uint32_t frameCount)
{
    if (frameCount == 0 || carrier == nullptr || modulator == nullptr || output == nullptr)
        return 0;
    // The kernel is chosen afresh on each call. That is possible between blocks of one signal
    // because the histories live in the record.
    vocoder::detail::vocoder_process_vector(state, carrier, modulator, output, frameCount,
                                            vocoder::detail::vector_isa_for(*state));
    return 1;
}
