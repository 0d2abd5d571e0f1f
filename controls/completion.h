// A program's bash completion made from its rows: the option words, file
// names where a word takes a file, the listed words of the options that
// take one; numbers and forms are left to the user.
#ifndef CONTROLS_COMPLETION_H
#define CONTROLS_COMPLETION_H

#include "controls/control_row.h"

#include <string>
#include <vector>

// What a short word ("-c") takes as its value, the next word.
enum class WordValue {
    kFile,        // a file name
    kFileOrDash,  // a file name, or "-" for standard input or output
    kSvgFile,     // a file whose name ends in .svg, or a folder
    kNumber,      // left to the user
};

struct ShortWord {
    const char *word;
    WordValue value;
};

struct CompletionProgram {
    const char *program;  // "vocoder-sim"
    std::vector<ShortWord> shortWords;
};

// The completion script: `_NAME_short_options`, `_NAME_long_options` and
// `_NAME_options` (both), the function `_NAME` and its `complete` line,
// NAME the program's name with "_" for "-".
std::string bash_completion(const CompletionProgram &program,
                            const std::vector<const ControlInfo *> &infos);

#endif
