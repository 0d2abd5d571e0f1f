#include "bands_command_line.h"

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

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;

BandsParseOutcome exit_with(int status)
{
    return BandsParseOutcome{false, status, BandsSettings{}};
}

void print_bad_rate(const char *value)
{
    std::fprintf(stderr,
                 "Error: Bad value \"%s\" for --rate.\n"
                 "The allowed range is between %u and %u (inclusive).\n",
                 value, kMinRate, kMaxRate);
}

// The drawing is SVG and nothing else: a name that promises another format
// (bands.png) would hold SVG text.
bool names_svg(const char *path)
{
    const size_t length = std::strlen(path);
    return length > 4 && strcasecmp(path + length - 4, ".svg") == 0;
}

// What a mistyped "--name" may mean: the main program's -b, -f, -s and -o
// by their long spellings too, and --rate and --help.
std::vector<OptionName> option_names()
{
    std::vector<OptionName> names = option_word_names("bfso");
    names.push_back({"rate", "--rate", true, false});
    names.push_back({"help", "--help", false, false});
    return names;
}

// Reads "--rate=N" or "--rate N" at argv[position] into `rate` and moves
// `position` past it; false, with the message printed, when the value is
// missing or out of range.
bool take_rate(int argc, char *const *argv, int &position, uint32_t &rate)
{
    const char *word = argv[position];
    const char *value;
    if (word[6] == '=') {
        value = word + 7;
        position += 1;
    } else if (position + 1 < argc) {
        value = argv[position + 1];
        position += 2;
    } else {
        std::fputs("Error: Missing value for --rate.\n", stderr);
        return false;
    }
    if (!read_whole_count(value, kMaxRate, rate) || rate < kMinRate) {
        print_bad_rate(value);
        return false;
    }
    return true;
}

}  // namespace

BandsParseOutcome parse_bands_command_line(int argc, char *const *argv)
{
    BandsParseOutcome outcome{true, kExitSuccess, BandsSettings{}};
    BandsSettings &s = outcome.settings;
    int position = 1;
    while (position < argc) {
        const char *word = argv[position];
        if (std::strcmp(word, "--help") == 0) {
            std::puts(kUsage);
            return exit_with(kExitSuccess);
        }
        if (std::strncmp(word, "--rate", 6) == 0 && (word[6] == '\0' || word[6] == '=')) {
            if (!take_rate(argc, argv, position, s.sampleRate))
                return exit_with(kExitFailure);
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
