// Lines meant for a person at a terminal: what the command line ignored or
// read only in part, and why a file could not be read or written.  They go
// to standard error, and only when it is a terminal and --quiet was not
// given, so that a script sees exactly the program's usual output.
#ifndef APP_TERMINAL_NOTES_H
#define APP_TERMINAL_NOTES_H

#include "controls/control_row.h"
#include "run/failure_reasons.h"
#include "terminal/notes.h"
#include "terminal/option_hints.h"

#include <string>
#include <vector>

// terminal_notes_wanted and print_note come from terminal/notes.h;
// read_failure_reason and write_failure_reason from run/failure_reasons.h.

// On a terminal: "note: the long options (man vocoder has each in full):"
// and the help list of the rows `options` (controls/help_list.h).
void print_long_option_list(bool quiet, const std::vector<const ControlInfo *> &options);

// The notes of one walk over the command line, collected while it runs and
// printed together once --quiet can no longer turn up.
class WalkNotes {
public:
    // `longOptions`: the program's long options, in the order of the help
    // list; a mistyped "--name" is matched against them and the seven
    // option words.
    explicit WalkNotes(std::vector<const ControlInfo *> longOptions);
    // The word at `position` is ignored; `argv` and `argc` give its
    // neighbours, which some mistakes span ("--bands 32", "--atack 0.01").
    void ignored(char *const *argv, int argc, int position);
    // `optionWord` ("-s") read `text` only in part, as `value`.
    void read_in_part(const char *optionWord, const char *text, const std::string &value);
    void print(bool quiet) const;
    // After the walk's own message: when a help word (--help, -h) was
    // ignored, a line that says so and the long-option list.
    void print_help(bool quiet) const;

private:
    std::vector<const ControlInfo *> longOptions_;
    std::vector<OptionName> names_;  // what a mistyped "--name" may mean
    std::vector<std::string> lines_;
    std::string helpWord_;   // the first help word ignored, if any
    int explainedUpTo_ = 0;  // words before this position are in a note already
};

#endif
