// Hostile input files: cut short, lying sizes, impossible formats, things
// that are no sound file, MPEG look-alikes and samples that are no numbers.
// Each must give one clear message and status 1, and nothing on standard
// error, whichever of the two inputs it is.
#include "midi_bytes.h"
#include "test_support.h"
#include "wave_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

// Sanitizer builds reserve terabytes of shadow memory: no address-space
// limit can be set on their programs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ADDRESS_SPACE_LIMITS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ADDRESS_SPACE_LIMITS 0
#endif
#endif
#ifndef ADDRESS_SPACE_LIMITS
#define ADDRESS_SPACE_LIMITS 1
#endif

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::TempDir;

using wave_fixtures::HostileFile;
using wave_fixtures::wave_bytes;
using wave_fixtures::WaveLayout;

constexpr int kRate = int(wave_fixtures::kFixtureRate);
constexpr uint32_t kFrames = wave_fixtures::kFixtureFrames;

std::string unreadable(const char *which, const std::string &path)
{
    return std::string("Error: Could not read ") + which + " file \"" + path + "\".\n";
}

// --- Files that are no readable sound --------------------------------------

class HostileInput : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileInput, GivesTheReadMessageInEitherRoleAndTheCarriersInBoth)
{
    TempDir dir;
    const std::string bad = dir.file("bad.wav");
    const std::string good = dir.file("good.wav");
    const std::string out = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_file_bytes(bad, GetParam().bytes));
    ASSERT_TRUE(test_support::write_file_bytes(good, wave_bytes({})));

    struct Role {
        const char *which;
        std::string carrier, modulator;
    };
    // Both inputs bad: the carrier is read through first, so its message is
    // the one, whichever of the two fails first when they are read in step.
    for (const Role &role :
         {Role{"carrier", bad, good}, Role{"modulator", good, bad}, Role{"carrier", bad, bad}}) {
        SCOPED_TRACE(role.which);
        const ProcessResult r = run_vocoder({"-c", role.carrier, "-m", role.modulator, "-o", out});
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, unreadable(role.which, bad));
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(test_support::file_exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, testing::ValuesIn(wave_fixtures::hostile_files()),
                         [](const testing::TestParamInfo<HostileFile> &p) {
                             return std::string(p.param.name);
                         });

TEST(HostileInput, PathThroughAFileCannotBeOpened)
{
    TempDir dir;
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("good.wav"), wave_bytes({})));
    const std::string through = dir.file("good.wav") + "/inner.wav";
    const ProcessResult r =
        run_vocoder({"-c", through, "-m", dir.file("good.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, unreadable("carrier", through));
    EXPECT_EQ(r.err, "");
}

// --- MIDI files that are no readable MIDI file -----------------------------

// Each gives the one message and status 1, the input's reason on a
// terminal, nothing on standard error otherwise, and no output file.
TEST(HostileMidiFile, GivesTheMidiReadMessageWithTheReasonOnATerminal)
{
    using namespace test_support;
    const Bytes good = midi_file({midi_header(1, 2, 96), track({{0, tempo_event(500000)}}),
                                  track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}})});
    struct Case {
        const char *name;
        Bytes bytes;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"empty", {}, "it is empty"},
        {"a WAVE file", wave_bytes({}), "it does not begin with a MIDI file header"},
        {"the header alone, cut", Bytes(good.begin(), good.begin() + 12),
         "it ends inside its header"},
        {"no second track", Bytes(good.begin(), good.begin() + 14 + 19), "it ends before track 2"},
        {"cut inside a track", Bytes(good.begin(), good.end() - 2), "it ends inside track 2"},
        {"a status byte as data", good, "track 2 has a status byte inside a message"},
        {"a chunk length past the end", good, "it ends inside track 1"},
    };
    cases[5].bytes[good.size() - 6] = 0xF0 | 0x80;  // the off's key
    cases[6].bytes[14 + 4] = 0x7F;                  // track 1's length, highest byte
    TempDir dir;
    const std::string modulator = dir.file("m.wav");
    ASSERT_TRUE(write_file_bytes(modulator, wave_bytes({})));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string song = dir.file("song.mid");
        const std::string out = dir.file("out.wav");
        ASSERT_TRUE(write_file_bytes(song, c.bytes));
        const std::vector<std::string> args{"--midi", song, "-m", modulator, "-o", out};
        const std::string message = "Error: Could not read the MIDI file \"" + song + "\".\n";
        const ProcessResult plain = run_vocoder(args);
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.out, message);
        EXPECT_EQ(plain.err, "");
        RunOptions terminal;
        terminal.stderrTerminal = true;
        const ProcessResult shown = run_vocoder(args, terminal);
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(shown.out, message);
        EXPECT_NE(shown.err.find("\"" + song + "\": " + c.reason), std::string::npos) << shown.err;
        EXPECT_FALSE(file_exists(out));
    }
    // A folder, and a path that does not exist, with the system's reason.
    const ProcessResult folder =
        run_vocoder({"--midi", dir.path(), "-m", modulator, "-o", dir.file("out.wav")});
    EXPECT_EQ(folder.out, "Error: Could not read the MIDI file \"" + dir.path() + "\".\n");
    EXPECT_EQ(folder.status, 1);
}

// A compressed stream that libsndfile decodes up to damage partway and then
// reports an error on: the read message and status 1 in either role, from a
// file or from standard input, never a run that ends early with what was
// decoded.  Damaged in the first block the run reads and in a later one,
// after blocks already vocoded.
TEST(HostileInput, DecodeErrorPartwayGivesTheReadMessage)
{
    constexpr uint32_t kLong = 200000;  // three blocks of the reader and a part
    TempDir dir;
    const std::string good = dir.file("good.wav");
    const std::string out = dir.file("out.wav");
    std::vector<float> tone(kLong);
    for (uint32_t i = 0; i < kLong; ++i)
        tone[i] = 0.4f * std::sin(0.03f * float(i));
    ASSERT_TRUE(
        test_support::write_sound_file(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate, tone));
    struct Role {
        const char *which;
        bool badIsCarrier;
        bool fromStandardInput;
    };
    for (const double damageAt : {0.1, 0.8}) {
        const wave_fixtures::Bytes bytes = wave_fixtures::flac_bytes(kLong, damageAt);
        if (bytes.empty())
            GTEST_SKIP() << "libsndfile cannot encode FLAC here";
        const std::string bad = dir.file("bad.flac");
        ASSERT_TRUE(test_support::write_file_bytes(bad, bytes));
        for (const Role &role : {Role{"carrier", true, false}, Role{"modulator", false, false},
                                 Role{"carrier", true, true}, Role{"modulator", false, true}}) {
            const std::string named = role.fromStandardInput ? "-" : bad;
            SCOPED_TRACE(std::string(role.which) + " " + named + " damaged at " +
                         std::to_string(damageAt));
            test_support::RunOptions options;
            if (role.fromStandardInput)
                options.stdinPath = bad;
            const ProcessResult r = run_vocoder({"-c", role.badIsCarrier ? named : good, "-m",
                                                 role.badIsCarrier ? good : named, "-o", out},
                                                options);
            ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, unreadable(role.which, named));
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(test_support::file_exists(out));
        }
    }
}

// A sample rate that the file format allows but the engine does not: the
// documented rate message, in the carrier's role and with equal rates.
TEST(HostileInput, RateTheEngineRefusesGivesTheRateMessage)
{
    TempDir dir;
    WaveLayout w;
    w.sampleRate = 7;
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("slow.wav"), wave_bytes(w)));
    const ProcessResult r = run_vocoder(
        {"-c", dir.file("slow.wav"), "-m", dir.file("slow.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: The sample rate of 7 Hz is not supported.\n"
                     "The allowed range is between 8000 and 192000 Hz (inclusive).\n");
    EXPECT_EQ(r.err, "");
}

// A file of 2 KB that declares 1024 channels, libsndfile's most: one frame.
// Blocks are sized by samples, so the run stays within an address space of
// 100 MB (a small run needs about 20 MB), where blocks of 65536 frames of
// every channel would take 256 MiB each.  As the carrier it gets the channel
// message; as a modulator whose channels are mixed it is vocoded.
TEST(HostileInput, ManyChannelsCostMemoryByTheirSamplesOnly)
{
    if (!ADDRESS_SPACE_LIMITS)
        GTEST_SKIP() << "a sanitizer build takes no address-space limit";
    const std::string prlimit = "/usr/bin/prlimit";
    if (!test_support::file_exists(prlimit))
        GTEST_SKIP() << prlimit << " (util-linux) is not installed";
    TempDir dir;
    WaveLayout w;
    w.channels = 1024;
    w.frames = 1;
    const std::string many = dir.file("many.wav");
    const std::string good = dir.file("good.wav");
    const std::string out = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_file_bytes(many, wave_bytes(w)));
    ASSERT_TRUE(test_support::write_file_bytes(good, wave_bytes({})));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"carrier",
         {"-c", many, "-m", good, "-o", out},
         1,
         "Error: The carrier has 1024 channels.\nThe maximum allowed number of channels is 2.\n"
         "This restriction may be lifted in a future version.\n"},
        {"modulator_mixed",
         {"-c", good, "-m", many, "-o", out, "--modulator-channel", "mix", "--threads", "1"},
         0,
         "Info: The carrier is longer than the modulator.\n"
         "The output will only be as long as the modulator.\nSuccess.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"--as=100000000", VOCODER_EXECUTABLE};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const ProcessResult r = test_support::run_program(prlimit, words);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// --- Samples that are not finite numbers -----------------------------------

std::string not_finite(const char *which, const std::string &path)
{
    return std::string("Error: The ") + which + " file \"" + path +
           "\" contains samples that are not finite numbers.\n";
}

std::vector<float> ramp(uint64_t frames, int channels)
{
    std::vector<float> s;
    for (uint64_t i = 0; i < frames * uint64_t(channels); ++i)
        s.push_back(0.5f * std::sin(0.1f * float(i)));
    return s;
}

struct NonFiniteCase {
    const char *name;
    int format;
    bool inCarrier;  // else in the modulator
    int channels;    // of the carrier
    size_t sample;   // interleaved index that is spoiled
    float value;
};

void PrintTo(const NonFiniteCase &c, std::ostream *os)
{
    *os << c.name;
}

class NonFiniteInput : public testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteInput, IsRefusedNamingTheFile)
{
    const NonFiniteCase &c = GetParam();
    TempDir dir;
    std::vector<float> carrier = ramp(kFrames, c.channels);
    std::vector<float> modulator = ramp(kFrames, 1);
    (c.inCarrier ? carrier : modulator)[c.sample] = c.value;
    ASSERT_TRUE(
        test_support::write_sound_file(dir.file("c.wav"), c.format, c.channels, kRate, carrier));
    ASSERT_TRUE(test_support::write_sound_file(dir.file("m.wav"), c.format, 1, kRate, modulator));

    const ProcessResult r =
        run_vocoder({"-c", dir.file("c.wav"), "-m", dir.file("m.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.inCarrier ? not_finite("carrier", dir.file("c.wav"))
                                 : not_finite("modulator", dir.file("m.wav")));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(test_support::file_exists(dir.file("o.wav")));
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;

INSTANTIATE_TEST_SUITE_P(
    Cases, NonFiniteInput,
    testing::ValuesIn(std::vector<NonFiniteCase>{
        {"float_carrier_nan_first", kFloat, true, 1, 0, kNan},
        {"float_carrier_inf_last", kFloat, true, 1, kFrames - 1, kInf},
        {"float_stereo_carrier_right_minus_inf", kFloat, true, 2, 101, -kInf},
        // The last sample: in the second half of a
        // stereo file's samples, and in its last frame.
        {"float_stereo_carrier_nan_in_the_last_frame_only", kFloat, true, 2, 2 * kFrames - 1, kNan},
        {"float_modulator_nan", kFloat, false, 1, 200, kNan},
        {"double_carrier_nan", kDouble, true, 2, 50, kNan},
        {"double_modulator_inf", kDouble, false, 2, 399, kInf},
        {"double_modulator_minus_inf", kDouble, false, 1, 0, -kInf},
    }),
    [](const testing::TestParamInfo<NonFiniteCase> &p) { return std::string(p.param.name); });

// Only the frames that are vocoded are looked at: a NaN in the carrier's
// cut-off tail is never read, and the run succeeds.
TEST(NonFiniteInput, InTheCutOffTailIsIgnored)
{
    TempDir dir;
    std::vector<float> carrier = ramp(kFrames + 10, 1);
    carrier[kFrames + 3] = kNan;
    ASSERT_TRUE(test_support::write_sound_file(dir.file("c.wav"), kFloat, 1, kRate, carrier));
    ASSERT_TRUE(
        test_support::write_sound_file(dir.file("m.wav"), kFloat, 1, kRate, ramp(kFrames, 1)));
    const ProcessResult r =
        run_vocoder({"-c", dir.file("c.wav"), "-m", dir.file("m.wav"), "-o", dir.file("o.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Info: The carrier is longer than the modulator.\n"
                     "The output will only be as long as the modulator.\nSuccess.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test_support::read_pcm16_wave(dir.file("o.wav")).samples.size(), kFrames);
}

// The files are read 65536 frames at a time: a NaN in a later block counts
// when its frame is vocoded and not when the cut leaves it out.
TEST(NonFiniteInput, InALaterBlockCountsOnlyWhenVocoded)
{
    constexpr uint64_t kLong = 80000;
    constexpr uint64_t kSpoiled = 70000;
    struct Case {
        const char *name;
        uint64_t modulatorFrames;
        std::string out;
        int status;
    };
    TempDir dir;
    std::vector<float> carrier = ramp(kLong, 1);
    carrier[kSpoiled] = kNan;
    ASSERT_TRUE(test_support::write_sound_file(dir.file("c.wav"), kFloat, 1, kRate, carrier));
    const std::string longer = "Info: The carrier is longer than the modulator.\n"
                               "The output will only be as long as the modulator.\n";
    for (const Case &c :
         {Case{"vocoded", kSpoiled + 1, longer + not_finite("carrier", dir.file("c.wav")), 1},
          Case{"cut_off", kSpoiled, longer + "Success.\n", 0}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_support::write_sound_file(dir.file("m.wav"), kFloat, 1, kRate,
                                                   ramp(c.modulatorFrames, 1)));
        const ProcessResult r = run_vocoder(
            {"-c", dir.file("c.wav"), "-m", dir.file("m.wav"), "-o", dir.file("o.wav")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(test_support::file_exists(dir.file("o.wav")), c.status == 0);
    }
}

}  // namespace
