// The plugin's face for the framework's VST3, CLAP and JACK builds and for
// the LV2 bundle (lv2_ui.cpp), on the framework's Cairo widgets: the band
// layout as vocoder-bands draws it (the modulator's bands above, the
// carrier's, moved by the formant shift, below, on a logarithmic frequency
// axis) with each band's live envelope level over the modulator's, a bar for
// each meter of the core's table, and a slider for every other control,
// named and scaled as its port.  Resizable; the arithmetic of where things
// sit is plugin/ui/ui_layout.h.
#include "plugin/dpf/face_source.h"
#include "plugin/plugin_presets.h"
#include "plugin/ui/band_view.h"
#include "plugin/ui/ui_layout.h"
#include "plugin/vocoder_plugin.h"

#include "DistrhoUI.hpp"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

START_NAMESPACE_DISTRHO

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;

constexpr double kLowHz = 20.0;
// The band levels' scale: a bar's foot, dB below full scale.
constexpr double kLevelFloorDb = -72.0;
// The meters' scale, dBFS; a peak at or above 0 dBFS shows as clipped.
constexpr double kMeterLowDb = -60.0;
constexpr double kMeterHighDb = 6.0;
// The band levels are read and redrawn at most this often, and only when
// one has changed.
constexpr auto kLevelPeriod = std::chrono::milliseconds(40);

// The controls a slider sets and the meters, in table order.
struct ControlOrder {
    unsigned inputs[kControlCount];
    unsigned inputCount = 0;
    unsigned meters[kControlCount];
    unsigned meterCount = 0;
    ControlOrder()
    {
        for (unsigned c = 0; c < kControlCount; ++c) {
            if (kControlRanges[c].output)
                meters[meterCount++] = c;
            else
                inputs[inputCount++] = c;
        }
    }
};
// Made on first use: the table it reads is set up by another file's
// initialiser.
const ControlOrder &order()
{
    static const ControlOrder kOrder;
    return kOrder;
}

bool logarithmic(unsigned c)
{
    return kControlRanges[c].scale == PortScale::kLogarithmic;
}
bool stepped(unsigned c)
{
    return kControlRanges[c].scale == PortScale::kInteger ||
           kControlRanges[c].scale == PortScale::kToggle;
}

// The unit printed after a value: a count's label, dB, s, Hz, or none.
const char *unit_text(const vocoder_plugin::ControlRange &port)
{
    if (port.countLabel != nullptr)
        return port.countLabel;
    if (port.unit != nullptr && std::strcmp(port.unit, "db") == 0)
        return "dB";
    if (port.unit != nullptr && std::strcmp(port.unit, "s") == 0)
        return "s";
    if (port.unit != nullptr && std::strcmp(port.unit, "hz") == 0)
        return "Hz";
    return "";
}

// The label of an enumeration's value (the nearest whole one), or null for
// a control without labels or a value past them.
const char *choice_text(const vocoder_plugin::ControlRange &port, float value)
{
    if (port.choices == nullptr || !(value >= 0))
        return nullptr;
    const auto index = unsigned(std::lround(value));
    for (unsigned k = 0; port.choices[k] != nullptr; ++k)
        if (k == index)
            return port.choices[k];
    return nullptr;
}

}  // namespace

class VocoderDpfUI : public UI {
public:
    VocoderDpfUI()
        : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT),
          layoutState_(new (std::nothrow) VocoderState())
    {
        for (unsigned c = 0; c < kControlCount; ++c)
            values_[c] = kControlRanges[c].defaultValue;
        std::fill(std::begin(levels_), std::end(levels_), 0.0f);
        // Two columns of sliders at least: in one, the face would ask a host
        // for more height than its default size has.
        setGeometryConstraints(
            uint(plugin_ui::kLeastHostWidth),
            uint(std::ceil(plugin_ui::least_height(plugin_ui::kLeastHostWidth, order().inputCount,
                                                   order().meterCount))),
            false);
    }

protected:
    void parameterChanged(uint32_t index, float value) override
    {
        if (index < kControlCount) {
            values_[index] = value;
            repaint();
        }
    }

    void programLoaded(uint32_t index) override
    {
        if (index >= sizeof vocoder_plugin::kPresets / sizeof vocoder_plugin::kPresets[0])
            return;
        for (unsigned c = 0; c < kControlCount; ++c)
            values_[c] = vocoder_plugin::kPresets[index].values[c];
        repaint();
    }

    // There are no states beyond the parameters.
    void stateChanged(const char *, const char *) override {}

    void sampleRateChanged(double) override { repaint(); }

    // The band levels, read from the processing (face_source.h) a few times a
    // second; redrawn when one moved.
    void uiIdle() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLevels_ < kLevelPeriod)
            return;
        lastLevels_ = now;
        float levels[VOCODER_MAX_BANDS];
        const unsigned count =
            std::min(vocoder_face::band_levels(getPluginInstancePointer(), levels),
                     unsigned(VOCODER_MAX_BANDS));
        if (count == levelCount_ && std::equal(levels, levels + count, levels_))
            return;
        std::copy(levels, levels + count, levels_);
        levelCount_ = count;
        repaint();
    }

    void onCairoDisplay(const CairoGraphicsContext &context) override
    {
        cairo_t *cr = context.handle;
        const plugin_ui::Layout layout = make_layout();
        cairo_set_source_rgb(cr, 0.12, 0.13, 0.15);
        cairo_paint(cr);
        draw_bands(cr, layout.bands);
        for (unsigned m = 0; m < order().meterCount; ++m)
            draw_meter(cr, order().meters[m], layout.meters[m]);
        for (unsigned k = 0; k < order().inputCount; ++k)
            draw_slider(cr, order().inputs[k], layout.sliders[k]);
    }

    bool onMouse(const MouseEvent &event) override
    {
        if (event.button != 1)
            return false;
        if (!event.press) {
            if (dragging_ >= 0)
                editParameter(order().inputs[dragging_], false);
            dragging_ = -1;
            return true;
        }
        const plugin_ui::Layout layout = make_layout();
        for (unsigned k = 0; k < order().inputCount; ++k)
            if (layout.sliders[k].contains(event.pos.getX(), event.pos.getY())) {
                dragging_ = int(k);
                editParameter(order().inputs[k], true);
                drag_to(event.pos.getX(), layout.sliders[k]);
                return true;
            }
        return false;
    }

    bool onMotion(const MotionEvent &event) override
    {
        if (dragging_ < 0)
            return false;
        const plugin_ui::Layout layout = make_layout();
        drag_to(event.pos.getX(), layout.sliders[unsigned(dragging_)]);
        return true;
    }

private:
    plugin_ui::Layout make_layout() const
    {
        return plugin_ui::make_layout(getWidth(), getHeight(), order().inputCount,
                                      order().meterCount);
    }

    void drag_to(double x, const plugin_ui::Rect &slider)
    {
        const unsigned c = order().inputs[dragging_];
        const auto &port = kControlRanges[c];
        const float value = float(plugin_ui::slider_value(
            (x - slider.x) / slider.width, port.minimum, port.maximum, logarithmic(c), stepped(c)));
        if (value == values_[c])
            return;
        values_[c] = value;
        setParameterValue(c, value);
        repaint();
    }

    // The bands where the core has them (band_view.h), each band's level
    // over the modulator's band.
    void draw_bands(cairo_t *cr, const plugin_ui::Rect &r)
    {
        cairo_set_source_rgb(cr, 0.07, 0.08, 0.09);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
        const double rate = getSampleRate() > 0 ? getSampleRate() : 44100.0;
        const double highHz = rate / 2;
        const double shift = vocoder_plugin::held_value(
            vocoder_plugin::kFormantShift, values_[vocoder_plugin::kFormantShift], 1.0f);
        double edges[VOCODER_MAX_BANDS + 1];
        const unsigned bands = layoutState_ != nullptr
                                   ? plugin_ui::band_edges(values_, rate, *layoutState_, edges)
                                   : 0;
        if (bands > 0) {
            const double half = r.height / 2;
            for (unsigned row = 0; row < 2; ++row) {
                const double factor = row == 0 ? 1.0 : shift;
                for (unsigned b = 0; b < bands; ++b) {
                    const double x0 = plugin_ui::frequency_x(edges[b] * factor, r, kLowHz, highHz);
                    const double x1 =
                        plugin_ui::frequency_x(edges[b + 1] * factor, r, kLowHz, highHz);
                    const double shade = b % 2 == 0 ? 0.55 : 0.42;
                    cairo_set_source_rgb(cr, 0.2 * shade, 0.75 * shade, shade);
                    const double y = r.y + row * half + 3, w = std::max(1.0, x1 - x0 - 1);
                    cairo_rectangle(cr, x0, y, w, half - 6);
                    cairo_fill(cr);
                    if (row == 0 && b < levelCount_) {
                        const double h =
                            (half - 6) * plugin_ui::level_fraction(levels_[b], kLevelFloorDb);
                        cairo_set_source_rgb(cr, 0.98, 0.72, 0.25);
                        cairo_rectangle(cr, x0, y + half - 6 - h, w, h);
                        cairo_fill(cr);
                    }
                }
            }
        }
        // Decades on the axis.
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
        cairo_set_font_size(cr, 10);
        for (const double hz : {100.0, 1000.0, 10000.0}) {
            if (hz >= highHz)
                continue;
            const double x = plugin_ui::frequency_x(hz, r, kLowHz, highHz);
            cairo_move_to(cr, x, r.y);
            cairo_line_to(cr, x, r.y + r.height);
            cairo_set_line_width(cr, 0.5);
            cairo_stroke(cr);
            char label[16];
            std::snprintf(label, sizeof label, hz >= 1000 ? "%.0fk" : "%.0f",
                          hz >= 1000 ? hz / 1000 : hz);
            cairo_move_to(cr, x + 3, r.y + r.height - 4);
            cairo_show_text(cr, label);
        }
    }

    // A meter's peak as a bar, red from 0 dBFS up, with its value.
    void draw_meter(cairo_t *cr, unsigned c, const plugin_ui::Rect &r)
    {
        const auto &port = kControlRanges[c];
        const double value = values_[c];
        const double t = plugin_ui::slider_fraction(value, kMeterLowDb, kMeterHighDb, false);
        cairo_set_source_rgb(cr, 0.07, 0.08, 0.09);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
        if (value >= 0)
            cairo_set_source_rgb(cr, 0.85, 0.2, 0.15);
        else
            cairo_set_source_rgb(cr, 0.3, 0.7, 0.35);
        cairo_rectangle(cr, r.x, r.y, r.width * t, r.height);
        cairo_fill(cr);
        char text[96];
        if (value <= kMeterLowDb)
            std::snprintf(text, sizeof text, "%s: -inf", port.label);
        else
            std::snprintf(text, sizeof text, "%s: %.1f dB", port.label, value);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_set_font_size(cr, 11);
        cairo_move_to(cr, r.x + 5, r.y + r.height / 2 + 4);
        cairo_show_text(cr, text);
    }

    void draw_slider(cairo_t *cr, unsigned c, const plugin_ui::Rect &r)
    {
        const auto &port = kControlRanges[c];
        const double t =
            plugin_ui::slider_fraction(values_[c], port.minimum, port.maximum, logarithmic(c));
        cairo_set_source_rgb(cr, 0.2, 0.21, 0.24);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.25, 0.5, 0.7);
        cairo_rectangle(cr, r.x, r.y, r.width * t, r.height);
        cairo_fill(cr);
        char text[96];
        if (port.scale == PortScale::kToggle)
            std::snprintf(text, sizeof text, "%s: %s", port.label, values_[c] > 0 ? "on" : "off");
        else if (const char *choice = choice_text(port, values_[c]))
            std::snprintf(text, sizeof text, "%s: %s", port.label, choice);
        else
            std::snprintf(text, sizeof text, "%s: %.*f %s", port.label, stepped(c) ? 0 : 3,
                          double(values_[c]), unit_text(port));
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_set_font_size(cr, 12);
        cairo_move_to(cr, r.x + 6, r.y + r.height / 2 + 4);
        cairo_show_text(cr, text);
    }

    float values_[kControlCount];
    std::unique_ptr<VocoderState> layoutState_;  // only its rate and band count are set
    int dragging_ = -1;                          // the slider held, an index of order().inputs
    float levels_[VOCODER_MAX_BANDS];
    unsigned levelCount_ = 0;
    std::chrono::steady_clock::time_point lastLevels_{};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderDpfUI)
};

UI *createUI()
{
    return new VocoderDpfUI();
}

END_NAMESPACE_DISTRHO
