// LV2 entry points.  Two plugins share this binary: the stereo vocoder
// (descriptor 0) and the mono one (descriptor 1).  Ports, in index order:
//   carrier channels, modulator, output channels, then the controls in the
//   order of vocoder_plugin::Control (the meters among them are output
//   ports).
#include "lv2_band_levels.h"
#include "vocoder_plugin.h"

#include <lv2/core/lv2.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::VocoderPlugin;

struct Instance {
    std::unique_ptr<VocoderPlugin> plugin;
    const float *carrier[VOCODER_MAX_CHANNELS] = {};
    const float *modulator = nullptr;
    float *output[VOCODER_MAX_CHANNELS] = {};
    // Input controls are read by the plugin, meters written here after each
    // run.
    float *controls[kControlCount] = {};
};

unsigned channels_of(const LV2_Descriptor *descriptor);

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double sampleRate, const char *,
                       const LV2_Feature *const *)
{
    std::unique_ptr<Instance> instance(new (std::nothrow) Instance);
    if (!instance)
        return nullptr;
    instance->plugin = VocoderPlugin::create(sampleRate, channels_of(descriptor));
    if (!instance->plugin)
        return nullptr;
    return instance.release();
}

void connect_port(LV2_Handle handle, uint32_t port, void *data)
{
    Instance &instance = *static_cast<Instance *>(handle);
    const unsigned channels = instance.plugin->channels();
    if (port < channels)
        instance.carrier[port] = static_cast<const float *>(data);
    else if (port == channels)
        instance.modulator = static_cast<const float *>(data);
    else if (port < 2 * channels + 1)
        instance.output[port - channels - 1] = static_cast<float *>(data);
    else if (port < 2 * channels + 1 + kControlCount)
        instance.controls[port - 2 * channels - 1] = static_cast<float *>(data);
}

void activate(LV2_Handle handle)
{
    static_cast<Instance *>(handle)->plugin->activate();
}

void run(LV2_Handle handle, uint32_t frames)
{
    Instance &instance = *static_cast<Instance *>(handle);
    instance.plugin->run(instance.carrier, instance.modulator, instance.output, instance.controls,
                         frames);
    for (unsigned c = 0; c < kControlCount; ++c)
        if (vocoder_plugin::kControlRanges[c].output && instance.controls[c] != nullptr)
            *instance.controls[c] = instance.plugin->output_value(vocoder_plugin::Control(c));
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Instance *>(handle);
}

unsigned band_levels(void *handle, float *levels)
{
    return static_cast<const Instance *>(handle)->plugin->band_levels(levels);
}

// The face's band levels (lv2_band_levels.h).
const void *extension_data(const char *uri)
{
    static const VocoderLv2BandLevels kBandLevels = {band_levels};
    if (uri != nullptr && std::strcmp(uri, VOCODER_LV2_BAND_LEVELS_URI) == 0)
        return &kBandLevels;
    return nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {VOCODER_LV2_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data},
    {VOCODER_LV2_MONO_URI, instantiate, connect_port, activate, run, nullptr, cleanup,
     extension_data},
};

unsigned channels_of(const LV2_Descriptor *descriptor)
{
    return descriptor == &kDescriptors[1] ? 1 : 2;
}

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
