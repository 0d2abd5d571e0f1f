/*
 * Checks the terminal afresh for each note; when refused, the text is dropped silently.
 */
#include "terminal/notes.h"

#include <unistd.h>

#include <cstdio>

bool terminal_notes_wanted(bool quiet)
{
    return !quiet && isatty(STDERR_FILENO) == 1;
}

void print_note(bool quiet, const std::string &text)
{
    if (terminal_notes_wanted(quiet))
        std::fprintf(stderr, "note: %s\n", text.c_str());
}
