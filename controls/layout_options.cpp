/*
 * Reads one band layout option leniently, stores it in the caller's field, checks its range and
 * reports where the number stopped. end_of_unsigned repeats the scan of read_unsigned32, so the
 * two must accept the same prefix.
 */
#include "controls/layout_options.h"

#include "vocoder/vocoder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Where the digits that read_unsigned32 reads end.
const char *end_of_unsigned(const char *text)
{
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    // Going back to the start, before any spaces and sign, marks that no number was found.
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
        // The references in `fields` write to the caller's variable, even when the result is
        // false.
        fields.bandCount = read_unsigned32(value);
        end = end_of_unsigned(value);
        return fields.bandCount >= VOCODER_MIN_BANDS && fields.bandCount <= VOCODER_MAX_BANDS;
    case 'f':
        fields.filtersPerBand = read_unsigned32(value);
        end = end_of_unsigned(value);
        return fields.filtersPerBand >= VOCODER_MIN_FILTERS_PER_BAND &&
               fields.filtersPerBand <= VOCODER_MAX_FILTERS_PER_BAND;
    default: {
        char *stop = nullptr;
        fields.formantShift = std::strtod(value, &stop);
        end = stop;
        return fields.formantShift >= VOCODER_MIN_FORMANT_SHIFT &&
               fields.formantShift <= VOCODER_MAX_FORMANT_SHIFT;
    }
    }
}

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
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // be mistaken for one.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    const auto value = static_cast<uint32_t>(magnitude);
    // "-5" gives 4294967291.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}
