// The arithmetic of the plugin's face, apart from any drawing: where the
// band view and each control's slider sit in a window of any size, where a
// frequency falls on the band view's logarithmic axis, and how a slider's
// position maps to a control's value and back.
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
// The least width of the face: one column of sliders.
constexpr double kMinWidth = 2 * kMargin + kMinSliderWidth;

struct Layout {
    double width;  // the size laid out: the window's, or the least
    double height;
    Rect bands;                 // the band view, across the top
    std::vector<Rect> sliders;  // one a control, in order, in rows below it
};

// The band view takes what the sliders leave: they sit in as many columns
// as fit at kMinSliderWidth each (at least one), filled row by row.  A
// window narrower than kMinWidth, or lower than the sliders and the least
// band view need at its width, is laid out at that least size.
Layout make_layout(double width, double height, unsigned controls);

// The least height at the least width, for a host's size constraints.
double least_height(unsigned controls);

// The x of `hz` in `r` on a logarithmic axis from `lowHz` (left edge) to
// `highHz` (right edge), held to the rect.
double frequency_x(double hz, const Rect &r, double lowHz, double highHz);

// A slider's position, 0 at `minimum` to 1 at `maximum` (on a logarithmic
// scale where `logarithmic`), held to 0 .. 1; and the value at a position,
// a whole number for a count.
double slider_fraction(double value, double minimum, double maximum, bool logarithmic);
double slider_value(double fraction, double minimum, double maximum, bool logarithmic,
                    bool integer);

}  // namespace plugin_ui

#endif
