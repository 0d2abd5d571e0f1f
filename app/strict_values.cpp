/*
 * Strict readers that accept a word only as a whole and leave `value` untouched when they return
 * false.
 */
#include "app/strict_values.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

bool read_whole_count(const char *text, uint32_t max, uint32_t &value)
{
    if (*text == '\0')
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Testing after each digit keeps v within 32 bits before the next multiplication, so it
        // cannot overflow; with max 255, "256" fails at 25 * 10 + 6.
        if (v > max)
            return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool read_whole_number(const char *text, double lo, double hi, double &value)
{
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // The negated test also refuses NaN.
    if (*end != '\0' || errno == ERANGE || !(v >= lo && v <= hi))
        return false;
    value = v;
    return true;
}
