// The built-in carrier that follows the modulator's own pitch: the saw or
// pulse waves of synth_carrier.h played monophonically on the note the
// pitch detector finds in each frame (pitch_detector.h), with chord voices
// at fixed semitone offsets, each note optionally snapped to a scale, a
// glide between notes, and the noise carrier where the voice is unvoiced.
//
// The note track.  A voiced frame's note is 69 + 12 log2(f / 440) (A4 = 440
// Hz, in fractional semitones); an unvoiced frame holds the last voiced
// note (before the first one, the first one).  Each voice plays the note
// plus its offset, snapped to the nearest note of the scale when one is
// given (halfway between two: the lower), with a little hysteresis
// (kScaleHysteresis).  A frame's note belongs to its
// window's middle: between the middles of two frames the played note moves
// along the straight line from one to the other where both are voiced, no
// scale is given and they lie at most a semitone apart (the voice's own
// slides and vibrato); otherwise it changes at the halfway point, and the
// change glides: the played note starts at the one it was on and reaches
// the new one, following it as it moves, in `glide` seconds, moving
// linearly in semitones.  A change while the tone is fully faded out takes
// no glide.
//
// The carrier plays at each frame the track kPitchLeadSeconds later, which
// the band filters delay back into line with the voice.
//
// Voicing.  Each frame says voiced or unvoiced for the half of a hop on
// either side of its middle; the tone and the noise are crossfaded with
// equal power (sine and cosine of a quarter turn) over kPitchCrossfadeSeconds,
// so consonants keep their noise.  The noise has the tone's mean power.
//
// The whole signal's peak is then scaled to -1 dBFS, as every built-in
// carrier.  Every frame follows from the ones before it (phases and glides
// accumulate), one sequence of operations from frame 0: the same signal at
// any block size and thread count.
#ifndef SOUND_PITCH_CARRIER_H
#define SOUND_PITCH_CARRIER_H

#include "sound/pitch_detector.h"
#include "sound/synth_carrier.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

constexpr size_t kMaxChordOffsets = 8;
constexpr int kMaxChordOffset = 24;  // semitones, either way
constexpr double kPitchCrossfadeSeconds = 0.010;
// The track is read this far ahead of the frame it plays: about the delay
// of the vocoder's band filters, so that the output's pitch lines up with
// the modulator's.
constexpr double kPitchLeadSeconds = 0.009;
constexpr double kDefaultGlideSeconds = 0.02;
constexpr double kMaxGlideSeconds = 1.0;
// On a scale, semitones past the halfway point between two notes that the
// pitch must move before a voice changes note: a voice that hovers between
// two notes stays on one.
constexpr double kScaleHysteresis = 0.2;

// A scale: the pitch classes it holds, counted in semitones from C.
struct PitchScale {
    int key = 0;             // 0 (C) to 11 (B)
    uint16_t intervals = 0;  // bit i: the note i semitones above the key
};

// The nearest note of `scale` to `note` (fractional semitones, MIDI
// numbering); halfway between two, the lower.  An empty scale gives
// `note` back.
double snap_to_scale(double note, const PitchScale &scale);

struct FollowPitchRequest {
    SynthWave wave = SynthWave::kSaw;  // saw or pulse for the tone
    double width = 0.5;                // pulse
    uint32_t seed = 1;                 // the unvoiced frames' noise
    std::vector<int> chord;            // offsets in semitones; 0 is the note itself
    std::optional<PitchScale> scale;
    double glide = kDefaultGlideSeconds;
};

class PitchCarrier {
public:
    // `frames` are the modulator's pitch frames from a detector at
    // `sampleRate` (window `window`); the carrier is `frameCount` frames
    // long, one channel or (stereo) the detuned pair of synth_carrier.h
    // with two independent noises.  Renders the whole signal once for its
    // peak, nothing kept.
    PitchCarrier(const FollowPitchRequest &request, std::vector<PitchFrame> frames,
                 uint32_t sampleRate, uint32_t window, bool stereo, uint64_t frameCount);

    uint32_t channel_count() const { return channelCount_; }
    uint64_t frame_count() const { return frameCount_; }

    // The next min(frames, frames left) frames, interleaved, scaled so that
    // the whole signal's peak is float(10^(-1/20)); the frames written.
    size_t read(float *out, size_t frames);

    float raw_peak() const { return rawPeak_; }

private:
    // What carries over from one frame to the next.
    struct State {
        uint64_t frame = 0;
        double voicing = 0.0;        // 0 noise .. 1 tone
        std::vector<double> played;  // per voice: the note sounding
        std::vector<double> target;  // per voice: the note of the track
        std::vector<double> glide;   // per voice: played - target, moving to 0
        std::vector<double> glideStep;
        std::vector<uint64_t> phase;       // per voice and channel
        std::vector<double> noteA, noteB;  // per voice: the notes of frames notesOf, + 1
        size_t notesOf = SIZE_MAX;
        bool started = false;
    };

    // Where a frame reads the track: between the pitch frames k0 and k1.
    struct TrackPoint {
        size_t k0 = 0, k1 = 0;
        double fraction = 0.0;
    };

    void hold_notes(const std::vector<PitchFrame> &frames, double &lowest, double &highest);
    void snap_voices();
    void build_tables(double lowest, double highest);
    double voice_note(size_t frame, size_t voice) const;
    // Voice v's note at the next frame, from the track at `at`.
    void follow_track(State &s, size_t v, const TrackPoint &at, bool silentBefore) const;
    // Voice v's sample at the next frame into sums[channel].
    void sound_voice(State &s, size_t v, double *sums) const;
    void render(State &state, float *out, size_t frames) const;

    FollowPitchRequest request_;
    std::vector<int> offsets_;  // the distinct voices, rising
    std::vector<float> notes_;  // per pitch frame: the note held there
    std::vector<uint8_t> voiced_;
    std::vector<int8_t> snapped_;  // on a scale: per pitch frame and voice, the note played
    uint32_t rate_;
    uint32_t window_;
    uint32_t channelCount_;
    uint64_t frameCount_;
    uint64_t lead_;  // frames the track is read ahead
    double crossfadeStep_;
    double glideFrames_;
    double noiseGain_ = 1.0;
    int firstBand_ = 0;
    std::vector<std::vector<double>> tables_;  // per band from firstBand_
    State state_;
    float rawPeak_ = 0.0f;
};

#endif
