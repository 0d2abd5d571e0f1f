// The plugin's built-in synth, played by MIDI messages as they arrive: the
// note synth's rules (sound/note_synth.h) in a form that run() can use.
//
// A note on (9n, velocity above 0) starts a voice of 440 * 2^((key - 69) / 12)
// Hz and amplitude velocity / 127; a note off (8n, or 9n at velocity 0) ends
// the oldest voice of its key and channel still held.  A pitch bend (En)
// raises every voice of its channel, sounding and to come, by (value - 8192)
// / 8192 times the channel's bend range: 2 semitones unless registered
// parameter 0 sets it (controls 101 and 100 at 0 choose it, 6 gives the
// semitones and 38 the cents).  Control 123 (all notes off) releases every
// voice of its channel; control 120 (all sound off) silences them at once.
//
// A voice rises over a raised cosine of 5 ms, holds, and after its off falls
// over a raised cosine of 30 ms from the level it had reached.  At most the
// voice count (1 to kMaxPlayerVoices) sound at once, those releasing
// included: a note that finds them all taken ends the oldest at once.  The
// waves are a band-limited saw, a band-limited square (a pulse of width 0.5)
// or a noise of each voice's own; a voice reads the richest table whose
// harmonics lie below half the rate and below 20 kHz.  Stereo detunes each
// voice 5 cents down on the left and up on the right.
//
// Everything is taken in init(): the tables (built once per process and
// shared, read only), the curves and the voices.  message() and render()
// allocate nothing.  The sum is made voice by voice in the order the voices
// started, in double, so the signal is the same bit for bit however it is
// cut into blocks.
#ifndef PLUGIN_NOTE_PLAYER_H
#define PLUGIN_NOTE_PLAYER_H

#include "sound/harmonic_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocoder_plugin {

constexpr unsigned kMaxPlayerVoices = 16;
// Each voice at full velocity: its wave (a saw's harmonics of 1/k, a square
// of +-0.5, a noise of +-1) times this.
constexpr double kPlayerVoiceGain = 0.35;

class NotePlayer {
public:
    // False when memory runs out.  `channels` is 1 or 2.
    bool init(uint32_t sampleRate, unsigned channels);
    // Every voice ends at once; bends and bend ranges return to rest.
    void reset();
    void set_voice_count(unsigned count);
    void set_wave(SynthWave wave);
    // A MIDI message of `size` bytes (status first); others than the ones
    // above, and running status, play no part.
    void message(const uint8_t *bytes, uint32_t size);
    // The next `frames` frames (at most kRenderFrames), interleaved.
    static constexpr uint32_t kRenderFrames = 256;
    void render(float *out, uint32_t frames);
    // Whether any voice sounds.
    bool sounding() const { return voiceCount_ != 0; }
    // Notes that ended at once because every voice was taken.
    uint64_t given_way() const { return givenWay_; }

private:
    struct Voice {
        uint8_t key = 0;
        uint8_t channel = 0;
        bool releasing = false;
        double frequency = 0.0;  // before the channel's bend
        double amplitude = 0.0;
        uint64_t age = 0;  // frames since the start, or since the release began
        double releaseFrom = 0.0;
        uint64_t serial = 0;
        uint64_t played = 0;
        uint64_t phase[2] = {0, 0};
        uint64_t increment[2] = {0, 0};
        const float *table[2] = {nullptr, nullptr};
        uint64_t noiseKey[2] = {0, 0};
    };
    struct Channel {
        double bend = 1.0;  // the ratio of the last pitch bend
        double range = 2.0;
        uint8_t parameterHigh = 127;
        uint8_t parameterLow = 127;
    };

    double envelope(const Voice &v) const;
    void tune(Voice &v);
    void start(uint8_t channel, uint8_t key, uint8_t velocity);
    void release(uint8_t channel, uint8_t key);
    void control(uint8_t channel, uint8_t number, uint8_t value);
    void remove(unsigned index);
    bool play(Voice &v, uint32_t frames);

    uint32_t sampleRate_ = 0;
    unsigned channels_ = 1;
    double limit_ = 0.0;
    SynthWave wave_ = SynthWave::kSaw;
    unsigned voiceLimit_ = 8;
    std::vector<double> attack_;
    std::vector<double> release_;
    Voice voices_[kMaxPlayerVoices];
    unsigned voiceCount_ = 0;  // voices_[0 .. voiceCount_-1], oldest first
    Channel midiChannels_[16];
    uint64_t serials_ = 0;
    uint64_t givenWay_ = 0;
    std::vector<double> sum_;  // kRenderFrames per channel
};

}  // namespace vocoder_plugin

#endif
