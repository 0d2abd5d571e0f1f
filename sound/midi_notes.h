// The notes of a MIDI file as note events for the note synth.
//
// A note on (9n with a velocity above 0) starts a note of frequency
// 440 * 2^((key - 69) / 12) Hz and amplitude velocity / 127 in the group of
// its channel (0 .. 15); a note off (8n, or 9n with velocity 0) ends the
// oldest note of its key and channel that is still on.  A pitch bend (En,
// 14 bits, 8192 at rest) raises every note of its channel, sounding and to
// come, by (value - 8192) / 8192 times the channel's bend range in
// semitones: 2 semitones unless
// registered parameter 0 sets it (controls 101 and 100 at 0 choose it, 6
// gives the semitones and 38 the cents; 101 and 100 at 127 choose none).
// A time becomes the nearest frame at the rate.
#ifndef SOUND_MIDI_NOTES_H
#define SOUND_MIDI_NOTES_H

#include "audio_in/midi_file.h"
#include "sound/note_synth.h"

#include <cstdint>
#include <vector>

// What of the file plays: one track, one channel, or all (0).
struct MidiChoice {
    uint32_t track = 0;    // 1 for the first track chunk
    uint32_t channel = 0;  // 1 to 16, as hosts show them
};

constexpr double kDefaultBendSemitones = 2.0;

// The note events of the chosen track and channel, in time order; each note
// named by the order of its start.  A file's messages are taken as they
// stand: a note off with no note on, or a control outside a registered
// parameter, plays no part.
std::vector<NoteEvent> midi_note_events(const MidiSong &song, const MidiChoice &choice,
                                        uint32_t sampleRate);

#endif
