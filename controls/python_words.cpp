#include "controls/python_words.h"

const char kKeywordOnly[] = "*";

std::vector<PythonParameter> python_parameters(const std::vector<const ControlSpec *> &specs)
{
    std::vector<PythonParameter> parameters;
    for (const ControlSpec *spec : specs) {
        if (spec->python.name == nullptr)
            continue;
        PythonParameter parameter{spec->python.name, std::nullopt};
        if (spec->python.defaultText != nullptr)
            parameter.defaultText = spec->python.defaultText;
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
        if (parameter.defaultText)
            text += "=" + *parameter.defaultText;
    }
    return text;
}

std::string python_signature_text(const std::vector<const ControlSpec *> &specs)
{
    return python_signature_text(python_parameters(specs));
}
