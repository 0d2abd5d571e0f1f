// A carrier repeated with an equal-power crossfade at each seam: the frames
// of every copy where they belong, the fade's weights, the fade shortened
// for a carrier shorter than two fades, the same frames whether each copy
// is opened again or held, however the frames are asked for, and a copy
// that cannot be read.
#include "sound/sound_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// Frame i, channel c of the carrier: distinct everywhere.
float carrier_sample(uint64_t i, uint32_t c)
{
    return float(i + 1) * (c == 0 ? 1.0f : -0.5f);
}

std::shared_ptr<const std::vector<float>> carrier(uint64_t frames, uint32_t channels)
{
    auto out = std::make_shared<std::vector<float>>();
    for (uint64_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out->push_back(carrier_sample(i, c));
    return out;
}

// What the looped carrier holds at output frame n, from the definition:
// copy k begins at k (L - F); where two copies overlap, the earlier one's
// frame weighs cos(theta), the later one's sin(theta).
float expected(uint64_t n, uint32_t c, uint64_t frames, uint64_t fade)
{
    const uint64_t period = frames - fade;
    const uint64_t k = n / period;
    const uint64_t j = n % period;  // the frame within copy k
    if (k == 0 || j >= fade)
        return carrier_sample(j, c);
    const double theta = kPi / 2.0 * (double(j) + 0.5) / double(fade);
    return float(double(carrier_sample(period + j, c)) * std::cos(theta) +
                 double(carrier_sample(j, c)) * std::sin(theta));
}

TEST(LoopedSource, CopiesAndSeamsAsDefinedHeldOrOpenedAgainInAnyBlocks)
{
    struct Case {
        uint64_t frames;
        uint32_t channels;
        uint64_t fade;
        uint64_t fadeUsed;
    };
    const Case cases[] = {{100, 1, 10, 10}, {100, 2, 10, 10}, {15, 1, 10, 7},
                          {2, 1, 10, 1},    {1, 2, 10, 0},    {50, 1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, fade " << c.fade);
        const auto held = carrier(c.frames, c.channels);
        int opened = 0;
        const LoopedSource::Open open = [&] {
            ++opened;
            return std::make_unique<MemorySource>(held, c.channels);
        };
        const uint64_t total = 5 * c.frames + 3;
        for (uint64_t block : {total, uint64_t(1), uint64_t(7)}) {
            opened = 0;
            LoopedSource looped(open, c.frames, c.channels, c.fade);
            ASSERT_TRUE(looped.ok());
            EXPECT_EQ(looped.fade_frames(), c.fadeUsed);
            std::vector<float> out(total * c.channels + 1, 99.0f);
            for (uint64_t done = 0; done < total; done += std::min(block, total - done))
                ASSERT_TRUE(
                    looped.read(out.data() + done * c.channels, std::min(block, total - done)));
            EXPECT_EQ(out.back(), 99.0f);  // nothing past the frames asked for
            for (uint64_t n = 0; n < total; ++n)
                for (uint32_t ch = 0; ch < c.channels; ++ch)
                    ASSERT_EQ(out[n * c.channels + ch], expected(n, ch, c.frames, c.fadeUsed))
                        << "frame " << n << ", block " << block;
            // One opening a copy: the first, then one a seam.
            const uint64_t period = c.frames - c.fadeUsed;
            EXPECT_EQ(uint64_t(opened), 1 + (total - c.fadeUsed - 1) / period) << block;
        }
    }
}

TEST(LoopedSource, ACopyThatCannotBeReadFailsTheRead)
{
    const auto held = carrier(40, 1);
    int opened = 0;
    LoopedSource looped(
        [&]() -> std::unique_ptr<FrameSource> {
            if (opened++ > 0)
                return nullptr;
            return std::make_unique<MemorySource>(held, 1);
        },
        40, 1, 4);
    ASSERT_TRUE(looped.ok());
    std::vector<float> out(100);
    EXPECT_TRUE(looped.read(out.data(), 40));
    EXPECT_FALSE(looped.read(out.data(), 1));
    LoopedSource never([] { return std::unique_ptr<FrameSource>(); }, 40, 1, 4);
    EXPECT_FALSE(never.ok());
}

}  // namespace
