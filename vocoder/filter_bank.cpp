#include "filter_bank.h"

#include "vocoder/bank_design.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfLn2 = 0.34657359027997264;
constexpr double kLowestCentre = 80.0;  // Hz, centre of band 0
constexpr double kTopRatio = 150.0;     // top edge / lowest centre above 12 kHz

void copy_coefficients(BiquadSection &to, const BiquadSection &from)
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

}  // namespace

void vocoder_design_band_pass(BiquadSection *section, float centre, float sampleRate,
                              float bandwidth)
{
    // Each float() below is a rounding point of the design; everything between
    // them is carried in double.
    const float w0 = float(kTwoPi * centre / sampleRate);
    const float s = float(std::sin(double(w0)));
    const float c = float(std::cos(double(w0)));
    const double x = kHalfLn2 * bandwidth * w0 / s;
    const float h = float(std::sinh(x));
    const double alpha = double(h) * s;
    const double a0 = 1.0 + alpha;

    const float b0 = float(alpha / a0);
    const float b2 = float(-alpha / a0);
    const float a1 = float(-2.0 * c / a0);
    const float a2 = float((1.0 - alpha) / a0);

    if (std::isfinite(b0) && std::isfinite(b2) && std::isfinite(a1) && std::isfinite(a2)) {
        section->b0 = b0;
        section->b1 = 0.0f;
        section->b2 = b2;
        section->a1 = a1;
        section->a2 = a2;
    } else {
        // sin(w0) so close to 0 that sinh overflowed: the band sits on half the
        // sample rate (or on the rate itself), where it has nothing to pass.
        section->b0 = 0.0f;
        section->b1 = 0.0f;
        section->b2 = 0.0f;
        section->a1 = 0.0f;
        section->a2 = 0.0f;
    }
}

void vocoder_band_centres(const VocoderState *state, double *centres)
{
    // The top band's upper edge is 12 kHz, or the sample rate itself at 12 kHz
    // and below; each centre is the one below times the ratio.
    const unsigned bandCount = state->bandCount;
    const double base = state->sampleRate > 12000 ? kTopRatio : state->sampleRate / kLowestCentre;
    const double ratio = std::pow(base, 1.0 / bandCount);
    double centre = kLowestCentre;
    for (unsigned band = 0; band <= bandCount; ++band) {
        centres[band] = centre;
        centre = centre * ratio;
    }
}

void vocoder_update_filter_bank(VocoderState *state, int carrierOnly)
{
    // Band i spans from the centre below it (0 for band 0) to the centre
    // above it; edges[bandCount] is the top band's upper edge.
    double edges[VOCODER_MAX_BANDS + 1];
    vocoder_band_centres(state, edges);
    vocoder::design_banks(state, edges, carrierOnly != 0);
}

// The unprefixed names are weak: a program that defines a function of one of
// these names itself keeps its own, and the engine, which calls only the
// prefixed names, works on unchanged.
void design_band_pass(BiquadSection *section, float centre, float sampleRate, float bandwidth)
    __attribute__((weak, alias("vocoder_design_band_pass")));
void update_filter_bank(VocoderState *state, int carrierOnly)
    __attribute__((weak, alias("vocoder_update_filter_bank")));
void band_centres(const VocoderState *state, double *centres)
    __attribute__((weak, alias("vocoder_band_centres")));

namespace vocoder {

void design_banks(VocoderState *state, const double *edges, bool carrierOnly)
{
    const unsigned bandCount = state->bandCount;
    const unsigned filters = state->filtersPerBand;
    const float rate = float(state->sampleRate);
    const float shift = state->formantShift;
    for (unsigned band = 0; band < bandCount; ++band) {
        const double lower = band == 0 ? 0.0 : edges[band - 1];
        const double centre = edges[band];
        const double upper = edges[band + 1];
        const double bandwidth = (upper - lower) / centre;

        BiquadSection *modulator = state->modulatorBands[band].sections;
        if (!carrierOnly) {
            vocoder_design_band_pass(&modulator[0], float(centre), rate, float(bandwidth));
            for (unsigned k = 1; k < filters; ++k)
                copy_coefficients(modulator[k], modulator[0]);
        }

        BiquadSection *left = state->carrierBands[0][band].sections;
        BiquadSection *right = state->carrierBands[1][band].sections;
        if (shift == 1.0f)
            copy_coefficients(left[0], modulator[0]);
        else
            vocoder_design_band_pass(&left[0], float(centre * shift), rate, float(bandwidth));
        copy_coefficients(right[0], left[0]);
        for (unsigned k = 1; k < filters; ++k) {
            copy_coefficients(left[k], left[0]);
            copy_coefficients(right[k], left[0]);
        }
    }
}

}  // namespace vocoder
