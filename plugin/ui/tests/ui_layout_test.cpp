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
    unsigned meters;
};
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr unsigned kControls = 9;
constexpr unsigned kMeters = 3;

const SizeCase kSizes[] = {
    {"Default", 640, 420, 2, kMeters},
    {"Wide", 1400, 500, 6, kMeters},
    {"Narrow", 300, 700, 1, kMeters},
    {"Tall", 640, 1200, 2, kMeters},
    // Smaller than the least size: laid out at the least size.
    {"Tiny", 40, 30, 1, kMeters},
    {"NoMeters", 640, 420, 2, 0},
    {"TinyNoMeters", 40, 30, 1, 0},
};

bool overlap(const Rect &a, const Rect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

class LayoutAtSize : public ::testing::TestWithParam<SizeCase> {};

// Every slider, every meter and the band view fit in the window (or the
// least size), none overlaps another, each slider keeps its least width, the
// columns are as many as fit, the meters share one row between the band
// view and the sliders, and the band view takes the height the rest leave.
TEST_P(LayoutAtSize, FitsWithoutOverlap)
{
    const SizeCase &c = GetParam();
    const Layout layout = plugin_ui::make_layout(c.width, c.height, kControls, c.meters);
    const double width = layout.width, height = layout.height;
    EXPECT_EQ(width, std::max(c.width, plugin_ui::kMinWidth));
    EXPECT_GE(height, c.height);
    ASSERT_EQ(layout.sliders.size(), kControls);
    ASSERT_EQ(layout.meters.size(), c.meters);
    std::vector<Rect> all = layout.sliders;
    all.push_back(layout.bands);
    for (const Rect &m : layout.meters) {
        all.push_back(m);
        EXPECT_EQ(m.y, layout.meters[0].y);
        EXPECT_EQ(m.height, plugin_ui::kMeterHeight);
        EXPECT_GT(m.y, layout.bands.y + layout.bands.height);
        EXPECT_LT(m.y + m.height, layout.sliders[0].y);
    }
    if (c.meters > 0) {
        // Across the band view's width, as the band view is.
        EXPECT_NEAR(layout.meters[0].x, layout.bands.x, 1e-9);
        const Rect &right = layout.meters.back();
        EXPECT_NEAR(right.x + right.width, layout.bands.x + layout.bands.width, 1e-9);
    }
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

// The least height at a width holds the least band view, the meters and
// every slider; a row of meters adds its height and a margin, and a second
// column of sliders halves their rows.
TEST(LeastSize, HoldsEverything)
{
    for (const double width : {plugin_ui::kMinWidth, plugin_ui::kLeastHostWidth}) {
        for (const unsigned meters : {0u, kMeters}) {
            SCOPED_TRACE(testing::Message() << width << " wide, " << meters << " meters");
            const double height = plugin_ui::least_height(width, kControls, meters);
            const Layout layout = plugin_ui::make_layout(width, height, kControls, meters);
            EXPECT_EQ(layout.height, height);
            EXPECT_EQ(layout.bands.height, plugin_ui::kMinBandHeight);
        }
        EXPECT_EQ(plugin_ui::least_height(width, kControls, kMeters),
                  plugin_ui::least_height(width, kControls, 0) + plugin_ui::kMeterHeight +
                      plugin_ui::kMargin);
    }
    // 9 sliders: 9 rows in one column, 5 in two.
    EXPECT_EQ(plugin_ui::least_height(plugin_ui::kMinWidth, kControls, 0) -
                  plugin_ui::least_height(plugin_ui::kLeastHostWidth, kControls, 0),
              4 * (plugin_ui::kSliderHeight + plugin_ui::kSliderGap));
    EXPECT_EQ(plugin_ui::make_layout(plugin_ui::kLeastHostWidth, 0, kControls, 0).sliders[1].y,
              plugin_ui::make_layout(plugin_ui::kLeastHostWidth, 0, kControls, 0).sliders[0].y);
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

// A band's level on the dB scale of its bar: silence, NaN and anything at
// or below the floor at the bottom, full scale and above at the top.
TEST(LevelScale, DecibelsHeld)
{
    const struct {
        double level, fraction;
    } cases[] = {
        {1.0, 1.0},  {0.1, 2.0 / 3.0}, {0.001, 0.0}, {1e-9, 0.0},     {0.0, 0.0},
        {-0.5, 0.0}, {NAN, 0.0},       {4.0, 1.0},   {INFINITY, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(plugin_ui::level_fraction(c.level, -60.0), c.fraction, 1e-12);
    }
}

}  // namespace
