// The face's layout at the sizes a host may give it, the band view's
// frequency axis and the sliders' scales.
#include "plugin/ui/ui_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

using plugin_ui::Layout;
using plugin_ui::Rect;

struct SizeCase {
    const char *name;
    double width;
    double height;
    unsigned columns;  // sliders side by side
};
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr unsigned kControls = 9;

const SizeCase kSizes[] = {
    {"Default", 640, 420, 2},
    {"Wide", 1400, 500, 6},
    {"Narrow", 300, 700, 1},
    {"Tall", 640, 1200, 2},
    // Smaller than the least size: laid out at the least size.
    {"Tiny", 40, 30, 1},
};

bool overlap(const Rect &a, const Rect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

class LayoutAtSize : public ::testing::TestWithParam<SizeCase> {};

// Every slider and the band view fit in the window (or the least size),
// none overlaps another, each slider keeps its least width, the columns
// are as many as fit and the band view takes the height the sliders leave.
TEST_P(LayoutAtSize, FitsWithoutOverlap)
{
    const SizeCase &c = GetParam();
    const Layout layout = plugin_ui::make_layout(c.width, c.height, kControls);
    const double width = layout.width, height = layout.height;
    EXPECT_EQ(width, std::max(c.width, plugin_ui::kMinWidth));
    EXPECT_GE(height, c.height);
    ASSERT_EQ(layout.sliders.size(), kControls);
    std::vector<Rect> all = layout.sliders;
    all.push_back(layout.bands);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_GE(all[i].x, 0);
        EXPECT_GE(all[i].y, 0);
        EXPECT_LE(all[i].x + all[i].width, width + 1e-9) << i;
        EXPECT_LE(all[i].y + all[i].height, height + 1e-9) << i;
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_FALSE(overlap(all[i], all[j])) << i << " and " << j;
    }
    EXPECT_GE(layout.bands.height, plugin_ui::kMinBandHeight);
    unsigned columns = 0;
    for (const Rect &s : layout.sliders) {
        EXPECT_GE(s.width, plugin_ui::kMinSliderWidth - 1e-9);
        columns += s.y == layout.sliders[0].y ? 1 : 0;
    }
    EXPECT_EQ(columns, c.columns);
    // The last row ends one margin above the bottom.
    const Rect &last = layout.sliders.back();
    EXPECT_NEAR(last.y + last.height, height - plugin_ui::kMargin, 1e-9);
}

// The least size holds the least band view and every slider.
TEST(LeastSize, HoldsEverything)
{
    const double height = plugin_ui::least_height(kControls);
    const Layout layout = plugin_ui::make_layout(plugin_ui::kMinWidth, height, kControls);
    EXPECT_EQ(layout.height, height);
    EXPECT_EQ(layout.bands.height, plugin_ui::kMinBandHeight);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutAtSize, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase> &p) { return p.param.name; });

TEST(FrequencyAxis, LogarithmicAndHeld)
{
    const Rect r{10, 0, 300, 50};
    EXPECT_DOUBLE_EQ(plugin_ui::frequency_x(20, r, 20, 20000), 10);
    EXPECT_DOUBLE_EQ(plugin_ui::frequency_x(20000, r, 20, 20000), 310);
    // A decade a third of the width.
    EXPECT_NEAR(plugin_ui::frequency_x(200, r, 20, 20000), 110, 1e-9);
    EXPECT_NEAR(plugin_ui::frequency_x(2000, r, 20, 20000), 210, 1e-9);
    EXPECT_DOUBLE_EQ(plugin_ui::frequency_x(5, r, 20, 20000), 10);
    EXPECT_DOUBLE_EQ(plugin_ui::frequency_x(96000, r, 20, 20000), 310);
}

struct ScaleCase {
    const char *name;
    double minimum, maximum;
    bool logarithmic, integer;
    double value, fraction;
};

const ScaleCase kScales[] = {
    {"LinearMiddle", -24, 48, false, false, 12, 0.5}, {"LinearBottom", 0, 1, false, false, 0, 0},
    {"LogMiddle", 0.25, 4, true, false, 1, 0.5},      {"LogTop", 0.002, 2, true, false, 2, 1},
    {"Count", 4, 96, false, true, 50, 0.5},
};

// Each value sits where its scale puts it, and the position gives the value
// back (a count rounded to a whole number).
TEST(SliderScale, ValueAndPositionAgree)
{
    for (const ScaleCase &c : kScales) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(plugin_ui::slider_fraction(c.value, c.minimum, c.maximum, c.logarithmic),
                    c.fraction, 1e-12);
        EXPECT_NEAR(
            plugin_ui::slider_value(c.fraction, c.minimum, c.maximum, c.logarithmic, c.integer),
            c.value, 1e-9);
    }
    EXPECT_EQ(plugin_ui::slider_value(0.51, 4, 96, false, true), 51);
}

// Positions past the ends and values out of range are held.
TEST(SliderScale, HeldToTheEnds)
{
    EXPECT_EQ(plugin_ui::slider_fraction(100, 0, 1, false), 1);
    EXPECT_EQ(plugin_ui::slider_fraction(-5, 0.25, 4, true), 0);
    EXPECT_EQ(plugin_ui::slider_fraction(NAN, 0, 1, false), 0);
    EXPECT_EQ(plugin_ui::slider_value(-0.5, 0.25, 4, true, false), 0.25);
    EXPECT_EQ(plugin_ui::slider_value(7, -24, 48, false, false), 48);
}

}  // namespace
