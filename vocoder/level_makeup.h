// The make-up gain: a factor on the vocoded signal, worked out from the band
// layout alone (bands, filters per band, formant shift, sample rate, as the
// record's coefficients hold them), that keeps the output about as loud
// whatever the layout.  The raw output moves by some 30 dB between 4 bands of
// one section and 96 bands of eight; with the factor, a change of layout
// changes the sound and not the level.
//
// The model.  For a steady modulator the vocoder is a filter on the carrier
// whose response is the carrier bands' responses weighted by the modulator
// bands' envelopes:
//     R(f) = sum over bands k of  a_k * G_k(f)^n
// where G_k is one section of carrier band k (n sections in series) and a_k
// the envelope level of modulator band k, the root of the modulator's power
// through that band, integral of S_m(f) |H_k(f)|^(2n) df.  The bands add
// with their phases: neighbours that overlap partly cancel between their
// centres, which is what makes few wide bands louder than the sum of their
// powers would say.  The output power is then
//     P = integral of S_c(f) K(f) |R(f)|^2 df.
// S_m is a speech spectrum (a voice has little below 100 Hz and falls
// 6 dB per octave above 500 Hz: f^2 / (f^2 + 100^2) / (1 + (f / 500)^2)),
// S_c a carrier with equal power in every octave (1 / f: the middle between
// white noise, flat, and the harmonics of a saw, which fall as 1 / f^2), K the
// frequency weighting of a loudness meter (ITU-R BS.1770: a shelf of +4 dB
// above about 1.7 kHz and a high-pass at 38 Hz).  The integrals are sums
// over 256 frequencies spaced evenly in log f from 20 Hz to half the rate.
// The make-up is sqrt(P_default / P), with P_default the power of the default
// layout (24 bands, 4 filters, shift 1) at 44100 Hz, so that the default
// layout keeps the level it had before, with a factor of exactly 1.
//
// What it cannot do: a carrier's own spectrum decides how a formant shift
// moves the level (white noise gets louder as the bands move up and widen,
// a saw chord quieter as they leave its strong low harmonics), so no factor
// of the layout alone holds both; the model's carrier lies between them.
#ifndef VOCODER_LEVEL_MAKEUP_H
#define VOCODER_LEVEL_MAKEUP_H

#include "vocoder/vocoder.h"

#include <cstdint>

namespace vocoder {

class LevelModel {
public:
    static constexpr unsigned kFrequencies = 256;

    // The frequency grid and the spectra's weights for one sample rate.
    explicit LevelModel(uint32_t sampleRate);

    // The envelope level a_k of every modulator band in use of a record that
    // vocoder_init has set up at this model's rate, into levels[0 ..
    // bandCount-1] (0 for a silent band).  They depend on the bands and
    // filters only, not on the formant shift.
    void envelope_levels(const VocoderState &state, double *levels) const;

    // P for the record's carrier bank (channel 0; both channels carry the
    // same design) with the envelope levels of its modulator bank.
    // Allocates nothing.  Bounded: at most a pass over the grid a band, far
    // fewer points for narrow bands, whose responses are cut where they fall
    // 50 dB below their peak.
    double output_power(const VocoderState &state, const double *levels) const;

    // Both steps.
    double output_power(const VocoderState &state) const;

    // One section's response at a grid point.
    struct Response {
        double re, im;
    };

private:
    struct Point {
        double cosine, sine;     // of w
        double modulatorWeight;  // S_m(f) df
        double carrierWeight;    // S_c(f) K(f) df
        double w;                // rad/sample
    };
    unsigned peak_index(const BiquadSection &section) const;
    template <class Visit>
    void walk(const BiquadSection &section, unsigned sections, Visit &&visit) const;

    Point points_[kFrequencies];
    uint32_t sampleRate_;
};

// P of the default layout (24 bands, 4 filters, shift 1) at 44100 Hz.
double default_layout_power();

// sqrt(reference / power), or 1 when the power is 0 (every band silent).
double makeup_factor(double reference, double power);

}  // namespace vocoder

#endif
