/*
 * Settles the output's format from the settings and tells whether a path leads to standard output.
 */
#include "run/output_choice.h"

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

OutputChoice output_choice(const Settings &settings)
{
    OutputChoice choice;
    choose_output(settings.outputPath, settings.outputFormat, settings.outputBits, choice);
    return choice;
}

bool names_standard_output(const char *path)
{
    if (std::strcmp(path, "-") == 0)
        return true;
    struct stat named;
    struct stat standardOutput;
    // Both lookups must succeed, so a path that does not exist yet gives false.
    return stat(path, &named) == 0 && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
           named.st_dev == standardOutput.st_dev && named.st_ino == standardOutput.st_ino;
}
