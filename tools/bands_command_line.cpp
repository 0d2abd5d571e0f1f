#include "bands_command_line.h"

#include "app/layout_options.h"
#include "app/settings.h"
#include "app/strict_values.h"
#include "vocoder/vocoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: vocoder-bands [-b bands] [-f filters per band] [-s formant shift]\n"
    "                     [--rate HZ] [-o FILE.svg]\n\n"
    "Prints the band layout of the modulator and carrier banks; -o also draws\n"
    "their magnitude responses as an SVG picture.\n"
    "-b 4 to 96 (default 24), -f 1 to 8 (default 4), -s 0.25 to 4.0 (default 1.0),\n"
    "--rate 8000 to 192000 Hz (default 44100).";

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 192000;

BandsParseOutcome exit_with(int status)
{
    return BandsParseOutcome{false, status, BandsSettings{}};
}

void print_bad_rate(const char *value)
{
    std::printf("Error: Bad value \"%s\" for --rate.\n"
                "The allowed range is between %u and %u (inclusive).\n",
                value, kMinRate, kMaxRate);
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
            const char *value;
            if (word[6] == '=') {
                value = word + 7;
                position += 1;
            } else if (position + 1 < argc) {
                value = argv[position + 1];
                position += 2;
            } else {
                std::puts("Error: Missing value for --rate.");
                return exit_with(kExitFailure);
            }
            if (!read_whole_count(value, kMaxRate, s.sampleRate) || s.sampleRate < kMinRate) {
                print_bad_rate(value);
                return exit_with(kExitFailure);
            }
            continue;
        }
        // The main program's option words: "-x" exactly, followed by a value;
        // anything else, and an option word with no value left, is ignored.
        const bool optionWord = word[0] == '-' && word[1] != '\0' && word[2] == '\0' &&
                                std::strchr("bfso", word[1]) != nullptr;
        if (!optionWord || position + 1 >= argc) {
            ++position;
            continue;
        }
        const char *value = argv[position + 1];
        position += 2;
        if (word[1] == 'o') {
            s.svgPath = value;
            continue;
        }
        const char *stop = nullptr;
        if (!read_layout_value(word[1], value,
                               LayoutFields{s.bandCount, s.filtersPerBand, s.formantShift}, stop)) {
            print_layout_range_error(word[1]);
            return exit_with(kExitFailure);
        }
    }
    return outcome;
}
