/*
 * Pure arithmetic with no state kept between calls: sizes go in and rectangles come out, or a
 * value becomes a position from 0 to 1 and back. The layout is worked out from the width first,
 * since the column count fixes the rows and so the least height. The scale functions clamp their
 * results, so out-of-range input lands on an end.
 */
#include "ui_layout.h"

#include <algorithm>
#include <cmath>

namespace plugin_ui {

Layout make_layout(double width, double height, unsigned controls, unsigned meters)
{
    width = std::max(width, kMinWidth);
    const double inner = width - 2 * kMargin;
    // Adding one gap to the inner width lets every column cost a slider plus a gap: at width 470,
    // (446 + 6) / 226 gives exactly 2.
    const unsigned columns =
        std::max(1u, unsigned((inner + kSliderGap) / (kMinSliderWidth + kSliderGap)));
    const unsigned rows = (controls + columns - 1) / columns;
    const double sliderWidth = (inner - (columns - 1) * kSliderGap) / columns;
    // With no controls rows is 0, and the unsigned rows - 1 would wrap without the test.
    const double slidersHeight = rows * kSliderHeight + (rows > 0 ? (rows - 1) * kSliderGap : 0);

    const double metersHeight = meters > 0 ? kMeterHeight + kMargin : 0.0;

    // Three margins: above the bands, below them and at the bottom; metersHeight brings its own.
    height = std::max(height, 3 * kMargin + kMinBandHeight + metersHeight + slidersHeight);

    Layout layout;
    layout.width = width;
    layout.height = height;
    const double bandHeight =
        std::max(kMinBandHeight, height - 3 * kMargin - metersHeight - slidersHeight);
    layout.bands = {kMargin, kMargin, inner, bandHeight};
    const double meterWidth = meters > 0 ? (inner - (meters - 1) * kSliderGap) / meters : 0.0;
    for (unsigned m = 0; m < meters; ++m)
        layout.meters.push_back({kMargin + m * (meterWidth + kSliderGap), 2 * kMargin + bandHeight,
                                 meterWidth, kMeterHeight});
    const double top = 2 * kMargin + bandHeight + metersHeight;
    for (unsigned c = 0; c < controls; ++c) {
        const unsigned row = c / columns, column = c % columns;
        layout.sliders.push_back({kMargin + column * (sliderWidth + kSliderGap),
                                  top + row * (kSliderHeight + kSliderGap), sliderWidth,
                                  kSliderHeight});
    }
    return layout;
}

double least_height(double width, unsigned controls, unsigned meters)
{
    // Height 0 is below any least height, so the clamp returns the least itself.
    return make_layout(width, 0, controls, meters).height;
}

double frequency_x(double hz, const Rect &r, double lowHz, double highHz)
{
    const double t = std::log(hz / lowHz) / std::log(highHz / lowHz);
    return r.x + std::min(std::max(t, 0.0), 1.0) * r.width;
}

double slider_fraction(double value, double minimum, double maximum, bool logarithmic)
{
    const double t = logarithmic ? std::log(value / minimum) / std::log(maximum / minimum)
                                 : (value - minimum) / (maximum - minimum);
    // Equal limits with the value on them give 0 / 0, shown as 0.
    return std::isnan(t) ? 0.0 : std::min(std::max(t, 0.0), 1.0);
}

double slider_value(double fraction, double minimum, double maximum, bool logarithmic, bool integer)
{
    const double t = std::min(std::max(fraction, 0.0), 1.0);
    double value =
        logarithmic ? minimum * std::pow(maximum / minimum, t) : minimum + t * (maximum - minimum);
    if (integer)
        value = std::round(value);
    // Clamped after rounding, which could pass a fractional limit: 2.5 rounds to 3.
    return std::min(std::max(value, minimum), maximum);
}

double level_fraction(double level, double floorDb)
{
    if (!(level > 0))
        return 0.0;
    // With a floor of -60, level 0.1 is -20 dB and gives 1 - 20 / 60, about 0.67.
    const double t = 1.0 - 20.0 * std::log10(level) / floorDb;
    return std::min(std::max(t, 0.0), 1.0);
}

}  // namespace plugin_ui
