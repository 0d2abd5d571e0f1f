// The walk over the program's words.
#ifndef APP_COMMAND_LINE_H
#define APP_COMMAND_LINE_H

#include "run/output_choice.h"
#include "run/settings.h"

#include <vector>

struct ParseOutcome {
    bool haveSettings;  // true: run with `settings`; false: exit with `exitStatus`
    int exitStatus;
    Settings settings;
};

// Reads the argument vector (element 0 is the program name and is not
// looked at).  Prints the usage text, the version or one error message on
// standard output when it ends the program instead of handing back
// settings.  Before the walk it pairs the words as the walk does and takes
// the last -o value: when that names standard output (names_standard_output)
// every message, the walk's own included, goes to standard error instead,
// and the settings say so.  The long options come from one table in command_line.cpp: a
// new option is one row there and its handler.  Words that are ignored or
// values read only in part are named on a terminal (terminal_notes.h).
ParseOutcome parse_command_line(int argc, char *const *argv);

#endif
