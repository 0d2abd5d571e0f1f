/*
 * Lays the vocoder's bands out geometrically between two chosen centres. init_band_range checks
 * the range, sets the record up, then has design_band_range replace the banks. One table of
 * centres feeds both the filter design and the noise gains, so they stay in step.
 */
#include "vocoder/band_range.h"

#include "vocoder/bank_design.h"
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
    // A centre of 2828 Hz gives about 0.5.
    return std::log2(centre / kNoiseFrom) / std::log2(kNoiseFull / kNoiseFrom);
}

}  // namespace

bool valid_band_range(double lowest, double highest, uint32_t sampleRate)
{
    // A NaN bound fails its comparison and is refused.
    return lowest >= kMinRangeCentre && highest > lowest &&
           highest <= kMaxRangeTop * double(sampleRate);
}

void band_range_centres(unsigned bandCount, double lowest, double highest, double *centres)
{
    // Needs at least two bands. Four from 100 to 800 Hz give ratio 2: centres 100, 200, 400, 800,
    // edge 1600.
    const double ratio = std::pow(highest / lowest, 1.0 / double(bandCount - 1));
    double centre = lowest;
    for (unsigned band = 0; band <= bandCount; ++band) {
        centres[band] = centre;
        centre = centre * ratio;
    }
    // Repeated multiplication gathers rounding error, so the top centre is set exactly.
    centres[bandCount - 1] = highest;
    centres[bandCount] = highest * ratio;
}

VocoderStatus init_band_range(VocoderState *state, unsigned bandCount, unsigned filtersPerBand,
                              uint32_t sampleRate, unsigned channelCount, double lowest,
                              double highest)
{
    // A null state skips this test, leaving its status to vocoder_init_checked.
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
    double edges[VOCODER_MAX_BANDS + 1];
    band_range_centres(bandCount, lowest, highest, edges);
    design_banks(state, edges, carrierOnly);
    // Weights use the unshifted centres, whatever the formant shift.
    for (unsigned band = 0; band < bandCount; ++band)
        state->noiseGains[band] = float(double(state->noiseAmount) * noise_weight(edges[band]));
}

}  // namespace vocoder
