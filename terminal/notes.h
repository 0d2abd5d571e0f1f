// Notes for a person at a terminal.  They go to standard error, and only
// when it is a terminal and the program's --quiet was not given, so that a
// script sees exactly the program's usual output.
#ifndef TERMINAL_NOTES_H
#define TERMINAL_NOTES_H

#include <string>

// True when standard error is a terminal and `quiet` is false.
bool terminal_notes_wanted(bool quiet);

// Writes "note: " + text + "\n" on standard error when terminal_notes_wanted.
void print_note(bool quiet, const std::string &text);

#endif
