// The LV2 bundle's face driven as a host drives it, on the X display the
// test is given (with_xvfb.sh): loaded from the staged bundle, instantiated
// for each plugin with a write function that records what it is sent, and
// dragged with X events.  A drag on a slider writes that control's port (the
// controls after 5 audio ports in the stereo plugin, 3 in the mono one), a
// meter is no slider, the face reads the band levels through the plugin's
// extension where the host gives instance and data access, and a plugin
// that is not ours gets no face.
#include "plugin/lv2_band_levels.h"
#include "plugin/ui/ui_layout.h"
#include "plugin/vocoder_plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Last: its macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;

constexpr double kWidth = 640, kHeight = 420;  // the face's default size

struct Written {
    uint32_t port;
    float value;
};
std::vector<Written> g_written;

void record_write(LV2UI_Controller, uint32_t port, uint32_t size, uint32_t format,
                  const void *buffer)
{
    ASSERT_EQ(format, 0u);
    ASSERT_EQ(size, sizeof(float));
    float value;
    std::memcpy(&value, buffer, sizeof value);
    g_written.push_back({port, value});
}

// The plugin side of the band levels: counts its calls, gives 24 bands.
unsigned g_levelCalls = 0;
unsigned fake_levels(void *handle, float *levels)
{
    EXPECT_EQ(handle, &g_levelCalls);
    ++g_levelCalls;
    for (unsigned b = 0; b < 24; ++b)
        levels[b] = 0.01f * float(b + g_levelCalls % 2);
    return 24;
}
const VocoderLv2BandLevels kFakeExtension = {fake_levels};
const void *fake_data_access(const char *uri)
{
    return std::strcmp(uri, VOCODER_LV2_BAND_LEVELS_URI) == 0 ? &kFakeExtension : nullptr;
}

class Lv2Face : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no X display";
        library_ = dlopen(VOCODER_LV2_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto entry =
            reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor_ = entry(0);
        ASSERT_NE(descriptor_, nullptr);
        EXPECT_EQ(entry(1), nullptr);
        EXPECT_STREQ(descriptor_->URI, VOCODER_LV2_UI_URI);
        idle_ = static_cast<const LV2UI_Idle_Interface *>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        show_ = static_cast<const LV2UI_Show_Interface *>(
            descriptor_->extension_data(LV2_UI__showInterface));
        ASSERT_NE(idle_, nullptr);
        ASSERT_NE(show_, nullptr);
        g_written.clear();
        g_levelCalls = 0;
    }
    void TearDown() override
    {
        if (library_ != nullptr)
            dlclose(library_);
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }

    // A face in a window of its own (no parent), shown.
    LV2UI_Handle open(const char *pluginUri, const LV2_Feature *const *features, Window &window)
    {
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle ui = descriptor_->instantiate(descriptor_, pluginUri, VOCODER_LV2_STAGE,
                                                   record_write, nullptr, &widget, features);
        if (ui == nullptr)
            return nullptr;
        window = Window(reinterpret_cast<uintptr_t>(widget));
        EXPECT_NE(window, 0u);
        EXPECT_EQ(show_->show(ui), 0);
        pump(ui);
        return ui;
    }
    void pump(LV2UI_Handle ui)
    {
        for (int i = 0; i < 20; ++i) {
            XSync(display_, False);
            EXPECT_EQ(idle_->idle(ui), 0);
        }
    }
    void send(Window window, int type, double x, double y)
    {
        XEvent event{};
        event.type = type;
        if (type == MotionNotify) {
            event.xmotion.window = window;
            event.xmotion.x = int(x);
            event.xmotion.y = int(y);
            event.xmotion.state = Button1Mask;
            event.xmotion.same_screen = True;
        } else {
            event.xbutton.window = window;
            event.xbutton.x = int(x);
            event.xbutton.y = int(y);
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;
        }
        XSendEvent(display_, window, True, NoEventMask, &event);
        XSync(display_, False);
    }
    // Presses at `from` on the window, moves to `to`, releases there.
    void drag(LV2UI_Handle ui, Window window, std::pair<double, double> from,
              std::pair<double, double> to)
    {
        send(window, ButtonPress, from.first, from.second);
        pump(ui);
        send(window, MotionNotify, to.first, to.second);
        pump(ui);
        send(window, ButtonRelease, to.first, to.second);
        pump(ui);
    }

    Display *display_ = nullptr;
    void *library_ = nullptr;
    const LV2UI_Descriptor *descriptor_ = nullptr;
    const LV2UI_Idle_Interface *idle_ = nullptr;
    const LV2UI_Show_Interface *show_ = nullptr;
};

struct PluginCase {
    const char *uri;
    uint32_t firstControl;
};
const PluginCase kPlugins[] = {{VOCODER_LV2_URI, 5}, {VOCODER_LV2_MONO_URI, 3}};

plugin_ui::Layout default_layout()
{
    unsigned inputs = 0, meters = 0;
    for (unsigned c = 0; c < kControlCount; ++c)
        ++(kControlRanges[c].output ? meters : inputs);
    return plugin_ui::make_layout(kWidth, kHeight, inputs, meters);
}

// A drag along a slider sets its control, on the control's own port; the
// last value written is where the drag ended.  Inputs come before the
// meters in the table, so slider k is control k.
TEST_F(Lv2Face, DragWritesTheControlsPort)
{
    const plugin_ui::Layout layout = default_layout();
    for (const PluginCase &p : kPlugins) {
        for (const unsigned control : {vocoder_plugin::kGain, vocoder_plugin::kNoise}) {
            SCOPED_TRACE(std::string(p.uri) + " " + kControlRanges[control].symbol);
            g_written.clear();
            Window window = 0;
            const LV2_Feature *const features[] = {nullptr};
            LV2UI_Handle ui = open(p.uri, features, window);
            ASSERT_NE(ui, nullptr);
            const plugin_ui::Rect &r = layout.sliders[control];
            const double y = r.y + r.height / 2;
            drag(ui, window, {r.x + 0.5 * r.width, y}, {r.x + 0.25 * r.width, y});
            ASSERT_FALSE(g_written.empty());
            for (const Written &w : g_written)
                EXPECT_EQ(w.port, p.firstControl + control);
            const auto &port = kControlRanges[control];
            EXPECT_NEAR(g_written.back().value,
                        plugin_ui::slider_value((int(r.x + 0.25 * r.width) - r.x) / r.width,
                                                port.minimum, port.maximum,
                                                port.scale == PortScale::kLogarithmic,
                                                port.scale == PortScale::kInteger),
                        1e-4);
            descriptor_->cleanup(ui);
        }
    }
}

// A press on a meter's bar writes nothing: the plugin writes the meters.
TEST_F(Lv2Face, MetersAreNoSliders)
{
    const plugin_ui::Layout layout = default_layout();
    Window window = 0;
    const LV2_Feature *const features[] = {nullptr};
    LV2UI_Handle ui = open(VOCODER_LV2_URI, features, window);
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(layout.meters.empty());
    for (const plugin_ui::Rect &m : layout.meters)
        drag(ui, window, {m.x + m.width / 2, m.y + m.height / 2}, {m.x + 5, m.y + m.height / 2});
    EXPECT_TRUE(g_written.empty());
    // Port events the face does not know (audio ports, past the controls,
    // another format) are left alone.
    const float value = 3.0f;
    for (const uint32_t port : {0u, 4u, 5u + kControlCount, 1000u})
        descriptor_->port_event(ui, port, sizeof value, 0, &value);
    descriptor_->port_event(ui, 5, 2, 0, &value);
    descriptor_->port_event(ui, 5, sizeof value, 77, &value);
    pump(ui);
    descriptor_->cleanup(ui);
}

// With instance and data access the face reads the plugin's band levels
// while it idles; without them it shows none and still works.
TEST_F(Lv2Face, ReadsBandLevelsThroughTheExtension)
{
    Window window = 0;
    LV2_Extension_Data_Feature data = {fake_data_access};
    const LV2_Feature instanceFeature = {LV2_INSTANCE_ACCESS_URI, &g_levelCalls};
    const LV2_Feature dataFeature = {LV2_DATA_ACCESS_URI, &data};
    const LV2_Feature *const features[] = {&instanceFeature, &dataFeature, nullptr};
    LV2UI_Handle ui = open(VOCODER_LV2_URI, features, window);
    ASSERT_NE(ui, nullptr);
    // The face reads at most every 40 ms: idle until it has read twice.
    for (int i = 0; i < 400 && g_levelCalls < 2; ++i) {
        usleep(5000);
        EXPECT_EQ(idle_->idle(ui), 0);
    }
    EXPECT_GE(g_levelCalls, 2u);
    descriptor_->cleanup(ui);

    // Instance access alone: no extension to call.
    g_levelCalls = 0;
    const LV2_Feature *const instanceOnly[] = {&instanceFeature, nullptr};
    ui = open(VOCODER_LV2_URI, instanceOnly, window);
    ASSERT_NE(ui, nullptr);
    pump(ui);
    EXPECT_EQ(g_levelCalls, 0u);
    descriptor_->cleanup(ui);
}

TEST_F(Lv2Face, RefusesAnotherPlugin)
{
    Window window = 0;
    const LV2_Feature *const features[] = {nullptr};
    for (const char *uri : {"http://example.org/other-plugin", "", VOCODER_LV2_URI "#ui"})
        EXPECT_EQ(open(uri, features, window), nullptr) << uri;
}

}  // namespace
