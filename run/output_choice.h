// Where the run's output goes and in which format.
#ifndef RUN_OUTPUT_CHOICE_H
#define RUN_OUTPUT_CHOICE_H

#include "run/settings.h"

// The output's format (--format, else by the output's name) and encoding
// (--bits), as choose_output decides them.
OutputChoice output_choice(const Settings &settings);

// True when `path` is "-" or names the file that descriptor 1 has open (the
// same device and inode; the path is looked up, nothing is opened).
bool names_standard_output(const char *path);

#endif
