/*
 * Sets up a scratch engine record, reads its band centres and section coefficients back as two
 * banks of designs, and offers two stateless calculations on them: where a section acts after
 * folding, and the level of a cascade at a frequency. The record lives only while a layout is
 * being made.
 */
#include "band_layout.h"

#include "vocoder/filter_bank.h"

#include <cmath>
#include <complex>
#include <limits>
#include <memory>

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool is_silent(const BiquadSection &s)
{
    return s.b0 == 0.0f && s.b1 == 0.0f && s.b2 == 0.0f && s.a1 == 0.0f && s.a2 == 0.0f;
}

}  // namespace

BandLayout make_band_layout(unsigned bandCount, unsigned filtersPerBand, uint32_t sampleRate,
                            float formantShift)
{
    // The record holds the coefficients; the geometry comes from the
    // engine's own layout (vocoder_band_centres).  Band i spans from the
    // centre below it (0 for band 0) to the centre above it.  The tests hold
    // every centre and bandwidth below against the record's coefficients,
    // bit for bit.
    auto state = std::make_unique<VocoderState>();
    vocoder_init(state.get(), static_cast<uint8_t>(bandCount), static_cast<uint8_t>(filtersPerBand),
                 sampleRate, 1);
    vocoder_set_formant_shift(state.get(), formantShift);
    // One entry beyond the centres: the last band's upper edge is read from edges[bandCount].
    double edges[VOCODER_MAX_BANDS + 1];
    vocoder_band_centres(state.get(), edges);

    BandLayout layout{sampleRate, bandCount, filtersPerBand, formantShift, {}, {}};
    for (unsigned band = 0; band < bandCount; ++band) {
        const double lower = band == 0 ? 0.0 : edges[band - 1];
        const double centre = edges[band];
        const double upper = edges[band + 1];
        // Width relative to the centre: edges 100 and 400 about 200 give 1.5. The shift scales all
        // three alike, so the carrier bank takes the same value.
        const float bandwidth = float((upper - lower) / centre);
        const BiquadSection &m = state->modulatorBands[band].sections[0];
        const BiquadSection &c = state->carrierBands[0][band].sections[0];
        layout.modulator.push_back(
            {double(float(centre)), lower, upper, bandwidth, m, is_silent(m)});
        layout.carrier.push_back({double(float(centre * formantShift)), lower * formantShift,
                                  upper * formantShift, bandwidth, c, is_silent(c)});
    }
    return layout;
}

double acting_frequency(double centre, uint32_t sampleRate)
{
    const double folded = std::fmod(centre, double(sampleRate));
    // At 48000 Hz a centre of 50000 leaves 2000, while 30000 exceeds 24000 and is mirrored to
    // 18000.
    return folded > sampleRate / 2.0 ? sampleRate - folded : folded;
}

double cascade_level_db(const BiquadSection &section, unsigned filters, double frequency,
                        uint32_t sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> numerator =
        double(section.b0) + double(section.b1) * z1 + double(section.b2) * z2;
    const std::complex<double> denominator =
        1.0 + double(section.a1) * z1 + double(section.a2) * z2;
    const double magnitude = std::abs(numerator) / std::abs(denominator);
    // Negated so that NaN ends here as well as zero, before the logarithm.
    if (!(magnitude > 0.0))
        return -std::numeric_limits<double>::infinity();
    // Sections in series multiply, so their decibels add: magnitude 0.5 through 4 filters gives
    // about -24.1 dB.
    return filters * 20.0 * std::log10(magnitude);
}
