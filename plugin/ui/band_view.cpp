/*
 * Turns the band controls into drawable band edges, by holding them as the core does, getting
 * centres from the engine's layout or the range's, and taking geometric means between neighbours.
 */
#include "band_view.h"

#include "plugin/vocoder_plugin.h"
#include "vocoder/band_range.h"
#include "vocoder/filter_bank.h"

#include <algorithm>
#include <cmath>

namespace plugin_ui {

using vocoder_plugin::held_value;
using vocoder_plugin::kControlRanges;

unsigned band_edges(const float *values, double sampleRate, VocoderState &scratch, double *edges)
{
    // Written as a negation so that NaN is refused too.
    if (!(sampleRate >= VOCODER_MIN_SAMPLE_RATE && sampleRate <= VOCODER_MAX_SAMPLE_RATE))
        return 0;
    using vocoder_plugin::kBands;
    using vocoder_plugin::kHighBand;
    using vocoder_plugin::kLowBand;
    const auto rate = uint32_t(std::lround(sampleRate));
    const auto bands =
        unsigned(held_value(kBands, values[kBands], kControlRanges[kBands].defaultValue));
    const float lowBand =
        held_value(kLowBand, values[kLowBand], kControlRanges[kLowBand].defaultValue);
    const float highBand =
        held_value(kHighBand, values[kHighBand], kControlRanges[kHighBand].defaultValue);
    // At a rate of 8000 a high band of 5000 becomes 3600.
    const double top = std::min(double(highBand), vocoder::kMaxRangeTop * rate);
    // One more than the bands: the last entry is the layout's upper edge.
    double centres[VOCODER_MAX_BANDS + 1];
    if (vocoder_plugin::own_layout_range(lowBand, highBand, bands, rate) ||
        !vocoder::valid_band_range(lowBand, top, rate)) {
        scratch.sampleRate = rate;
        scratch.bandCount = uint8_t(bands);
        vocoder_band_centres(&scratch, centres);
    } else {
        vocoder::band_range_centres(bands, lowBand, top, centres);
    }
    // Centres of 100 and 200 put the lowest edge at about 70.7.
    edges[0] = centres[0] * std::sqrt(centres[0] / centres[1]);
    for (unsigned b = 1; b < bands; ++b)
        edges[b] = std::sqrt(centres[b - 1] * centres[b]);
    edges[bands] = centres[bands];
    return bands;
}

}  // namespace plugin_ui
