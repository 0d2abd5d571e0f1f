#include "controls/control_row.h"

#include "controls/strict_values.h"

#include <cstring>
#include <utility>

std::string range_text(const ControlSpec &spec)
{
    return std::string(spec.low.text) + " to " + spec.high.text + spec.unit;
}

std::string range_sentence(const ControlSpec &spec)
{
    return std::string("The allowed range is between ") + spec.low.text + " and " + spec.high.text +
           spec.unit + " (inclusive).";
}

std::string accepted_line(const ControlSpec &spec)
{
    return spec.accepted != nullptr ? std::string(spec.accepted) : range_sentence(spec);
}

std::string out_of_range_message(const ControlSpec &spec)
{
    return std::string("The ") + spec.parameter + " parameter is out of range.\n" +
           range_sentence(spec);
}

std::string summary_line(const ControlSpec &spec)
{
    std::string line = spec.summary;
    const std::pair<const char *, std::string> fields[] = {
        {"{range}", range_text(spec)}, {"{low}", spec.low.text}, {"{high}", spec.high.text}};
    for (const auto &[field, text] : fields) {
        const size_t at = line.find(field);
        if (at != std::string::npos)
            line.replace(at, std::strlen(field), text);
    }
    return line;
}

bool read_in_bounds(const ControlSpec &spec, const char *text, double &value)
{
    return read_whole_number(text, spec.low.value, spec.high.value, value);
}

bool read_count_in_bounds(const ControlSpec &spec, const char *text, uint32_t &value)
{
    uint32_t count = 0;
    if (!read_whole_count(text, static_cast<uint32_t>(spec.high.value), count) ||
        count < spec.low.value)
        return false;
    value = count;
    return true;
}
