/*
 * Maps option letters to their long spellings through a constant table. option_word finds one
 * entry, and option_word_names expands a string of letters into names for spelling hints.
 */
#include "controls/option_words.h"

namespace {

const OptionWord kOptionWords[] = {
    {'c', {"carrier", nullptr, nullptr}},
    {'m', {"modulator", nullptr, nullptr}},
    {'o', {"output", "out", nullptr}},
    {'b', {"bands", "band-count", nullptr}},
    {'f', {"filters", "filters-per-band", nullptr}},
    {'r', {"reaction", "reaction-time", nullptr}},
    {'s', {"shift", "formant", "formant-shift"}},
};

}  // namespace

const OptionWord *option_word(char letter)
{
    for (const OptionWord &o : kOptionWords) {
        if (o.letter == letter)
            return &o;
    }
    return nullptr;
}

std::vector<OptionName> option_word_names(const char *letters)
{
    std::vector<OptionName> names;
    for (const char *letter = letters; *letter != '\0'; ++letter) {
        const OptionWord *o = option_word(*letter);
        // A letter outside the table is skipped without a report.
        if (o == nullptr)
            continue;
        const std::string spelled = std::string("-") + o->letter;
        // 'b' yields "b", "bands" and "band-count", each suggesting "-b"; null places add nothing.
        names.push_back({std::string(1, o->letter), spelled, true, true});
        for (const char *spelling : o->longSpellings) {
            if (spelling != nullptr)
                names.push_back({spelling, spelled, true, true});
        }
    }
    return names;
}
