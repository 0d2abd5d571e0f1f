// The sound options' words, through the built program and in the settings
// record: every bad value with its message (status 1, no output file), the
// tests after the walk and where they stand, and the accepted values.
#include "program_messages.h"
#include "sound_fixtures.h"
#include "test_support.h"

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using program_messages::kMissingCarrier;
using program_messages::kMissingModulator;
using program_messages::kMissingOutput;

using namespace sound_fixtures;
using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::TempDir;

// Input files for the command-line cases, made once.
class Inputs {
public:
    // The function-local static is built on the first call and shared by the tests of both suites
    // that run the program. Its directory lives until the process ends.
    static const Inputs &get()
    {
        static const Inputs inputs;
        return inputs;
    }
    // Members are initialized in the order they are declared, so dir has to stay above the paths,
    // whose initializers call dir.file().
    TempDir dir;
    std::string carrier = dir.file("carrier.wav");      // mono, 16000 Hz
    std::string modulator = dir.file("modulator.wav");  // mono, 16000 Hz
    std::string stereoModulator = dir.file("stereo.wav");
    std::string modulator8k = dir.file("modulator8k.wav");

private:
    // Private, so get() is the only way to an instance and the files are written once.
    Inputs()
    {
        // 1600 frames at 16000 Hz last 0.1 s, which keeps the many runs of the program short.
        write_float_wave(carrier, 1, 16000, low_pad(1600, 16000));
        write_float_wave(modulator, 1, 16000, speech_like(1600, 16000, 400));
        // The two-channel file has the same rate and length as the mono one, so runs with it
        // differ only in the channel count.
        write_float_wave(stereoModulator, 2, 16000,
                         interleave({speech_like(1600, 16000, 400), voiced(1600, 16000)}));
        // 800 frames at 8000 Hz also last 0.1 s. The lower rate serves the unequal-rates message
        // and puts half the rate at 4000 Hz.
        write_float_wave(modulator8k, 1, 8000, speech_like(800, 8000, 200));
    }
};

// The messages are compared whole, final newline included, so a change of wording in the program
// has to be made here too.
const std::string kBothCarriers = "Error: Use either -c or --synth, not both.\n";
const std::string kMidiWithCarrier = "Error: Use either -c or --midi, not both.\n";
const std::string kMidiWithSynth = "Error: Use either --synth or --midi, not both.\n";
const std::string kChoiceWithoutMidi = "Error: --midi-track and --midi-channel choose what the "
                                       "--midi file plays; use them with --midi.\n";
const std::string kVoiceWithoutMidi =
    "Error: --voice shapes the notes of --midi; use it with --midi.\n";
const std::string kBothLevels = "Error: Use either --level or --loudness, not both.\n";
const std::string kStereoAlone =
    "Error: --stereo makes the built-in carrier a stereo pair; use it with --synth, --midi or "
    "--follow-pitch.\n";

// These texts are the second line of a bad-value message. They carry no newline, because bad()
// adds it.
const char kTimes[] = "The allowed range is between 0.002 and 2.0 (inclusive).";
// Shared by --noise, --mix and --glide, which all take a value from 0 to 1.
const char kUnit[] = "The allowed range is between 0 and 1 (inclusive).";
const char kLevels[] = "The allowed range is between -60 and 0 (inclusive).";
const char kLoudness[] = "The allowed range is between -70 and -5 (inclusive).";
const char kChannels[] = "The value is a channel number from 1 to 65535, or mix.";
const char kBits[] = "The accepted values are 16, 24 and 32.";
const char kTracks[] = "The allowed range is between 1 and 65535 (inclusive).";
const char kMidiChannels[] = "The allowed range is between 1 and 16 (inclusive).";
const char kVoiceForms[] = "The value is saw, pulse:WIDTH (WIDTH from 0.05 to 0.95) or noise.";
// The 20 to 20000 limit belongs to frequencies given as numbers. Note names have the octave limit
// instead, so C-1 is accepted although it lies near 8.2 Hz.
const char kSynthForms[] =
    "The value is saw:F[,F...], pulse:F[,F...]:WIDTH or noise[:SEED], with up to 16 "
    "frequencies F from 20 to 20000 (Hz) or note names (C4, Eb3, f#2; octave -1 to 9), "
    "each as it is or as F*N@C (N copies, 2 to 8, over C cents, 0 to 100), WIDTH from 0.05 "
    "to 0.95 and SEED from 0 to 4294967295.";

const char kChordValues[] =
    "The value is 1 to 8 offsets in semitones, whole numbers from -24 to 24, separated by "
    "commas (0,4,7).";
const char kScaleValues[] =
    "The value is KEY:MODE: KEY a note letter from A to G with an optional # or b (C, F#, Bb), "
    "MODE one of major, minor, harmonic-minor, dorian, phrygian, lydian, mixolydian, locrian, "
    "pentatonic-major, pentatonic-minor, chromatic.";
const std::string kBothPitchAndCarrier = "Error: Use either -c or --follow-pitch, not both.\n";
const std::string kBothPitchAndSynth = "Error: Use either --synth or --follow-pitch, not both.\n";
// The name is given without its dashes: needs_follow_pitch("chord") begins "Error: --chord shapes
// the --follow-pitch carrier".
std::string needs_follow_pitch(const std::string &name)
{
    return "Error: --" + name + " shapes the --follow-pitch carrier; use it with --follow-pitch.\n";
}

// bad("2", "mix", kUnit) gives the line Error: Bad value "2" for --mix. and then the line with the
// allowed range. The value is quoted exactly as given, blanks included.
std::string bad(const std::string &value, const std::string &name, const char *accepted)
{
    return "Error: Bad value \"" + value + "\" for --" + name + ".\n" + accepted + "\n";
}
// For options that are switched on by their name alone. An empty value after the equals sign still
// counts as a value, so --stereo= is reported with "" in the message.
std::string bad_flag(const std::string &value, const std::string &name)
{
    return "Error: Bad value \"" + value + "\" for --" + name + ".\nThe option --" + name +
           " takes no value.\n";
}
// This message has a single line, because there is no value to quote and no range to explain.
std::string missing(const std::string &name)
{
    return "Error: Missing value for --" + name + ".\n";
}

// Decides which words the test puts in front of a case. The case's own words come last in each
// form, so an option that lacks its value is the last word of the command line.
enum class Words {
    kAll,        // -c carrier -m modulator -o output, then the case's words
    kNoCarrier,  // -m modulator -o output, then the case's words
    kOwn,        // the case's words alone; C, M and O stand for the files
};

// One run of the program and its entire standard output. The name also becomes part of the test's
// name.
struct WordsCase {
    const char *name;
    Words words;
    std::vector<std::string> args;
    std::string out;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const WordsCase &c, std::ostream *os)
{
    *os << c.name;
}

// The order of the program's tests is pinned by cases that break two rules at once. Two carriers
// are reported before a missing modulator, while two levels are reported only after missing files:
// --loudness -16 --level -3 alone gives the missing carrier. The strings used here are copied when
// the table is built, so those defined in this file have to stand above it. No song.mid is ever
// made, because these runs end before its content matters.
const std::vector<WordsCase> kWordsCases = {
    {"resample_given_a_value", Words::kAll, {"--resample=yes"}, bad_flag("yes", "resample")},
    {"stereo_given_a_value",
     Words::kNoCarrier,
     {"--synth", "noise", "--stereo="},
     bad_flag("", "stereo")},
    {"attack_last_word", Words::kAll, {"--attack"}, missing("attack")},
    {"synth_last_word", Words::kNoCarrier, {"--synth"}, missing("synth")},
    {"bits_last_word", Words::kAll, {"--bits"}, missing("bits")},
    {"midi_last_word", Words::kNoCarrier, {"--midi"}, missing("midi")},
    {"midi_track_last_word", Words::kAll, {"--midi-track"}, missing("midi-track")},
    {"loop_carrier_given_a_value",
     Words::kAll,
     {"--loop-carrier=yes"},
     bad_flag("yes", "loop-carrier")},

    // The walk stops at the first error, before any test after it.
    {"bad_value_before_both_levels",
     Words::kAll,
     {"--level", "-3", "--loudness", "-16", "--mix", "2"},
     bad("2", "mix", kUnit)},
    {"bad_value_before_missing_carrier", Words::kOwn, {"--noise", "2"}, bad("2", "noise", kUnit)},
    {"value_is_not_read_as_an_option",
     Words::kAll,
     {"--mix", "--resample"},
     bad("--resample", "mix", kUnit)},

    // The tests after the walk.
    {"both_levels", Words::kAll, {"--level", "-3", "--loudness", "-16"}, kBothLevels},
    {"both_levels_after_missing_output",
     Words::kOwn,
     {"-c", "C", "-m", "M", "--level", "-3", "--loudness", "-16"},
     kMissingOutput},
    {"both_levels_after_missing_carrier",
     Words::kOwn,
     {"--loudness", "-16", "--level", "-3"},
     kMissingCarrier},
    {"both_carriers", Words::kAll, {"--synth", "saw:110"}, kBothCarriers},
    {"midi_and_carrier", Words::kAll, {"--midi", "song.mid"}, kMidiWithCarrier},
    {"midi_and_carrier_before_missing_modulator",
     Words::kOwn,
     {"-c", "C", "--midi", "song.mid"},
     kMidiWithCarrier},
    {"midi_and_synth",
     Words::kNoCarrier,
     {"--midi", "song.mid", "--synth", "noise"},
     kMidiWithSynth},
    {"midi_and_follow_pitch",
     Words::kNoCarrier,
     {"--follow-pitch", "--midi", "song.mid"},
     "Error: Use either --midi or --follow-pitch, not both.\n"},
    {"midi_skips_the_missing_carrier_test", Words::kOwn, {"--midi", "song.mid"}, kMissingModulator},
    {"midi_then_missing_output", Words::kOwn, {"--midi", "song.mid", "-m", "M"}, kMissingOutput},
    {"midi_track_without_midi", Words::kAll, {"--midi-track", "2"}, kChoiceWithoutMidi},
    {"midi_channel_without_midi",
     Words::kNoCarrier,
     {"--synth", "saw:110", "--midi-channel", "10"},
     kChoiceWithoutMidi},
    {"voice_without_midi", Words::kAll, {"--voice", "noise"}, kVoiceWithoutMidi},
    {"stereo_with_midi_but_missing_modulator",
     Words::kOwn,
     {"--midi", "song.mid", "--stereo"},
     kMissingModulator},
    {"both_carriers_before_missing_modulator",
     Words::kOwn,
     {"--synth", "saw:110", "-c", "C"},
     kBothCarriers},
    {"synth_skips_the_missing_carrier_test",
     Words::kOwn,
     {"--synth", "saw:110"},
     kMissingModulator},
    {"synth_then_missing_output", Words::kOwn, {"--synth", "saw:110", "-m", "M"}, kMissingOutput},
    {"stereo_without_synth", Words::kAll, {"--stereo"}, kStereoAlone},
    {"help_still_gives_missing_carrier", Words::kOwn, {"--help", "--stereo"}, kMissingCarrier},

    // The carrier on the modulator's pitch stands in for -c as --synth does;
    // its shaping options need it.
    {"follow_pitch_given_a_value",
     Words::kNoCarrier,
     {"--follow-pitch=yes"},
     bad_flag("yes", "follow-pitch")},
    {"chord_last_word", Words::kNoCarrier, {"--follow-pitch", "--chord"}, missing("chord")},
    {"scale_last_word", Words::kNoCarrier, {"--follow-pitch", "--scale"}, missing("scale")},
    {"glide_last_word", Words::kNoCarrier, {"--follow-pitch", "--glide"}, missing("glide")},
    {"follow_pitch_and_carrier", Words::kAll, {"--follow-pitch"}, kBothPitchAndCarrier},
    {"follow_pitch_and_carrier_before_missing_modulator",
     Words::kOwn,
     {"-c", "C", "--follow-pitch"},
     kBothPitchAndCarrier},
    {"follow_pitch_and_synth",
     Words::kNoCarrier,
     {"--follow-pitch", "--synth", "saw:110"},
     kBothPitchAndSynth},
    {"follow_pitch_skips_the_missing_carrier_test",
     Words::kOwn,
     {"--follow-pitch", "--chord", "0,7"},
     kMissingModulator},
    {"follow_pitch_then_missing_output",
     Words::kOwn,
     {"-m", "M", "--follow-pitch"},
     kMissingOutput},
    {"chord_without_follow_pitch", Words::kAll, {"--chord", "0,4,7"}, needs_follow_pitch("chord")},
    {"scale_without_follow_pitch",
     Words::kNoCarrier,
     {"--synth", "saw:110", "--scale", "C:major"},
     needs_follow_pitch("scale")},
    {"glide_without_follow_pitch", Words::kAll, {"--glide", "0.1"}, needs_follow_pitch("glide")},
    {"missing_carrier_before_chord_without_follow_pitch",
     Words::kOwn,
     {"--chord", "0,4,7"},
     kMissingCarrier},
    {"follow_pitch_with_a_stereo_modulator_and_no_channel",
     Words::kOwn,
     {"--follow-pitch", "-m", "S", "-o", "O"},
     "Error: The modulator has 2 channels.\nThe maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n"},

    // Where the modulator's channel test stands.
    {"channel_beyond_a_stereo_modulator",
     Words::kOwn,
     {"-c", "C", "-m", "S", "-o", "O", "--modulator-channel", "3"},
     "Error: The modulator has 2 channels; there is no channel 3.\n"},
    {"channel_beyond_a_mono_modulator",
     Words::kAll,
     {"--modulator-channel=2"},
     "Error: The modulator has 1 channel; there is no channel 2.\n"},
    {"stereo_modulator_without_the_option",
     Words::kOwn,
     {"-c", "C", "-m", "S", "-o", "O"},
     "Error: The modulator has 2 channels.\nThe maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n"},
    {"stereo_modulator_with_synth_and_no_channel",
     Words::kOwn,
     {"--synth", "saw:110", "-m", "S", "-o", "O"},
     "Error: The modulator has 2 channels.\nThe maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n"},
    // Where the rate test stands, at the modulator's rate: 16000 Hz for M,
    // 8000 Hz for E, whose half a 4000 Hz note reaches.
    {"synth_every_note_at_or_above_half_the_rate",
     Words::kOwn,
     {"--synth", "saw:9000,8000", "-m", "M", "-o", "O"},
     "Error: Every --synth note is at or above half the sample rate of 16000 Hz; the carrier "
     "would be silent.\n"},
    {"synth_note_at_half_the_modulators_rate",
     Words::kOwn,
     {"--synth", "pulse:4000:0.5", "-m", "E", "-o", "O"},
     "Error: Every --synth note is at or above half the sample rate of 8000 Hz; the carrier "
     "would be silent.\n"},
    {"synth_silence_after_the_channel_test",
     Words::kOwn,
     {"--synth", "saw:9000", "-m", "S", "-o", "O"},
     "Error: The modulator has 2 channels.\nThe maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n"},
    {"other_rate_without_resample",
     Words::kOwn,
     {"-c", "C", "-m", "E", "-o", "O"},
     "Error: The carrier has a sample rate of 16000 and the modulator has 8000.\n"
     "The carrier and modulator currently need to have the same sample rate.\n"
     "This restriction may be lifted in a future version.\n"},
};

// Empty, because it only ties the parameter type to the suite; the shared files come from Inputs
// and the output directory from the test itself.
class SoundOptionWords : public testing::TestWithParam<WordsCase> {};

TEST_P(SoundOptionWords, OneMessageStatusOneAndNoOutputFile)
{
    const WordsCase &c = GetParam();
    const Inputs &in = Inputs::get();
    // A new directory for each case, so an output file found at the end can only come from this
    // run.
    TempDir out;
    const std::string output = out.file("out.wav");
    std::vector<std::string> args;
    // Complete and valid words, so the one thing wrong is what the case adds. With kOwn neither
    // branch applies and args starts empty.
    if (c.words == Words::kAll)
        args = {"-c", in.carrier, "-m", in.modulator, "-o", output};
    if (c.words == Words::kNoCarrier)
        args = {"-m", in.modulator, "-o", output};
    // Single letters are replaced only for kOwn. In the other two forms each word goes to the
    // program unchanged, even if it happens to be one of these letters.
    for (const std::string &word : c.args) {
        if (c.words != Words::kOwn)
            args.push_back(word);
        else if (word == "C")
            args.push_back(in.carrier);
        else if (word == "M")
            args.push_back(in.modulator);
        else if (word == "S")
            args.push_back(in.stereoModulator);
        else if (word == "E")
            args.push_back(in.modulator8k);
        else if (word == "O")
            args.push_back(output);
        else
            args.push_back(word);
    }
    const ProcessResult r = run_vocoder(args);
    // Checked first and fatally, since a run ended by a signal has no exit status to compare.
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    // Equality, not a search: a second message, or progress text before the error, fails the case
    // as well.
    EXPECT_EQ(r.out, c.out);
    // The program reports its errors on standard output, so standard error has to stay empty.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // Catches a run that creates the output before its tests are over, even if the message and
    // status are right.
    EXPECT_FALSE(test_support::file_exists(output));
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within the suite, so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Cases, SoundOptionWords, testing::ValuesIn(kWordsCases),
                         [](const testing::TestParamInfo<WordsCase> &p) {
                             return std::string(p.param.name);
                         });

// One option with the values it has to refuse, all answered by the same second line. The option is
// written without dashes, as bad() expects it.
struct BadValueCase {
    const char *option;
    std::vector<std::string> values;
    const char *accepted;  // the second line of the message
};
void PrintTo(const BadValueCase &c, std::ostream *os)
{
    *os << c.option;
}

// Values read whole and strictly, in range; anything else ends the walk
// with the option's message, in either form of the option.
const std::vector<BadValueCase> kBadValueCases = {
    {"attack", {"0.0019", "2.01", "fast", "0.01s", " 0.01", "nan", "inf", "1e999", ""}, kTimes},
    {"release", {"0", "-0.03", "2.0000001", "0.1 "}, kTimes},
    // An underflow is a bad value even inside the range: a word that reads
    // as 0 (1e-400, -1e-400, reported by strtod's ERANGE alone) and any
    // value below the smallest normal double 2.2250738585072014e-308 (the
    // subnormals 1e-310 and 4e-320, and 0x1p-1074, which strtod reads
    // exactly and without ERANGE).
    {"noise", {"1.01", "-0.1", "0,5", "half", "1e-400", "1e-310", "0x1p-1074"}, kUnit},
    {"mix", {"1.5", "-1", "wet", "0.5x", "4e-320"}, kUnit},
    {"level", {"0.1", "-60.1", "-3dB", "-inf", "-1e-400"}, kLevels},
    {"loudness", {"-4.9", "-70.5", "16", "-16LUFS"}, kLoudness},
    {"modulator-channel", {"0", "65536", "+1", "1.0", " 1", "MIX", "left", "1,2", ""}, kChannels},
    {"bits", {"8", "20", "24.0", "016", "float", " 24", ""}, kBits},
    {"synth",
     {"saw",
      "saw:",
      "saw:19.9",
      "saw:20001",
      "saw:110,",
      "saw:110;220",
      "saw: 110",
      "pulse:110",
      "pulse:110:0.04",
      "pulse:110:0.96",
      "noise:",
      "noise:x",
      "noise:-1",
      "noise:4294967296",
      "sine:440",
      "Saw:110",
      "",
      "saw:H4",
      "saw:C10",
      "saw:C-2",
      "saw:C#b4",
      "saw:Cx4",
      "saw:C 4",
      "saw:c4 ",
      "saw:C4.0",
      "saw:C+4",
      "saw:C04",
      "saw:C4*1@10",
      "saw:C4*9@10",
      "saw:C4*2@101",
      "saw:C4*2@-1",
      "saw:C4*2",
      "saw:C4*2@",
      "saw:C4*@10",
      "saw:C4*02@10",
      "saw:C4@10",
      "saw:110*2@10*2@10",
      "saw:C4*8@10,E4*8@10,G4",
      "pulse:C4*2@10"},
     kSynthForms},
    {"chord",
     {"", "0,", ",4", "0,,7", "25", "-25", "4.0", "4.5", "0;4", " 4", "4 ", "0x4", "--4", "+-4",
      "1,2,3,4,5,6,7,8,9", "major"},
     kChordValues},
    {"scale",
     {"", "C", "C:", ":major", "H:major", "C##:major", "Cx:major", "C:Major", "C:maj", "C#4:minor",
      "c :major", "C:major ", "C:major:", "Bb:blues"},
     kScaleValues},
    {"glide", {"-0.01", "1.01", "slow", "0.1s", "nan", "1e-400", ""}, kUnit},
    {"midi-track", {"0", "65536", "1.0", "+1", " 1", "one", ""}, kTracks},
    {"midi-channel", {"0", "17", "1.5", "ch1", "-1", ""}, kMidiChannels},
    {"voice",
     {"sine", "pulse", "pulse:", "pulse:0.04", "pulse:0.96", "saw:110", "noise:1", "Saw", "saw ",
      ""},
     kVoiceForms},
};

// The parameter is an option with all its values, so one test makes several runs: the nine values
// of attack, each in two forms, make 18.
class BadValues : public testing::TestWithParam<BadValueCase> {};

TEST_P(BadValues, EndTheWalkWithTheOptionsMessageAndWriteNothing)
{
    const BadValueCase &c = GetParam();
    const Inputs &in = Inputs::get();
    TempDir out;
    const std::string output = out.file("out.wav");
    const std::string option = std::string("--") + c.option;
    for (const std::string &value : c.values) {
        // Both ways to give a value, --mix 1.5 and --mix=1.5, have to give the same message. With
        // an empty value the first form passes an empty word, which is a bad value and not a
        // missing one.
        for (const bool joined : {false, true}) {
            // The built-in carrier stands in for -c.
            std::vector<std::string> args = {"-m", in.modulator, "-o", output};
            // The base command has to be valid apart from the value. The three shaping options get
            // the carrier they shape, --synth is a carrier itself, and the rest get -c. The
            // --midi-track, --midi-channel and --voice runs have no --midi, yet the bad value is
            // what gets reported, because the walk ends before that test.
            if (option == "--chord" || option == "--scale" || option == "--glide")
                args.push_back("--follow-pitch");
            else if (option != "--synth")
                args.insert(args.end(), {"-c", in.carrier});
            if (joined)
                args.push_back(option + "=" + value);
            else
                args.insert(args.end(), {option, value});
            // Names the failing run in the output. The last word is the whole --option=value in
            // the joined form and the bare value in the other.
            SCOPED_TRACE(args.back());
            const ProcessResult r = run_vocoder(args);
            // Fatal, so a crash ends the loop for this option; the checks below are not, so one
            // run shows each value that gets a wrong answer.
            ASSERT_TRUE(r.exited);
            // The expected text doesn't depend on the form: the joined one also has to quote only
            // the part behind the equals sign.
            EXPECT_EQ(r.out, bad(value, c.option, c.accepted));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 1);
            // All runs of an option share one output path. A file left by one value would fail the
            // later ones too, so the first failure is the one to look at.
            EXPECT_FALSE(test_support::file_exists(output));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadValues, testing::ValuesIn(kBadValueCases),
                         [](const testing::TestParamInfo<BadValueCase> &p) {
                             std::string name = p.param.option;
                             // Option names contain hyphens, which GoogleTest refuses in test
                             // names: modulator-channel becomes modulator_channel.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What the accepted words leave in the settings record; the bounds of every
// range are accepted.
struct SettingsCase {
    const char *name;
    std::vector<std::string> args;
    // Returns void, as the ASSERT macros need. An ASSERT that fails inside it leaves only this
    // function, not the test that called it.
    std::function<void(const Settings &)> check;
};
void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

// These cases call the parser directly and no file is opened, so the paths are plain letters.
// Words after a single option come in both forms and in varying order, because the walk has to
// accept either.
const std::vector<SettingsCase> kSettingsCases = {
    {"none_given",
     {"-c", "c", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         // Nothing but the three paths was given, so none of these may look as if the user had set
         // it.
         EXPECT_FALSE(s.attackTime || s.releaseTime || s.noiseAmount || s.wetMix || s.levelDbfs ||
                      s.loudnessLufs || s.modulatorChannel || s.synth || s.scale || s.glide);
         EXPECT_FALSE(s.resample || s.stereo || s.followPitch);
         EXPECT_TRUE(s.chord.empty());
         // Depth and format stay unset instead of getting a default here, so code that reads the
         // record can tell a choice from none.
         EXPECT_FALSE(s.outputBits);
         EXPECT_FALSE(s.outputFormat);
     }},
    {"follow_pitch_and_its_shaping",
     {"--follow-pitch", "--chord", "-24,0,+7,24", "--scale=bb:dorian", "--glide", "0", "-m", "m",
      "-o", "o", "--stereo"},
     [](const Settings &s) {
         EXPECT_TRUE(s.followPitch);
         EXPECT_TRUE(s.stereo);
         // The offsets keep the order they were given in, a plus sign is allowed, and -24 and 24
         // are the two bounds.
         EXPECT_EQ(s.chord, (std::vector<int>{-24, 0, 7, 24}));
         ASSERT_TRUE(s.scale);
         // Counted in semitones from C = 0, so B flat is 10. The small first letter in bb:dorian
         // is accepted, while the mode has to be in small letters: C:Major is a bad value.
         EXPECT_EQ(s.scale->key, 10);
         // Bit n stands for the note n semitones above the key: 1 + 4 + 8 + 32 + 128 + 512 + 1024
         // = 1709 = 0x6AD.
         EXPECT_EQ(s.scale->intervals, 0x6AD);  // 0 2 3 5 7 9 10
         // Zero is the low bound of the range and a proper value, not a sign that the option was
         // left out.
         EXPECT_EQ(s.glide, 0.0);
         EXPECT_FALSE(s.synth);
     }},
    {"follow_pitch_alone_keeps_its_defaults",
     {"-m", "m", "--follow-pitch", "-o", "o", "--glide=1"},
     [](const Settings &s) {
         EXPECT_TRUE(s.followPitch);
         // An empty chord is how the record says that --chord was not given; an empty list can't
         // come from the user, since an empty value is refused.
         EXPECT_TRUE(s.chord.empty());
         EXPECT_FALSE(s.scale);
         EXPECT_EQ(s.glide, 1.0);
     }},
    {"times_at_their_bounds",
     {"--attack", "0.002", "--release=2", "-c", "c", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         // Exact comparison works because the word and the literal both round to the same nearest
         // double.
         EXPECT_EQ(s.attackTime, 0.002);
         EXPECT_EQ(s.releaseTime, 2.0);
         // Attack and release have fields of their own and leave the reaction time at its default.
         EXPECT_EQ(s.reactionTime, 0.03);
     }},
    {"noise_and_mix_at_their_bounds",
     {"-c", "c", "-m", "m", "-o", "o", "--noise", "1", "--mix", "0"},
     [](const Settings &s) {
         EXPECT_EQ(s.noiseAmount, 1.0);
         EXPECT_EQ(s.wetMix, 0.0);
     }},
    // The smallest normal double is no underflow, and zero is a value.
    {"noise_at_the_smallest_normal_and_mix_at_zero",
     {"-c", "c", "-m", "m", "-o", "o", "--noise", "2.2250738585072014e-308", "--mix", "0.0e-400"},
     [](const Settings &s) {
         // 0x1p-1022 is the exact value of the decimal word above. One step lower would be a
         // subnormal and refused.
         EXPECT_EQ(s.noiseAmount, 0x1p-1022);
         // The digits of 0.0e-400 are all zero, so the result is an exact zero and nothing
         // underflows. 1e-400 also reads as 0 but is refused, because its true value is not zero.
         EXPECT_EQ(s.wetMix, 0.0);
     }},
    {"level_at_its_low_bound",
     {"-c", "c", "-m", "m", "-o", "o", "--level", "-60"},
     [](const Settings &s) { EXPECT_EQ(s.levelDbfs, -60.0); }},
    {"level_at_its_high_bound",
     {"-c", "c", "-m", "m", "-o", "o", "--level=0"},
     [](const Settings &s) { EXPECT_EQ(s.levelDbfs, 0.0); }},
    {"loudness_bounds_the_later_kept",
     {"-c", "c", "-m", "m", "-o", "o", "--loudness", "-70", "--loudness", "-5"},
     [](const Settings &s) { EXPECT_EQ(s.loudnessLufs, -5.0); }},
    {"channel_at_its_high_bound",
     {"-c", "c", "-m", "m", "-o", "o", "--modulator-channel", "65535"},
     [](const Settings &s) {
         // Fatal, because the next lines dereference the value.
         ASSERT_TRUE(s.modulatorChannel);
         EXPECT_FALSE(s.modulatorChannel->mix);
         // 65535 is the last number accepted; 65536 is among the bad values.
         EXPECT_EQ(s.modulatorChannel->number, 65535u);
     }},
    {"channel_with_leading_zeros",
     {"-c", "c", "-m", "m", "-o", "o", "--modulator-channel", "007"},
     [](const Settings &s) { EXPECT_EQ(s.modulatorChannel->number, 7u); }},
    {"channel_mix",
     {"-c", "c", "-m", "m", "-o", "o", "--modulator-channel=mix"},
     [](const Settings &s) { EXPECT_TRUE(s.modulatorChannel->mix); }},
    {"bits_24_and_resample",
     {"-c", "c", "-m", "m", "-o", "o", "--bits", "24", "--resample"},
     [](const Settings &s) {
         // The depth is kept as the number given, and --resample at the very end is complete
         // because it takes no value.
         EXPECT_EQ(s.outputBits, std::optional<uint32_t>(24));
         EXPECT_TRUE(s.resample);
     }},
    {"bits_32",
     {"-c", "c", "-m", "m", "-o", "o", "--bits=32"},
     [](const Settings &s) { EXPECT_EQ(s.outputBits, std::optional<uint32_t>(32)); }},
    {"format_later_kept",
     {"-c", "c", "-m", "m", "-o", "o.mp3", "--format", "opus", "--format=flac"},
     [](const Settings &s) {
         // The second --format replaces the first, and the .mp3 ending of the path has no say in
         // this field.
         EXPECT_EQ(s.outputFormat, std::optional<OutputFormat>(OutputFormat::kFlac));
     }},
    {"synth_pulse_stereo_without_carrier",
     {"--synth", "pulse:110,220:0.25", "--stereo", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         // A null path is how the record shows that no -c was given, so code that uses it has to
         // look at the other carrier choices first.
         EXPECT_EQ(s.carrierPath, nullptr);
         ASSERT_TRUE(s.synth);
         EXPECT_EQ(s.synth->wave, SynthWave::kPulse);
         // The frequencies keep the order of the list, and the width behind the last colon is not
         // mixed up with them.
         EXPECT_EQ(s.synth->frequencies, (std::vector<double>{110.0, 220.0}));
         EXPECT_EQ(s.synth->width, 0.25);
         EXPECT_TRUE(s.stereo);
     }},
    {"synth_noise_seed_default",
     {"--synth", "noise", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         EXPECT_EQ(s.synth->wave, SynthWave::kNoise);
         // Without a :SEED part the seed is 1, so plain noise means the same request on each run.
         EXPECT_EQ(s.synth->seed, 1u);
     }},
    // Scientific pitch, A4 = 440 Hz; the copies of an ensemble evenly from
    // -C/2 to +C/2 cents, each with a phase of its own, the other notes at 0.
    {"synth_note_names_and_an_ensemble",
     {"--synth", "saw:A4,c4,Bb3,e#2*3@20,C-1,g9,110", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         ASSERT_TRUE(s.synth);
         // E sharp 2 is the same pitch as F2, 28 semitones below A4: 440 * 2^(-28/12) is about
         // 87.307.
         const double f2 = 87.30705785825097;
         // Seven notes become nine voices, because e#2*3@20 is spread out in its place as three:
         // 10 cents below, the note itself and 10 cents above. C-1, near 8.18 Hz, passes although
         // a plain number below 20 is refused.
         const std::vector<double> expected = {440.0,
                                               261.6255653005986,
                                               233.08188075904496,
                                               f2 * std::pow(2.0, -10.0 / 1200.0),
                                               f2,
                                               f2 * std::pow(2.0, 10.0 / 1200.0),
                                               8.175798915643707,
                                               12543.853951415975,
                                               110.0};
         // Fatal, so that the loop can't read past the end of a shorter list.
         ASSERT_EQ(s.synth->frequencies.size(), expected.size());
         for (size_t i = 0; i < expected.size(); ++i)
             EXPECT_NEAR(s.synth->frequencies[i], expected[i], expected[i] * 1e-12) << i;
         // Runs parallel to the frequencies: entry i is the starting phase of voice i.
         const std::vector<uint64_t> &p = s.synth->phases;
         ASSERT_EQ(p.size(), expected.size());
         // The OR of the six is zero only if each of them is. They are the single notes; entries 3
         // to 5 are the ensemble's copies.
         EXPECT_EQ(p[0] | p[1] | p[2] | p[6] | p[7] | p[8], 0u);
         EXPECT_NE(p[3], 0u);
         EXPECT_NE(p[3], p[4]);
         EXPECT_NE(p[4], p[5]);
     }},
    {"synth_sixteen_voices_of_ensembles",
     {"--synth", "pulse:C4*8@100,220*8@0:0.5", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         // Two groups of eight fill the limit of 16 exactly. The limit counts copies and not list
         // entries, so C4*8@10,E4*8@10,G4 is refused at 17.
         ASSERT_EQ(s.synth->frequencies.size(), 16u);
         // A spread of 0 cents is the low bound and leaves each of the eight copies at exactly 220
         // Hz.
         EXPECT_EQ(s.synth->frequencies[8], 220.0);
         EXPECT_EQ(s.synth->frequencies[15], 220.0);
         // The first copy lies 50 cents below C4 and the eighth 50 above, so they are 100 cents
         // apart, one semitone or a ratio of about 1.0595.
         EXPECT_NEAR(s.synth->frequencies[7] / s.synth->frequencies[0],
                     std::pow(2.0, 100.0 / 1200.0), 1e-12);
     }},
    {"midi_with_its_choices",
     {"--midi", "s.mid", "--midi-track", "65535", "--midi-channel=16", "--voice", "pulse:0.25",
      "--stereo", "--loop-carrier", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         // The path is a char pointer, so the text has to be compared; EXPECT_EQ would compare
         // addresses.
         EXPECT_STREQ(s.midiPath, "s.mid");
         // The highest track and channel accepted, kept as the user counts them.
         EXPECT_EQ(s.midiChoice.track, 65535u);
         EXPECT_EQ(s.midiChoice.channel, 16u);
         ASSERT_TRUE(s.voice);
         EXPECT_EQ(s.voice->wave, SynthWave::kPulse);
         EXPECT_EQ(s.voice->width, 0.25);
         EXPECT_TRUE(s.stereo);
         // --loop-carrier and --stereo are both accepted next to --midi, without a -c.
         EXPECT_TRUE(s.loopCarrier);
     }},
    {"midi_alone_plays_everything_as_saws",
     {"--midi", "s.mid", "--voice", "noise", "--voice", "saw", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         // Zero means that no track or channel was chosen. It can't be mistaken for a choice,
         // because the parser refuses 0 for both options.
         EXPECT_EQ(s.midiChoice.track, 0u);
         EXPECT_EQ(s.midiChoice.channel, 0u);
         // The later --voice wins, so saw replaces the noise given before it.
         EXPECT_EQ(s.voice->wave, SynthWave::kSaw);
         EXPECT_FALSE(s.loopCarrier);
     }},
    {"a_path_named_like_an_option",
     {"-c", "c", "-m", "m", "-o", "--bits", "--mix", "0.25"},
     [](const Settings &s) {
         // The word after -o is its value whatever it looks like. So --bits is the path here, the
         // bit depth stays unset, and the walk goes on with --mix.
         EXPECT_STREQ(s.outputPath, "--bits");
         EXPECT_FALSE(s.outputBits);
         EXPECT_EQ(s.wetMix, 0.25);
     }},
};

class SoundOptionSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(SoundOptionSettings, AcceptedSilently)
{
    // A copy, because GetParam() is const and argv needs writable strings. It has to outlive the
    // check, since the record holds its paths as char pointers.
    SettingsCase c = GetParam();
    // The first entry is the program's name, as main() would get it, and not an option. The cast
    // only fits the literal to the argv type.
    std::vector<char *> argv = {const_cast<char *>("vocoder")};
    for (std::string &a : c.args)
        argv.push_back(a.data());
    // argv ends with a null pointer, as the C and C++ standards promise to main(). It is not a
    // word, hence size() - 1 as the count below.
    argv.push_back(nullptr);
    ParseOutcome outcome{};
    // Standard output is captured around the parse alone, so text printed by the test itself can't
    // get into out.
    const std::string out = test_support::capture_stdout(
        [&] { outcome = parse_command_line(int(argv.size() - 1), argv.data()); });
    // On a refusal the captured text is the parser's own message, so the failure shows why the
    // words were not accepted. It is fatal because the settings are only worth checking after
    // success.
    ASSERT_TRUE(outcome.haveSettings) << out;
    // Accepted words must not print anything, not even a note.
    EXPECT_EQ(out, "");
    c.check(outcome.settings);
}

// The same naming rule holds here: letters, digits and underscores, with each case's name used
// once.
INSTANTIATE_TEST_SUITE_P(Cases, SoundOptionSettings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
