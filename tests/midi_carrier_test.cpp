// A MIDI file as the carrier, through the built program: files written by
// python3-midiutil (as a sequencer writes them) and byte by byte (running
// status, a type 0 file).  Each note's fundamental in the vocoded output of
// a steady noise, measured by a fitted sinusoid; tempo changes, pitch bend,
// the track and channel chosen, stereo, the voice limit's note, a file
// without notes, and the same bytes at any thread count.  A short carrier
// repeated with --loop-carrier.
#include "midi_bytes.h"
#include "sound_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using sound_fixtures::Session;
using test_support::ProcessResult;
using test_support::run_vocoder;

constexpr uint32_t kRate = 22050;

// Steady white noise of `seconds`: every band of the vocoder open alike.
std::vector<float> steady_noise(double seconds)
{
    sound_fixtures::Lcg lcg(2027);
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (float &x : out)
        x = float(0.5 * lcg.next());
    return out;
}

// Runs a Python script that writes a MIDI file with midiutil to `path`:
// `body` adds to the MIDIFile `m`.  False when midiutil is not installed.
bool write_with_midiutil(const std::string &path, int tracks, const std::string &body)
{
    const std::string script = "import sys\nfrom midiutil import MIDIFile\nm = MIDIFile(" +
                               std::to_string(tracks) + ")\n" + body +
                               "\nwith open(sys.argv[1], 'wb') as f:\n    m.writeFile(f)\n";
    const ProcessResult r = test_support::run_program("/usr/bin/python3", {"-c", script, path});
    if (r.exited && r.status == 0)
        return true;
    EXPECT_NE(r.err.find("No module named 'midiutil'"), std::string::npos) << r.err;
    return false;
}

#define WRITE_OR_SKIP(path, tracks, body)                                                          \
    if (!write_with_midiutil(path, tracks, body))                                                  \
    GTEST_SKIP() << "python3-midiutil is not installed"

double cents_off(const std::vector<float> &samples, uint32_t channels, uint32_t channel,
                 double from, double seconds, double expected)
{
    std::vector<double> part;
    const auto first = static_cast<size_t>(from * kRate);
    const auto count = static_cast<size_t>(seconds * kRate);
    for (size_t i = first; i < first + count; ++i)
        part.push_back(samples[i * channels + channel]);
    return 1200.0 * std::log2(test_support::fitted_frequency(part, kRate, expected) / expected);
}

double key_hz(double key)
{
    return 440.0 * std::pow(2.0, (key - 69.0) / 12.0);
}

TEST(MidiCarrier, EachNoteSoundsAtItsPitchWithinOneCentUnderTempoChangesAndBend)
{
    Session s;
    const std::string song = s.path("song.mid");
    // 120 a minute for 3 beats (1.5 s), then 60 a minute: C3 over beats
    // 0-2.8, A3 over 3-4.3 (1.3 s), then E4 bent up a semitone (a quarter
    // of the wheel's span at the default range of 2) over 4.5-5.8.
    WRITE_OR_SKIP(song, 1,
                  "m.addTempo(0, 0, 120)\n"
                  "m.addTempo(0, 3, 60)\n"
                  "m.addNote(0, 0, 48, 0, 2.8, 100)\n"
                  "m.addNote(0, 0, 57, 3, 1.3, 64)\n"
                  "m.addPitchWheelEvent(0, 0, 4.4, 4096)\n"
                  "m.addNote(0, 0, 64, 4.5, 1.3, 127)\n");
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(4.6));
    const test_support::DecodedSound out =
        s.run("", modulator, "out.wav", {"--midi", song, "--bits", "32"});
    ASSERT_EQ(out.channels, 1);
    ASSERT_EQ(out.frames, steady_noise(4.6).size());
    struct Note {
        double from;  // seconds: a held second of the note
        double hz;
    };
    const Note notes[] = {{0.2, key_hz(48)}, {1.6, key_hz(57)}, {3.1, key_hz(65)}};
    for (const Note &n : notes)
        EXPECT_LT(std::fabs(cents_off(out.samples, 1, 0, n.from, 1.0, n.hz)), 1.0) << n.hz;
}

TEST(MidiCarrier, StereoPairAndTheSameBytesAtAnyThreadCount)
{
    Session s;
    const std::string song = s.path("chord.mid");
    WRITE_OR_SKIP(song, 2,
                  "m.addTempo(0, 0, 100)\n"
                  "for i, key in enumerate([45, 52, 57, 60, 64]):\n"
                  "    m.addNote(0, 0, key, 0.2 * i, 3, 60 + 10 * i)\n"
                  "m.addNote(1, 3, 76, 0.5, 0.25, 90)\n");
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(2.0));
    std::vector<uint8_t> first;
    for (const char *threads : {"1", "2", "5"}) {
        const test_support::DecodedSound out =
            s.run("", modulator, std::string("out") + threads + ".wav",
                  {"--midi", song, "--stereo", "--voice", "pulse:0.3", "--threads", threads});
        EXPECT_EQ(out.channels, 2);
        const std::vector<uint8_t> bytes = s.bytes(std::string("out") + threads + ".wav");
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

TEST(MidiCarrier, TrackAndChannelChooseWhatPlays)
{
    Session s;
    // Both tracks and channels; then each part alone in a file of the same
    // layout.  midiutil's type 1 file has its tempo track first, so the
    // notes of the first track added stand in track 2.
    const std::string both = s.path("both.mid");
    const std::string first = s.path("first.mid");
    const std::string second = s.path("second.mid");
    WRITE_OR_SKIP(both, 2,
                  "m.addNote(0, 0, 60, 0, 2, 100)\n"
                  "m.addNote(1, 9, 67, 0.5, 1, 100)\n");
    ASSERT_TRUE(write_with_midiutil(first, 2, "m.addNote(0, 0, 60, 0, 2, 100)\n"));
    ASSERT_TRUE(write_with_midiutil(second, 2, "m.addNote(1, 9, 67, 0.5, 1, 100)\n"));
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(1.0));
    s.run("", modulator, "first.wav", {"--midi", first});
    s.run("", modulator, "second.wav", {"--midi", second});
    struct Case {
        std::vector<std::string> words;
        const char *same;
    };
    const Case cases[] = {{{"--midi-track", "2"}, "first.wav"},
                          {{"--midi-channel", "1"}, "first.wav"},
                          {{"--midi-track", "3"}, "second.wav"},
                          {{"--midi-channel=10", "--midi-track=3"}, "second.wav"}};
    for (const Case &c : cases) {
        std::vector<std::string> words{"--midi", both};
        words.insert(words.end(), c.words.begin(), c.words.end());
        s.run("", modulator, "chosen.wav", words);
        EXPECT_EQ(s.bytes("chosen.wav"), s.bytes(c.same)) << c.words[0];
    }
    s.run("", modulator, "all.wav", {"--midi", both});
    EXPECT_NE(s.bytes("all.wav"), s.bytes("first.wav"));
}

TEST(MidiCarrier, RunningStatusInATypeZeroFileAsWrittenByHand)
{
    using namespace test_support;
    Session s;
    // 480 ticks a quarter at 120 a minute: 960 ticks a second.  Key 69 for
    // 1.25 s, its off a note on at velocity 0 under running status.
    const Bytes file =
        midi_file({midi_header(0, 1, 480), track({{0, {0x90, 69, 100}}, {1200, {69, 0}}})});
    ASSERT_TRUE(write_file_bytes(s.path("a.mid"), file));
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(1.5));
    const test_support::DecodedSound out =
        s.run("", modulator, "out.wav", {"--midi", s.path("a.mid"), "--bits", "32"});
    EXPECT_LT(std::fabs(cents_off(out.samples, 1, 0, 0.1, 1.1, 440.0)), 1.0);
    // The note ends 30 ms after its off: from there on only the band
    // filters' ringing, which dies away within a tenth of a second to far
    // below the note.
    float held = 0.0f;
    float tail = 0.0f;
    for (size_t i = 0; i < out.samples.size(); ++i) {
        float &peak = i < size_t(1.25 * kRate) ? held : tail;
        if (i < size_t(1.25 * kRate) || i >= size_t(1.4 * kRate))
            peak = std::max(peak, std::fabs(out.samples[i]));
    }
    EXPECT_LT(tail, held / 100.0f);
}

TEST(MidiCarrier, TerminalNotesForNoNotesAndForNotesThatGaveWay)
{
    using namespace test_support;
    Session s;
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(0.5));
    // Only a tempo: a file without a note; 70 notes at once: 6 give way.
    ASSERT_TRUE(
        write_file_bytes(s.path("empty.mid"),
                         midi_file({midi_header(0, 1, 96), track({{0, tempo_event(400000)}})})));
    Bytes many = {0x00, 0x90, 20, 100};
    for (uint8_t key = 21; key < 90; ++key)
        append(many, {0x00, key, 100});
    ASSERT_TRUE(write_file_bytes(s.path("many.mid"),
                                 midi_file({midi_header(0, 1, 96), chunk("MTrk", many)})));
    struct Case {
        std::string file;
        std::vector<std::string> more;
        std::string note;
    };
    const Case cases[] = {
        {"empty.mid",
         {},
         "note: \"" + s.path("empty.mid") +
             "\" has no note that starts before the modulator ends; the carrier "
             "is silent\n"},
        {"many.mid",
         {"--midi-channel", "2"},
         "note: \"" + s.path("many.mid") +
             "\" has no note on the track and channel chosen that starts before the modulator "
             "ends; the carrier is silent\n"},
        {"many.mid",
         {},
         "note: 6 of the 70 notes of \"" + s.path("many.mid") +
             "\" ended early: at most 64 sound at once, and the oldest gives way "
             "to a new one\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"--midi",  s.path(c.file), "-m",
                                      modulator, "-o",           s.path("out.wav")};
        args.insert(args.end(), c.more.begin(), c.more.end());
        RunOptions terminal;
        terminal.stderrTerminal = true;
        const ProcessResult shown = run_vocoder(args, terminal);
        EXPECT_EQ(shown.status, 0) << c.file;
        EXPECT_EQ(shown.out, "Success.\n") << c.file;
        EXPECT_NE(shown.err.find(c.note), std::string::npos) << shown.err;
        const ProcessResult plain = run_vocoder(args);
        EXPECT_EQ(plain.out, "Success.\n");
        EXPECT_EQ(plain.err, "");
    }
}

TEST(MidiCarrier, OutputOntoTheMidiFileIsRefusedAndTheFileKept)
{
    using namespace test_support;
    Session s;
    const Bytes file = midi_file({midi_header(0, 1, 96), track({{0, {0x90, 60, 100}}})});
    ASSERT_TRUE(write_file_bytes(s.path("a.mid"), file));
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(0.2));
    const ProcessResult r =
        run_vocoder({"--midi", s.path("a.mid"), "-m", modulator, "-o", s.path("a.mid")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: The output file \"" + s.path("a.mid") +
                         "\" is the MIDI file; it would be replaced.\n");
    EXPECT_EQ(read_file_bytes(s.path("a.mid")), file);
}

TEST(LoopCarrier, AShortCarrierRepeatsToTheModulatorsLengthWithoutANotice)
{
    Session s;
    const std::vector<float> pad = sound_fixtures::low_pad(kRate / 2, kRate);
    const std::string carrier = s.input("pad.wav", 1, kRate, pad);
    const std::string modulator = s.input("noise.wav", 1, kRate, steady_noise(2.3));
    const test_support::DecodedSound looped =
        s.run(carrier, modulator, "looped.wav", {"--loop-carrier"});
    EXPECT_EQ(looped.frames, steady_noise(2.3).size());
    // Without the option the output is the carrier's length, with the notice.
    const test_support::DecodedSound cut =
        s.run(carrier, modulator, "cut.wav", {},
              "Info: The modulator is longer than the carrier.\n"
              "The output will only be as long as the carrier.\n");
    EXPECT_EQ(cut.frames, pad.size());
    // A carrier as long as the modulator or longer is as it was.
    const std::string shortModulator = s.input("short.wav", 1, kRate, steady_noise(0.25));
    s.run(carrier, shortModulator, "a.wav", {"--loop-carrier"},
          "Info: The carrier is longer than the modulator.\n"
          "The output will only be as long as the modulator.\n");
    s.run(carrier, shortModulator, "b.wav", {},
          "Info: The carrier is longer than the modulator.\n"
          "The output will only be as long as the modulator.\n");
    EXPECT_EQ(s.bytes("a.wav"), s.bytes("b.wav"));
    // The carrier alone (--mix 0, float output) shows the copies and the
    // seams: the first copy whole but for the fade into the second, which
    // goes on from the fade's length.
    const test_support::DecodedSound dry =
        s.run(carrier, modulator, "dry.wav", {"--loop-carrier", "--mix", "0", "--bits", "32"});
    const size_t n = pad.size();
    const size_t fade = kRate / 100;
    ASSERT_EQ(dry.frames, steady_noise(2.3).size());
    for (size_t i = 0; i < n - fade; ++i)
        ASSERT_EQ(dry.samples[i], pad[i]) << i;
    for (size_t j = 0; j < fade; ++j) {
        const double theta = sound_fixtures::kPi / 2.0 * (double(j) + 0.5) / double(fade);
        const auto mixed =
            float(double(pad[n - fade + j]) * std::cos(theta) + double(pad[j]) * std::sin(theta));
        ASSERT_EQ(dry.samples[n - fade + j], mixed) << j;
    }
    for (size_t j = 0; j < n - 2 * fade; ++j)
        ASSERT_EQ(dry.samples[n + j], pad[fade + j]) << j;
}

}  // namespace
