// The notes for a person at a terminal: with standard error a terminal the
// program names what it ignored (with the option probably meant), read in
// part or failed on, the long options after a help word and the option that
// lifts a refusal; with standard
// error a pipe, or with --quiet, nothing reaches it.  Standard output and the
// exit status are the same either way.
#include "program_messages.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using program_messages::kMissingCarrier;

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::RunOptions;
using test_support::TempDir;

// Expected on standard output whenever a case ends with status 0, except for the run without
// arguments, which prints the usage text. Notes about ignored words do not change it.
const std::string kSuccess = "Success.\n";
// Expected when -c has its file but no -m was given, as in the case that follows the carrier with
// -h.
const std::string kMissingModulator =
    "Error: Missing modulator file (use the -m option followed by a filename).\n";
// Goes to standard output with status 0 when there are no arguments. The long options are not part
// of it: they are expected on standard error, and on a terminal only.
const std::string kUsage =
    "Usage:\n\nMandatory parameters:\n-c carrier file\n-m modulator file\n-o output file\n\n"
    "Optional parameters:\n-b number of bands\n-f filters per band\n-r reaction time (in "
    "seconds)\n-s formant shift (in octaves)\n";
// Every long option on a line of its own.
const std::string kLongOptionList =
    "note: the long options (man vocoder has each in full):\n"
    "  --attack SECONDS           rise time of the envelope followers: 0.002 to 2.0 (default: "
    "-r)\n"
    "  --release SECONDS          fall time of the envelope followers: 0.002 to 2.0 (default: "
    "-r)\n"
    "  --noise AMOUNT             noise in the carrier's upper bands, for fricatives: 0 to 1\n"
    "  --mix WET                  blend of vocoded (1) and carrier (0): 0 to 1\n"
    "  --level DBFS               output peak instead of the carrier's: -60 to 0\n"
    "  --loudness LUFS            output loudness (EBU R128) instead of the carrier's peak: -70 "
    "to -5\n"
    "  --modulator-channel N|mix  one channel of a multi-channel modulator, or their mean\n"
    "  --resample                 convert a modulator at another rate to the carrier's\n"
    "  --bits 16|24|32            output encoding: 16-bit, 24-bit PCM or 32-bit float\n"
    "  --format NAME              output format: wav, flac, ogg, opus, aiff, w64, caf, mp3 "
    "(default: by name)\n"
    "  --synth WHAT               built-in carrier instead of -c: saw:F[,F...], "
    "pulse:F[,F...]:WIDTH, noise\n"
    "  --stereo                   the built-in carrier as a stereo pair\n"
    "  --follow-pitch             built-in carrier instead of -c on the modulator's own pitch\n"
    "  --chord OFFSETS            --follow-pitch voices at these semitone offsets: 0,4,7 (-24 "
    "to 24)\n"
    "  --scale KEY:MODE           --follow-pitch notes snapped to a scale: C:major, F#:minor, "
    "...\n"
    "  --glide SECONDS            --follow-pitch glide between notes: 0 to 1 (default: 0.02)\n"
    "  --midi FILE                a MIDI file's notes played as the carrier instead of -c\n"
    "  --midi-track N             the one track of the --midi file that plays, 1 to 65535\n"
    "  --midi-channel N           the one channel of the --midi file that plays, 1 to 16\n"
    "  --voice WAVE               the wave of the --midi notes: saw (default), pulse:WIDTH, noise\n"
    "  --loop-carrier             a carrier shorter than the modulator repeats to its length\n"
    "  --threads N                threads that vocode: 0 (automatic) to 1024\n"
    "  --quiet                    no notes and no progress line on a terminal\n"
    "  --version                  print the version and end\n";

// Words that a case puts in place of these are replaced by the fixture's
// paths.
const std::string kCarrier = "CARRIER";
// A placeholder is replaced wherever it occurs in a word, so the constants must not contain one
// another, and ordinary argument or message text must not contain them.
const std::string kModulator = "MODULATOR";
// Becomes a path ending in out.wav. A case that appends ".opus" or ".mp3" therefore writes
// out.wav.opus or out.wav.mp3, where the last extension selects the format.
const std::string kOutput = "OUTPUT";
// Stands for the temporary directory itself. Cases use it bare where a directory is given in place
// of a file, and with a suffix for files in it, such as "/none.wav", which is never created.
const std::string kFolder = "FOLDER";

// One command line and what it must produce. It is run twice, and `out` and `status` hold for both
// runs, while `notes` holds for the terminal run alone.
struct NoteCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char *name;
    // The words after the program name, placeholders included; an empty list is the run without
    // arguments.
    std::vector<std::string> args;
    // The whole of standard output, compared exactly. It may hold placeholders too, because the
    // error messages quote the path they were given.
    std::string out;
    int status;
    std::string notes;  // standard error when it is a terminal
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NoteCase. A failure then shows the case's name instead of a dump of the object's bytes.
void PrintTo(const NoteCase &c, std::ostream *os)
{
    *os << c.name;
}

// A complete command line followed by `extra`, so that a case shows the effect of the extra words
// alone. They come last on purpose: files_and({"-b"}) leaves -b as the final word with no value
// after it.
std::vector<std::string> files_and(std::vector<std::string> extra)
{
    std::vector<std::string> words = {"-c", kCarrier, "-m", kModulator, "-o", kOutput};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// The strings above must stay defined before this table, since objects in one file are initialised
// in order and the rows copy them. Where several notes are expected they follow word order, but
// the help note and its list come last: "-h" before "-b96" is still reported second. --quiet
// silences words before it as well. The edit limit goes by the word as typed: "ataakce" has seven
// letters and may be three edits from "attack", while "atakce" has six and may not. Swapped
// neighbours count as one edit, as in "mxi" for "mix".
const std::vector<NoteCase> kNoteCases = {
    {"nothing_to_say", files_and({}), kSuccess, 0, ""},
    {"glued_value", files_and({"-b96"}), kSuccess, 0,
     "note: \"-b96\" was ignored; an option and its value are separate words: -b 96\n"},
    {"glued_value_with_equals", files_and({"-f=2"}), kSuccess, 0,
     "note: \"-f=2\" was ignored; an option and its value are separate words: -f 2\n"},
    {"long_spelling_with_its_value", files_and({"--bands", "32"}), kSuccess, 0,
     "note: --bands is not an option, and \"32\" after it was ignored too; did you mean -b 32?\n"},
    {"long_spelling_with_equals", files_and({"--shift=2"}), kSuccess, 0,
     "note: --shift=2 is not an option; did you mean -s 2?\n"},
    {"long_spelling_before_an_option_word",
     {"--carrier", "-c", kCarrier, "-m", kModulator, "-o", kOutput},
     kSuccess,
     0,
     "note: --carrier is not an option; did you mean -c?\n"},
    {"upper_case_option_with_its_value", files_and({"-B", "32"}), kSuccess, 0,
     "note: \"-B 32\" was ignored; options are lower case: -b 32\n"},
    {"double_dash_letter", files_and({"--r=0.1"}), kSuccess, 0,
     "note: --r=0.1 is not an option; did you mean -r 0.1?\n"},
    {"unknown_long_option", files_and({"--frobnicate"}), kSuccess, 0,
     "note: --frobnicate is not an option (see man vocoder)\n"},
    {"unknown_long_option_and_its_value", files_and({"--frobnicate", "7"}), kSuccess, 0,
     "note: --frobnicate is not an option, and \"7\" after it was ignored too (see man "
     "vocoder)\n"},
    // A long option a letter or two away, or begun: named with the fix.
    {"misspelled_long_option", files_and({"--atack"}), kSuccess, 0,
     "note: --atack is not an option; did you mean --attack?\n"},
    {"misspelled_long_option_and_its_value", files_and({"--atack", "0.01", "-B", "32"}), kSuccess,
     0,
     "note: --atack is not an option, and \"0.01\" after it was ignored too; did you mean "
     "--attack 0.01?\n"
     "note: \"-B 32\" was ignored; options are lower case: -b 32\n"},
    {"misspelled_with_equals", files_and({"--relaese=0.2"}), kSuccess, 0,
     "note: --relaese=0.2 is not an option; did you mean --release=0.2?\n"},
    {"misspelled_in_capitals", files_and({"--NOISE", "0.5"}), kSuccess, 0,
     "note: --NOISE is not an option, and \"0.5\" after it was ignored too; did you mean "
     "--noise 0.5?\n"},
    {"begun_long_option", files_and({"--modulator-chan", "mix"}), kSuccess, 0,
     "note: --modulator-chan is not an option, and \"mix\" after it was ignored too; did you "
     "mean --modulator-channel mix?\n"},
    // The edits allowed grow with the name: one up to three letters, two up
    // to six, three from seven on.
    {"three_letters_one_edit_away", files_and({"--mxi"}), kSuccess, 0,
     "note: --mxi is not an option; did you mean --mix?\n"},
    {"three_letters_two_edits_away", files_and({"--xim"}), kSuccess, 0,
     "note: --xim is not an option (see man vocoder)\n"},
    {"four_letters_two_edits_away", files_and({"--bsti"}), kSuccess, 0,
     "note: --bsti is not an option; did you mean --bits?\n"},
    {"six_letters_two_edits_away", files_and({"--atcakk"}), kSuccess, 0,
     "note: --atcakk is not an option; did you mean --attack?\n"},
    {"six_letters_three_edits_away", files_and({"--atakce"}), kSuccess, 0,
     "note: --atakce is not an option (see man vocoder)\n"},
    {"seven_letters_three_edits_away", files_and({"--ataakce"}), kSuccess, 0,
     "note: --ataakce is not an option; did you mean --attack?\n"},
    {"seven_letters_four_edits_away", files_and({"--atakcee"}), kSuccess, 0,
     "note: --atakcee is not an option (see man vocoder)\n"},
    // A flag takes no value: the next word keeps a note of its own.
    {"misspelled_flag_before_a_word", files_and({"--qiuet", "x.wav"}), kSuccess, 0,
     "note: --qiuet is not an option; did you mean --quiet?\n"
     "note: \"x.wav\" was ignored; a file is named after its option: -c, -m or -o\n"},
    // An option word after it is read as ever: the walk is unchanged.
    {"misspelled_before_an_option_word",
     {"-c", kCarrier, "-m", kModulator, "--atack", "-o", kOutput},
     kSuccess,
     0,
     "note: --atack is not an option; did you mean --attack?\n"},
    {"option_word_at_the_end", files_and({"-b"}), kSuccess, 0,
     "note: \"-b\" at the end was ignored; its value must follow it\n"},
    // The help words are ignored words; after the message comes the list.
    {"help_word",
     {"--help"},
     kMissingCarrier,
     1,
     "note: \"--help\" was ignored; the usage text is shown when vocoder is run without "
     "arguments\n" +
         kLongOptionList},
    {"short_help_word_after_a_file",
     {"-c", kCarrier, "-h"},
     kMissingModulator,
     1,
     "note: \"-h\" was ignored; the usage text is shown when vocoder is run without "
     "arguments\n" +
         kLongOptionList},
    {"help_word_in_a_run", files_and({"-h", "-b96"}), kSuccess, 0,
     "note: \"-b96\" was ignored; an option and its value are separate words: -b 96\n"
     "note: \"-h\" was ignored; the usage text is shown when vocoder is run without "
     "arguments\n" +
         kLongOptionList},
    {"quiet_silences_the_list", {"--help", "--quiet"}, kMissingCarrier, 1, ""},
    {"usage_text", {}, kUsage, 0, kLongOptionList},
    {"decimal_comma", files_and({"-s", "1,5"}), kSuccess, 0,
     "note: -s \"1,5\" was read as 1; the decimal separator is a full stop\n"},
    {"unit_after_reaction_time", files_and({"-r", "0.05s"}), kSuccess, 0,
     "note: -r \"0.05s\" was read as 0.05; the value is in seconds, written without a unit\n"},
    {"fraction_of_a_count", files_and({"-b", "12.5"}), kSuccess, 0,
     "note: -b \"12.5\" was read as 12; the value is a whole number\n"},
    {"part_read_before_a_range_error", files_and({"-f", "x"}),
     "Error: The filters per band parameter is out of range.\n"
     "The allowed range is between 1 and 8 (inclusive).\n",
     1, "note: -f \"x\" was read as 0\n"},
    {"notes_come_in_word_order", files_and({"-s", "2,0", "a.wav"}), kSuccess, 0,
     "note: -s \"2,0\" was read as 2; the decimal separator is a full stop\n"
     "note: \"a.wav\" was ignored; a file is named after its option: -c, -m or -o\n"},
    {"quiet_silences_every_note", files_and({"-b96", "-s", "1,5", "--quiet"}), kSuccess, 0, ""},

    // The reason behind a failed read or write follows the message.
    {"missing_carrier_file",
     {"-c", kFolder + "/none.wav", "-m", kModulator, "-o", kOutput},
     "Error: Could not read carrier file \"" + kFolder + "/none.wav\".\n",
     1,
     "note: \"" + kFolder + "/none.wav\": No such file or directory\n"},
    {"modulator_is_a_directory",
     {"-c", kCarrier, "-m", kFolder, "-o", kOutput},
     "Error: Could not read modulator file \"" + kFolder + "\".\n",
     1,
     "note: \"" + kFolder + "\": is a directory\n"},
    {"carrier_is_not_audio",
     {"-c", kFolder + "/text.wav", "-m", kModulator, "-o", kOutput},
     "Error: Could not read carrier file \"" + kFolder + "/text.wav\".\n",
     1,
     "note: \"" + kFolder + "/text.wav\": not an audio file libsndfile can read\n"},
    {"output_folder_missing",
     {"-c", kCarrier, "-m", kModulator, "-o", kFolder + "/no/out.wav"},
     "Error: Could not write output file \"" + kFolder + "/no/out.wav\".\n",
     1,
     "note: \"" + kFolder + "/no/out.wav\": the folder does not exist\n"},
    {"output_is_a_directory",
     {"-c", kCarrier, "-m", kModulator, "-o", kFolder},
     "Error: Could not write output file \"" + kFolder + "\".\n",
     1,
     "note: \"" + kFolder + "\": is a directory\n"},
    // A refusal that an option lifts names it.
    {"rates_differ",
     {"-c", kCarrier, "-m", kFolder + "/rate.wav", "-o", kOutput},
     "Error: The carrier has a sample rate of 8000 and the modulator has 16000.\n"
     "The carrier and modulator currently need to have the same sample rate.\n"
     "This restriction may be lifted in a future version.\n",
     1,
     "note: --resample converts the modulator to the carrier's rate\n"},
    {"stereo_modulator",
     {"-c", kCarrier, "-m", kFolder + "/stereo.wav", "-o", kOutput},
     "Error: The modulator has 2 channels.\n"
     "The maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n",
     1,
     "note: --modulator-channel N takes channel N of the modulator, --modulator-channel mix the "
     "mean of its channels\n"},
    // A format that stores its own rate says so; one that cannot take the
    // rate names what can.
    {"opus_converted_to_its_rate",
     {"-c", kCarrier, "-m", kModulator, "-o", kOutput + ".opus"},
     kSuccess,
     0,
     "note: Opus is written at 48000 Hz; the output was converted from 8000 Hz\n"},
    {"mp3_above_its_rates",
     {"-c", kFolder + "/high.wav", "-m", kFolder + "/high.wav", "-o", kOutput + ".mp3"},
     "Error: MP3 output takes sample rates up to 48000 Hz, and the output's is 96000 Hz.\n",
     1,
     "note: --format flac, ogg or wav keeps the rate\n"},
    {"quiet_silences_the_reason",
     {"-c", kFolder + "/none.wav", "-m", kModulator, "-o", kOutput, "--quiet"},
     "Error: Could not read carrier file \"" + kFolder + "/none.wav\".\n",
     1,
     ""},
};

// GoogleTest builds a new fixture object for each case, so each has its own directory and no case
// sees another's output. The two runs within one case share the directory, and the second writes
// over the output of the first.
class TerminalNotes : public testing::TestWithParam<NoteCase> {
protected:
    // Writes the input files that the cases name. A failed ASSERT here keeps the test body from
    // running, so a missing fixture is not mistaken for a wrong message from the program.
    void SetUp() override
    {
        // Eight values make 8 frames in the mono files, 1 ms at 8000 Hz, which keeps the two
        // program runs of each case short.
        const std::vector<float> signal = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f, 0.7f, -0.8f};
        ASSERT_TRUE(test_support::write_sound_file(
            dir.file("carrier.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, signal));
        // Same rate, channel count and samples as the carrier, so the standard pair meets no
        // refusal and a case fails only through what it adds.
        ASSERT_TRUE(test_support::write_sound_file(
            dir.file("modulator.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, signal));
        // The name ends in .wav but the content is three bytes of text, so the refusal has to come
        // from the content.
        ASSERT_TRUE(test_support::write_file_bytes(dir.file("text.wav"), {'h', 'i', '\n'}));
        // Differs from the carrier in its rate alone, 16000 against 8000, to reach the refusal
        // that --resample lifts.
        ASSERT_TRUE(test_support::write_sound_file(
            dir.file("rate.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, signal));
        // The same eight values are now 4 interleaved frames, the first being 0.1 on the left and
        // -0.2 on the right. The rate matches the carrier's, so the channel count is what gets
        // refused.
        ASSERT_TRUE(test_support::write_sound_file(
            dir.file("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, signal));
        // Serves as carrier and modulator at once: the rates then agree, and the run gets as far
        // as the 48000 Hz limit of MP3 output.
        ASSERT_TRUE(test_support::write_sound_file(
            dir.file("high.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 96000, signal));
    }

    // Puts the fixture's paths in place of the placeholders.
    std::string resolved(std::string text) const
    {
        // The first member refers to the constants, which outlive the call; the second is held by
        // value because dir.file() returns a temporary string.
        const std::pair<const std::string &, std::string> names[] = {
            {kCarrier, dir.file("carrier.wav")},
            {kModulator, dir.file("modulator.wav")},
            {kOutput, dir.file("out.wav")},
            {kFolder, dir.path()}};
        for (const auto &name : names) {
            // The search resumes behind the inserted path, so the loop ends even if that path
            // contains the placeholder. With FOLDER found at 7 and a path of 7 characters, the
            // next search starts at 14.
            for (size_t at = text.find(name.first); at != std::string::npos;
                 at = text.find(name.first, at + name.second.size()))
                text.replace(at, name.first.size(), name.second);
        }
        return text;
    }

    // Exists before SetUp runs and is destroyed with the fixture, so the files stay in place for
    // both runs and are removed afterwards, also when an assertion fails.
    TempDir dir;
};

// Runs the same words with standard error first as a terminal, then as a pipe. Output and status
// are checked against the same expectations both times, which is how the test shows that the notes
// affect neither.
TEST_P(TerminalNotes, NamedOnATerminalOnly)
{
    const NoteCase &c = GetParam();
    std::vector<std::string> args;
    // Resolved once and passed to both runs, so that they differ in nothing but where standard
    // error goes.
    for (const std::string &word : c.args)
        args.push_back(resolved(word));

    RunOptions terminal;
    // Raw mode leaves line feeds as they are, so the text can be compared with plain "\n" endings.
    // With progressAfterSeconds left empty, this option also sets a threshold no run reaches,
    // which keeps a progress line out of `err`.
    terminal.stderrTerminal = true;
    const ProcessResult onTerminal = run_vocoder(args, terminal);
    // After a death by signal the status is -1 and the streams may be cut short, so the
    // comparisons below would only add noise.
    ASSERT_TRUE(onTerminal.exited);
    EXPECT_EQ(onTerminal.out, resolved(c.out));
    EXPECT_EQ(onTerminal.status, c.status);
    // An exact comparison: an extra, missing or reordered note fails the case, and an empty
    // `notes` requires silence on the terminal too.
    EXPECT_EQ(onTerminal.err, resolved(c.notes));

    // Without options, standard error goes to a pipe, which is what a script or another program
    // calling the vocoder would give it.
    const ProcessResult onPipe = run_vocoder(args);
    ASSERT_TRUE(onPipe.exited);
    EXPECT_EQ(onPipe.out, resolved(c.out));
    EXPECT_EQ(onPipe.status, c.status);
    // Required of each case, including those that fail: the error message itself belongs to
    // standard output, and the reason behind it is left out here.
    EXPECT_EQ(onPipe.err, "");
}

// Makes one test per row, named like Cases/TerminalNotes.NamedOnATerminalOnly/glued_value, so a
// single row can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalNotes, testing::ValuesIn(kNoteCases),
                         [](const testing::TestParamInfo<NoteCase> &p) {
                             // Without this function GoogleTest would number the cases, and the
                             // names would shift whenever a row is inserted.
                             return std::string(p.param.name);
                         });

}  // namespace
