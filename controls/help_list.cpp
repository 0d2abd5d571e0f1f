/*
 * Formats control rows for users. help_list measures the command-line rows, then prints them, and
 * long_option_names collects the same rows for spelling hints.
 */
#include "controls/help_list.h"

#include <algorithm>

std::string option_form(const ControlInfo &info)
{
    return std::string("--") + info.name +
           (info.valueWord != nullptr ? std::string(" ") + info.valueWord : std::string());
}

std::string help_list(const std::vector<const ControlInfo *> &infos, const char *indent)
{
    size_t width = 0;
    for (const ControlInfo *info : infos) {
        if (info->commandLine)
            width = std::max(width, option_form(*info).size());
    }
    std::string text;
    for (const ControlInfo *info : infos) {
        if (!info->commandLine)
            continue;
        const std::string form = option_form(*info);
        // When "--attack SECONDS" is longest at 16 characters, "--quiet" gets 16 + 2 - 7 = 11
        // spaces. Both loops must skip the same rows, or this unsigned subtraction could wrap.
        text +=
            indent + form + std::string(width + 2 - form.size(), ' ') + summary_line(*info) + "\n";
    }
    return text;
}

std::vector<OptionName> long_option_names(const std::vector<const ControlInfo *> &infos)
{
    std::vector<OptionName> names;
    for (const ControlInfo *info : infos) {
        if (info->commandLine)
            names.push_back(
                {info->name, std::string("--") + info->name, info->valueWord != nullptr, false});
    }
    return names;
}
