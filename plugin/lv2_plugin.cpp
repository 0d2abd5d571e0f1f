// LV2 entry points.  Two plugins share this binary: the stereo vocoder
// (descriptor 0) and the mono one (descriptor 1).  Ports, in index order:
//   carrier channels, modulator, output channels, then the controls in the
//   order of vocoder_plugin::Control (the meters among them are output
//   ports), then the note input: an atom sequence whose MIDI events play the
//   built-in synth.  The note input needs the host's URID map; without one
//   (or unconnected) it plays no part.
#include "lv2_band_levels.h"
#include "vocoder_plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>

#include <cstring>
#include <memory>
#include <new>

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::NoteMessage;
using vocoder_plugin::VocoderPlugin;

// Messages handed to the core at once; a block with more is run in parts.
constexpr uint32_t kNoteBuffer = 512;

struct Instance {
    std::unique_ptr<VocoderPlugin> plugin;
    const float *carrier[VOCODER_MAX_CHANNELS] = {};
    const float *modulator = nullptr;
    float *output[VOCODER_MAX_CHANNELS] = {};
    // Input controls are read by the plugin, meters written here after each
    // run.
    float *controls[kControlCount] = {};
    const LV2_Atom_Sequence *notes = nullptr;
    LV2_URID midiEvent = 0;  // 0 without the host's map
    NoteMessage messages[kNoteBuffer] = {};
};

// Declared ahead because instantiate calls it, while its body needs kDescriptors, whose
// initialisers in turn name instantiate.
unsigned channels_of(const LV2_Descriptor *descriptor);

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double sampleRate, const char *,
                       const LV2_Feature *const *features)
{
    std::unique_ptr<Instance> instance(new (std::nothrow) Instance);
    if (!instance)
        return nullptr;
    for (unsigned k = 0; features != nullptr && features[k] != nullptr; ++k)
        if (std::strcmp(features[k]->URI, LV2_URID__map) == 0 && features[k]->data != nullptr) {
            const auto *map = static_cast<const LV2_URID_Map *>(features[k]->data);
            instance->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
        }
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
    else if (port == 2 * channels + 1 + kControlCount)
        instance.notes = static_cast<const LV2_Atom_Sequence *>(data);
}

void activate(LV2_Handle handle)
{
    static_cast<Instance *>(handle)->plugin->activate();
}

void run(LV2_Handle handle, uint32_t frames)
{
    Instance &instance = *static_cast<Instance *>(handle);
    uint32_t count = 0;
    uint32_t begin = 0;  // the first frame not yet run
    if (instance.notes != nullptr && instance.midiEvent != 0) {
        LV2_ATOM_SEQUENCE_FOREACH(instance.notes, event)
        {
            if (event->body.type != instance.midiEvent)
                continue;
            const int64_t time = event->time.frames;
            const uint32_t frame = time < 0 ? 0 : time >= frames ? frames : uint32_t(time);
            if (count == kNoteBuffer) {
                // The messages so far up to this one's frame, then on.
                const uint32_t end = std::max(begin, std::min(frame, frames));
                instance.plugin->run_span(instance.carrier, instance.modulator, instance.output,
                                          instance.controls, begin, end, instance.messages, count);
                begin = end;
                count = 0;
            }
            instance.messages[count++] = {
                frame < begin ? 0 : frame - begin, event->body.size,
                static_cast<const uint8_t *>(LV2_ATOM_BODY_CONST(&event->body))};
        }
    }
    instance.plugin->run_span(instance.carrier, instance.modulator, instance.output,
                              instance.controls, begin, frames, instance.messages, count);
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
    // Compares addresses, not URIs, so the descriptor must be the table entry that lv2_descriptor
    // handed out.
    return descriptor == &kDescriptors[1] ? 1 : 2;
}

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    // Null past the last entry is how a host's enumeration finds its end.
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
