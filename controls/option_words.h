// The seven option words of vocoder, by letter, with the long spellings
// users try instead ("--bands" for -b): what the notes on a terminal match
// a mistyped word against, in vocoder and in vocoder-bands, which shares -b,
// -f, -s and -o.
#ifndef CONTROLS_OPTION_WORDS_H
#define CONTROLS_OPTION_WORDS_H

#include "terminal/option_hints.h"

#include <vector>

struct OptionWord {
    char letter;
    const char *longSpellings[3];  // unused places are null
};

// The option word of `letter`, or null when it is none of the seven.
const OptionWord *option_word(char letter);

// The names of the option words `letters` ("cmobfrs"), in that order: each
// letter and its long spellings, all standing for "-x" and its value.
std::vector<OptionName> option_word_names(const char *letters);

#endif
