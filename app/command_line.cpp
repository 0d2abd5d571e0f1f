#include "app/command_line.h"

#include "app/terminal_notes.h"
#include "run/layout_options.h"
#include "run/sound_words.h"
#include "run/strict_values.h"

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
    "Error: --stereo makes the --synth carrier a stereo pair; use it with --synth.";
const char kMidiWithCarrier[] = "Error: Use either -c or --midi, not both.";
const char kMidiWithSynth[] = "Error: Use either --synth or --midi, not both.";
const char kLevelTwice[] = "Error: Use either --level or --loudness, not both.";

// The engine's ranges, which the setters check again.
constexpr double kMinReactionTime = VOCODER_MIN_TIME;
constexpr double kMaxReactionTime = VOCODER_MAX_TIME;
constexpr uint32_t kMaxThreadCount = 1024;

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

// An optional setting from a strict number.
bool read_optional_number(const char *text, double lo, double hi, std::optional<double> &value)
{
    double v = 0.0;
    if (!read_whole_number(text, lo, hi, v))
        return false;
    value = v;
    return true;
}

// What a long option's handler made of the option.
enum class LongOutcome {
    kAccepted,
    kBadValue,  // the walk ends with the bad-value message
    kVersion,   // the walk ends at once: the version, status 0
};

LongOutcome accepted_if(bool accepted)
{
    return accepted ? LongOutcome::kAccepted : LongOutcome::kBadValue;
}

// One long option.  A flag takes no value: its handler gets null.
struct LongOption {
    const char *name;       // without the two dashes
    const char *valueWord;  // what the value is, for the help list; null for a flag
    const char *summary;    // one line of the help list
    const char *accepted;   // second line of the bad-value message, for a value
    LongOutcome (*handle)(const char *value, Settings &settings);
};

// In the order of the help list.
// The --format line of the help list, with the words of the format table.
const char *format_summary()
{
    static const std::string text =
        std::string("output format: ") + output_format_words() + " (default: by name)";
    return text.c_str();
}

const LongOption kLongOptions[] = {
    {"attack", "SECONDS", "rise time of the envelope followers: 0.002 to 2.0 (default: -r)",
     "The allowed range is between 0.002 and 2.0 (inclusive).",
     [](const char *value, Settings &s) {
         return accepted_if(
             read_optional_number(value, kMinReactionTime, kMaxReactionTime, s.attackTime));
     }},
    {"release", "SECONDS", "fall time of the envelope followers: 0.002 to 2.0 (default: -r)",
     "The allowed range is between 0.002 and 2.0 (inclusive).",
     [](const char *value, Settings &s) {
         return accepted_if(
             read_optional_number(value, kMinReactionTime, kMaxReactionTime, s.releaseTime));
     }},
    {"noise", "AMOUNT", "noise in the carrier's upper bands, for fricatives: 0 to 1",
     "The allowed range is between 0 and 1 (inclusive).",
     [](const char *value, Settings &s) {
         return accepted_if(read_optional_number(value, VOCODER_MIN_NOISE_AMOUNT,
                                                 VOCODER_MAX_NOISE_AMOUNT, s.noiseAmount));
     }},
    {"mix", "WET", "blend of vocoded (1) and carrier (0): 0 to 1",
     "The allowed range is between 0 and 1 (inclusive).",
     [](const char *value, Settings &s) {
         return accepted_if(read_optional_number(value, 0.0, 1.0, s.wetMix));
     }},
    {"level", "DBFS", "output peak instead of the carrier's: -60 to 0",
     "The allowed range is between -60 and 0 (inclusive).",
     [](const char *value, Settings &s) {
         return accepted_if(read_optional_number(value, -60.0, 0.0, s.levelDbfs));
     }},
    {"loudness", "LUFS", "output loudness (EBU R128) instead of the carrier's peak: -70 to -5",
     "The allowed range is between -70 and -5 (inclusive).",
     [](const char *value, Settings &s) {
         return accepted_if(read_optional_number(value, -70.0, -5.0, s.loudnessLufs));
     }},
    {"modulator-channel", "N|mix", "one channel of a multi-channel modulator, or their mean",
     modulator_channel_accepted_values(),
     [](const char *value, Settings &s) {
         ModulatorChannel choice;
         if (!parse_modulator_channel(value, choice))
             return LongOutcome::kBadValue;
         s.modulatorChannel = choice;
         return LongOutcome::kAccepted;
     }},
    {"resample", nullptr, "convert a modulator at another rate to the carrier's", nullptr,
     [](const char *, Settings &s) {
         s.resample = true;
         return LongOutcome::kAccepted;
     }},
    {"bits", "16|24|32", "output encoding: 16-bit, 24-bit PCM or 32-bit float",
     output_bits_accepted_values(),
     [](const char *value, Settings &s) {
         uint32_t bits = 0;
         if (!parse_output_bits(value, bits))
             return LongOutcome::kBadValue;
         s.outputBits = bits;
         return LongOutcome::kAccepted;
     }},
    {"format", "NAME", format_summary(), output_format_accepted_values(),
     [](const char *value, Settings &s) {
         OutputFormat format;
         if (!parse_output_format(value, format))
             return LongOutcome::kBadValue;
         s.outputFormat = format;
         return LongOutcome::kAccepted;
     }},
    {"synth", "WHAT", "built-in carrier instead of -c: saw:F[,F...], pulse:F[,F...]:WIDTH, noise",
     synth_accepted_forms(),
     [](const char *value, Settings &s) {
         SynthRequest request;
         if (!parse_synth_request(value, request))
             return LongOutcome::kBadValue;
         s.synth = request;
         return LongOutcome::kAccepted;
     }},
    {"stereo", nullptr, "the --synth carrier as a stereo pair", nullptr,
     [](const char *, Settings &s) {
         s.stereo = true;
         return LongOutcome::kAccepted;
     }},
    {"midi", "FILE", "a MIDI file's notes played as the carrier instead of -c", nullptr,
     [](const char *value, Settings &s) {
         s.midiPath = value;
         return LongOutcome::kAccepted;
     }},
    {"midi-track", "N", "the one track of the --midi file that plays, 1 to 65535",
     "The allowed range is between 1 and 65535 (inclusive).",
     [](const char *value, Settings &s) {
         uint32_t track = 0;
         if (!read_whole_count(value, 65535, track) || track < 1)
             return LongOutcome::kBadValue;
         s.midiChoice.track = track;
         return LongOutcome::kAccepted;
     }},
    {"midi-channel", "N", "the one channel of the --midi file that plays, 1 to 16",
     "The allowed range is between 1 and 16 (inclusive).",
     [](const char *value, Settings &s) {
         uint32_t channel = 0;
         if (!read_whole_count(value, 16, channel) || channel < 1)
             return LongOutcome::kBadValue;
         s.midiChoice.channel = channel;
         return LongOutcome::kAccepted;
     }},
    {"voice", "WAVE", "the wave of the --midi notes: saw (default), pulse:WIDTH, noise",
     voice_accepted_forms(),
     [](const char *value, Settings &s) {
         VoiceShape shape;
         if (!parse_voice_shape(value, shape))
             return LongOutcome::kBadValue;
         s.voice = shape;
         return LongOutcome::kAccepted;
     }},
    {"loop-carrier", nullptr, "a carrier shorter than the modulator repeats to its length", nullptr,
     [](const char *, Settings &s) {
         s.loopCarrier = true;
         return LongOutcome::kAccepted;
     }},
    {"threads", "N", "threads that vocode: 0 (automatic) to 1024",
     "The allowed range is between 0 and 1024 (inclusive).",
     [](const char *value, Settings &s) {
         return read_whole_count(value, kMaxThreadCount, s.threadCount) ? LongOutcome::kAccepted
                                                                        : LongOutcome::kBadValue;
     }},
    {"quiet", nullptr, "no notes and no progress line on a terminal", nullptr,
     [](const char *, Settings &s) {
         s.quiet = true;
         return LongOutcome::kAccepted;
     }},
    {"version", nullptr, "print the version and end", nullptr,
     [](const char *, Settings &) { return LongOutcome::kVersion; }},
};

bool takes_value(const LongOption &option)
{
    return option.valueWord != nullptr;
}

// The table row of a word "--name" or "--name=value", or null.
const LongOption *long_option(const char *word)
{
    if (word[0] != '-' || word[1] != '-')
        return nullptr;
    const char *name = word + 2;
    const size_t length = std::strcspn(name, "=");
    for (const LongOption &option : kLongOptions) {
        if (std::strlen(option.name) == length && std::strncmp(option.name, name, length) == 0)
            return &option;
    }
    return nullptr;
}

// The word at a position of the walk and the value it takes.
struct WordPair {
    char letter = 0;                     // one of the seven option words, with its value
    const LongOption *option = nullptr;  // a long option: value after '=' or the next word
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
    if (s.carrierPath == nullptr && !s.synth && !midi)
        fixed = kMissingCarrier;
    else if (s.carrierPath != nullptr && s.synth)
        fixed = kCarrierTwice;
    else if (s.carrierPath != nullptr && midi)
        fixed = kMidiWithCarrier;
    else if (s.synth && midi)
        fixed = kMidiWithSynth;
    else if (s.stereo && !s.synth && !midi)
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
std::vector<LongOptionHelp> long_option_help()
{
    std::vector<LongOptionHelp> list;
    for (const LongOption &option : kLongOptions)
        list.push_back(LongOptionHelp{option.name, option.valueWord, option.summary});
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
            print_layout_range_error(letter, messages);
            return false;
        }
        break;
    }
    case 'r':
        s.reactionTime = std::strtod(value, &end);
        if (read_in_part(value, end))
            notes.read_in_part("-r", value, shortest_text(s.reactionTime));
        if (!(s.reactionTime >= kMinReactionTime && s.reactionTime <= kMaxReactionTime)) {
            notes.print(s.quiet);
            std::fprintf(messages, "Error: The reaction time parameter is out of range.\n"
                                   "The allowed range is between 0.002 and 2.0 (inclusive).\n");
            return false;
        }
        break;
    }
    return true;
}

// One long option and its value.  False when the walk ends here, with its
// message printed and `status` the exit status: a missing or bad value, or
// --version.
bool take_long_word(const LongOption &option, const WordPair &pair, Settings &s, WalkNotes &notes,
                    FILE *messages, int &status)
{
    if (pair.valueMissing) {
        notes.print(s.quiet);
        std::fprintf(messages, "Error: Missing value for --%s.\n", option.name);
        status = kExitFailure;
        return false;
    }
    const char *value = pair.value;
    LongOutcome result = LongOutcome::kBadValue;
    if (takes_value(option) || value == nullptr)
        result = option.handle(value, s);
    if (result == LongOutcome::kBadValue) {
        notes.print(s.quiet);
        std::fprintf(messages, "Error: Bad value \"%s\" for --%s.\n", value, option.name);
        if (takes_value(option))
            std::fprintf(messages, "%s\n", option.accepted);
        else
            std::fprintf(messages, "The option --%s takes no value.\n", option.name);
        status = kExitFailure;
        return false;
    }
    if (result == LongOutcome::kVersion) {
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

        const LongOption *option = pair.option;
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
