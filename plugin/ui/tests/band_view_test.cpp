// The band view's bands are where the core puts them: the engine's own
// layout at the default range, the band range's where the range controls set
// one (held at 0.45 of the rate, as the core holds it), and none at a rate
// the engine refuses.
#include "plugin/ui/band_view.h"
#include "plugin/vocoder_plugin.h"
#include "vocoder/filter_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;

struct RangeCase {
    const char *name;
    double rate;
    float bands, low, high;         // NaN: the control's default
    double firstCentre, topCentre;  // 0: the engine's own layout
};

const RangeCase kCases[] = {
    {"Defaults", 44100, NAN, NAN, NAN, 0, 0},
    {"DefaultsFortyBands", 48000, 40, NAN, NAN, 0, 0},
    {"Range", 44100, 16, 200, 5000, 200, 5000},
    {"RangeLowOnly", 44100, 24, 120, NAN, 120, 10033.76},
    {"RangeHeldToTheRate", 8000, 12, 100, 5000, 100, 3600},
};

// The centres the edges lie halfway between, from the lowest band up.
std::vector<double> centres_of(const double *edges, unsigned bands)
{
    std::vector<double> centres{std::sqrt(edges[0] * edges[1])};
    for (unsigned b = 1; b < bands; ++b)
        centres.push_back(edges[b] * edges[b] / centres.back());
    return centres;
}

TEST(BandView, BandsWhereTheCoreHasThem)
{
    auto scratch = std::make_unique<VocoderState>();
    for (const RangeCase &c : kCases) {
        SCOPED_TRACE(c.name);
        float values[kControlCount];
        for (unsigned k = 0; k < kControlCount; ++k)
            values[k] = kControlRanges[k].defaultValue;
        if (!std::isnan(c.bands))
            values[vocoder_plugin::kBands] = c.bands;
        if (!std::isnan(c.low))
            values[vocoder_plugin::kLowBand] = c.low;
        if (!std::isnan(c.high))
            values[vocoder_plugin::kHighBand] = c.high;
        double edges[VOCODER_MAX_BANDS + 1];
        const unsigned bands = plugin_ui::band_edges(values, c.rate, *scratch, edges);
        ASSERT_EQ(bands, unsigned(values[vocoder_plugin::kBands]));
        for (unsigned b = 0; b < bands; ++b)
            EXPECT_LT(edges[b], edges[b + 1]) << b;
        const std::vector<double> centres = centres_of(edges, bands);
        if (c.firstCentre == 0) {
            scratch->sampleRate = uint32_t(c.rate);
            scratch->bandCount = uint8_t(bands);
            double own[VOCODER_MAX_BANDS + 1];
            vocoder_band_centres(scratch.get(), own);
            EXPECT_NEAR(centres.front(), own[0], 1e-6 * own[0]);
            EXPECT_NEAR(centres.back(), own[bands - 1], 1e-6 * own[bands - 1]);
            EXPECT_EQ(edges[bands], own[bands]);
        } else {
            EXPECT_NEAR(centres.front(), c.firstCentre, 1e-6 * c.firstCentre);
            EXPECT_NEAR(centres.back(), c.topCentre, 1e-3 * c.topCentre);
        }
    }
}

// NaN keeps a control's default; a rate the engine refuses draws no bands.
TEST(BandView, HeldValuesAndRefusedRates)
{
    auto scratch = std::make_unique<VocoderState>();
    float values[kControlCount];
    for (unsigned k = 0; k < kControlCount; ++k)
        values[k] = NAN;
    double edges[VOCODER_MAX_BANDS + 1];
    EXPECT_EQ(plugin_ui::band_edges(values, 44100, *scratch, edges),
              unsigned(kControlRanges[vocoder_plugin::kBands].defaultValue));
    values[vocoder_plugin::kBands] = 500;
    EXPECT_EQ(plugin_ui::band_edges(values, 44100, *scratch, edges), unsigned(VOCODER_MAX_BANDS));
    for (const double rate : {0.0, 4000.0, 400000.0, double(NAN)})
        EXPECT_EQ(plugin_ui::band_edges(values, rate, *scratch, edges), 0u) << rate;
}

}  // namespace
