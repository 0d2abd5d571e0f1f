// The set-up with a band range beside vocoder_init: where the bands sit,
// which ranges it refuses, and that the shift and the noise keep the range.
#include "vocoder/band_range.h"
#include "vocoder/filter_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

TEST(BandRange, CentresRunGeometricallyFromLowestToHighest)
{
    for (const auto &[bands, lowest, highest] :
         {std::tuple{4u, 80.0, 9000.0}, std::tuple{28u, 150.0, 5000.0},
          std::tuple{96u, 20.0, 19845.0}}) {
        double centres[VOCODER_MAX_BANDS + 1];
        vocoder::band_range_centres(bands, lowest, highest, centres);
        EXPECT_EQ(centres[0], lowest);
        EXPECT_EQ(centres[bands - 1], highest);
        const double ratio = std::pow(highest / lowest, 1.0 / (bands - 1));
        for (unsigned b = 1; b <= bands; ++b)
            EXPECT_NEAR(centres[b] / centres[b - 1], ratio, 1e-12 * ratio) << b;
    }
}

struct Refused {
    const char *name;
    double lowest, highest;
    uint32_t rate;
};

// A range the set-up refuses leaves the record as it was; one it takes
// designs every band at the range's centre.
TEST(BandRange, RefusesRangesOutsideItsBoundsAndWritesNothing)
{
    const Refused cases[] = {
        {"TopAboveTheRatesShare", 80.0, 7201.0, 16000},
        {"LowestBelow20Hz", 19.0, 5000.0, 44100},
        {"LowestAtTheTop", 5000.0, 5000.0, 44100},
        {"NaN", NAN, 5000.0, 44100},
    };
    for (const Refused &c : cases) {
        auto state = std::make_unique<VocoderState>();
        std::memset(state.get(), 0x5A, sizeof(VocoderState));
        auto before = std::make_unique<VocoderState>(*state);
        EXPECT_EQ(vocoder::init_band_range(state.get(), 24, 4, c.rate, 2, c.lowest, c.highest),
                  VOCODER_BAD_BANDS)
            << c.name;
        EXPECT_EQ(std::memcmp(state.get(), before.get(), sizeof(VocoderState)), 0) << c.name;
    }
    auto state = std::make_unique<VocoderState>();
    EXPECT_EQ(vocoder::init_band_range(state.get(), 24, 4, 16000, 2, 80.0, 7200.0), VOCODER_OK);
    EXPECT_EQ(vocoder::init_band_range(nullptr, 24, 4, 16000, 2, 80.0, 7200.0), VOCODER_BAD_STATE);
}

// After a formant shift and a noise amount (whose setters lay the bands out
// as vocoder_init does), design_band_range puts the carrier bands back at
// the range's centres times the shift, and the noise on the bands above
// 2 kHz of the range.
TEST(BandRange, ShiftAndNoiseKeepTheRange)
{
    const unsigned bands = 12;
    const double lowest = 200.0, highest = 6000.0;
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder::init_band_range(state.get(), bands, 2, 44100, 1, lowest, highest),
              VOCODER_OK);
    ASSERT_TRUE(vocoder_set_formant_shift(state.get(), 1.5f));
    ASSERT_TRUE(vocoder_set_noise_amount(state.get(), 1.0f));
    vocoder::design_band_range(state.get(), lowest, highest, true);

    double centres[VOCODER_MAX_BANDS + 1];
    vocoder::band_range_centres(bands, lowest, highest, centres);
    for (unsigned b = 0; b < bands; ++b) {
        const double lower = b == 0 ? 0.0 : centres[b - 1];
        const auto bandwidth = float((centres[b + 1] - lower) / centres[b]);
        BiquadSection modulator{}, carrier{};
        vocoder_design_band_pass(&modulator, float(centres[b]), 44100.0f, bandwidth);
        vocoder_design_band_pass(&carrier, float(centres[b] * 1.5f), 44100.0f, bandwidth);
        EXPECT_EQ(state->modulatorBands[b].sections[1].a1, modulator.a1) << b;
        EXPECT_EQ(state->carrierBands[0][b].sections[0].a1, carrier.a1) << b;
        EXPECT_EQ(state->carrierBands[1][b].sections[1].b0, carrier.b0) << b;
        EXPECT_EQ(state->noiseGains[b] > 0.0f, centres[b] > 2000.0) << b;
    }
}

}  // namespace
