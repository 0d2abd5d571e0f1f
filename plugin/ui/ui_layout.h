// The arithmetic of the plugin's face, apart from any drawing: where the
// band view, the meters and each control's slider sit in a window of any
// size, where a frequency falls on the band view's logarithmic axis, how a
// slider's position maps to a control's value and back, and how high a
// band's level stands.
#ifndef PLUGIN_UI_UI_LAYOUT_H
#define PLUGIN_UI_UI_LAYOUT_H

#include <vector>

namespace plugin_ui {

struct Rect {
    double x;
    double y;
    double width;
    double height;
    bool contains(double px, double py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

constexpr double kMargin = 12.0;
constexpr double kSliderHeight = 26.0;
constexpr double kSliderGap = 6.0;
constexpr double kMinSliderWidth = 220.0;
constexpr double kMinBandHeight = 60.0;
constexpr double kMeterHeight = 18.0;
// The least width of the face: one column of sliders; and the least a host
// is asked for, two columns, whose height stays modest.
constexpr double kMinWidth = 2 * kMargin + kMinSliderWidth;
constexpr double kLeastHostWidth = 2 * kMargin + 2 * kMinSliderWidth + kSliderGap;

struct Layout {
    double width;  // the size laid out: the window's, or the least
    double height;
    Rect bands;                 // the band view, across the top
    std::vector<Rect> meters;   // one a meter, side by side in a row below it
    std::vector<Rect> sliders;  // one a control, in order, in rows below them
};

// The band view takes what the meters and the sliders leave: the meters
// share one row of kMeterHeight (none when there are none), the sliders sit
// in as many columns as fit at kMinSliderWidth each (at least one), filled
// row by row.  A window narrower than kMinWidth, or lower than the meters,
// the sliders and the least band view need at its width, is laid out at that
// least size.
Layout make_layout(double width, double height, unsigned controls, unsigned meters);

// The least height at `width`, for a host's size constraints.
double least_height(double width, unsigned controls, unsigned meters);

// The x of `hz` in `r` on a logarithmic axis from `lowHz` (left edge) to
// `highHz` (right edge), held to the rect.
double frequency_x(double hz, const Rect &r, double lowHz, double highHz);

// A slider's position, 0 at `minimum` to 1 at `maximum` (on a logarithmic
// scale where `logarithmic`), held to 0 .. 1; and the value at a position,
// a whole number for a count.
double slider_fraction(double value, double minimum, double maximum, bool logarithmic);
double slider_value(double fraction, double minimum, double maximum, bool logarithmic,
                    bool integer);

// How high a band's level (linear, 1 at full scale) stands in its band, 0
// at `floorDb` or below (silence and NaN included) to 1 at full scale or
// above, in dB between.
double level_fraction(double level, double floorDb);

}  // namespace plugin_ui

#endif
