// The plugin's face for the framework's VST3, CLAP and JACK builds, on its
// Cairo widgets: the band layout as vocoder-bands draws it (the modulator's
// bands above, the carrier's, moved by the formant shift, below, on a
// logarithmic frequency axis), and a slider for every control of the core's
// table, named and scaled as its port.  Resizable; the arithmetic of where
// things sit is plugin/ui/ui_layout.h.
#include "plugin/plugin_presets.h"
#include "plugin/ui/ui_layout.h"
#include "plugin/vocoder_plugin.h"
#include "vocoder/filter_bank.h"

#include "DistrhoUI.hpp"

#include <cairo.h>

#include <algorithm>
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

bool logarithmic(unsigned c)
{
    return kControlRanges[c].scale == PortScale::kLogarithmic;
}
bool stepped(unsigned c)
{
    return kControlRanges[c].scale == PortScale::kInteger ||
           kControlRanges[c].scale == PortScale::kToggle;
}

// The unit printed after a value: a count's label, dB, s, or none.
const char *unit_text(const vocoder_plugin::ControlRange &port)
{
    if (port.countLabel != nullptr)
        return port.countLabel;
    if (port.unit != nullptr && std::strcmp(port.unit, "db") == 0)
        return "dB";
    if (port.unit != nullptr && std::strcmp(port.unit, "s") == 0)
        return "s";
    return "";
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
        setGeometryConstraints(uint(plugin_ui::kMinWidth),
                               uint(std::ceil(plugin_ui::least_height(kControlCount))), false);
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

    void onCairoDisplay(const CairoGraphicsContext &context) override
    {
        cairo_t *cr = context.handle;
        const plugin_ui::Layout layout =
            plugin_ui::make_layout(getWidth(), getHeight(), kControlCount);
        cairo_set_source_rgb(cr, 0.12, 0.13, 0.15);
        cairo_paint(cr);
        draw_bands(cr, layout.bands);
        for (unsigned c = 0; c < kControlCount; ++c)
            draw_slider(cr, c, layout.sliders[c]);
    }

    bool onMouse(const MouseEvent &event) override
    {
        if (event.button != 1)
            return false;
        if (!event.press) {
            if (dragging_ >= 0)
                editParameter(uint32_t(dragging_), false);
            dragging_ = -1;
            return true;
        }
        const plugin_ui::Layout layout =
            plugin_ui::make_layout(getWidth(), getHeight(), kControlCount);
        for (unsigned c = 0; c < kControlCount; ++c)
            if (layout.sliders[c].contains(event.pos.getX(), event.pos.getY())) {
                dragging_ = int(c);
                editParameter(c, true);
                drag_to(event.pos.getX(), layout.sliders[c]);
                return true;
            }
        return false;
    }

    bool onMotion(const MotionEvent &event) override
    {
        if (dragging_ < 0)
            return false;
        const plugin_ui::Layout layout =
            plugin_ui::make_layout(getWidth(), getHeight(), kControlCount);
        drag_to(event.pos.getX(), layout.sliders[unsigned(dragging_)]);
        return true;
    }

private:
    void drag_to(double x, const plugin_ui::Rect &slider)
    {
        const auto c = unsigned(dragging_);
        const auto &port = kControlRanges[c];
        const float value = float(plugin_ui::slider_value(
            (x - slider.x) / slider.width, port.minimum, port.maximum, logarithmic(c), stepped(c)));
        if (value == values_[c])
            return;
        values_[c] = value;
        setParameterValue(c, value);
        repaint();
    }

    // The layout's band edges: halfway (geometrically) between centres, the
    // top band's upper edge from the engine.
    void draw_bands(cairo_t *cr, const plugin_ui::Rect &r)
    {
        cairo_set_source_rgb(cr, 0.07, 0.08, 0.09);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
        const double rate = getSampleRate() > 0 ? getSampleRate() : 44100.0;
        const double highHz = rate / 2;
        const auto bands = unsigned(
            vocoder_plugin::held_value(vocoder_plugin::kBands, values_[vocoder_plugin::kBands],
                                       kControlRanges[vocoder_plugin::kBands].defaultValue));
        const double shift = vocoder_plugin::held_value(
            vocoder_plugin::kFormantShift, values_[vocoder_plugin::kFormantShift], 1.0f);
        if (layoutState_ != nullptr && rate >= VOCODER_MIN_SAMPLE_RATE &&
            rate <= VOCODER_MAX_SAMPLE_RATE) {
            layoutState_->sampleRate = uint32_t(std::lround(rate));
            layoutState_->bandCount = uint8_t(bands);
            double centres[VOCODER_MAX_BANDS + 1];
            vocoder_band_centres(layoutState_.get(), centres);
            const double half = r.height / 2;
            for (unsigned row = 0; row < 2; ++row) {
                const double factor = row == 0 ? 1.0 : shift;
                for (unsigned b = 0; b < bands; ++b) {
                    const double low =
                        b == 0 ? centres[0] * centres[0] / std::sqrt(centres[0] * centres[1])
                               : std::sqrt(centres[b - 1] * centres[b]);
                    const double high =
                        b + 1 < bands ? std::sqrt(centres[b] * centres[b + 1]) : centres[bands];
                    const double x0 = plugin_ui::frequency_x(low * factor, r, kLowHz, highHz);
                    const double x1 = plugin_ui::frequency_x(high * factor, r, kLowHz, highHz);
                    const double shade = b % 2 == 0 ? 0.55 : 0.42;
                    cairo_set_source_rgb(cr, 0.2 * shade, 0.75 * shade, shade);
                    cairo_rectangle(cr, x0, r.y + row * half + 3, std::max(1.0, x1 - x0 - 1),
                                    half - 6);
                    cairo_fill(cr);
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
    int dragging_ = -1;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderDpfUI)
};

UI *createUI()
{
    return new VocoderDpfUI();
}

END_NAMESPACE_DISTRHO
