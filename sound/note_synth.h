// A polyphonic synth played by note events: the carrier of a MIDI file, or
// of any other source of notes (a pitch track, a sequence of its own).
//
// A note starts with an on event (its frequency, amplitude and group), may
// change its frequency with pitch events, and ends with an off event; a
// group event sets a ratio by which every note of a group, sounding or to
// come, is raised (a MIDI channel's pitch bend).  The events stand at frame
// positions.  Each note sounds as one voice of the chosen
// wave: a band-limited saw or pulse (the built-in carrier's tables,
// harmonic_table.h) or a noise of its own.  A voice rises over a raised
// cosine of kNoteAttackSeconds, holds, and after its off event falls over a
// raised cosine of kNoteReleaseSeconds from the level it had reached.  At
// most kMaxSoundingVoices voices sound at once (those releasing count): a
// note that finds them all taken ends the oldest one at once.
//
// The tables come, built as the notes first need them, in a ladder of harmonic counts a quarter
// octave apart (1, 2, ... 6, 7, 8, 9, 10, 11, 13, 15, ...).  A voice reads the richest table whose
// harmonics all lie below half the rate and below kNoteTopHarmonic, so no voice aliases and a pitch
// change picks its table again.  Phases are 64-bit fixed point, advanced by an integer increment a
// frame, and the voices are summed in the order they started: the signal is
// the same, bit for bit, however it is read block by block.
#ifndef SOUND_NOTE_SYNTH_H
#define SOUND_NOTE_SYNTH_H

#include "sound/synth_carrier.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct NoteEvent {
    enum class Kind : uint8_t { kOn, kOff, kPitch, kGroupPitch };
    uint64_t frame = 0;
    Kind kind = Kind::kOn;
    uint32_t note = 0;   // on, off, pitch: the caller's name for the note, which finds its voice
    uint32_t group = 0;  // on: the note's group; group pitch: the group
    double frequency = 0.0;  // on, pitch: Hz, above 0; group pitch: the ratio, above 0 (1 at rest)
    double amplitude = 0.0;  // on: linear gain, 0 to 1
};

// The wave every note plays.
struct VoiceShape {
    SynthWave wave = SynthWave::kSaw;
    double width = 0.5;  // pulse: the high part of a period, 0.05 .. 0.95
    uint32_t seed = 1;   // noise: each note's own noise comes from it and the note's start
};

constexpr size_t kMaxSoundingVoices = 64;
constexpr double kNoteAttackSeconds = 0.005;
constexpr double kNoteReleaseSeconds = 0.030;
constexpr double kNoteTopHarmonic = 20000.0;  // Hz: no harmonic at or above it is played

class NoteSynth {
public:
    // Measures the raw signal's peak
    // over all frameCount frames (one pass, nothing kept).  `stereo` gives
    // two channels: each voice detuned by kStereoDetuneCents down on the
    // left and up on the right (noise: two independent noises).  Events at
    // or after frameCount play no part; an off or pitch event for no
    // sounding note is passed over.
    // Precondition: sampleRate > 0; events in rising frame order (events
    // at one frame apply in their order).
    NoteSynth(const VoiceShape &shape, std::vector<NoteEvent> events, uint32_t sampleRate,
              bool stereo, uint64_t frameCount);
    ~NoteSynth();
    NoteSynth(const NoteSynth &) = delete;
    NoteSynth &operator=(const NoteSynth &) = delete;

    uint32_t channel_count() const { return channelCount_; }
    uint64_t frame_count() const { return frameCount_; }

    // The next min(frameCount, frames left) frames, interleaved, scaled so
    // that the whole signal's peak is exactly synth_peak_level(); returns
    // the frames written.  A signal with no sound stays silent.
    size_t read(float *out, size_t frameCount);
    // Starts the signal over from its first frame.
    void rewind();

    // The largest |x| of the signal before scaling (0 for a silent one).
    float raw_peak() const { return rawPeak_; }
    // Notes that started before frameCount, and those of them that ended
    // early because every voice was taken when a newer note began.
    uint64_t notes_started() const { return notesStarted_; }
    uint64_t notes_given_way() const { return notesGivenWay_; }

private:
    struct Tables;
    struct Player;

    uint32_t channelCount_;
    uint64_t frameCount_;
    std::shared_ptr<Tables> tables_;
    std::unique_ptr<Player> player_;
    float rawPeak_ = 0.0f;
    uint64_t notesStarted_ = 0;
    uint64_t notesGivenWay_ = 0;
};

#endif
