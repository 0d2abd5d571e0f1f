// A MIDI file's messages as note events: keys to frequencies, velocity to
// gain, offs to the oldest note of their key, pitch bend under the default
// and a registered range, and the track and channel chosen.
#include "sound/midi_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The track comes last here so that it can default to 1, while MidiMessage holds it second, right
// after the time.
MidiMessage message(double seconds, uint8_t status, uint8_t data1, uint8_t data2,
                    uint32_t track = 1)
{
    return MidiMessage{seconds, track, status, data1, data2};
}

// Two tracks cover the track numbers 1 and 2 used below. Messages keep the order given and are not
// sorted here, so each test lists them by rising time.
MidiSong song_of(std::vector<MidiMessage> messages)
{
    MidiSong song;
    song.type = 1;
    song.trackCount = 2;
    song.messages = std::move(messages);
    return song;
}

TEST(MidiNotes, KeysVelocitiesAndOffs)
{
    // Key 69 twice, then its offs (8n, and 9n at velocity 0), an off for a
    // key that is not on, and key 60 on channel 2.
    const MidiSong song = song_of({message(0.0, 0x90, 69, 127), message(0.5, 0x90, 69, 100),
                                   message(1.0, 0x80, 69, 0), message(1.25, 0x90, 69, 0),
                                   message(1.5, 0x80, 70, 0), message(2.0, 0x91, 60, 1)});
    // At 1000 frames a second a frame is one millisecond, so the off at 1.25 s lands on frame
    // 1250. Six messages give five events, because the off for key 70 finds no note to end.
    const std::vector<NoteEvent> events = midi_note_events(song, MidiChoice{}, 1000);
    ASSERT_EQ(events.size(), 5u);
    using K = NoteEvent::Kind;
    EXPECT_EQ(events[0].kind, K::kOn);
    EXPECT_EQ(events[0].frame, 0u);
    EXPECT_EQ(events[0].frequency, 440.0);
    EXPECT_EQ(events[0].amplitude, 1.0);
    EXPECT_EQ(events[1].frame, 500u);
    EXPECT_EQ(events[1].amplitude, 100.0 / 127.0);
    EXPECT_EQ(events[2].kind, K::kOff);
    EXPECT_EQ(events[2].frame, 1000u);
    EXPECT_EQ(events[2].note, events[0].note);  // the oldest of the key ends first
    EXPECT_EQ(events[3].kind, K::kOff);
    EXPECT_EQ(events[3].frame, 1250u);
    EXPECT_EQ(events[3].note, events[1].note);
    EXPECT_EQ(events[4].kind, K::kOn);
    // The group is the channel as the status byte holds it, counted from 0: 0x91 gives 1.
    EXPECT_EQ(events[4].group, 1u);
    EXPECT_DOUBLE_EQ(events[4].frequency, 440.0 * std::pow(2.0, -9.0 / 12.0));
    EXPECT_NE(events[4].note, events[0].note);
    EXPECT_NE(events[4].note, events[1].note);
}

TEST(MidiNotes, PitchBendUnderTheDefaultAndARegisteredRange)
{
    struct Case {
        const char *what;
        std::vector<MidiMessage> before;
        int bend;  // 0 .. 16383
        double semitones;
    };
    // Controllers 101 and 100 select parameter 0, then 6 sets 12 semitones and 38 adds 50
    // hundredths, a range of 12.5.
    const std::vector<MidiMessage> range12{message(0, 0xB0, 101, 0), message(0, 0xB0, 100, 0),
                                           message(0, 0xB0, 6, 12), message(0, 0xB0, 38, 50)};
    // Here the data entry belongs to parameter 1, so the bend range must stay at 2 semitones.
    const std::vector<MidiMessage> otherParameter{
        message(0, 0xB0, 101, 0), message(0, 0xB0, 100, 1), message(0, 0xB0, 6, 12)};
    // Selecting 127 and 127 cancels the earlier choice, so the 12 that follows must change
    // nothing.
    const std::vector<MidiMessage> nulled{message(0, 0xB0, 101, 0), message(0, 0xB0, 100, 0),
                                          message(0, 0xB0, 101, 127), message(0, 0xB0, 100, 127),
                                          message(0, 0xB0, 6, 12)};
    // Semitones are (bend - 8192) / 8192 times the range: 8192 + 2048 under a range of 12.5 gives
    // a quarter of it, 3.125.
    const Case cases[] = {
        {"rest", {}, 8192, 0.0},
        {"lowest", {}, 0, -2.0},
        {"highest", {}, 16383, 2.0 * 8191.0 / 8192.0},
        {"range 12.5", range12, 0, -12.5},
        {"range 12.5, up a quarter", range12, 8192 + 2048, 12.5 / 4.0},
        {"another parameter", otherParameter, 0, -2.0},
        {"the null parameter", nulled, 0, -2.0},
    };
    for (const Case &c : cases) {
        std::vector<MidiMessage> messages = c.before;
        messages.push_back(message(0.001, 0x90, 60, 64));
        // The low seven bits go first: 10240 is sent as 0 and 80.
        messages.push_back(message(0.002, 0xE0, uint8_t(c.bend & 0x7F), uint8_t(c.bend >> 7)));
        const std::vector<NoteEvent> events = midi_note_events(song_of(messages), {}, 1000);
        ASSERT_EQ(events.size(), 2u) << c.what;
        EXPECT_EQ(events[1].kind, NoteEvent::Kind::kGroupPitch) << c.what;
        EXPECT_EQ(events[1].group, 0u) << c.what;
        EXPECT_EQ(events[1].frame, 2u) << c.what;
        EXPECT_DOUBLE_EQ(events[1].frequency, std::pow(2.0, c.semitones / 12.0)) << c.what;
    }
}

TEST(MidiNotes, TrackAndChannelChooseWhatPlays)
{
    // Each key stands for one pairing of track and channel, so the keys that come back tell which
    // messages were let through.
    const MidiSong song = song_of({message(0, 0x90, 60, 1, 1), message(0, 0x93, 61, 1, 1),
                                   message(0, 0x90, 62, 1, 2), message(0, 0x93, 63, 1, 2)});
    struct Case {
        MidiChoice choice;
        std::vector<double> keys;
    };
    // A 0 leaves the track or the channel open. Channels count from 1 in a choice, so 4 matches
    // status 0x93.
    const Case cases[] = {{{0, 0}, {60, 61, 62, 63}},
                          {{1, 0}, {60, 61}},
                          {{0, 4}, {61, 63}},
                          {{2, 1}, {62}},
                          {{3, 0}, {}},
                          {{0, 16}, {}}};
    for (const Case &c : cases) {
        std::vector<double> keys;
        // Turns each frequency back into its key; rounding removes the logarithm's error so that
        // the exact comparison holds.
        for (const NoteEvent &e : midi_note_events(song, c.choice, 44100))
            keys.push_back(std::round(69.0 + 12.0 * std::log2(e.frequency / 440.0)));
        EXPECT_EQ(keys, c.keys) << c.choice.track << " " << c.choice.channel;
    }
}

}  // namespace
