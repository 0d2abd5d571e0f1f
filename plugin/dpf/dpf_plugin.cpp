// The vocoder core as a plugin of the DISTRHO Plugin Framework, for its
// VST3, CLAP and JACK builds.  Every control of the core's table is a
// parameter in table order, named and scaled as its port (the option rows'
// plugin ports), and every preset of plugin_presets.h is a program, so that
// a control or a preset added to those tables reaches these formats as it
// reaches the LV2 bundle.
#include "plugin/dpf/face_source.h"
#include "plugin/plugin_presets.h"
#include "plugin/vocoder_plugin.h"

#include "DistrhoPlugin.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

START_NAMESPACE_DISTRHO

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;
using vocoder_plugin::kPresets;

#if defined(DISTRHO_PLUGIN_TARGET_JACK)
// The framework's standalone loads its first program when it starts, and
// has no way to choose another: without programs it starts from the
// plugin's defaults, as a fresh instance in every other format does.
constexpr uint32_t kPresetCount = 0;
#else
constexpr uint32_t kPresetCount = sizeof kPresets / sizeof kPresets[0];
#endif
constexpr unsigned kChannels = 2;
// Messages handed to the core at once; a block with more is run in parts.
constexpr uint32_t kNoteBuffer = 512;

// The unit a host prints beside a value: the LV2 unit's symbol, or the
// count's own label.
const char *unit_text(const vocoder_plugin::ControlRange &port)
{
    if (port.countLabel != nullptr)
        return port.countLabel;
    if (port.unit == nullptr || std::strcmp(port.unit, "coef") == 0)
        return "";
    if (std::strcmp(port.unit, "db") == 0)
        return "dB";
    return port.unit;
}

}  // namespace

class VocoderDpfPlugin : public Plugin {
public:
    VocoderDpfPlugin() : Plugin(kControlCount, kPresetCount, 0)
    {
        for (unsigned c = 0; c < kControlCount; ++c) {
            values_[c] = kControlRanges[c].defaultValue;
            controls_[c] = &values_[c];
            if (kControlRanges[c].output)
                meters_[meterCount_++] = vocoder_plugin::Control(c);
        }
        core_ = vocoder_plugin::VocoderPlugin::create(getSampleRate(), kChannels);
        report_refused_rate(getSampleRate());
    }

    // For the face (face_source.h); 0 bands without a core.
    unsigned band_levels(float *levels) const { return core_ ? core_->band_levels(levels) : 0; }

protected:
    const char *getLabel() const override { return "cascade_vocoder"; }
    const char *getDescription() const override
    {
        return "Channel vocoder: the modulator's band envelopes shape the carrier's bands.";
    }
    const char *getMaker() const override { return VOCODER_PLUGIN_MAKER; }
    const char *getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override
    {
        return d_version(VOCODER_VERSION_MAJOR, VOCODER_VERSION_MINOR, VOCODER_VERSION_PATCH);
    }
    int64_t getUniqueId() const override { return d_cconst('C', 's', 'V', 'c'); }

    void initAudioPort(bool input, uint32_t index, AudioPort &port) override
    {
        static const char *const kInputs[][2] = {
            {"carrier_left", "Carrier left"},
            {"carrier_right", "Carrier right"},
            {"modulator", "Modulator"},
        };
        static const char *const kOutputs[][2] = {
            {"out_left", "Output left"},
            {"out_right", "Output right"},
        };
        const char *const *names = input ? kInputs[index] : kOutputs[index];
        port.symbol = names[0];
        port.name = names[1];
#if defined(DISTRHO_PLUGIN_TARGET_VST3)
        // The framework's VST3 processing reads the first input bus alone: a
        // side-chain bus would reach the plugin as silence.  The modulator is
        // the third channel of the one input bus.
        if (!input)
            port.groupId = kPortGroupStereo;
#else
        if (input && index == 2) {
            // Its own bus: a host routes the voice there as a side chain.
            port.hints = kAudioPortIsSidechain;
            port.groupId = kPortGroupMono;
        } else {
            port.groupId = kPortGroupStereo;
        }
#endif
    }

    void initParameter(uint32_t index, Parameter &parameter) override
    {
        const auto &port = kControlRanges[index];
        parameter.symbol = port.symbol;
        parameter.name = port.label;
        parameter.unit = unit_text(port);
        if (port.description != nullptr)
            parameter.description = port.description;
        parameter.ranges.min = port.minimum;
        parameter.ranges.max = port.maximum;
        parameter.ranges.def = port.defaultValue;
        if (port.output) {
            // A meter: written by the plugin after each block, shown by the
            // host, never automated.
            parameter.hints = kParameterIsOutput;
            return;
        }
        parameter.hints = kParameterIsAutomatable;
        if (port.hostBypass)
            parameter.designation = kParameterDesignationBypass;
        if (port.choices != nullptr) {
            unsigned count = 0;
            while (port.choices[count] != nullptr)
                ++count;
            parameter.enumValues.count = uint8_t(count);
            parameter.enumValues.restrictedMode = true;
            parameter.enumValues.values = new ParameterEnumerationValue[count];
            for (unsigned v = 0; v < count; ++v) {
                parameter.enumValues.values[v].value = float(v);
                parameter.enumValues.values[v].label = port.choices[v];
            }
        }
        if (port.scale == PortScale::kInteger)
            parameter.hints |= kParameterIsInteger;
        if (port.scale == PortScale::kToggle)
            parameter.hints |= kParameterIsBoolean;
        if (port.scale == PortScale::kLogarithmic)
            parameter.hints |= kParameterIsLogarithmic;
    }

    void initProgramName(uint32_t index, String &programName) override
    {
        programName = kPresets[index].label;
    }

    float getParameterValue(uint32_t index) const override
    {
        return values_[index];
    }
    void setParameterValue(uint32_t index, float value) override
    {
        values_[index] = value;
        changed_.store(true, std::memory_order_release);
    }

    void loadProgram(uint32_t index) override
    {
        std::memcpy(values_, kPresets[index].values, sizeof values_);
        changed_.store(true, std::memory_order_release);
    }

    // There are no states: the parameters are all there is to save.
    void setState(const char *, const char *) override {}

    void activate() override
    {
        if (core_)
            core_->activate();
        changed_.store(true, std::memory_order_release);
    }

#if DISTRHO_PLUGIN_WANT_MIDI_INPUT
    void run(const float **inputs, float **outputs, uint32_t frames, const MidiEvent *midiEvents,
             uint32_t midiEventCount) override
#else
    void run(const float **inputs, float **outputs, uint32_t frames) override
#endif
    {
        if (!core_) {
            for (unsigned ch = 0; ch < kChannels; ++ch)
                std::memset(outputs[ch], 0, sizeof(float) * frames);
            return;
        }
        const float *carrier[kChannels] = {inputs[0], inputs[1]};
        // The framework hands every change to setParameterValue: with none
        // since the last call the core is told so and reads nothing.  A
        // change made while the core reads is taken up by the next call.
        const bool changed = changed_.load(std::memory_order_acquire) &&
                             changed_.exchange(false, std::memory_order_acq_rel);
        const float *const *controls = changed ? controls_ : nullptr;
        uint32_t count = 0;
        uint32_t begin = 0;  // the first frame not yet run
#if DISTRHO_PLUGIN_WANT_MIDI_INPUT
        for (uint32_t k = 0; k < midiEventCount; ++k) {
            const MidiEvent &event = midiEvents[k];
            const uint32_t frame = std::min(event.frame, frames);
            if (count == kNoteBuffer) {
                const uint32_t end = std::max(begin, frame);
                core_->run_span(carrier, inputs[2], outputs, controls, begin, end, messages_,
                                count);
                controls = nullptr;  // read by the first part
                begin = end;
                count = 0;
            }
            messages_[count++] = {frame < begin ? 0 : frame - begin, event.size,
                                  event.size > MidiEvent::kDataSize ? event.dataExt : event.data};
        }
#endif
        core_->run_span(carrier, inputs[2], outputs, controls, begin, frames, messages_, count);
        // The meters alone: a call at small blocks is short enough that a
        // walk over every control would show in its cost.
        for (unsigned m = 0; m < meterCount_; ++m)
            values_[meters_[m]] = core_->output_value(meters_[m]);
    }

    // Called outside processing: a new core for the new rate.
    void sampleRateChanged(double sampleRate) override
    {
        core_ = vocoder_plugin::VocoderPlugin::create(sampleRate, kChannels);
        changed_.store(true, std::memory_order_release);
        report_refused_rate(sampleRate);
    }

private:
    void report_refused_rate(double sampleRate) const
    {
        if (!core_)
            d_stderr2("Cascade Vocoder: the sample rate %g Hz is outside the vocoder's range; "
                      "the output is silent",
                      sampleRate);
    }

    std::unique_ptr<vocoder_plugin::VocoderPlugin> core_;
    float values_[kControlCount];
    const float *controls_[kControlCount];
    vocoder_plugin::NoteMessage messages_[kNoteBuffer] = {};
    vocoder_plugin::Control meters_[kControlCount];  // the output controls, in table order
    unsigned meterCount_ = 0;
    // A parameter set since the core last read them (the core starts from
    // the defaults, not from these values).
    std::atomic<bool> changed_{true};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderDpfPlugin)
};

Plugin *createPlugin()
{
    return new VocoderDpfPlugin();
}

END_NAMESPACE_DISTRHO

// The face is handed the plugin object itself (direct access).
unsigned vocoder_face::band_levels(void *instance, float *levels)
{
    USE_NAMESPACE_DISTRHO
    if (instance == nullptr)
        return 0;
    return static_cast<const VocoderDpfPlugin *>(static_cast<Plugin *>(instance))
        ->band_levels(levels);
}
