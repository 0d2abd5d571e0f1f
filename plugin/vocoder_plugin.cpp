#include "vocoder_plugin.h"

#include "controls/vocoder_rows.h"
#include "sound/wet_mix.h"
#include "vocoder/band_range.h"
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
    static const std::vector<PortRow> ports = plugin_ports(vocoder_infos());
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
    const bool count = control == kBands || control == kFilters || control == kCarrierSource ||
                       control == kVoices || control == kWaveform;
    return count ? std::round(held) : held;
}

float layout_top_centre(unsigned bands, uint32_t sampleRate)
{
    // As vocoder_band_centres places them: from 80 Hz, each centre the one
    // below times the ratio.
    const double base = sampleRate > 12000 ? 150.0 : sampleRate / 80.0;
    const double ratio = std::pow(base, 1.0 / bands);
    double centre = 80.0;
    for (unsigned band = 1; band < bands; ++band)
        centre = centre * ratio;
    return float(centre);
}

bool own_layout_range(float lowBand, float highBand, unsigned bands, uint32_t sampleRate)
{
    // The two controls untouched: the layout of the band count, whatever it
    // is, so that a session saved before they existed sounds as saved.
    if (lowBand == kControlRanges[kLowBand].defaultValue &&
        highBand == kControlRanges[kHighBand].defaultValue)
        return true;
    const double high = std::min(double(highBand), vocoder::kMaxRangeTop * sampleRate);
    return lowBand == 80.0f && float(high) == layout_top_centre(bands, sampleRate);
}

namespace {

// At least 1, as the fade divides by its frame count; 0.01 s at 44100 Hz gives 441.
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

// Comparing bits lets a repeated NaN count as unchanged, which == on floats would not.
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
    if (!plugin->player_.init(rate, channels))
        return nullptr;
    plugin->player_.set_voice_count(plugin->voices_);
    plugin->player_.set_wave(SynthWave(plugin->waveform_));
    plugin->init_record(plugin->records_[0].get(), bands, filters);
    plugin->apply_record_controls(plugin->records_[0].get());
    plugin->update_makeup(true);
    plugin->activate();
    plugin->gain_.jump(vocoded_gain(plugin->gainDb_, plugin->level_factor()));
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
      makeupOn_(kControlRanges[kMakeup].defaultValue > 0.0f),
      followOn_(kControlRanges[kLevelFollow].defaultValue > 0.0f),
      bypassOn_(kControlRanges[kBypass].defaultValue > 0.0f),
      dryLevel_(kControlRanges[kDry].defaultValue),
      source_(unsigned(kControlRanges[kCarrierSource].defaultValue)),
      lowBand_(kControlRanges[kLowBand].defaultValue),
      highBand_(kControlRanges[kHighBand].defaultValue),
      voices_(unsigned(kControlRanges[kVoices].defaultValue)),
      waveform_(unsigned(kControlRanges[kWaveform].defaultValue)), noiseStates_(),
      segmentFrames_(frames_of(kFollowerSegmentSeconds, sampleRate)),
      followerStep_(1.0 - std::exp(-kFollowerSegmentSeconds / kFollowerSeconds)), carrierBlock_(),
      hostBlock_(), modulatorBlock_(), wetBlock_(), synthBlock_()
{
    static_assert(kBlockFrames <= NotePlayer::kRenderFrames, "a block the synth renders at once");
    for (unsigned c = 0; c < kControlCount; ++c)
        lastControls_[c] = bits_of(kControlRanges[c].defaultValue);
    for (auto &level : bandLevels_)
        level.store(0.0f, std::memory_order_relaxed);
    // The high shelf of the audio EQ cookbook: +4 dB, 1500 Hz, slope 1.
    const double a = std::pow(10.0, 4.0 / 40.0);
    const double w0 = 2.0 * 3.141592653589793 * 1500.0 / sampleRate;
    const double alpha = std::sin(w0) / 2.0 * std::sqrt(2.0);
    const double cw = std::cos(w0), sa = 2.0 * std::sqrt(a) * alpha;
    const double a0 = (a + 1) - (a - 1) * cw + sa;
    shelf_.b0 = a * ((a + 1) + (a - 1) * cw + sa) / a0;
    shelf_.b1 = -2 * a * ((a - 1) + (a + 1) * cw) / a0;
    shelf_.b2 = a * ((a + 1) + (a - 1) * cw - sa) / a0;
    shelf_.a1 = 2 * ((a - 1) - (a + 1) * cw) / a0;
    shelf_.a2 = ((a + 1) - (a - 1) * cw - sa) / a0;
    wet_.jump(mix_);
    bypass_.jump(bypassOn_ ? 1.0f : 0.0f);
    dry_.jump(dryLevel_);
    noise_mix_.jump(source_ == kNoiseCarrier ? 1.0f : 0.0f);
    synth_mix_.jump(source_ == kSynthCarrier ? 1.0f : 0.0f);
}

void VocoderPlugin::activate()
{
    vocoder_reset(records_[active_].get());
    fading_ = false;
    fadePosition_ = 0;
    firstRun_ = true;
    controlsSettled_ = false;
    player_.reset();
    // Seeds of the built-in noise, one a channel, never 0.
    for (unsigned ch = 0; ch < VOCODER_MAX_CHANNELS; ++ch)
        noiseStates_[ch] = 0x9E3779B9u ^ (0x85EBCA6Bu * (ch + 1));
    segmentCount_ = 0;
    segmentCarrier_ = segmentInput_ = segmentVocoded_ = segmentModulator_ = 0.0;
    slowCarrier_ = slowVocoded_ = 0.0;
    for (unsigned k = 0; k < 3 * VOCODER_MAX_CHANNELS; ++k)
        shelf_.x1[k] = shelf_.x2[k] = shelf_.y1[k] = shelf_.y2[k] = 0.0;
    gatedSegments_ = 0;
    followed_ = makeup_;
    carrierPeak_ = modulatorPeak_ = outputPeak_ = 0.0f;
    for (float &meter : meters_)
        meter = kMeterFloorDb;
}

void VocoderPlugin::init_record(VocoderState *state, unsigned bands, unsigned filters)
{
    const unsigned slot = state == records_[0].get() ? 0 : 1;
    const double high = std::min(double(highBand_), vocoder::kMaxRangeTop * sampleRate_);
    rangeOwn_[slot] = own_layout_range(lowBand_, highBand_, bands, sampleRate_);
    rangeLow_[slot] = lowBand_;
    rangeHigh_[slot] = high;
    if (rangeOwn_[slot])
        vocoder_init(state, uint8_t(bands), uint8_t(filters), sampleRate_, uint8_t(channels_));
    else
        vocoder::init_band_range(state, bands, filters, sampleRate_, channels_, lowBand_, high);
}

void VocoderPlugin::redesign_range(VocoderState *state)
{
    const unsigned slot = state == records_[0].get() ? 0 : 1;
    if (!rangeOwn_[slot])
        vocoder::design_band_range(state, rangeLow_[slot], rangeHigh_[slot], true);
}

// Re-applies the record controls in force to a freshly set-up record.
void VocoderPlugin::apply_record_controls(VocoderState *state)
{
    vocoder_set_attack_time(state, attack_);
    vocoder_set_release_time(state, release_);
    vocoder_set_formant_shift(state, shift_);
    vocoder_set_noise_amount(state, noise_);
    redesign_range(state);
}

void VocoderPlugin::start_crossfade(unsigned bands, unsigned filters)
{
    VocoderState *spare = records_[active_ ^ 1].get();
    init_record(spare, bands, filters);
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

double VocoderPlugin::level_factor() const
{
    if (followOn_)
        return followed_;
    return makeupOn_ ? makeup_ : 1.0;
}

bool VocoderPlugin::apply_layout(const float *sent)
{
    VocoderState *active = records_[active_].get();
    const unsigned slot = active_;
    const auto bands = unsigned(held_value(kBands, sent[kBands], float(active->bandCount)));
    const auto filters =
        unsigned(held_value(kFilters, sent[kFilters], float(active->filtersPerBand)));
    const float low = held_value(kLowBand, sent[kLowBand], lowBand_);
    const float high = held_value(kHighBand, sent[kHighBand], highBand_);
    const bool rangeChanged = low != lowBand_ || high != highBand_;
    if (bands == active->bandCount && filters == active->filtersPerBand && !rangeChanged)
        return false;
    if (fading_)
        return false;
    lowBand_ = low;
    highBand_ = high;
    if (firstRun_) {
        // Nothing has been heard yet: set the record up directly.
        init_record(active, bands, filters);
        apply_record_controls(active);
        return true;
    }
    // A range that lands on the layout the record has needs no new record.
    const double held = std::min(double(high), vocoder::kMaxRangeTop * sampleRate_);
    if (bands == active->bandCount && filters == active->filtersPerBand &&
        double(low) == rangeLow_[slot] && held == rangeHigh_[slot])
        return false;
    start_crossfade(bands, filters);
    return true;
}

// The controls after the engine: gain, mix, toggles, dry level and source,
// each jumping on the first block and ramping after it.
void VocoderPlugin::apply_output_controls(const float *sent)
{
    mix_ = held_value(kMix, sent[kMix], mix_);
    gainDb_ = held_value(kGain, sent[kGain], gainDb_);
    makeupOn_ = held_value(kMakeup, sent[kMakeup], makeupOn_ ? 1.0f : 0.0f) > 0.0f;
    const bool follow =
        held_value(kLevelFollow, sent[kLevelFollow], followOn_ ? 1.0f : 0.0f) > 0.0f;
    if (follow && !followOn_ && gatedSegments_ < kFollowerFirstSegments)
        followed_ = makeup_;
    followOn_ = follow;
    bypassOn_ = held_value(kBypass, sent[kBypass], bypassOn_ ? 1.0f : 0.0f) > 0.0f;
    dryLevel_ = held_value(kDry, sent[kDry], dryLevel_);
    source_ = unsigned(held_value(kCarrierSource, sent[kCarrierSource], float(source_)));
    const float gain = vocoded_gain(gainDb_, level_factor());
    const float bypass = bypassOn_ ? 1.0f : 0.0f;
    // The synth fades in over whatever was heard before it, the input or
    // the noise, which stays beneath it.
    const float noiseShare = source_ == kNoiseCarrier   ? 1.0f
                             : source_ == kCarrierInput ? 0.0f
                                                        : noise_mix_.target;
    const float synthShare = source_ == kSynthCarrier ? 1.0f : 0.0f;
    voices_ = unsigned(held_value(kVoices, sent[kVoices], float(voices_)));
    waveform_ = unsigned(held_value(kWaveform, sent[kWaveform], float(waveform_)));
    player_.set_voice_count(voices_);
    player_.set_wave(SynthWave(waveform_));
    if (firstRun_) {
        gain_.jump(gain);
        wet_.jump(mix_);
        bypass_.jump(bypass);
        dry_.jump(dryLevel_);
        noise_mix_.jump(noiseShare);
        synth_mix_.jump(synthShare);
    } else {
        const uint32_t bypassFrames = frames_of(kBypassSeconds, sampleRate_);
        gain_.move_to(gain, rampFrames_);
        wet_.move_to(mix_, rampFrames_);
        bypass_.move_to(bypass, bypassFrames);
        dry_.move_to(dryLevel_, rampFrames_);
        noise_mix_.move_to(noiseShare, bypassFrames);
        synth_mix_.move_to(synthShare, bypassFrames);
    }
}

void VocoderPlugin::apply_controls(const float *const *controls)
{
    float sent[kControlCount];
    if (controls == nullptr) {
        // The values of the last call, as the caller vouches: nothing to
        // read, and nothing to do unless a change is still to be taken up.
        if (controlsSettled_)
            return;
        std::memcpy(sent, lastControls_, sizeof sent);
    } else {
        uint32_t bits[kControlCount];
        for (unsigned c = 0; c < kControlCount; ++c) {
            // A meter's port holds what the plugin wrote: never read.
            sent[c] = controls[c] != nullptr && !kControlRanges[c].output
                          ? *controls[c]
                          : kControlRanges[c].defaultValue;
            bits[c] = bits_of(sent[c]);
        }
        // The common case, every block of a host that changes nothing.
        if (controlsSettled_ && std::memcmp(bits, lastControls_, sizeof bits) == 0)
            return;
        std::memcpy(lastControls_, bits, sizeof bits);
    }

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
    const bool noisier = update(kNoise, noise_, vocoder_set_noise_amount);
    if (shifted || noisier) {
        redesign_range(active);
        if (spare != nullptr)
            redesign_range(spare);
    }
    if (newLayout || shifted)
        update_makeup(newLayout);

    apply_output_controls(sent);
    firstRun_ = false;
    // A layout change that arrives during a fade waits for its end.
    controlsSettled_ = !fading_;
}

float VocoderPlugin::next_noise(unsigned channel)
{
    uint32_t x = noiseStates_[channel];
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noiseStates_[channel] = x;
    // Uniform in [-1, 1): the top 24 bits, exact in a float.
    const float unit = float(int32_t(x >> 8) - (1 << 23)) * (1.0f / float(1 << 23));
    return kNoiseCarrierPeak * unit;
}

// Closes a segment of the level follower: a segment where the modulator
// speaks moves the averages; the factor ramps to its new value.
void VocoderPlugin::end_segment()
{
    const double frames = double(segmentFrames_);
    // A segment counts while the modulator speaks, and after the first ones
    // while the vocoded signal stays within 10 dB of its average (a long
    // release rings on into the pauses, and a loudness meter hears it).
    const bool speaking = segmentModulator_ / frames > kFollowerGate;
    const bool ringing = gatedSegments_ >= kFollowerFirstSegments &&
                         segmentVocoded_ / frames > kFollowerRelativeGate * slowVocoded_;
    if ((speaking || ringing) && segmentVocoded_ > 0.0) {
        ++gatedSegments_;
        // A plain mean over the first seconds, then the slow average.
        const double step = std::max(followerStep_, 1.0 / double(gatedSegments_));
        // The carrier input's level while it has one, so that the built-in
        // noise sounds as loud as the input would.
        const double carrier =
            segmentInput_ / frames > kFollowerInputGate ? segmentInput_ : segmentCarrier_;
        slowCarrier_ += step * (carrier / frames - slowCarrier_);
        slowVocoded_ += step * (segmentVocoded_ / frames - slowVocoded_);
        if (gatedSegments_ >= kFollowerFirstSegments && slowVocoded_ > 0.0) {
            const double range = std::pow(10.0, kFollowerRangeDb / 20.0);
            const double wanted = kFollowerReference * std::sqrt(slowCarrier_ / slowVocoded_);
            followed_ = std::min(std::max(wanted, makeup_ / range), makeup_ * range);
        }
        if (gatedSegments_ > 1000000)
            gatedSegments_ = 1000000;
    }
    segmentCount_ = 0;
    segmentCarrier_ = segmentInput_ = segmentVocoded_ = segmentModulator_ = 0.0;
    if (followOn_)
        gain_.move_to(vocoded_gain(gainDb_, followed_), segmentFrames_);
}

// Copies the inputs into the blocks: the host's carrier into hostBlock_, the
// carrier heard (the input, the noise, the synth or a crossfade between them)
// into carrierBlock_.  True when the noise or the synth has a share.
bool VocoderPlugin::fill_carrier(const float *const *carrier, const float *modulator,
                                 uint32_t offset, uint32_t frames)
{
    const unsigned c = channels_;
    const bool noiseHeard = noise_mix_.value != 0.0f || noise_mix_.target != 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned ch = 0; ch < c; ++ch)
            hostBlock_[i * c + ch] = carrier[ch][offset + i];
        modulatorBlock_[i] = modulator[offset + i];
    }
    if (!noiseHeard) {
        std::memcpy(carrierBlock_, hostBlock_, sizeof(float) * frames * c);
    } else {
        // Crossfaded from the input to the noise over a change of source.
        for (uint32_t i = 0; i < frames; ++i) {
            const double share = std::min(std::max(double(noise_mix_.next()), 0.0), 1.0);
            for (unsigned ch = 0; ch < c; ++ch) {
                const float noise = next_noise(ch);
                const float input = hostBlock_[i * c + ch];
                carrierBlock_[i * c + ch] =
                    share == 1.0 ? noise : float(share * noise + (1.0 - share) * input);
            }
        }
    }
    const bool synthHeard = synth_mix_.value != 0.0f || synth_mix_.target != 0.0f;
    if (synthHeard) {
        for (uint32_t i = 0; i < frames; ++i) {
            const double share = std::min(std::max(double(synth_mix_.next()), 0.0), 1.0);
            for (unsigned ch = 0; ch < c; ++ch) {
                const float synth = synthBlock_[i * c + ch];
                const float below = carrierBlock_[i * c + ch];
                carrierBlock_[i * c + ch] =
                    share == 1.0 ? synth : float(share * synth + (1.0 - share) * below);
            }
        }
    }
    return noiseHeard || synthHeard;
}

void VocoderPlugin::render_synth(uint32_t offset, uint32_t frames)
{
    const unsigned c = channels_;
    uint32_t done = 0;
    while (done < frames) {
        // Each message at its frame, held to the run's last one.
        auto frame_of = [&](uint32_t k) { return std::min(notes_[k].frame, runFrames_ - 1); };
        while (nextNote_ < noteCount_ && frame_of(nextNote_) <= offset + done) {
            player_.message(notes_[nextNote_].data, notes_[nextNote_].size);
            ++nextNote_;
        }
        uint32_t until = frames;
        if (nextNote_ < noteCount_)
            until = std::min(until, frame_of(nextNote_) - offset);
        float *out = synthBlock_ + size_t(done) * c;
        // Silence is written only where it is heard: a synth with no voice
        // renders nothing but zeros.
        if (player_.sounding())
            player_.render(out, until - done);
        else if (synth_mix_.value != 0.0f || synth_mix_.target != 0.0f)
            std::fill_n(out, size_t(until - done) * c, 0.0f);
        done = until;
    }
}

void VocoderPlugin::process_block(const float *const *carrier, const float *modulator,
                                  float *const *output, uint32_t offset, uint32_t frames)
{
    const unsigned c = channels_;
    render_synth(offset, frames);
    const bool noiseHeard = fill_carrier(carrier, modulator, offset, frames);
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
        const double dry = std::max(double(dry_.next()), 0.0);
        const double bypass = std::min(std::max(double(bypass_.next()), 0.0), 1.0);
        double fadeIn = 0.0;
        if (fading_) {
            ++fadePosition_;
            fadeIn = double(fadePosition_) / fadeFrames_;
        }
        const float m = modulatorBlock_[i];
        modulatorPeak_ = std::max(modulatorPeak_, std::fabs(m));
        segmentModulator_ += double(m) * double(m);
        for (unsigned ch = 0; ch < c; ++ch) {
            float vocoded = wetBlock_[0][i * c + ch];
            if (fading_)
                vocoded = crossfade_sample(vocoded, wetBlock_[1][i * c + ch], fadeIn);
            const float carried = carrierBlock_[i * c + ch];
            // The carrier input's level, or the heard carrier's without one.
            const double weightedCarrier = shelf_.step(ch, carried);
            const double weightedInput =
                noiseHeard ? shelf_.step(2 * VOCODER_MAX_CHANNELS + ch, hostBlock_[i * c + ch])
                           : weightedCarrier;
            segmentInput_ += weightedInput * weightedInput;
            const double weightedVocoded = shelf_.step(VOCODER_MAX_CHANNELS + ch, vocoded);
            segmentCarrier_ += weightedCarrier * weightedCarrier;
            segmentVocoded_ += weightedVocoded * weightedVocoded;
            carrierPeak_ = std::max(carrierPeak_, std::fabs(carried));
            float out = wet_mix_sample(vocoded, carried, gain, wet);
            if (dry != 0.0)
                out = float(double(out) + dry * double(m));
            if (bypass != 0.0) {
                const float input = hostBlock_[i * c + ch];
                out = bypass == 1.0 ? input : float((1.0 - bypass) * out + bypass * input);
            }
            outputPeak_ = std::max(outputPeak_, std::fabs(out));
            output[ch][offset + i] = out;
        }
        if (++segmentCount_ == segmentFrames_)
            end_segment();
    }
}

void VocoderPlugin::update_meters(uint32_t frames)
{
    const double fall = kMeterFallDbPerSecond * frames / sampleRate_;
    const float peaks[3] = {carrierPeak_, modulatorPeak_, outputPeak_};
    for (unsigned k = 0; k < 3; ++k) {
        // NaN and infinity show as the ceiling, silence as the floor.
        const double peak = std::isnan(peaks[k]) ? double(kMeterCeilingDb)
                            : peaks[k] > 0.0f    ? 20.0 * std::log10(double(peaks[k]))
                                                 : double(kMeterFloorDb);
        const double shown = std::max(peak, double(meters_[k]) - fall);
        meters_[k] =
            float(std::min(std::max(shown, double(kMeterFloorDb)), double(kMeterCeilingDb)));
    }
    carrierPeak_ = modulatorPeak_ = outputPeak_ = 0.0f;
}

float VocoderPlugin::output_value(Control control) const
{
    switch (control) {
    case kCarrierLevel: return meters_[0];
    case kModulatorLevel: return meters_[1];
    case kOutputLevel: return meters_[2];
    default: return kControlRanges[control].defaultValue;
    }
}

unsigned VocoderPlugin::band_levels(float *levels) const
{
    const unsigned count = bandCount_.load(std::memory_order_acquire);
    for (unsigned band = 0; band < count; ++band)
        levels[band] = bandLevels_[band].load(std::memory_order_relaxed);
    return count;
}

void VocoderPlugin::run(const float *const *carrier, const float *modulator, float *const *output,
                        const float *const *controls, uint32_t frames, const NoteMessage *notes,
                        uint32_t noteCount)
{
    apply_controls(controls);
    notes_ = notes;
    noteCount_ = notes != nullptr ? noteCount : 0;
    nextNote_ = 0;
    runFrames_ = frames;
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
    // A run of no frames still plays its messages.
    for (; nextNote_ < noteCount_; ++nextNote_)
        player_.message(notes_[nextNote_].data, notes_[nextNote_].size);
    notes_ = nullptr;
    noteCount_ = 0;
    update_meters(frames);
    const VocoderState &heard = *records_[active_];
    for (unsigned band = 0; band < heard.bandCount; ++band)
        bandLevels_[band].store(heard.envelopes[band].stages[3], std::memory_order_relaxed);
    bandCount_.store(heard.bandCount, std::memory_order_release);
}

void VocoderPlugin::run_span(const float *const *carrier, const float *modulator,
                             float *const *output, const float *const *controls, uint32_t begin,
                             uint32_t end, const NoteMessage *notes, uint32_t noteCount)
{
    const float *carrierPart[VOCODER_MAX_CHANNELS] = {};
    float *outputPart[VOCODER_MAX_CHANNELS] = {};
    for (unsigned ch = 0; ch < channels_; ++ch) {
        carrierPart[ch] = carrier[ch] + begin;
        outputPart[ch] = output[ch] + begin;
    }
    run(carrierPart, modulator + begin, outputPart, controls, end - begin, notes, noteCount);
}

}  // namespace vocoder_plugin
