// A standard MIDI file read whole: the channel messages a synth plays, each
// at its time in seconds.
//
// The file is a header chunk ("MThd": type, track count, time division)
// followed by track chunks ("MTrk"); chunks of other types are passed over.
// A track is a list of events, each after a delta time (a variable-length
// number of at most 4 bytes, 7 bits a byte, high bit set on all but the
// last): channel messages (running status allowed), system exclusive
// (F0/F7, a length and the bytes) and meta events (FF, a type, a length and
// the bytes; 51 sets the tempo in microseconds a quarter note, 2F ends the
// track).  A system exclusive or meta event ends running status.
//
// Types 0 and 1 are read: the tempo changes of every track set the time of
// all.  A division with its top bit clear counts ticks a quarter note; with
// it set, SMPTE frames a second (24, 25, 29 = 29.97 or 30) times ticks a
// frame, and the tempo plays no part.  The tempo is 500000 (120 beats a
// minute) until the first change.
#ifndef AUDIO_IN_MIDI_FILE_H
#define AUDIO_IN_MIDI_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A channel message of the kinds a note synth uses: note off (8n), note on
// (9n), control change (Bn) and pitch bend (En).
struct MidiMessage {
    double seconds = 0.0;  // from the start of the file
    uint32_t track = 0;    // 1 for the first track chunk
    uint8_t status = 0;    // the kind in the top four bits, the channel (0 .. 15) in the low four
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

struct MidiSong {
    uint32_t type = 0;
    uint32_t trackCount = 0;            // track chunks read
    std::vector<MidiMessage> messages;  // in time order; at one time, by track, then as stored
};

// The largest file read: MIDI files are kilobytes; this bounds the memory a
// file can ask for (some 80 bytes a message, from the reading to the note
// synth's events).
constexpr size_t kMaxMidiFileBytes = size_t(4) << 20;

// Reads the bytes of a standard MIDI file: false, with the reason (a
// phrase such as "it ends inside track 2"), for anything that is not one.
bool parse_midi_file(const uint8_t *bytes, size_t size, MidiSong &song, std::string &why);

// Reads the file at `path` (at most kMaxMidiFileBytes) and parses it.
bool read_midi_file(const char *path, MidiSong &song, std::string &why);

#endif
