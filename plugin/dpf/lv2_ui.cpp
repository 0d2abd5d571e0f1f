// The LV2 bundle's face: the framework's face (dpf_ui.cpp) inside an LV2 UI
// of our own.  The framework's LV2 UI wrapper expects its own LV2 plugin (an
// event port before the controls, one plugin URI); ours has the controls
// after the audio ports (5 of them for the stereo plugin, 3 for the mono
// one) and no event port, so this wrapper maps the face's parameters to our
// port indices itself.  The band levels come from the plugin's own extension
// (lv2_band_levels.h) where the host gives instance and data access; without
// it the face shows the layout, the meters and the controls alone.
#include "plugin/dpf/face_source.h"
#include "plugin/lv2_band_levels.h"
#include "plugin/vocoder_plugin.h"

#include "src/DistrhoUI.cpp"
#include "src/DistrhoUIInternal.hpp"
#define DISTRHO_IS_STANDALONE 0
#include "src/DistrhoUtils.cpp"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

namespace {

USE_NAMESPACE_DISTRHO

using vocoder_plugin::kControlCount;

// What the face is handed as its plugin instance.
struct LevelSource {
    const VocoderLv2BandLevels *extension = nullptr;
    void *handle = nullptr;
};

const void *feature(const LV2_Feature *const *features, const char *uri)
{
    for (unsigned i = 0; features != nullptr && features[i] != nullptr; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0)
            return features[i]->data;
    return nullptr;
}

class Face {
public:
    Face(const char *bundlePath, uintptr_t parent, double sampleRate, double scaleFactor,
         uint32_t firstControl, LevelSource source, LV2UI_Write_Function write,
         LV2UI_Controller controller, const LV2UI_Touch *touch)
        : firstControl_(firstControl), source_(source), write_(write), controller_(controller),
          touch_(touch), withParent_(parent != 0),
          ui_(this, parent, sampleRate, edit_callback, set_callback, nullptr, nullptr, nullptr,
              nullptr, bundlePath, &source_, scaleFactor)
    {
        if (!withParent_)
            ui_.setWindowTitle(DISTRHO_PLUGIN_NAME);
    }

    uintptr_t window() { return ui_.getNativeWindowHandle(); }

    void port_event(uint32_t port, uint32_t size, uint32_t format, const void *buffer)
    {
        if (format != 0 || size != sizeof(float) || buffer == nullptr || port < firstControl_ ||
            port - firstControl_ >= kControlCount)
            return;
        float value;
        std::memcpy(&value, buffer, sizeof value);
        ui_.parameterChanged(port - firstControl_, value);
    }

    // Nonzero once the face's own window was closed.
    int idle()
    {
        const bool running = ui_.plugin_idle();
        return running && (withParent_ || ui_.isVisible()) ? 0 : 1;
    }
    int show() { return ui_.setWindowVisible(true) ? 0 : 1; }
    int hide() { return ui_.setWindowVisible(false) ? 0 : 1; }

private:
    // The face numbers its parameters from the framework's own offset.
    uint32_t port_of(uint32_t index) const
    {
        return index - ui_.getParameterOffset() + firstControl_;
    }
    static void edit_callback(void *self, uint32_t index, bool started)
    {
        auto &face = *static_cast<Face *>(self);
        if (face.touch_ != nullptr && face.touch_->touch != nullptr)
            face.touch_->touch(face.touch_->handle, face.port_of(index), started);
    }
    static void set_callback(void *self, uint32_t index, float value)
    {
        auto &face = *static_cast<Face *>(self);
        if (face.write_ != nullptr)
            face.write_(face.controller_, face.port_of(index), sizeof value, 0, &value);
    }

    const uint32_t firstControl_;
    LevelSource source_;
    const LV2UI_Write_Function write_;
    const LV2UI_Controller controller_;
    const LV2UI_Touch *const touch_;
    const bool withParent_;
    UIExporter ui_;  // last: it calls back into the members above while it is made
};

// The sample rate and scale among the host's options, of the types given.
void read_options(const LV2_Options_Option *options, const LV2_URID_Map *map, double &rate,
                  double &scale)
{
    if (options == nullptr || map == nullptr)
        return;
    const LV2_URID atomFloat = map->map(map->handle, LV2_ATOM__Float);
    const LV2_URID sampleRate = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID scaleFactor = map->map(map->handle, LV2_UI__scaleFactor);
    for (unsigned i = 0; options[i].key != 0; ++i) {
        if (options[i].type != atomFloat || options[i].size != sizeof(float) ||
            options[i].value == nullptr)
            continue;
        float value;
        std::memcpy(&value, options[i].value, sizeof value);
        if (options[i].key == sampleRate && value >= 1.0f)
            rate = value;
        else if (options[i].key == scaleFactor && value > 0.0f)
            scale = value;
    }
}

LV2UI_Handle instantiate(const LV2UI_Descriptor *, const char *pluginUri, const char *bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget *widget, const LV2_Feature *const *features)
{
    // Controls after the carrier channels, the modulator and the outputs.
    uint32_t firstControl;
    if (pluginUri != nullptr && std::strcmp(pluginUri, VOCODER_LV2_URI) == 0)
        firstControl = 5;
    else if (pluginUri != nullptr && std::strcmp(pluginUri, VOCODER_LV2_MONO_URI) == 0)
        firstControl = 3;
    else
        return nullptr;

    const auto *map = static_cast<const LV2_URID_Map *>(feature(features, LV2_URID__map));
    const auto *options =
        static_cast<const LV2_Options_Option *>(feature(features, LV2_OPTIONS__options));
    const auto parent = reinterpret_cast<uintptr_t>(feature(features, LV2_UI__parent));
    const auto *touch = static_cast<const LV2UI_Touch *>(feature(features, LV2_UI__touch));
    LevelSource source;
    source.handle = const_cast<void *>(feature(features, LV2_INSTANCE_ACCESS_URI));
    const auto *data =
        static_cast<const LV2_Extension_Data_Feature *>(feature(features, LV2_DATA_ACCESS_URI));
    if (source.handle != nullptr && data != nullptr && data->data_access != nullptr)
        source.extension = static_cast<const VocoderLv2BandLevels *>(
            data->data_access(VOCODER_LV2_BAND_LEVELS_URI));
    if (source.extension == nullptr || source.extension->band_levels == nullptr)
        source = LevelSource();

    // A host that sends no rate gets the face's layout at 44.1 kHz.
    double rate = 44100.0, scale = 0.0;
    read_options(options, map, rate, scale);

    Face *face = new (std::nothrow)
        Face(bundlePath, parent, rate, scale, firstControl, source, write, controller, touch);
    if (face == nullptr)
        return nullptr;
    if (widget != nullptr)
        *widget = reinterpret_cast<LV2UI_Widget>(face->window());
    return face;
}

void cleanup(LV2UI_Handle handle)
{
    delete static_cast<Face *>(handle);
}

void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                const void *buffer)
{
    static_cast<Face *>(handle)->port_event(port, size, format, buffer);
}

int idle(LV2UI_Handle handle)
{
    return static_cast<Face *>(handle)->idle();
}
int show(LV2UI_Handle handle)
{
    return static_cast<Face *>(handle)->show();
}
int hide(LV2UI_Handle handle)
{
    return static_cast<Face *>(handle)->hide();
}

const void *extension_data(const char *uri)
{
    static const LV2UI_Idle_Interface kIdle = {idle};
    static const LV2UI_Show_Interface kShow = {show, hide};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &kIdle;
    if (std::strcmp(uri, LV2_UI__showInterface) == 0)
        return &kShow;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {VOCODER_LV2_UI_URI, instantiate, cleanup, port_event,
                                      extension_data};

}  // namespace

unsigned vocoder_face::band_levels(void *instance, float *levels)
{
    const auto *source = static_cast<const LevelSource *>(instance);
    if (source == nullptr || source->extension == nullptr)
        return 0;
    return source->extension->band_levels(source->handle, levels);
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
