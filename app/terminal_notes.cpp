#include "app/terminal_notes.h"

#include "controls/help_list.h"
#include "controls/option_words.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

bool is_option_word(const char *word)
{
    return word[0] == '-' && word[1] != '\0' && word[2] == '\0' && option_word(word[1]) != nullptr;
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

// Whether the word after the "--name" at `position` is what the walk will
// ignore next and so was probably meant as its value: it exists, "--name"
// has no "=", and it is neither one of the seven option words nor a word
// beginning with "--".
bool next_word_meant_as_value(char *const *argv, int argc, int position)
{
    if (std::strchr(argv[position], '=') != nullptr || position + 1 >= argc)
        return false;
    const char *next = argv[position + 1];
    return !is_option_word(next) && !(next[0] == '-' && next[1] == '-');
}

// "--atack is not an option; did you mean --attack?", the option meant
// among `names`.  `next`, the next word when the walk ignores it too (or
// null), is named as ignored too and put into the suggestion, unless the
// option meant is a flag; `tookNext` says whether it was.
std::string not_an_option(const std::string &word, const char *next,
                          const std::vector<OptionName> &names, bool &tookNext)
{
    const size_t equals = word.find('=');
    const std::vector<OptionName> meant = closest_options(asked_name(word), names);
    std::string line = word + " is not an option";
    std::string shownValue;
    std::string glue = " ";
    tookNext = next != nullptr && (meant.empty() || meant.front().takesValue);
    if (tookNext) {
        line += ", and " + quoted(next) + " after it was ignored too";
        shownValue = next;
    } else if (equals != std::string::npos) {
        shownValue = word.substr(equals + 1);
        glue = "=";
    }
    if (meant.empty())
        return line + " (see man vocoder)";
    return line + "; " + did_you_mean(meant, shownValue, glue);
}

}  // namespace

WalkNotes::WalkNotes(std::vector<const ControlInfo *> longOptions)
    : longOptions_(std::move(longOptions)), names_(option_word_names("cmobfrs"))
{
    for (const OptionName &name : long_option_names(longOptions_))
        names_.push_back(name);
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
        // Shown after the walk's message, with the long options.
        if (helpWord_.empty())
            helpWord_ = word;
        return;
    } else if (word.size() >= 2 && word[0] == '-' && word[1] != '-' &&
               option_word(static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])))) !=
                   nullptr) {
        // "-b96", "-b=96", "-B", "-B96".
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
        std::string value = word.substr(2);
        if (!value.empty() && value[0] == '=')
            value.erase(0, 1);
        std::string shown = word;
        if (word.size() == 2 && next_word_meant_as_value(argv, argc, position)) {
            // "-B 32": the value is ignored too; one note covers both.
            value = argv[position + 1];
            shown += " " + value;
            explainedUpTo_ = position + 2;
        }
        const std::string suggestion = std::string("-") + letter + with_value(value);
        if (word[1] != letter && word.size() == 2)
            line = quoted(shown) + " was ignored; options are lower case: " + suggestion;
        else
            line = ignored + "an option and its value are separate words: " + suggestion;
    } else if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
        bool tookNext = false;
        line = not_an_option(
            word, next_word_meant_as_value(argv, argc, position) ? argv[position + 1] : nullptr,
            names_, tookNext);
        if (tookNext)
            explainedUpTo_ = position + 2;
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

void WalkNotes::print_help(bool quiet) const
{
    if (helpWord_.empty())
        return;
    print_note(quiet, quoted(helpWord_) +
                          " was ignored; the usage text is shown when vocoder is run without "
                          "arguments");
    print_long_option_list(quiet, longOptions_);
}

void print_long_option_list(bool quiet, const std::vector<const ControlInfo *> &options)
{
    if (!terminal_notes_wanted(quiet))
        return;
    const std::string text =
        "note: the long options (man vocoder has each in full):\n" + help_list(options);
    std::fputs(text.c_str(), stderr);
}
