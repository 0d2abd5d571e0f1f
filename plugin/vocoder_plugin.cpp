#include "vocoder_plugin.h"

#include "sound/wet_mix.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vocoder_plugin {

// The output gain: the raw output of the built-in example (speech over a saw
// chord) peaks at -31.7 dBFS at the default settings and between -12 dBFS
// (4 bands, 1 filter) and -45 dBFS (96 bands, 8 filters) elsewhere; the
// default brings the default case to -7.7 dBFS, the range covers the rest.
const ControlRange kControlRanges[kControlCount] = {
    {"bands", VOCODER_MIN_BANDS, VOCODER_MAX_BANDS, 24.0f},
    {"filters", VOCODER_MIN_FILTERS_PER_BAND, VOCODER_MAX_FILTERS_PER_BAND, 4.0f},
    {"attack", float(VOCODER_MIN_TIME), float(VOCODER_MAX_TIME), 0.03f},
    {"release", float(VOCODER_MIN_TIME), float(VOCODER_MAX_TIME), 0.03f},
    {"formant_shift", float(VOCODER_MIN_FORMANT_SHIFT), float(VOCODER_MAX_FORMANT_SHIFT), 1.0f},
    {"noise", float(VOCODER_MIN_NOISE_AMOUNT), float(VOCODER_MAX_NOISE_AMOUNT), 0.0f},
    {"mix", 0.0f, 1.0f, 1.0f},
    {"gain", -24.0f, 48.0f, 24.0f},
};

namespace {

bool in_range(Control control, float value)
{
    return value >= kControlRanges[control].minimum && value <= kControlRanges[control].maximum;
}

// An integer control: rounded to the nearest count and held to its range
// (hosts may send any float); NaN keeps `current`.
unsigned count_of(Control control, float value, unsigned current)
{
    if (std::isnan(value))
        return current;
    const float held =
        std::min(std::max(value, kControlRanges[control].minimum), kControlRanges[control].maximum);
    return unsigned(std::lround(held));
}

uint32_t frames_of(double seconds, uint32_t sampleRate)
{
    return std::max<uint32_t>(1, uint32_t(std::lround(seconds * sampleRate)));
}

float linear_gain(float gainDb)
{
    return float(std::pow(10.0, double(gainDb) / 20.0));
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
    return plugin;
}

VocoderPlugin::VocoderPlugin(uint32_t sampleRate, unsigned channels)
    : sampleRate_(sampleRate), channels_(channels),
      fadeFrames_(frames_of(kCrossfadeSeconds, sampleRate)),
      rampFrames_(frames_of(kGainRampSeconds, sampleRate)),
      attack_(kControlRanges[kAttack].defaultValue),
      release_(kControlRanges[kRelease].defaultValue),
      shift_(kControlRanges[kFormantShift].defaultValue),
      noise_(kControlRanges[kNoise].defaultValue), mix_(kControlRanges[kMix].defaultValue),
      gainDb_(kControlRanges[kGain].defaultValue), carrierBlock_(), modulatorBlock_(), wetBlock_()
{
    gain_.jump(linear_gain(gainDb_));
    wet_.jump(mix_);
}

void VocoderPlugin::activate()
{
    vocoder_reset(records_[active_].get());
    fading_ = false;
    fadePosition_ = 0;
    firstRun_ = true;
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

void VocoderPlugin::apply_controls(const float *const *controls)
{
    auto value = [&](Control c) {
        return controls[c] != nullptr ? *controls[c] : kControlRanges[c].defaultValue;
    };
    VocoderState *active = records_[active_].get();

    const unsigned bands = count_of(kBands, value(kBands), active->bandCount);
    const unsigned filters = count_of(kFilters, value(kFilters), active->filtersPerBand);
    if (bands != active->bandCount || filters != active->filtersPerBand) {
        if (firstRun_) {
            // Nothing has been heard yet: set the record up directly.
            vocoder_init(active, uint8_t(bands), uint8_t(filters), sampleRate_, uint8_t(channels_));
            apply_record_controls(active);
        } else if (!fading_) {
            start_crossfade(bands, filters);
        }
    }

    // Each record control goes to the heard record and to the one fading in;
    // a value the setter refuses (out of range, NaN) leaves the last one.
    VocoderState *spare = fading_ ? records_[active_ ^ 1].get() : nullptr;
    auto update = [&](Control c, float &held, int (*set)(VocoderState *, float)) {
        const float v = value(c);
        if (v == held || !in_range(c, v))
            return;
        if (set(active, v) == 0)
            return;
        if (spare != nullptr)
            set(spare, v);
        held = v;
    };
    update(kAttack, attack_, vocoder_set_attack_time);
    update(kRelease, release_, vocoder_set_release_time);
    update(kFormantShift, shift_, vocoder_set_formant_shift);
    update(kNoise, noise_, vocoder_set_noise_amount);

    const float mix = value(kMix);
    const float gainDb = value(kGain);
    if (in_range(kMix, mix))
        mix_ = mix;
    if (in_range(kGain, gainDb))
        gainDb_ = gainDb;
    if (firstRun_) {
        gain_.jump(linear_gain(gainDb_));
        wet_.jump(mix_);
    } else {
        gain_.move_to(linear_gain(gainDb_), rampFrames_);
        wet_.move_to(mix_, rampFrames_);
    }
    firstRun_ = false;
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
    vocoder_process(records_[active_].get(), carrierBlock_, modulatorBlock_, wetBlock_[0], frames);
    if (fading_)
        vocoder_process(records_[active_ ^ 1].get(), carrierBlock_, modulatorBlock_, wetBlock_[1],
                        frames);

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
                vocoded = float((1.0 - fadeIn) * vocoded + fadeIn * wetBlock_[1][i * c + ch]);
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
