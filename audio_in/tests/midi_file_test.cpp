// The MIDI file reader on files written byte by byte: the times of the
// messages under tempo changes and SMPTE divisions, running status, the
// chunks passed over, and each kind of damage with its reason.
#include "audio_in/midi_file.h"
#include "midi_bytes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace test_support;

// A refusal is reported here with the parser's reason, and the test then goes on with the song as
// the parser left it. EXPECT is needed: ASSERT returns without a value, which a function that
// returns a MidiSong cannot do.
MidiSong parsed(const Bytes &bytes)
{
    MidiSong song;
    std::string why;
    EXPECT_TRUE(parse_midi_file(bytes.data(), bytes.size(), song, why)) << why;
    return song;
}

TEST(MidiFile, RunningStatusAndTheKindsKept)
{
    // Note on, then two more under running status (the second with velocity
    // 0), a program change and aftertouch (read, not kept), a control and a
    // bend.
    const Bytes file = midi_file({midi_header(0, 1, 96), track({{0, {0x91, 60, 100}},
                                                                {10, {64, 90}},
                                                                {10, {60, 0}},
                                                                {0, {0xC1, 5}},
                                                                {0, {0xD1, 9}},
                                                                {5, {0xB1, 7, 100}},
                                                                {0, {0xE1, 0x00, 0x40}},
                                                                {1, {0x81, 64, 0}}})});
    // The deltas add up to ticks 0, 10, 20, 20, 20, 25, 25 and 26; the program change and the
    // aftertouch, both at tick 20, are dropped, which leaves six messages. The note on with
    // velocity 0 must keep its status 0x91 and not become a note off.
    const MidiSong song = parsed(file);
    EXPECT_EQ(song.type, 0u);
    EXPECT_EQ(song.trackCount, 1u);
    struct Expected {
        double seconds;
        uint8_t status, data1, data2;
    };
    // 96 ticks a quarter at 120 a minute: 1/192 s a tick.
    const Expected expected[] = {{0.0, 0x91, 60, 100},        {10 / 192.0, 0x91, 64, 90},
                                 {20 / 192.0, 0x91, 60, 0},   {25 / 192.0, 0xB1, 7, 100},
                                 {25 / 192.0, 0xE1, 0, 0x40}, {26 / 192.0, 0x81, 64, 0}};
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(song.messages.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_DOUBLE_EQ(song.messages[i].seconds, expected[i].seconds) << i;
        EXPECT_EQ(song.messages[i].status, expected[i].status) << i;
        EXPECT_EQ(song.messages[i].data1, expected[i].data1) << i;
        EXPECT_EQ(song.messages[i].data2, expected[i].data2) << i;
        EXPECT_EQ(song.messages[i].track, 1u) << i;
    }
}

TEST(MidiFile, TempoChangesOfOneTrackTimeEveryTrack)
{
    // Type 1: the tempo track halves the quarter note at tick 960; the
    // notes stand in track 2 at ticks 480, 960 and 1440 (480 a quarter).
    const Bytes file = midi_file(
        {midi_header(1, 2, 480), track({{0, tempo_event(500000)}, {960, tempo_event(250000)}}),
         track({{480, {0x90, 60, 1}}, {480, {0x90, 61, 1}}, {480, {0x90, 62, 1}}})});
    // At 480 ticks a quarter, tick 480 is 0.5 s and tick 960 is 1.0 s under the first tempo. The
    // last 480 ticks run at 250000 microseconds a quarter and add 0.25 s, so tick 1440 is 1.25 s;
    // without the change from track 1 it would be 1.5 s.
    const MidiSong song = parsed(file);
    EXPECT_EQ(song.trackCount, 2u);
    ASSERT_EQ(song.messages.size(), 3u);
    EXPECT_DOUBLE_EQ(song.messages[0].seconds, 0.5);
    EXPECT_DOUBLE_EQ(song.messages[1].seconds, 1.0);
    EXPECT_DOUBLE_EQ(song.messages[2].seconds, 1.25);
    EXPECT_EQ(song.messages[2].track, 2u);
}

TEST(MidiFile, SmpteDivisionCountsFramesAndIgnoresTempo)
{
    struct Case {
        uint8_t framesPerSecond;
        uint8_t ticksPerFrame;
        double secondsAt1000Ticks;
    };
    // The ticks a second are the two columns multiplied: 25 * 40 = 1000, so 1000 ticks last 1 s,
    // and 24 * 10 = 240. The rate written 29 means 30000 / 1001 frames a second: at 100 ticks a
    // frame, 1000 ticks are 10 frames, or 10 * 1001 / 30000 s.
    const Case cases[] = {{25, 40, 1.0},
                          {24, 10, 1000.0 / 240.0},
                          {29, 100, 10.0 * 1001.0 / 30000.0},
                          {30, 1, 1000.0 / 30.0}};
    for (const Case &c : cases) {
        // The high byte holds the frame rate negated in two's complement, which sets the
        // division's top bit: 25 becomes 0xE7, and with 40 ticks a frame the division is 0xE728.
        // The cast to uint8_t comes before the shift so that no sign bits spread above the 16
        // bits.
        const auto division = uint16_t(uint8_t(-int8_t(c.framesPerSecond)) << 8 | c.ticksPerFrame);
        const MidiSong song =
            parsed(midi_file({midi_header(0, 1, division),
                              track({{0, tempo_event(100000)}, {1000, {0x90, 60, 1}}})}));
        ASSERT_EQ(song.messages.size(), 1u);
        EXPECT_DOUBLE_EQ(song.messages[0].seconds, c.secondsAt1000Ticks) << int(c.framesPerSecond);
    }
}

TEST(MidiFile, OtherChunksSysexAndWhatFollowsTheEndArePassedOver)
{
    Bytes body;
    // The length 3 counts the closing F7 too, so the next delta time begins right after it.
    append(body, {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7});           // system exclusive
    append(body, {0x00, 0xFF, 0x03, 0x02, 'h', 'i'});             // a track name
    append(body, {0x00, 0x90, 60, 100});                          // kept
    append(body, {0x00, 0xFF, 0x2F, 0x00});                       // end of track
    // Reading on past the end event would show: the note 61 would be a second message, and the run
    // of FF bytes is no valid delta time, as the high bit of each says that another byte follows.
    append(body, {0x00, 0x90, 61, 100, 0xFF, 0xFF, 0xFF, 0xFF});  // after the end: not read
    // The header states a length of 8, of which the first six bytes are the fields (type 0, one
    // track, 96 ticks a quarter). The reader must step by the stated length, or it would look for
    // the next chunk at the two 0x55 bytes.
    const Bytes file =
        midi_file({chunk("MThd", {0, 0, 0, 1, 0, 96, 0x55, 0x55}),  // a longer header
                   chunk("XFIH", {1, 2, 3}), chunk("MTrk", body)});
    const MidiSong song = parsed(file);
    ASSERT_EQ(song.messages.size(), 1u);
    EXPECT_EQ(song.messages[0].data1, 60);
}

TEST(MidiFile, NoTracksOrNoNotesIsAFileStill)
{
    // parsed() itself checks that the file is accepted; the empty list alone would not tell, since
    // a refused file leaves the song empty as well.
    EXPECT_TRUE(parsed(midi_header(1, 0, 96)).messages.empty());
    EXPECT_TRUE(parsed(midi_file({midi_header(0, 1, 96), track({})})).messages.empty());
}

TEST(MidiFile, DamageIsRefusedWithItsReason)
{
    const Bytes good = midi_file({midi_header(0, 1, 96), track({{0, {0x90, 60, 100}}})});
    Bytes cut = good;
    cut.resize(cut.size() - 3);
    struct Case {
        const char *what;
        Bytes bytes;
        std::string reason;
    };
    // Each row is built to break one rule. The long number has four bytes with the high bit set,
    // so a fifth would be needed to end it. The meta event claims 0x7F = 127 bytes in a track far
    // shorter. The data bytes 61, 1 would be a valid note on straight after the first note, and
    // are refused only because the meta event between them ended the running status.
    const Case cases[] = {
        {"empty", {}, "it is empty"},
        {"a WAVE file",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "it does not begin with a MIDI file header"},
        {"short header", chunk("MThd", {0, 0, 0, 1}), "its header is shorter than 6 bytes"},
        {"header cut", Bytes(good.begin(), good.begin() + 11), "it ends inside its header"},
        {"type 2", midi_header(2, 0, 96),
         "it is a type 2 file (independent sequences), which is not played"},
        {"type 7", midi_header(7, 0, 96), "its type 7 is none of the MIDI file types 0, 1 and 2"},
        {"division 0", midi_header(0, 0, 0), "its time division is not a valid one"},
        {"SMPTE 23", midi_header(0, 0, uint16_t(uint8_t(-23) << 8 | 4)),
         "its time division is not a valid one"},
        {"cut short", cut, "it ends inside track 1"},
        {"a track missing", midi_file({midi_header(1, 2, 96), track({})}),
         "it ends before track 2"},
        {"data first", midi_file({midi_header(0, 1, 96), track({{0, {60, 100}}})}),
         "track 1 has a data byte where an event should begin"},
        {"status inside", midi_file({midi_header(0, 1, 96), track({{0, {0x90, 60, 0x90}}})}),
         "track 1 has a status byte inside a message"},
        {"long number",
         midi_file(
             {midi_header(0, 1, 96), chunk("MTrk", {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1})}),
         "track 1 holds a number longer than 4 bytes"},
        {"tempo of 2 bytes",
         midi_file({midi_header(0, 1, 96), track({{0, {0xFF, 0x51, 0x02, 0x07, 0xA1}}})}),
         "track 1 has a tempo event that is not 3 bytes long"},
        {"tempo 0", midi_file({midi_header(0, 1, 96), track({{0, tempo_event(0)}})}),
         "track 1 sets a tempo of 0"},
        {"meta too long", midi_file({midi_header(0, 1, 96), track({{0, {0xFF, 0x01, 0x7F, 'x'}}})}),
         "track 1 ends inside an event"},
        {"running status after meta",
         midi_file({midi_header(0, 1, 96),
                    track({{0, {0x90, 60, 1}}, {0, {0xFF, 0x01, 0x00}}, {0, {61, 1}}})}),
         "track 1 has a data byte where an event should begin"},
        {"system message", midi_file({midi_header(0, 1, 96), track({{0, {0xF8}}})}),
         "track 1 holds a system message that a file cannot hold"},
    };
    for (const Case &c : cases) {
        MidiSong song;
        // A type that no accepted file can give, so that a parser writing to the song before it
        // has accepted the whole file is noticed.
        song.type = 9;
        std::string why;
        // In the empty case data() may be a null pointer, so the parser has to look at the size
        // before it reads a byte.
        EXPECT_FALSE(parse_midi_file(c.bytes.data(), c.bytes.size(), song, why)) << c.what;
        // The whole phrase is compared: rewording a reason in the parser means changing it here
        // too.
        EXPECT_EQ(why, c.reason) << c.what;
        EXPECT_EQ(song.type, 9u) << c.what << ": the song is left as it was";
    }
}

// Damage anywhere: bytes changed and files cut at random (std::mt19937 is
// the same generator everywhere, so the cases are the same on every run).
// Every one is read or refused with a reason; what is read stands in time
// order.  The sanitizer builds catch a read outside the file.
TEST(MidiFile, RandomDamageIsReadOrRefusedNeverMisread)
{
    // The undamaged file mixes the event kinds (tempo, running status, meta, bend, system
    // exclusive, controls), so that a random byte can land in each kind of parsing.
    const Bytes good = midi_file({midi_header(1, 3, 480),
                                  track({{0, tempo_event(600000)}, {700, tempo_event(300000)}}),
                                  track({{0, {0x90, 60, 100}},
                                         {100, {62, 90}},
                                         {0, {0xFF, 0x03, 0x01, 'a'}},
                                         {50, {0xE0, 0, 0x50}},
                                         {400, {0x80, 60, 0}},
                                         {0, {0xF0, 0x02, 0x01, 0xF7}}}),
                                  track({{30, {0x99, 36, 127}},
                                         {10, {0xB9, 101, 0}},
                                         {0, {0xB9, 100, 0}},
                                         {0, {0xB9, 6, 12}},
                                         {900, {0x89, 36, 0}}})});
    // All trials draw from this one generator, so an added or removed draw changes every later
    // trial, and with it the count checked at the end.
    std::mt19937 random(20270102);
    size_t read = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        Bytes bytes = good;
        const int changes = 1 + int(random() % 4);
        // The value is drawn before the position, as C++17 evaluates the right side of an
        // assignment first. Changes may hit the same place twice or write the byte already there,
        // so some trials leave the file as it was.
        for (int i = 0; i < changes; ++i)
            bytes[random() % bytes.size()] = uint8_t(random());
        // About one trial in four is also cut, to a length from 0 to one less than the full size.
        // The cut comes after the changes, whose remainder by the size needs a file that is not
        // empty.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());
        MidiSong song;
        std::string why;
        if (!parse_midi_file(bytes.data(), bytes.size(), song, why)) {
            ASSERT_FALSE(why.empty()) << trial;
            continue;
        }
        ++read;
        for (size_t i = 0; i < song.messages.size(); ++i) {
            const MidiMessage &m = song.messages[i];
            ASSERT_TRUE(std::isfinite(m.seconds) && m.seconds >= 0.0) << trial;
            ASSERT_TRUE(m.track >= 1 && m.track <= song.trackCount) << trial;
            ASSERT_GE(m.status, 0x80) << trial;
            // The OR is below 0x80 only when both bytes have a clear top bit: 60 | 100 is 124,
            // while a stray 0x90 in either would give at least 0x90.
            ASSERT_LT(m.data1 | m.data2, 0x80) << trial;
            if (i > 0) {
                // Equal times are allowed, since several messages may share a tick.
                ASSERT_GE(m.seconds, song.messages[i - 1].seconds) << trial;
            }
        }
    }
    // Both outcomes were met many times.
    EXPECT_GT(read, 400u);
    EXPECT_LT(read, 3600u);
}

TEST(MidiFile, ReadFromAPathOrTheReasonItCannotBe)
{
    TempDir dir;
    const std::string path = dir.path() + "/song.mid";
    ASSERT_TRUE(
        write_file_bytes(path, midi_file({midi_header(0, 1, 96), track({{0, {0x90, 60, 9}}})})));
    MidiSong song;
    std::string why;
    ASSERT_TRUE(read_midi_file(path.c_str(), song, why)) << why;
    EXPECT_EQ(song.messages.size(), 1u);
    EXPECT_FALSE(read_midi_file((dir.path() + "/none.mid").c_str(), song, why));
    // This is the system's own text for the error ENOENT, and the one below for EISDIR, so both
    // depend on the platform's wording.
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(read_midi_file(dir.path().c_str(), song, why));
    EXPECT_EQ(why, "Is a directory");
    // A file larger than any MIDI file is refused before it is all read.
    const std::string big = dir.path() + "/big.mid";
    // One byte over the limit, and all zeros: a reader that judged the content first would
    // complain of the missing header instead of the size.
    ASSERT_TRUE(write_file_bytes(big, Bytes(kMaxMidiFileBytes + 1, 0)));
    EXPECT_FALSE(read_midi_file(big.c_str(), song, why));
    EXPECT_EQ(why, "it is larger than 4 MiB, more than a MIDI file holds");
}

}  // namespace
