#include "vocoder_plugin.h"

#include "controls/vocoder_rows.h"
#include "sound/wet_mix.h"
#include "vocoder/process_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vocoder_plugin {

// The ports are read from the option rows once, when the plugin is loaded:
// the rows hold every range and default (the output gain's: the raw output
// of the built-in example, speech over a saw chord, peaks at -31.7 dBFS at
// the default settings, and the default gain brings it to -7.7 dBFS; the
// make-up keeps other layouts near the same level; with it off, the raw
// level ranges from -12 dBFS (4 bands, 1 filter) to -45 dBFS (96 bands, 8
// filters), which the range of the gain covers).
namespace {

const std::vector<PortRow> &port_rows()
{
    static const std::vector<PortRow> ports = plugin_ports(vocoder_specs());
    return ports;
}

}  // namespace

const ControlRange *const kControlRanges = port_rows().data();

float held_value(Control control, float value, float current)
{
    if (std::isnan(value))
        return current;
    const ControlRange &r = kControlRanges[control];
    const float held = std::min(std::max(value, r.minimum), r.maximum);
    return control == kBands || control == kFilters ? std::round(held) : held;
}

namespace {

uint32_t frames_of(double seconds, uint32_t sampleRate)
{
    return std::max<uint32_t>(1, uint32_t(std::lround(seconds * sampleRate)));
}

// vocoder_process with the type of the simple path; frames and buffers are
// never 0 here.
void vocoder_process_checked(VocoderState *state, const float *carrier, const float *modulator,
                             float *output, uint32_t frames)
{
    vocoder_process(state, carrier, modulator, output, frames);
}

uint32_t bits_of(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

std::unique_ptr<VocoderPlugin> VocoderPlugin::create(double sampleRate, unsigned channels)
{
    if (!(sampleRate >= VOCODER_MIN_SAMPLE_RATE && sampleRate <= VOCODER_MAX_SAMPLE_RATE) ||
        channels < VOCODER_MIN_CHANNELS || channels > VOCODER_MAX_CHANNELS)
        return nullptr;
    const auto rate = uint32_t(std::lround(sampleRate));
    std::unique_ptr<VocoderPlugin> plugin(new (std::nothrow) VocoderPlugin(rate, channels));
    if (!plugin)
        return nullptr;
    for (auto &record : plugin->records_) {
        record.reset(new (std::nothrow) VocoderState);
        if (!record)
            return nullptr;
    }
    const unsigned bands = unsigned(kControlRanges[kBands].defaultValue);
    const unsigned filters = unsigned(kControlRanges[kFilters].defaultValue);
    if (!vocoder_init(plugin->records_[0].get(), uint8_t(bands), uint8_t(filters), rate,
                      uint8_t(channels)))
        return nullptr;
    plugin->update_makeup(true);
    plugin->gain_.jump(vocoded_gain(plugin->gainDb_, plugin->makeup_));
    return plugin;
}

VocoderPlugin::VocoderPlugin(uint32_t sampleRate, unsigned channels)
    : sampleRate_(sampleRate), channels_(channels), levelModel_(sampleRate),
      referencePower_(vocoder::default_layout_power()), envelopeLevels_(),
      fadeFrames_(frames_of(kCrossfadeSeconds, sampleRate)),
      rampFrames_(frames_of(kGainRampSeconds, sampleRate)),
      attack_(kControlRanges[kAttack].defaultValue),
      release_(kControlRanges[kRelease].defaultValue),
      shift_(kControlRanges[kFormantShift].defaultValue),
      noise_(kControlRanges[kNoise].defaultValue), mix_(kControlRanges[kMix].defaultValue),
      gainDb_(kControlRanges[kGain].defaultValue),
      makeupOn_(kControlRanges[kMakeup].defaultValue > 0.0f), carrierBlock_(), modulatorBlock_(),
      wetBlock_()
{
    wet_.jump(mix_);
}

void VocoderPlugin::activate()
{
    vocoder_reset(records_[active_].get());
    fading_ = false;
    fadePosition_ = 0;
    firstRun_ = true;
    controlsSettled_ = false;
}

// Re-applies the record controls in force to a freshly set-up record.
void VocoderPlugin::apply_record_controls(VocoderState *state)
{
    vocoder_set_attack_time(state, attack_);
    vocoder_set_release_time(state, release_);
    vocoder_set_formant_shift(state, shift_);
    vocoder_set_noise_amount(state, noise_);
}

void VocoderPlugin::start_crossfade(unsigned bands, unsigned filters)
{
    VocoderState *spare = records_[active_ ^ 1].get();
    vocoder_init(spare, uint8_t(bands), uint8_t(filters), sampleRate_, uint8_t(channels_));
    apply_record_controls(spare);
    fading_ = true;
    fadePosition_ = 0;
}

void VocoderPlugin::update_makeup(bool newLayout)
{
    const VocoderState &heard = *records_[fading_ ? active_ ^ 1 : active_];
    if (newLayout)
        levelModel_.envelope_levels(heard, envelopeLevels_);
    makeup_ =
        vocoder::makeup_factor(referencePower_, levelModel_.output_power(heard, envelopeLevels_));
}

bool VocoderPlugin::apply_layout(const float *sent)
{
    VocoderState *active = records_[active_].get();
    const auto bands = unsigned(held_value(kBands, sent[kBands], float(active->bandCount)));
    const auto filters =
        unsigned(held_value(kFilters, sent[kFilters], float(active->filtersPerBand)));
    if (bands == active->bandCount && filters == active->filtersPerBand)
        return false;
    if (firstRun_) {
        // Nothing has been heard yet: set the record up directly.
        vocoder_init(active, uint8_t(bands), uint8_t(filters), sampleRate_, uint8_t(channels_));
        apply_record_controls(active);
        return true;
    }
    if (!fading_) {
        start_crossfade(bands, filters);
        return true;
    }
    return false;
}

void VocoderPlugin::apply_controls(const float *const *controls)
{
    uint32_t bits[kControlCount];
    float sent[kControlCount];
    for (unsigned c = 0; c < kControlCount; ++c) {
        sent[c] = controls[c] != nullptr ? *controls[c] : kControlRanges[c].defaultValue;
        bits[c] = bits_of(sent[c]);
    }
    // The common case, every block of a host that changes nothing.
    if (controlsSettled_ && std::memcmp(bits, lastControls_, sizeof bits) == 0)
        return;
    std::memcpy(lastControls_, bits, sizeof bits);

    VocoderState *active = records_[active_].get();
    const bool newLayout = apply_layout(sent);

    // Each record control goes to the heard record and to the one fading in.
    VocoderState *spare = fading_ ? records_[active_ ^ 1].get() : nullptr;
    auto update = [&](Control c, float &held, int (*set)(VocoderState *, float)) {
        const float v = held_value(c, sent[c], held);
        if (v == held)
            return false;
        set(active, v);
        if (spare != nullptr)
            set(spare, v);
        held = v;
        return true;
    };
    update(kAttack, attack_, vocoder_set_attack_time);
    update(kRelease, release_, vocoder_set_release_time);
    const bool shifted = update(kFormantShift, shift_, vocoder_set_formant_shift);
    update(kNoise, noise_, vocoder_set_noise_amount);
    if (newLayout || shifted)
        update_makeup(newLayout);

    mix_ = held_value(kMix, sent[kMix], mix_);
    gainDb_ = held_value(kGain, sent[kGain], gainDb_);
    makeupOn_ = held_value(kMakeup, sent[kMakeup], makeupOn_ ? 1.0f : 0.0f) > 0.0f;
    const float gain = vocoded_gain(gainDb_, makeupOn_ ? makeup_ : 1.0);
    if (firstRun_) {
        gain_.jump(gain);
        wet_.jump(mix_);
    } else {
        gain_.move_to(gain, rampFrames_);
        wet_.move_to(mix_, rampFrames_);
    }
    firstRun_ = false;
    // A layout change that arrives during a fade waits for its end.
    controlsSettled_ = !fading_;
}

void VocoderPlugin::process_block(const float *const *carrier, const float *modulator,
                                  float *const *output, uint32_t offset, uint32_t frames)
{
    const unsigned c = channels_;
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned ch = 0; ch < c; ++ch)
            carrierBlock_[i * c + ch] = carrier[ch][offset + i];
        modulatorBlock_[i] = modulator[offset + i];
    }
    // Same bits on either path; the short one has no fixed cost.
    const auto process = frames <= kShortBlockFrames ? vocoder::detail::vocoder_process_simple
                                                     : vocoder_process_checked;
    process(records_[active_].get(), carrierBlock_, modulatorBlock_, wetBlock_[0], frames);
    if (fading_)
        process(records_[active_ ^ 1].get(), carrierBlock_, modulatorBlock_, wetBlock_[1], frames);

    for (uint32_t i = 0; i < frames; ++i) {
        const float gain = gain_.next();
        // Held to 0 .. 1: a ramp's sums may stray past its ends by a rounding.
        const double wet = std::min(std::max(double(wet_.next()), 0.0), 1.0);
        double fadeIn = 0.0;
        if (fading_) {
            ++fadePosition_;
            fadeIn = double(fadePosition_) / fadeFrames_;
        }
        for (unsigned ch = 0; ch < c; ++ch) {
            float vocoded = wetBlock_[0][i * c + ch];
            if (fading_)
                vocoded = crossfade_sample(vocoded, wetBlock_[1][i * c + ch], fadeIn);
            output[ch][offset + i] = wet_mix_sample(vocoded, carrierBlock_[i * c + ch], gain, wet);
        }
    }
}

void VocoderPlugin::run(const float *const *carrier, const float *modulator, float *const *output,
                        const float *const *controls, uint32_t frames)
{
    apply_controls(controls);
    uint32_t done = 0;
    while (done < frames) {
        uint32_t n = std::min(kBlockFrames, frames - done);
        if (fading_)
            n = std::min(n, fadeFrames_ - fadePosition_);
        process_block(carrier, modulator, output, done, n);
        done += n;
        if (fading_ && fadePosition_ == fadeFrames_) {
            active_ ^= 1;
            fading_ = false;
        }
    }
}

}  // namespace vocoder_plugin
