/*
 * Band-pass design for the vocoder banks.
 *
 * The one section type built here is the constant-0-dB-peak-gain band-pass
 * biquad (peak gain 1 at the centre, zeros at DC and Nyquist) with its
 * bandwidth given in the octave form of the design formula.  Only
 * coefficients are written; histories are never touched, so a redesign in the
 * middle of a stream continues from the filters' present memories.
 */
#ifndef VOCODER_FILTER_BANK_H
#define VOCODER_FILTER_BANK_H

#include "vocoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Fills b0, b1, b2, a1, a2 for a band-pass at `centre` Hz.  `bandwidth` is the
 * octave-bandwidth parameter.  A centre above half the sample rate acts about
 * its alias.  A design that is not finite (a centre within a hair of half the
 * sample rate, where sinh overflows) becomes a silent section: all five
 * coefficients 0.
 */
void vocoder_design_band_pass(BiquadSection *section, float centre, float sampleRate,
                              float bandwidth);

/*
 * Lays out state->bandCount bands geometrically from 80 Hz for
 * state->sampleRate and designs them: the modulator bank (unless carrierOnly)
 * and both carrier banks, the carrier centres multiplied by
 * state->formantShift.  Writes only the coefficients of the bands and
 * sections in use.  Relies on a record that vocoder_init has accepted.
 */
void vocoder_update_filter_bank(VocoderState *state, int carrierOnly);

/*
 * The centre of every band in use, in Hz, as the layout places the modulator
 * bands (the carrier bands sit at these times the formant shift), into
 * centres[0 .. bandCount-1], and the top band's upper edge into
 * centres[bandCount]: bandCount + 1 values.  Reads only sampleRate and
 * bandCount, which must be in range.
 */
void vocoder_band_centres(const VocoderState *state, double *centres);

/*
 * The same three functions under their names without the prefix.  These are
 * weak aliases: a program that defines a function of one of these names
 * itself links with the engine and keeps its own (the engine calls only the
 * names above).
 */
void design_band_pass(BiquadSection *section, float centre, float sampleRate, float bandwidth);
void update_filter_bank(VocoderState *state, int carrierOnly);
void band_centres(const VocoderState *state, double *centres);

#ifdef __cplusplus
}
#endif

#endif
