// The make-up gain of a band layout, as the engine gives it.
#include "vocoder/level_makeup.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<VocoderState> record(unsigned bands, unsigned filters, float shift, uint32_t rate)
{
    auto state = std::make_unique<VocoderState>();
    EXPECT_EQ(vocoder_init_checked(state.get(), bands, filters, rate, 2), VOCODER_OK);
    EXPECT_EQ(vocoder_set_formant_shift(state.get(), shift), 1);
    return state;
}

// The stored reference is the model's power of the default layout, to the
// bit: a change of the model that does not restate it fails here.
TEST(LevelMakeup, StoredReferenceIsTheModelsPowerOfTheDefaultLayout)
{
    const auto state = record(24, 4, 1.0f, 44100);
    const auto model = std::make_unique<vocoder::LevelModel>(44100);
    const double computed = model->output_power(*state);
    const double stored = vocoder::default_layout_power();
    EXPECT_EQ(std::memcmp(&computed, &stored, sizeof computed), 0)
        << std::hexfloat << computed << " computed, " << stored << " stored";
    EXPECT_EQ(vocoder_makeup_gain(state.get()), 1.0);
}

struct Layout {
    unsigned bands, filters;
    float shift;
    uint32_t rate;
};

// The C call is the model's factor for the record; layouts far from the
// default get factors far from 1, in the direction their raw level needs.
TEST(LevelMakeup, CallGivesTheModelsFactorForTheRecord)
{
    const Layout layouts[] = {{4, 1, 1.0f, 44100},  {96, 8, 1.0f, 44100}, {24, 4, 0.25f, 48000},
                              {24, 4, 4.0f, 48000}, {16, 2, 1.5f, 22050}, {96, 8, 4.0f, 192000}};
    for (const Layout &l : layouts) {
        const auto state = record(l.bands, l.filters, l.shift, l.rate);
        const auto model = std::make_unique<vocoder::LevelModel>(l.rate);
        const double expected =
            vocoder::makeup_factor(vocoder::default_layout_power(), model->output_power(*state));
        EXPECT_EQ(vocoder_makeup_gain(state.get()), expected) << l.bands << " bands";
        EXPECT_TRUE(std::isfinite(expected) && expected > 0.0);
    }
    // Few wide bands are loud (the factor takes them down), many narrow
    // ones quiet (it brings them up).
    EXPECT_LT(vocoder_makeup_gain(record(4, 1, 1.0f, 44100).get()), 0.5);
    EXPECT_GT(vocoder_makeup_gain(record(96, 8, 1.0f, 44100).get()), 2.0);
    EXPECT_EQ(vocoder_makeup_gain(nullptr), 0.0);
}

}  // namespace
