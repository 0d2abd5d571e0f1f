/*
 * Turns rows with a Python keyword into parameters, and parameters into signature text. The
 * overload for rows chains the two steps.
 */
#include "controls/python_words.h"

const char kKeywordOnly[] = "*";

std::vector<PythonParameter> python_parameters(const std::vector<const ControlInfo *> &infos)
{
    std::vector<PythonParameter> parameters;
    for (const ControlInfo *info : infos) {
        if (info->python.name == nullptr)
            continue;
        PythonParameter parameter{info->python.name, std::nullopt};
        // A null default must stay nullopt, which marks a required parameter; a std::string cannot
        // be made from null.
        if (info->python.defaultText != nullptr)
            parameter.defaultText = info->python.defaultText;
        parameters.push_back(parameter);
    }
    return parameters;
}

std::string python_signature_text(const std::vector<PythonParameter> &parameters)
{
    std::string text;
    for (const PythonParameter &parameter : parameters) {
        if (!text.empty())
            text += ", ";
        text += parameter.name;
        // A default of "24" for bands prints "bands=24"; without one the name stands alone.
        if (parameter.defaultText)
            text += "=" + *parameter.defaultText;
    }
    return text;
}

std::string python_signature_text(const std::vector<const ControlInfo *> &infos)
{
    return python_signature_text(python_parameters(infos));
}
