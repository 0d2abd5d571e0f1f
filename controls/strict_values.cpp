#include "controls/strict_values.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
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
    // An underflow is refused: a word that reads as 0 but is not zero
    // (1e-400; ERANGE tells), and any value below the normal range, where a
    // double keeps fewer digits (4e-320 is stored as 3.99996e-320).  The
    // second test does not rely on ERANGE, which strtod need not set there
    // and does not set for an exact hexadecimal word ("0x1p-1074").
    const bool underflow = v != 0.0 && std::fabs(v) < DBL_MIN;
    if (*end != '\0' || errno == ERANGE || underflow || !(v >= lo && v <= hi))
        return false;
    value = v;
    return true;
}
