#include "vocoder/band_range.h"

#include "vocoder/filter_bank.h"

#include <cmath>

namespace vocoder {

namespace {

// Noise reaches the bands above 2 kHz, in full from 4 kHz, rising with log
// frequency between, as vocoder_set_noise_amount spreads it.
constexpr double kNoiseFrom = 2000.0;
constexpr double kNoiseFull = 4000.0;

double noise_weight(double centre)
{
    if (centre <= kNoiseFrom)
        return 0.0;
    if (centre >= kNoiseFull)
        return 1.0;
    return std::log2(centre / kNoiseFrom) / std::log2(kNoiseFull / kNoiseFrom);
}

void copy_coefficients(BiquadSection &to, const BiquadSection &from)
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

}  // namespace

bool valid_band_range(double lowest, double highest, uint32_t sampleRate)
{
    return lowest >= kMinRangeCentre && highest > lowest &&
           highest <= kMaxRangeTop * double(sampleRate);
}

void band_range_centres(unsigned bandCount, double lowest, double highest, double *centres)
{
    const double ratio = std::pow(highest / lowest, 1.0 / double(bandCount - 1));
    double centre = lowest;
    for (unsigned band = 0; band <= bandCount; ++band) {
        centres[band] = centre;
        centre = centre * ratio;
    }
    centres[bandCount - 1] = highest;
    centres[bandCount] = highest * ratio;
}

VocoderStatus init_band_range(VocoderState *state, unsigned bandCount, unsigned filtersPerBand,
                              uint32_t sampleRate, unsigned channelCount, double lowest,
                              double highest)
{
    if (state != nullptr && !valid_band_range(lowest, highest, sampleRate))
        return VOCODER_BAD_BANDS;
    const VocoderStatus status =
        vocoder_init_checked(state, bandCount, filtersPerBand, sampleRate, channelCount);
    if (status == VOCODER_OK)
        design_band_range(state, lowest, highest, false);
    return status;
}

void design_band_range(VocoderState *state, double lowest, double highest, bool carrierOnly)
{
    const unsigned bandCount = state->bandCount;
    const unsigned filters = state->filtersPerBand;
    const float rate = float(state->sampleRate);
    const float shift = state->formantShift;
    double edges[VOCODER_MAX_BANDS + 1];
    band_range_centres(bandCount, lowest, highest, edges);

    for (unsigned band = 0; band < bandCount; ++band) {
        const double lower = band == 0 ? 0.0 : edges[band - 1];
        const double centre = edges[band];
        const double bandwidth = (edges[band + 1] - lower) / centre;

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
        state->noiseGains[band] = float(double(state->noiseAmount) * noise_weight(centre));
    }
}

}  // namespace vocoder
