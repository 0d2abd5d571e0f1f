#include "bands_command_line.h"

#include "controls/help_list.h"
#include "controls/layout_options.h"
#include "controls/option_words.h"
#include "controls/strict_values.h"
#include "controls/vocoder_rows.h"
#include "run/settings.h"
#include "terminal/option_hints.h"
#include "vocoder/vocoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: vocoder-bands [-b bands] [-f filters per band] [-s formant shift]\n"
    "                     [--rate HZ] [-o FILE.svg]\n\n"
    "Prints the band layout of the modulator and carrier banks; -o also draws\n"
    "their magnitude responses as an SVG picture.\n"
    "-b 4 to 96 (default 24), -f 1 to 8 (default 4), -s 0.25 to 4.0 (default 1.0),\n"
    "--rate 8000 to 192000 Hz (default 44100).  See man vocoder-bands.";

// The settings in this outcome are plain defaults; haveSettings is false, so callers use only the
// status.
BandsParseOutcome exit_with(int status)
{
    return BandsParseOutcome{false, status, BandsSettings{}};
}

// The drawing is SVG and nothing else: a name that promises another format
// (bands.png) would hold SVG text.
bool names_svg(const char *path)
{
    const size_t length = std::strlen(path);
    // The length test keeps the pointer from starting before the string and refuses a bare ".svg";
    // "a.SVG" passes because case is ignored.
    return length > 4 && strcasecmp(path + length - 4, ".svg") == 0;
}

// What a mistyped "--name" may mean: the main program's -b, -f, -s and -o
// by their long spellings too, and --rate and --help.
std::vector<OptionName> option_names()
{
    std::vector<OptionName> names = option_word_names("bfso");
    std::vector<const ControlInfo *> infos;
    for (const BandsRow *row : bands_rows())
        infos.push_back(&row->info);
    for (const OptionName &name : long_option_names(infos))
        names.push_back(name);
    return names;
}

// Reads "--NAME=VALUE", "--NAME VALUE" or the flag "--NAME" at
// argv[position] by its row into `s` and moves `position` past it; false,
// with the message printed, when the value is missing, not wanted or
// refused.
bool take_long_option(const BandsRow &row, int argc, char *const *argv, int &position,
                      BandsSettings &s)
{
    const char *name = row.info.name;
    const char *equals = std::strchr(argv[position], '=');
    const char *value = equals != nullptr ? equals + 1 : nullptr;
    position += 1;
    if (value == nullptr && row.info.valueWord != nullptr) {
        if (position >= argc) {
            std::fprintf(stderr, "Error: Missing value for --%s.\n", name);
            return false;
        }
        value = argv[position++];
    }
    if (row.read(row.info, value, s))
        return true;
    std::fprintf(stderr, "Error: Bad value \"%s\" for --%s.\n%s\n", value, name,
                 row.info.valueWord != nullptr ? accepted_line(row.info).c_str()
                                               : "The option takes no value.");
    return false;
}

// The row of a word "--name" or "--name=value", or null.
const BandsRow *long_option_row(const char *word)
{
    if (std::strncmp(word, "--", 2) != 0)
        return nullptr;
    const char *equals = std::strchr(word, '=');
    const std::string name = equals != nullptr ? std::string(word + 2, equals) : word + 2;
    return bands_row(name.c_str());
}

}  // namespace

BandsParseOutcome parse_bands_command_line(int argc, char *const *argv)
{
    BandsParseOutcome outcome{true, kExitSuccess, BandsSettings{}};
    BandsSettings &s = outcome.settings;
    int position = 1;
    while (position < argc) {
        const char *word = argv[position];
        if (const BandsRow *row = long_option_row(word)) {
            if (!take_long_option(*row, argc, argv, position, s))
                return exit_with(kExitFailure);
            if (s.help) {
                std::puts(kUsage);
                return exit_with(kExitSuccess);
            }
            continue;
        }
        // The main program's option words: "-x" exactly, followed by a value
        // whatever it looks like.
        const bool optionWord = word[0] == '-' && word[1] != '\0' && word[2] == '\0' &&
                                std::strchr("bfso", word[1]) != nullptr;
        if (!optionWord) {
            std::fprintf(stderr, "Error: Unknown option \"%s\".\n", word);
            print_unknown_option_hint(word, option_names(), false);
            return exit_with(kExitFailure);
        }
        if (position + 1 >= argc) {
            std::fprintf(stderr, "Error: Missing value for %s.\n", word);
            return exit_with(kExitFailure);
        }
        const char *value = argv[position + 1];
        position += 2;
        if (word[1] == 'o') {
            if (!names_svg(value)) {
                std::fprintf(stderr,
                             "Error: Bad value \"%s\" for -o.\n"
                             "The drawing is an SVG file: its name ends in .svg.\n",
                             value);
                return exit_with(kExitFailure);
            }
            s.svgPath = value;
            continue;
        }
        const char *stop = nullptr;
        if (!read_layout_value(word[1], value,
                               LayoutFields{s.bandCount, s.filtersPerBand, s.formantShift}, stop)) {
            print_word_range_error(word[1], stderr);
            return exit_with(kExitFailure);
        }
    }
    return outcome;
}
