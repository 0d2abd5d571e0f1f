/*
 * Turns a row's bounds into the texts of help and error messages, and reads values against the
 * same bounds. Messages show each bound's text while the readers compare its number, so the two
 * must agree.
 */
#include "controls/control_row.h"

#include "controls/strict_values.h"

#include <cstring>
#include <utility>

std::string range_text(const ControlInfo &info)
{
    return std::string(info.low.text) + " to " + info.high.text + info.unit;
}

std::string range_sentence(const ControlInfo &info)
{
    return std::string("The allowed range is between ") + info.low.text + " and " + info.high.text +
           info.unit + " (inclusive).";
}

std::string accepted_line(const ControlInfo &info)
{
    return info.accepted != nullptr ? std::string(info.accepted) : range_sentence(info);
}

// Needs a row whose parameter is not null, as it is joined as a C string.
std::string out_of_range_message(const ControlInfo &info)
{
    return std::string("The ") + info.parameter + " parameter is out of range.\n" +
           range_sentence(info);
}

std::string summary_line(const ControlInfo &info)
{
    std::string line = info.summary;
    const std::pair<const char *, std::string> fields[] = {
        {"{range}", range_text(info)}, {"{low}", info.low.text}, {"{high}", info.high.text}};
    // Replaces the first occurrence of each placeholder; a summary without one is returned as it
    // stands.
    for (const auto &[field, text] : fields) {
        const size_t at = line.find(field);
        if (at != std::string::npos)
            line.replace(at, std::strlen(field), text);
    }
    return line;
}

bool read_in_bounds(const ControlInfo &info, const char *text, double &value)
{
    return read_whole_number(text, info.low.value, info.high.value, value);
}

bool read_count_in_bounds(const ControlInfo &info, const char *text, uint32_t &value)
{
    uint32_t count = 0;
    // The upper bound goes to the reader as a uint32_t, so it must fit one; the lower is checked
    // here. With 8000 as the low bound, 7999 is refused, and the local count keeps value
    // untouched.
    if (!read_whole_count(text, static_cast<uint32_t>(info.high.value), count) ||
        count < info.low.value)
        return false;
    value = count;
    return true;
}
