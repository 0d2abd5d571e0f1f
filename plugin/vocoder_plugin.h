// The vocoder as a real-time effect: the engine driven block by block from
// separate channel buffers, with control changes applied between blocks.
// Independent of any plugin API; lv2_plugin.cpp wraps it.
#ifndef PLUGIN_VOCODER_PLUGIN_H
#define PLUGIN_VOCODER_PLUGIN_H

#include "controls/plugin_ports.h"
#include "sound/stream_controls.h"
#include "vocoder/level_makeup.h"
#include "vocoder/vocoder.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace vocoder_plugin {

// Control values in the order of the control ports.
enum Control : unsigned {
    kBands,         // 4 .. 96, integer
    kFilters,       // filters per band, 1 .. 8, integer
    kAttack,        // seconds, 0.002 .. 2.0
    kRelease,       // seconds, 0.002 .. 2.0
    kFormantShift,  // carrier centre-frequency ratio, 0.25 .. 4.0
    kNoise,         // 0 .. 1
    kMix,           // 0 (carrier only) .. 1 (vocoded only)
    kGain,          // dB on the vocoded signal
    kMakeup,        // toggle: the make-up gain of the band layout (vocoder/level_makeup.h) on
    kControlCount
};

// Each control port as the option rows give it (controls/plugin_ports.h):
// symbol, name, unit, range, default and scale, in the order above.
using ControlRange = PortRow;
extern const ControlRange *const kControlRanges;

// A value a host sent for `control`, as the plugin takes it: held to the
// control's range (so 5 s of attack is 2 s, and infinity the bound it
// passes), counts rounded to the nearest whole number.  NaN keeps `current`.
float held_value(Control control, float value, float current);

// Frames per engine call: inputs are copied (interleaved) into buffers of
// this size, so any host block size, aliased buffers included, is served.
constexpr uint32_t kBlockFrames = 256;
// Blocks of at most this many frames go through the engine's simple path,
// which works on the record in place: the vector path's copy of the record
// into its lanes and back costs about 3 to 4 us a call at the defaults, the
// simple path about 0.7 us a frame, so the two meet at 5 to 6 frames.  Both
// give the same bits.
constexpr uint32_t kShortBlockFrames = 5;
// The output stage a streaming caller shares with the plugin: the gain's
// range and factor, the crossfade after a change of layout and the ramp
// after a change of gain (sound/stream_controls.h).
using stream_controls::crossfade_sample;
using stream_controls::GainRamp;
using stream_controls::kCrossfadeSeconds;
using stream_controls::kGainRampSeconds;
using stream_controls::kMaxGainDb;
using stream_controls::kMinGainDb;
using stream_controls::vocoded_gain;

class VocoderPlugin {
public:
    // Null when the sample rate or the channel count (1 or 2) is one the
    // engine refuses.  All memory of the instance is taken here.
    static std::unique_ptr<VocoderPlugin> create(double sampleRate, unsigned channels);

    // Clears every filter and follower and ends any crossfade.
    void activate();

    // Processes `frames` frames.  carrier[0 .. channels-1] and output[...]
    // are channel buffers, modulator is one buffer; any of them may be the
    // same memory.  controls[kControlCount] are read once at the start.
    // Allocates nothing, takes no lock, does no I/O; its work is bounded by
    // `frames` plus at most one record set-up.
    void run(const float *const *carrier, const float *modulator, float *const *output,
             const float *const *controls, uint32_t frames);

    unsigned channels() const { return channels_; }

private:
    VocoderPlugin(uint32_t sampleRate, unsigned channels);
    void apply_controls(const float *const *controls);
    void apply_record_controls(VocoderState *state);
    // Sets the records up for the band and filter counts sent; true when
    // the heard layout changes (a new record, or a fade towards one).
    bool apply_layout(const float *sent);
    void start_crossfade(unsigned bands, unsigned filters);
    // The make-up of the record heard once any fade is over; `newLayout`
    // when its bands or filters are new (its envelope levels too).
    void update_makeup(bool newLayout);
    void process_block(const float *const *carrier, const float *modulator, float *const *output,
                       uint32_t offset, uint32_t frames);

    uint32_t sampleRate_;
    unsigned channels_;
    vocoder::LevelModel levelModel_;
    double referencePower_;                     // the model's P of the default layout at 44100 Hz
    double envelopeLevels_[VOCODER_MAX_BANDS];  // of the record heard after any fade
    double makeup_ = 1.0;
    std::unique_ptr<VocoderState> records_[2];
    unsigned active_ = 0;  // records_[active_] is heard; the other is the spare
    bool fading_ = false;
    bool firstRun_ = true;  // no block processed since activation
    // The control values of the last call, bit for bit, and whether they
    // are all in force: a call whose values are the same does nothing more.
    uint32_t lastControls_[kControlCount] = {};
    bool controlsSettled_ = false;
    uint32_t fadePosition_ = 0;
    uint32_t fadeFrames_;
    uint32_t rampFrames_;

    // Last value requested for each record control, applied to the active
    // record (and the spare while it fades in).
    float attack_;
    float release_;
    float shift_;
    float noise_;
    float mix_;
    float gainDb_;
    bool makeupOn_;
    GainRamp gain_;  // vocoded_gain(gain, make-up), on the vocoded signal
    GainRamp wet_;   // the mix

    float carrierBlock_[kBlockFrames * VOCODER_MAX_CHANNELS];
    float modulatorBlock_[kBlockFrames];
    float wetBlock_[2][kBlockFrames * VOCODER_MAX_CHANNELS];
};

}  // namespace vocoder_plugin

#endif
