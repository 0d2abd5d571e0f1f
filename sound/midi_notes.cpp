/*
 * Turns the messages of a MIDI song into note events in one pass, keeping for each channel its
 * bend range, its chosen registered parameter and its notes still on. Note ons are numbered as
 * they come and queued by key, so that a later note off finds the number to end. Control changes
 * emit no event; they alter the range by which later bends are scaled.
 */
#include "sound/midi_notes.h"

#include <cmath>
#include <deque>
#include <map>

namespace {

struct ChannelState {
    double range = kDefaultBendSemitones;
    uint8_t parameterHigh = 127;  // the registered parameter chosen (101, 100); 127 127: none
    uint8_t parameterLow = 127;
    std::map<uint8_t, std::deque<uint32_t>> sounding;  // key -> its notes still on, oldest first
};

double key_frequency(uint8_t key)
{
    return 440.0 * std::pow(2.0, (double(key) - 69.0) / 12.0);
}

uint64_t frame_at(double seconds, uint32_t sampleRate)
{
    // Beyond 2^62 frames no run reaches: the event plays no part.
    const double frame = std::nearbyint(seconds * double(sampleRate));
    // The cap also keeps the cast defined, as a double too large for uint64_t has no valid
    // conversion.
    return frame < 0x1p62 ? static_cast<uint64_t>(frame) : uint64_t(1) << 62;
}

// Each data entry replaces its own part of the range and keeps the other: from 2.0, control 38 at
// 50 gives 2.5, then control 6 at 12 gives 12.5.
void control_change(ChannelState &state, uint8_t control, uint8_t value)
{
    if (control == 101) {
        state.parameterHigh = value;
    } else if (control == 100) {
        state.parameterLow = value;
    } else if (state.parameterHigh == 0 && state.parameterLow == 0) {
        // Registered parameter 0, the bend range: semitones and cents.
        if (control == 6)
            state.range = double(value) + std::fmod(state.range, 1.0);
        else if (control == 38)
            state.range = std::floor(state.range) + double(value) / 100.0;
    }
}

}  // namespace

std::vector<NoteEvent> midi_note_events(const MidiSong &song, const MidiChoice &choice,
                                        uint32_t sampleRate)
{
    std::vector<NoteEvent> events;
    ChannelState channels[16];
    uint32_t notes = 0;
    for (const MidiMessage &m : song.messages) {
        const uint8_t channel = m.status & 0x0F;
        // Choices count from 1 but the status nibble from 0; a skipped message leaves the channel
        // state untouched too.
        if ((choice.track != 0 && m.track != choice.track) ||
            (choice.channel != 0 && channel + 1u != choice.channel))
            continue;
        ChannelState &state = channels[channel];
        const uint64_t frame = frame_at(m.seconds, sampleRate);
        const uint8_t kind = m.status & 0xF0;
        if (kind == 0x90 && m.data2 > 0) {
            NoteEvent on;
            on.frame = frame;
            on.kind = NoteEvent::Kind::kOn;
            on.note = notes++;
            on.group = channel;
            on.frequency = key_frequency(m.data1);
            on.amplitude = double(m.data2) / 127.0;
            events.push_back(on);
            // A key struck again before its note off queues a second number behind the first.
            state.sounding[m.data1].push_back(on.note);
        } else if (kind == 0x80 || kind == 0x90) {
            auto key = state.sounding.find(m.data1);
            if (key == state.sounding.end() || key->second.empty())
                continue;
            NoteEvent off;
            off.frame = frame;
            off.kind = NoteEvent::Kind::kOff;
            off.note = key->second.front();
            key->second.pop_front();
            events.push_back(off);
        } else if (kind == 0xB0) {
            control_change(state, m.data1, m.data2);
        } else if (kind == 0xE0) {
            // The low seven bits come first: data bytes 0 and 96 give 96 * 128 = 12288, half the
            // upward throw, so a range of 2 raises by one semitone, a ratio of about 1.0595.
            const int value = m.data1 | m.data2 << 7;
            NoteEvent bend;
            bend.frame = frame;
            bend.kind = NoteEvent::Kind::kGroupPitch;
            bend.group = channel;
            bend.frequency = std::pow(2.0, double(value - 8192) / 8192.0 * state.range / 12.0);
            events.push_back(bend);
        }
    }
    return events;
}
