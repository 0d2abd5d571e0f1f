#include "app/command_line.h"

#include "app/terminal_notes.h"
#include "controls/layout_options.h"
#include "controls/vocoder_rows.h"

#include "vocoder/version.h"
#include "vocoder/vocoder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "Usage:\n\nMandatory parameters:\n-c carrier file\n-m modulator file\n-o output file\n\n"
    "Optional parameters:\n-b number of bands\n-f filters per band\n-r reaction time (in seconds)\n"
    "-s formant shift (in octaves)";

const char kMissingCarrier[] =
    "Error: Missing carrier file (use the -c option followed by a filename).";
const char kMissingModulator[] =
    "Error: Missing modulator file (use the -m option followed by a filename).";
const char kMissingOutput[] =
    "Error: Missing output file (use the -o option followed by a filename).";
const char kCarrierTwice[] = "Error: Use either -c or --synth, not both.";
const char kStereoWithoutSynth[] =
    "Error: --stereo makes the built-in carrier a stereo pair; use it with --synth, --midi "
    "or --follow-pitch.";
const char kMidiWithCarrier[] = "Error: Use either -c or --midi, not both.";
const char kMidiWithSynth[] = "Error: Use either --synth or --midi, not both.";
const char kMidiWithFollowPitch[] = "Error: Use either --midi or --follow-pitch, not both.";
const char kFollowPitchAndCarrier[] = "Error: Use either -c or --follow-pitch, not both.";
const char kFollowPitchAndSynth[] = "Error: Use either --synth or --follow-pitch, not both.";
const char kChordWithoutFollowPitch[] =
    "Error: --chord shapes the --follow-pitch carrier; use it with --follow-pitch.";
const char kScaleWithoutFollowPitch[] =
    "Error: --scale shapes the --follow-pitch carrier; use it with --follow-pitch.";
const char kGlideWithoutFollowPitch[] =
    "Error: --glide shapes the --follow-pitch carrier; use it with --follow-pitch.";
const char kLevelTwice[] = "Error: Use either --level or --loudness, not both.";

// The option letter of a word that is exactly "-x" for one of the seven
// options, else 0.
char option_letter(const char *word)
{
    if (word[0] != '-' || word[1] == '\0' || word[2] != '\0')
        return 0;
    return std::strchr("cmobfrs", word[1]) != nullptr ? word[1] : 0;
}

ParseOutcome exit_with(int status)
{
    return ParseOutcome{false, status, Settings{}};
}

// The shortest decimal text that reads back as `value`.
std::string shortest_text(double value)
{
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

// True when strtoul or strtod stopped before the end of the word (or found
// no number at all), so the value differs from what the word says.
bool read_in_part(const char *text, const char *end)
{
    return end == text || *end != '\0';
}

// The long options, in the order of the help list.
const std::vector<const VocoderRow *> &long_options()
{
    return vocoder_option_rows();
}

bool takes_value(const VocoderRow &option)
{
    return option.info.valueWord != nullptr;
}

// The row of a word "--name" or "--name=value", or null.
const VocoderRow *long_option(const char *word)
{
    if (word[0] != '-' || word[1] != '-')
        return nullptr;
    const char *name = word + 2;
    const size_t length = std::strcspn(name, "=");
    for (const VocoderRow *option : long_options()) {
        const char *optionName = option->info.name;
        if (option->info.commandLine && std::strlen(optionName) == length &&
            std::strncmp(optionName, name, length) == 0)
            return option;
    }
    return nullptr;
}

// The word at a position of the walk and the value it takes.
struct WordPair {
    char letter = 0;                     // one of the seven option words, with its value
    const VocoderRow *option = nullptr;  // a long option: value after '=' or the next word
    const char *value = nullptr;
    bool valueMissing = false;  // a long option that takes a value, as the last word
    int next = 0;               // the position after the word and its value
};

// Pairs words as the walk does: the word after one of the seven option words
// is its value whatever it looks like; a long option that takes a value and
// has no "=" takes the next word; any other word stands alone.
WordPair pair_at(int argc, char *const *argv, int position)
{
    WordPair pair;
    const char *word = argv[position];
    const char letter = option_letter(word);
    if (letter != 0 && position + 1 < argc) {
        pair.letter = letter;
        pair.value = argv[position + 1];
        pair.next = position + 2;
        return pair;
    }
    pair.next = position + 1;
    pair.option = letter == 0 ? long_option(word) : nullptr;
    if (pair.option == nullptr)
        return pair;
    const char *equals = std::strchr(word, '=');
    if (equals != nullptr)
        pair.value = equals + 1;
    else if (takes_value(*pair.option) && pair.next < argc)
        pair.value = argv[pair.next++];
    else if (takes_value(*pair.option))
        pair.valueMissing = true;
    return pair;
}

// Whether the words name standard output as the output: the last -o value,
// with every word paired as the walk pairs them (also past a word where the
// walk would stop), passes names_standard_output.
bool words_name_standard_output(int argc, char *const *argv)
{
    const char *output = nullptr;
    for (int position = 1; position < argc;) {
        const WordPair pair = pair_at(argc, argv, position);
        if (pair.letter == 'o')
            output = pair.value;
        position = pair.next;
    }
    return output != nullptr && names_standard_output(output);
}

// The tests after the walk, which take the whole line into account, in
// their order: true with the message of the first that fails.
bool whole_line_error(const Settings &s, std::string &message)
{
    // A built-in carrier stands in for -c: the missing-carrier test does not
    // apply, and naming both is an error before the modulator is asked for.
    const char *fixed = nullptr;
    const bool midi = s.midiPath != nullptr;
    if (s.carrierPath == nullptr && !s.synth && !s.followPitch && !midi)
        fixed = kMissingCarrier;
    else if (s.carrierPath != nullptr && s.synth)
        fixed = kCarrierTwice;
    else if (s.carrierPath != nullptr && s.followPitch)
        fixed = kFollowPitchAndCarrier;
    else if (s.synth && s.followPitch)
        fixed = kFollowPitchAndSynth;
    else if (s.carrierPath != nullptr && midi)
        fixed = kMidiWithCarrier;
    else if (s.synth && midi)
        fixed = kMidiWithSynth;
    else if (s.followPitch && midi)
        fixed = kMidiWithFollowPitch;
    else if (!s.followPitch && !s.chord.empty())
        fixed = kChordWithoutFollowPitch;
    else if (!s.followPitch && s.scale)
        fixed = kScaleWithoutFollowPitch;
    else if (!s.followPitch && s.glide)
        fixed = kGlideWithoutFollowPitch;
    else if (s.stereo && !s.synth && !s.followPitch && !midi)
        fixed = kStereoWithoutSynth;
    else if (!midi && (s.midiChoice.track != 0 || s.midiChoice.channel != 0 || s.voice))
        fixed = s.voice ? "Error: --voice shapes the notes of --midi; use it with --midi."
                        : "Error: --midi-track and --midi-channel choose what the --midi file "
                          "plays; use them with --midi.";
    else if (s.modulatorPath == nullptr)
        fixed = kMissingModulator;
    else if (s.outputPath == nullptr)
        fixed = kMissingOutput;
    else if (s.levelDbfs && s.loudnessLufs)
        fixed = kLevelTwice;
    if (fixed != nullptr) {
        message = fixed;
        return true;
    }
    OutputChoice output;
    const std::string refused = choose_output(s.outputPath, s.outputFormat, s.outputBits, output);
    if (!refused.empty()) {
        message = "Error: " + refused;
        return true;
    }
    return false;
}

// Every long option as the notes on a terminal name it, in the order of the
// help list.
std::vector<const ControlInfo *> long_option_help()
{
    std::vector<const ControlInfo *> list;
    for (const VocoderRow *option : long_options())
        list.push_back(&option->info);
    return list;
}

ParseOutcome walk_words(int argc, char *const *argv, WalkNotes &notes);

}  // namespace

ParseOutcome parse_command_line(int argc, char *const *argv)
{
    if (argc == 1) {
        std::puts(kUsage);
        std::fflush(stdout);
        print_long_option_list(false, long_option_help());
        return exit_with(kExitSuccess);
    }
    if (argc < 1) {
        std::puts(kMissingCarrier);
        return exit_with(kExitFailure);
    }
    WalkNotes notes(long_option_help());
    const ParseOutcome outcome = walk_words(argc, argv, notes);
    // After the walk's own message: the list that --help and -h ask for.
    std::fflush(outcome.settings.messagesOnStandardError ? stderr : stdout);
    notes.print_help(outcome.settings.quiet);
    return outcome;
}

namespace {

// One of the seven short words with its value into `s`; false, with the
// notes so far and then its message printed, when the value is out of
// range.
bool take_short_word(char letter, const char *word, const char *value, Settings &s,
                     WalkNotes &notes, FILE *messages)
{
    char *end = nullptr;
    switch (letter) {
    case 'c': s.carrierPath = value; break;
    case 'm': s.modulatorPath = value; break;
    case 'o': s.outputPath = value; break;
    case 'b':
    case 'f':
    case 's': {
        const char *stop = nullptr;
        const bool inRange = read_layout_value(
            letter, value, LayoutFields{s.bandCount, s.filtersPerBand, s.formantShift}, stop);
        if (read_in_part(value, stop))
            notes.read_in_part(word, value,
                               letter == 's'   ? shortest_text(s.formantShift)
                               : letter == 'b' ? std::to_string(s.bandCount)
                                               : std::to_string(s.filtersPerBand));
        if (!inRange) {
            notes.print(s.quiet);
            print_word_range_error(letter, messages);
            return false;
        }
        break;
    }
    case 'r':
        s.reactionTime = std::strtod(value, &end);
        if (read_in_part(value, end))
            notes.read_in_part("-r", value, shortest_text(s.reactionTime));
        if (!vocoder_row("r")->read(vocoder_row("r")->info, value, s)) {
            notes.print(s.quiet);
            print_word_range_error('r', messages);
            return false;
        }
        break;
    }
    return true;
}

// One long option and its value.  False when the walk ends here, with its
// message printed and `status` the exit status: a missing or bad value, or
// --version.
bool take_long_word(const VocoderRow &option, const WordPair &pair, Settings &s, WalkNotes &notes,
                    FILE *messages, int &status)
{
    const char *name = option.info.name;
    if (pair.valueMissing) {
        notes.print(s.quiet);
        std::fprintf(messages, "Error: Missing value for --%s.\n", name);
        status = kExitFailure;
        return false;
    }
    const char *value = pair.value;
    const bool accepted =
        (takes_value(option) || value == nullptr) && option.read(option.info, value, s);
    if (!accepted) {
        notes.print(s.quiet);
        std::fprintf(messages, "Error: Bad value \"%s\" for --%s.\n", value, name);
        if (takes_value(option))
            std::fprintf(messages, "%s\n", accepted_line(option.info).c_str());
        else
            std::fprintf(messages, "The option --%s takes no value.\n", name);
        status = kExitFailure;
        return false;
    }
    if (s.version) {
        notes.print(s.quiet);
        std::fprintf(messages, "vocoder %s\n", VOCODER_VERSION_STRING);
        status = kExitSuccess;
        return false;
    }
    return true;
}

// The walk from the first word to the last; every way out keeps the
// settings read so far, so that --quiet and the message stream are known
// after it.
ParseOutcome walk_words(int argc, char *const *argv, WalkNotes &notes)
{
    ParseOutcome outcome{true, kExitSuccess, Settings{}};
    Settings &s = outcome.settings;
    // Decided before the walk, so that its own messages already keep out of
    // a WAVE stream on standard output.
    s.messagesOnStandardError = words_name_standard_output(argc, argv);
    FILE *const messages = s.messagesOnStandardError ? stderr : stdout;
    const auto end_walk = [&](int status) {
        outcome.haveSettings = false;
        outcome.exitStatus = status;
        return outcome;
    };
    // Every way out of the walk shows the notes so far before its message.
    const auto fail = [&](const char *message) {
        notes.print(s.quiet);
        std::fprintf(messages, "%s\n", message);
        return end_walk(kExitFailure);
    };
    int position = 1;
    while (position < argc) {
        const char *word = argv[position];
        const WordPair pair = pair_at(argc, argv, position);
        const char letter = pair.letter;
        if (letter != 0) {
            position = pair.next;
            if (!take_short_word(letter, word, pair.value, s, notes, messages))
                return end_walk(kExitFailure);
            continue;
        }

        const VocoderRow *option = pair.option;
        if (option == nullptr) {
            notes.ignored(argv, argc, position);
            position = pair.next;
            continue;
        }
        // "--name=value" or "--name value"; a word taken as the value is
        // not read again.
        position = pair.next;
        int status = kExitSuccess;
        if (!take_long_word(*option, pair, s, notes, messages, status))
            return end_walk(status);
    }

    std::string message;
    if (whole_line_error(s, message))
        return fail(message.c_str());
    notes.print(s.quiet);
    return outcome;
}

}  // namespace
