// The option a mistyped "--name" probably meant, among the option names of
// the program asking: "--atack is not an option; did you mean --attack?".
// The rule is the same in every program; only the names differ.
#ifndef TERMINAL_OPTION_HINTS_H
#define TERMINAL_OPTION_HINTS_H

#include <cstddef>
#include <string>
#include <vector>

// One name a user may mean, and the option it stands for.
struct OptionName {
    std::string key;      // as typed after "--", lower case: "attack", "bands" or a letter "b"
    std::string spelled;  // the option as suggested: "--attack" or "-b"
    bool takesValue;
    bool shortOption;  // its value is the next word: "-b 32", never "-b=32"
};

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours count one each.
size_t edit_distance(const std::string &a, const std::string &b);

// The options of `names` closest to `name` (lower case, without the dashes
// and any "=value"), each once and in the order of `names`: a single-letter
// key only for that letter, any other key within a few edits (one for names
// of up to 3 letters, two up to 6, three beyond) or, from 3 letters on, when
// it begins with `name`.  Only the closest are kept; empty when none is
// that close.
std::vector<OptionName> closest_options(const std::string &name,
                                        const std::vector<OptionName> &names);

// The name a word "--Name" or "--Name=value" asks for: "name".
std::string asked_name(const std::string &word);

// "did you mean --attack?", or for several "did you mean -s or --shift?";
// when `value` is not empty it follows every option that takes one, after a
// space for a short option and after `glue` (" " or "=") otherwise.
// `meant` is not empty.
std::string did_you_mean(const std::vector<OptionName> &meant, const std::string &value,
                         const std::string &glue);

// For a refused word "--name" or "--name=value": "--name is not an option;
// did you mean --bands?", with the value after "=" put into the
// suggestion; empty when no option of `names` is close.
std::string unknown_option_hint(const std::string &word, const std::vector<OptionName> &names);

// unknown_option_hint as a note (terminal/notes.h), when there is one.
void print_unknown_option_hint(const std::string &word, const std::vector<OptionName> &names,
                               bool quiet);

#endif
