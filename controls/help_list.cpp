#include "controls/help_list.h"

#include <algorithm>

std::string option_form(const ControlSpec &spec)
{
    return std::string("--") + spec.name +
           (spec.valueWord != nullptr ? std::string(" ") + spec.valueWord : std::string());
}

std::string help_list(const std::vector<const ControlSpec *> &specs, const char *indent)
{
    size_t width = 0;
    for (const ControlSpec *spec : specs) {
        if (spec->commandLine)
            width = std::max(width, option_form(*spec).size());
    }
    std::string text;
    for (const ControlSpec *spec : specs) {
        if (!spec->commandLine)
            continue;
        const std::string form = option_form(*spec);
        text +=
            indent + form + std::string(width + 2 - form.size(), ' ') + summary_line(*spec) + "\n";
    }
    return text;
}

std::vector<OptionName> long_option_names(const std::vector<const ControlSpec *> &specs)
{
    std::vector<OptionName> names;
    for (const ControlSpec *spec : specs) {
        if (spec->commandLine)
            names.push_back(
                {spec->name, std::string("--") + spec->name, spec->valueWord != nullptr, false});
    }
    return names;
}
