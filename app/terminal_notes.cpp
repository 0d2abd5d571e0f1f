#include "app/terminal_notes.h"

#include "audio_in/input_copy.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The seven option words, by letter, and what each sets.
struct ShortOption {
    char letter;
    const char *longSpellings[3];  // what users try instead
    const char *sets;
};
const ShortOption kShortOptions[] = {
    {'c', {"carrier", nullptr, nullptr}, "the carrier file is named"},
    {'m', {"modulator", nullptr, nullptr}, "the modulator file is named"},
    {'o', {"output", "out", nullptr}, "the output file is named"},
    {'b', {"bands", "band-count", nullptr}, "the number of bands is set"},
    {'f', {"filters", "filters-per-band", nullptr}, "the filters per band are set"},
    {'r', {"reaction", "reaction-time", nullptr}, "the reaction time is set"},
    {'s', {"shift", "formant", "formant-shift"}, "the formant shift is set"},
};

const ShortOption *short_option(char letter)
{
    for (const ShortOption &o : kShortOptions) {
        if (o.letter == letter)
            return &o;
    }
    return nullptr;
}

const ShortOption *short_option_spelled(const std::string &name)
{
    for (const ShortOption &o : kShortOptions) {
        for (const char *spelling : o.longSpellings) {
            if (spelling != nullptr && name == spelling)
                return &o;
        }
    }
    return nullptr;
}

bool is_option_word(const char *word)
{
    return word[0] == '-' && word[1] != '\0' && word[2] == '\0' && short_option(word[1]) != nullptr;
}

bool is_help_word(const std::string &word)
{
    return word == "-h" || word == "--help" || word == "-help" || word == "-?" || word == "--usage";
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// " VALUE" after a suggested option, or nothing when there is no value.
std::string with_value(const std::string &value)
{
    return value.empty() ? std::string() : " " + value;
}

}  // namespace

bool terminal_notes_wanted(bool quiet)
{
    return !quiet && isatty(STDERR_FILENO) == 1;
}

void print_note(bool quiet, const std::string &text)
{
    if (terminal_notes_wanted(quiet))
        std::fprintf(stderr, "note: %s\n", text.c_str());
}

std::string read_failure_reason(const char *path, ReadFailure failure, int error)
{
    switch (failure) {
    case ReadFailure::kUnreadable: return std::strerror(error);
    case ReadFailure::kIsDirectory: return "is a directory";
    case ReadFailure::kNotAudio:
        return std::strcmp(path, "-") == 0 ? "standard input holds no audio libsndfile can read"
                                           : "not an audio file libsndfile can read";
    case ReadFailure::kNoLayout: return "the file declares no channels or a sample rate of 0";
    case ReadFailure::kTooManySamples: return "the file holds more than 1073741823 samples";
    case ReadFailure::kCutShort:
        return "the file is cut short: it holds less audio than it declares";
    case ReadFailure::kUndecodable: return "the audio data cannot be decoded to its end";
    case ReadFailure::kNoMemory: return "not enough memory to hold the samples";
    case ReadFailure::kNoScratch:
        return std::string("it can be read only once, and no copy could be kept in the "
                           "temporary folder") +
               (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
    case ReadFailure::kCopyTooLong:
        return "it can be read only once, and holds more than the " +
               std::to_string(kMaxInputCopyBytes >> 30) + " GiB of it that can be kept";
    case ReadFailure::kNone: break;
    }
    return std::string();
}

std::string write_failure_reason(int error)
{
    switch (error) {
    case 0: return std::string();
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "is a directory";
    default: return std::strerror(error);
    }
}

void WalkNotes::ignored(char *const *argv, int argc, int position)
{
    if (position < explainedUpTo_)
        return;
    const std::string word = argv[position];
    const std::string ignored = quoted(word) + " was ignored; ";
    std::string line;
    if (is_option_word(word.c_str())) {
        line = quoted(word) + " at the end was ignored; its value must follow it";
    } else if (is_help_word(word)) {
        line = ignored + "the usage text is shown when vocoder is run without arguments";
    } else if (word.size() >= 2 && word[0] == '-' && word[1] != '-' &&
               short_option(static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])))) !=
                   nullptr) {
        // "-b96", "-b=96", "-B", "-B96".
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
        std::string value = word.substr(2);
        if (!value.empty() && value[0] == '=')
            value.erase(0, 1);
        const std::string suggestion = std::string("-") + letter + with_value(value);
        if (word[1] != letter && word.size() == 2)
            line = ignored + "options are lower case: " + suggestion;
        else
            line = ignored + "an option and its value are separate words: " + suggestion;
    } else if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
        // "--b", "--bands", "--bands=32", "--bands 32", "--frobnicate".
        const size_t equals = word.find('=');
        const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
        std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        const ShortOption *meant =
            name.size() == 1 ? short_option(name[0]) : short_option_spelled(name);
        if (meant == nullptr) {
            line = ignored + "vocoder has no such option (man vocoder lists its long options)";
        } else {
            std::string shown = word;
            // The value the user meant may be the next word, which the walk
            // ignores too: one note covers both.
            if (equals == std::string::npos && position + 1 < argc &&
                argv[position + 1][0] != '-') {
                value = argv[position + 1];
                shown += " " + value;
                explainedUpTo_ = position + 2;
            }
            const std::string suggestion = std::string("-") + meant->letter + with_value(value);
            line = quoted(shown) + " was ignored; " +
                   (name.size() == 1 ? std::string("options take one dash: ") + suggestion
                                     : std::string(meant->sets) + " with " + suggestion);
        }
    } else if (word == "-") {
        line = ignored + "standard input and output are named as values: -c - or -o -";
    } else if (word.size() >= 1 && word[0] == '-') {
        line = ignored + "vocoder has no such option";
    } else {
        line = ignored + "a file is named after its option: -c, -m or -o";
    }
    lines_.push_back(line);
}

void WalkNotes::read_in_part(const char *optionWord, const char *text, const std::string &value)
{
    std::string line = std::string(optionWord) + " " + quoted(text) + " was read as " + value;
    const char *comma = std::strchr(text, ',');
    const char letter = optionWord[1];
    if ((letter == 'r' || letter == 's') && comma != nullptr &&
        std::isdigit(static_cast<unsigned char>(comma[1])))
        line += "; the decimal separator is a full stop";
    else if ((letter == 'b' || letter == 'f') && std::strpbrk(text, ".,") != nullptr)
        line += "; the value is a whole number";
    else if (letter == 'r' && std::strpbrk(text, "sm") != nullptr)
        line += "; the value is in seconds, written without a unit";
    lines_.push_back(line);
}

void WalkNotes::print(bool quiet) const
{
    for (const std::string &line : lines_)
        print_note(quiet, line);
}
