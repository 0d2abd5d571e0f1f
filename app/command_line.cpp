#include "settings.h"

#include "vocoder/vocoder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage:\n\nMandatory parameters:\n-c carrier file\n-m modulator file\n-o output file\n\n"
    "Optional parameters:\n-b number of bands\n-f filters per band\n-r reaction time (in seconds)\n"
    "-s formant shift (in octaves)";

const char kMissingCarrier[] =
    "Error: Missing carrier file (use the -c option followed by a filename).";
const char kMissingModulator[] =
    "Error: Missing modulator file (use the -m option followed by a filename).";
const char kMissingOutput[] =
    "Error: Missing output file (use the -o option followed by a filename).";

constexpr double kMinReactionTime = 0.002;
constexpr double kMaxReactionTime = 2.0;
constexpr double kMinFormantShift = 0.25;
constexpr double kMaxFormantShift = 4.0;

// The option letter of a word that is exactly "-x" for one of the seven
// options, else 0.
char option_letter(const char *word)
{
    if (word[0] != '-' || word[1] == '\0' || word[2] != '\0')
        return 0;
    return std::strchr("cmobfrs", word[1]) != nullptr ? word[1] : 0;
}

ParseOutcome exit_with(int status)
{
    return ParseOutcome{false, status, Settings{}};
}

}  // namespace

uint32_t read_unsigned32(const char *text)
{
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

ParseOutcome parse_command_line(int argc, char *const *argv)
{
    if (argc == 1) {
        std::puts(kUsage);
        return exit_with(kExitSuccess);
    }
    if (argc < 1) {
        std::puts(kMissingCarrier);
        return exit_with(kExitFailure);
    }

    ParseOutcome outcome{true, kExitSuccess, Settings{}};
    Settings &s = outcome.settings;
    int position = 1;
    while (position < argc) {
        const char letter = option_letter(argv[position]);
        if (letter == 0 || position + 1 >= argc) {
            ++position;
            continue;
        }
        const char *value = argv[position + 1];
        position += 2;
        switch (letter) {
        case 'c': s.carrierPath = value; break;
        case 'm': s.modulatorPath = value; break;
        case 'o': s.outputPath = value; break;
        case 'b':
            s.bandCount = read_unsigned32(value);
            if (s.bandCount < 4 || s.bandCount > VOCODER_MAX_BANDS) {
                std::printf("Error: The bands parameter is out of range.\n"
                            "The allowed range is between 4 and %d (inclusive).\n",
                            VOCODER_MAX_BANDS);
                return exit_with(kExitFailure);
            }
            break;
        case 'f':
            s.filtersPerBand = read_unsigned32(value);
            if (s.filtersPerBand < 1 || s.filtersPerBand > VOCODER_MAX_FILTERS_PER_BAND) {
                std::printf("Error: The filters per band parameter is out of range.\n"
                            "The allowed range is between 1 and %d (inclusive).\n",
                            VOCODER_MAX_FILTERS_PER_BAND);
                return exit_with(kExitFailure);
            }
            break;
        case 'r':
            s.reactionTime = std::strtod(value, nullptr);
            if (!(s.reactionTime >= kMinReactionTime && s.reactionTime <= kMaxReactionTime)) {
                std::puts("Error: The reaction time parameter is out of range.\n"
                          "The allowed range is between 0.002 and 2.0 (inclusive).");
                return exit_with(kExitFailure);
            }
            break;
        case 's':
            s.formantShift = std::strtod(value, nullptr);
            if (!(s.formantShift >= kMinFormantShift && s.formantShift <= kMaxFormantShift)) {
                std::puts("Error: The formant shift parameter is out of range.\n"
                          "The allowed range is between 0.25 and 4.0 (inclusive).");
                return exit_with(kExitFailure);
            }
            break;
        }
    }

    if (s.carrierPath == nullptr) {
        std::puts(kMissingCarrier);
        return exit_with(kExitFailure);
    }
    if (s.modulatorPath == nullptr) {
        std::puts(kMissingModulator);
        return exit_with(kExitFailure);
    }
    if (s.outputPath == nullptr) {
        std::puts(kMissingOutput);
        return exit_with(kExitFailure);
    }
    return outcome;
}
