/*
 * Turns the text of a band count, filter count or formant shift into a number and tests its range,
 * with a matching error text for a refused value. The number is stored and the end pointer set
 * before the verdict, so a caller can report a partly read value even when it is refused. Both
 * functions treat every letter but b and f as the formant shift.
 */
#include "layout_options.h"

#include "settings.h"
#include "vocoder/vocoder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kMinFormantShift = 0.25;
constexpr double kMaxFormantShift = 4.0;

// Where the digits that read_unsigned32 reads end.
const char *end_of_unsigned(const char *text)
{
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    // Without a digit the start is returned, as strtoul does, so "-x" counts as no number rather
    // than as a sign read in part; "12ab" gives the position of the a.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return text;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

}  // namespace

bool read_layout_value(char letter, const char *value, LayoutFields fields, const char *&end)
{
    switch (letter) {
    case 'b':
        fields.bandCount = read_unsigned32(value);
        end = end_of_unsigned(value);
        return fields.bandCount >= 4 && fields.bandCount <= VOCODER_MAX_BANDS;
    case 'f':
        fields.filtersPerBand = read_unsigned32(value);
        end = end_of_unsigned(value);
        return fields.filtersPerBand >= 1 && fields.filtersPerBand <= VOCODER_MAX_FILTERS_PER_BAND;
    default: {
        char *stop = nullptr;
        fields.formantShift = std::strtod(value, &stop);
        end = stop;
        // A NaN, which strtod accepts as "nan", fails both comparisons and is refused.
        return fields.formantShift >= kMinFormantShift && fields.formantShift <= kMaxFormantShift;
    }
    }
}

void print_layout_range_error(char letter, FILE *stream)
{
    switch (letter) {
    case 'b':
        std::fprintf(stream,
                     "Error: The bands parameter is out of range.\n"
                     "The allowed range is between 4 and %d (inclusive).\n",
                     VOCODER_MAX_BANDS);
        break;
    case 'f':
        std::fprintf(stream,
                     "Error: The filters per band parameter is out of range.\n"
                     "The allowed range is between 1 and %d (inclusive).\n",
                     VOCODER_MAX_FILTERS_PER_BAND);
        break;
    default:
        std::fprintf(stream, "Error: The formant shift parameter is out of range.\n"
                             "The allowed range is between 0.25 and 4.0 (inclusive).\n");
        break;
    }
}
