// The vocoder as a real-time effect: the engine driven block by block from
// separate channel buffers, with control changes applied between blocks.
// Independent of any plugin API; lv2_plugin.cpp wraps it.
#ifndef PLUGIN_VOCODER_PLUGIN_H
#define PLUGIN_VOCODER_PLUGIN_H

#include "controls/plugin_ports.h"
#include "plugin/note_player.h"
#include "sound/stream_controls.h"
#include "vocoder/level_makeup.h"
#include "vocoder/vocoder.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace vocoder_plugin {

// Control values in the order of the control ports.
enum Control : unsigned {
    kBands,          // 4 .. 96, integer
    kFilters,        // filters per band, 1 .. 8, integer
    kAttack,         // seconds, 0.002 .. 2.0
    kRelease,        // seconds, 0.002 .. 2.0
    kFormantShift,   // carrier centre-frequency ratio, 0.25 .. 4.0
    kNoise,          // 0 .. 1
    kMix,            // 0 (carrier only) .. 1 (vocoded only)
    kGain,           // dB on the vocoded signal
    kMakeup,         // toggle: the make-up gain of the band layout (vocoder/level_makeup.h) on
    kLevelFollow,    // toggle: the factor follows the carrier's level over a slow window
    kBypass,         // toggle: the carrier input passes through, crossfaded
    kDry,            // the modulator's own level in the output, 0 .. 1
    kCarrierSource,  // 0: the carrier input, 1: the built-in noise, 2: the built-in synth
    kLowBand,        // Hz, the lowest band's centre
    kHighBand,       // Hz, the highest band's centre, held at or below 0.45 of the rate
    // Meters, written by the plugin: peak dBFS, falling 20 dB a second.
    kCarrierLevel,
    kModulatorLevel,
    kOutputLevel,
    kVoices,    // the built-in synth's voices, 1 .. 16, integer
    kWaveform,  // the built-in synth's wave: 0 saw, 1 pulse (a square), 2 noise
    kControlCount
};

// Each control port as the option rows give it (controls/plugin_ports.h):
// symbol, name, unit, range, default and scale, in the order above.
using ControlRange = PortRow;
extern const ControlRange *const kControlRanges;

// The carrier sources.
enum CarrierSource : unsigned { kCarrierInput = 0, kNoiseCarrier = 1, kSynthCarrier = 2 };

// A MIDI message at a frame of the block run() is given: `size` bytes from
// `data`, the status byte first.
struct NoteMessage {
    uint32_t frame;
    uint32_t size;
    const uint8_t *data;
};
// The built-in noise: white, uniform, peaking at -3 dBFS.
constexpr float kNoiseCarrierPeak = 0.70794578f;
// The meters' floor and ceiling, dBFS (sound/stream_controls.h), and their
// fall.
using stream_controls::kMeterCeilingDb;
using stream_controls::kMeterFloorDb;
constexpr double kMeterFallDbPerSecond = 20.0;
// Length of the crossfade of a bypass and of a change of carrier source.
constexpr double kBypassSeconds = 0.01;

// The level follower: every kFollowerSegmentSeconds of modulator above
// kFollowerGate (mean square) adds the carrier's and the vocoded signal's
// mean squares to averages over kFollowerSeconds; the factor on the vocoded
// signal is kFollowerReference * sqrt(carrier / vocoded), kept within
// kFollowerRangeDb of the layout's make-up, and ramps to each new value over
// one segment.  Until kFollowerFirstSegments segments have been heard the
// make-up stands in for it.
constexpr double kFollowerSegmentSeconds = 0.01;
constexpr double kFollowerSeconds = 1.0;
constexpr double kFollowerGate = 1e-5;
constexpr double kFollowerReference = 0.01;
constexpr double kFollowerRangeDb = 18.0;
constexpr unsigned kFollowerFirstSegments = 5;
constexpr double kFollowerRelativeGate = 0.1;
constexpr double kFollowerInputGate = 1e-6;

// The highest band centre of the engine's own layout (vocoder_init) for
// `bands` at `sampleRate`, as a float.
float layout_top_centre(unsigned bands, uint32_t sampleRate);

// Whether the band controls ask for the band count's own layout
// (vocoder_init) rather than a range of their own: both at their defaults
// (whatever the count), or 80 Hz and the layout's own top centre once held
// to 0.45 of the rate.
bool own_layout_range(float lowBand, float highBand, unsigned bands, uint32_t sampleRate);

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
    // same memory.  controls[kControlCount] are read once at the start;
    // null controls stand for the values of the last call (the defaults
    // before any), for a caller that knows that none has changed.
    // Allocates nothing, takes no lock, does no I/O; its work is bounded by
    // `frames` plus at most one record set-up.
    //
    // notes[0 .. noteCount-1] play the built-in synth (plugin/note_player.h),
    // each at its frame of the block: in frame order, as hosts send them (a
    // message whose frame is below the one before it plays at that one's; a
    // frame at or past `frames` at the last frame).  The synth plays
    // whatever the carrier source; it is heard when the source is the synth.
    void run(const float *const *carrier, const float *modulator, float *const *output,
             const float *const *controls, uint32_t frames, const NoteMessage *notes = nullptr,
             uint32_t noteCount = 0);

    // run() over frames begin .. end-1 of the buffers, the messages' frames
    // counted from `begin`: a wrapper that collects a host's messages into a
    // buffer of its own runs a block in parts when they outnumber it.
    void run_span(const float *const *carrier, const float *modulator, float *const *output,
                  const float *const *controls, uint32_t begin, uint32_t end,
                  const NoteMessage *notes, uint32_t noteCount);

    unsigned channels() const { return channels_; }

    // The value of a meter (kCarrierLevel .. kOutputLevel) after the last
    // run; a wrapper copies it to the host.  The floor before any run.
    float output_value(Control control) const;

    // Each band's envelope level (the follower's output, linear) of the
    // record heard, as of the end of the last run, into levels[0 .. count-1];
    // returns the count.  May be called from another thread than run().
    unsigned band_levels(float *levels) const;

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
    // Sets a record up for the layout (counts and band range) asked for.
    void init_record(VocoderState *state, unsigned bands, unsigned filters);
    // The band range's designs again after a setter that lays the bands
    // out as vocoder_init does.
    void redesign_range(VocoderState *state);
    // The factor on the vocoded signal besides the gain.
    double level_factor() const;
    void end_segment();
    void apply_output_controls(const float *sent);
    bool fill_carrier(const float *const *carrier, const float *modulator, uint32_t offset,
                      uint32_t frames);
    void update_meters(uint32_t frames);
    // The synth's frames offset .. offset+frames-1 of the run into
    // synthBlock_, each message played at its frame.
    void render_synth(uint32_t offset, uint32_t frames);
    float next_noise(unsigned channel);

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

    bool followOn_;
    bool bypassOn_;
    float dryLevel_;
    unsigned source_;
    // The band range asked for, held; `ownLayout_` when it is the engine's
    // own layout for the bands, which vocoder_init sets up.
    float lowBand_;
    float highBand_;
    bool ownLayout_ = true;
    // The range of the records as set up (the spare's while it fades in).
    double rangeLow_[2] = {};
    double rangeHigh_[2] = {};
    bool rangeOwn_[2] = {true, true};
    GainRamp bypass_;     // 0 .. 1: the carrier input's share
    GainRamp dry_;        // the modulator's share
    GainRamp noise_mix_;  // 0 .. 1: the built-in noise's share of the carrier
    GainRamp synth_mix_;  // 0 .. 1: the built-in synth's share, over the input or noise
    NotePlayer player_;
    unsigned voices_;
    unsigned waveform_;
    // The messages of the run in progress and the next one to play.
    const NoteMessage *notes_ = nullptr;
    uint32_t noteCount_ = 0;
    uint32_t nextNote_ = 0;
    uint32_t runFrames_ = 0;
    uint32_t noiseStates_[VOCODER_MAX_CHANNELS];

    // The level follower.  A loudness meter's high shelf (+4 dB above about
    // 1.5 kHz) on what it measures, one a channel for the carrier and for the
    // vocoded signal.
    struct Shelf {
        double b0, b1, b2, a1, a2;
        double x1[3 * VOCODER_MAX_CHANNELS], x2[3 * VOCODER_MAX_CHANNELS];
        double y1[3 * VOCODER_MAX_CHANNELS], y2[3 * VOCODER_MAX_CHANNELS];
        double step(unsigned k, double x)
        {
            const double y = b0 * x + b1 * x1[k] + b2 * x2[k] - a1 * y1[k] - a2 * y2[k];
            x2[k] = x1[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            return y;
        }
    };
    Shelf shelf_;
    uint32_t segmentFrames_;
    double followerStep_;
    uint32_t segmentCount_ = 0;
    double segmentCarrier_ = 0.0;
    double segmentInput_ = 0.0;
    double segmentVocoded_ = 0.0;
    double segmentModulator_ = 0.0;
    double slowCarrier_ = 0.0;
    double slowVocoded_ = 0.0;
    uint32_t gatedSegments_ = 0;
    double followed_ = 1.0;

    // Meters: the peaks of this run, the values shown.
    float carrierPeak_ = 0.0f;
    float modulatorPeak_ = 0.0f;
    float outputPeak_ = 0.0f;
    float meters_[3] = {kMeterFloorDb, kMeterFloorDb, kMeterFloorDb};
    std::atomic<unsigned> bandCount_{0};
    std::atomic<float> bandLevels_[VOCODER_MAX_BANDS];

    float carrierBlock_[kBlockFrames * VOCODER_MAX_CHANNELS];
    float hostBlock_[kBlockFrames * VOCODER_MAX_CHANNELS];
    float modulatorBlock_[kBlockFrames];
    float wetBlock_[2][kBlockFrames * VOCODER_MAX_CHANNELS];
    float synthBlock_[kBlockFrames * VOCODER_MAX_CHANNELS];
};

}  // namespace vocoder_plugin

#endif
