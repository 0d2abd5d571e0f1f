/*
 * Checks and renders the parameter lists that describe a bound function, so that its annotations,
 * its docstring and the package's own list of signatures agree. A Parameters object refuses, when
 * it is built, a list that differs from the names the binding reads; its annotate then has
 * check_shape confirm the counts before a default is evaluated. The docstring block is made apart
 * from that object: each help text is filled from its row and then wrapped. Disagreements throw
 * std::logic_error, since they lie in the sources and not in a caller's arguments.
 */
#include "python/signatures.h"

#include <cstring>
#include <stdexcept>

namespace vocoder_python {

std::vector<PythonParameter> parameters_of(const std::vector<const ControlInfo *> &infos,
                                           std::initializer_list<const char *> keywords)
{
    // The rows are the outer loop, so the result follows their order, whatever the order of
    // `keywords`.
    std::vector<PythonParameter> chosen;
    for (const PythonParameter &parameter : python_parameters(infos)) {
        for (const char *keyword : keywords) {
            if (parameter.name == keyword)
                chosen.push_back(parameter);
        }
    }
    // The loop above skips a keyword without a row silently, so a second pass looks for one that
    // chose nothing.
    for (const char *keyword : keywords) {
        bool found = false;
        for (const PythonParameter &parameter : chosen)
            found = found || parameter.name == keyword;
        if (!found)
            throw std::logic_error(std::string("No row has the Python keyword ") + keyword);
    }
    return chosen;
}

Parameters::Parameters(const char *function, std::vector<PythonParameter> list,
                       std::initializer_list<const char *> handles)
    : function_(function), list_(std::move(list))
{
    // Each name gets a leading space, so comparing two strings checks spelling, count and order
    // together: " input sample_rate" differs from " sample_rate input".
    std::string listed;
    std::string handled;
    for (const PythonParameter &parameter : list_)
        listed += " " + parameter.name;
    for (const char *handle : handles)
        handled += std::string(" ") + handle;
    if (listed != handled)
        throw std::logic_error(std::string(function) + "'s parameters are" + listed +
                               "; its binding reads" + handled);
}

std::string Parameters::signature_line() const
{
    return std::string(function_) + "(" + python_signature_text(list_) + ")";
}

py::object Parameters::default_of(size_t index) const
{
    const PythonParameter &parameter = list_.at(index);
    // Required parameters carry no default text. literal_eval takes literals alone: "24" becomes
    // the int 24, while a call in the text raises.
    if (!parameter.defaultText)
        throw std::logic_error(std::string(function_) + "'s " + parameter.name + " has no default");
    return py::module_::import("ast").attr("literal_eval")(*parameter.defaultText);
}

void Parameters::check_shape(size_t required, size_t positional, size_t keywords) const
{
    // The size is compared first, so the marker is looked up only inside the list. For simulate, 2
    // + 0 + 1 + 29 gives 32 entries with the marker at index 2.
    bool fits = list_.size() == required + positional + 1 + keywords &&
                list_[required + positional].name == kKeywordOnly;
    // Entries before `required` must lack a default and later ones must have one; the marker
    // itself is passed over.
    for (size_t i = 0; fits && i < list_.size(); ++i) {
        if (i != required + positional)
            fits = list_[i].defaultText.has_value() == (i >= required);
    }
    if (!fits)
        throw std::logic_error(std::string(function_) + "'s binding takes " +
                               std::to_string(required) + " required, " +
                               std::to_string(positional) + " positional and " +
                               std::to_string(keywords) + " keyword-only parameters, not (" +
                               python_signature_text(list_) + ")");
}

namespace {

constexpr size_t kNameColumn = 12;
constexpr size_t kWidth = 76;
// Stands for a space that the wrapping keeps (inside a filled-in range).
constexpr char kKeptSpace = '\x01';

std::string filled(const ParameterHelp &help, RowFinder find)
{
    std::string text = help.text;
    // Without a row, any "{" in the text ends in the exception below.
    const ControlInfo *info = help.row != nullptr ? find(help.row) : nullptr;
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at)) {
        const size_t end = text.find('}', at);
        // An unclosed brace yields "{" alone, which matches no field and is reported.
        const std::string field = text.substr(at, end == std::string::npos ? 1 : end - at + 1);
        std::string value;
        if (info != nullptr && field == "{range}")
            value = range_text(*info);
        else if (info != nullptr && field == "{low}")
            value = info->low.text;
        else if (info != nullptr && field == "{high}")
            value = info->high.text;
        else if (info != nullptr && field == "{default}" && info->python.defaultText != nullptr)
            value = info->python.defaultText;
        else
            throw std::logic_error(std::string("The help of ") + help.name + " has " + field +
                                   ", which it cannot fill in");
        for (char &c : value) {
            if (c == ' ')
                c = kKeptSpace;
        }
        text.replace(at, field.size(), value);
        // Searching on from behind the value keeps a brace inside it from being taken for another
        // field.
        at += value.size();
    }
    return text;
}

// The words of `paragraph` on lines of at most `width` (a longer word on a
// line of its own); two spaces between words stay two.
std::vector<std::string> wrapped(const std::string &paragraph, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    for (;;) {
        // An empty word between two spaces still adds its space: "a  b" grows as "a", "a ", "a
        // b". At the start of a line empty words vanish.
        const size_t space = paragraph.find(' ', start);
        const std::string word = paragraph.substr(start, space - start);
        if (line.empty()) {
            line = word;
        } else if (line.size() + 1 + word.size() <= width) {
            line += " " + word;
        } else {
            // Empty words may have left spaces at the end of a full line.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            lines.push_back(line);
            line = word;
        }
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

}  // namespace

std::string parameter_block(const std::vector<ParameterHelp> &lines, RowFinder find)
{
    const std::string indent(kNameColumn, ' ');
    std::string block;
    for (const ParameterHelp &help : lines) {
        const std::string name = help.name;
        // "greenwood_k" has 11 characters and gets one space of padding; "pre_emphasis" has 12 and
        // stands alone.
        std::string first = name.size() < kNameColumn
                                ? name + std::string(kNameColumn - name.size(), ' ')
                                : std::string();
        if (first.empty())
            block += name + "\n";
        const std::string text = filled(help, find);
        size_t start = 0;
        for (;;) {
            const size_t newline = text.find('\n', start);
            const std::string paragraph = text.substr(start, newline - start);
            for (std::string line : wrapped(paragraph, kWidth - kNameColumn)) {
                // Kept spaces turn back only after the wrapping, when they can no longer become
                // line breaks.
                for (char &c : line) {
                    if (c == kKeptSpace)
                        c = ' ';
                }
                block += (first.empty() ? indent : first) + line + "\n";
                first.clear();
            }
            if (newline == std::string::npos)
                break;
            start = newline + 1;
        }
    }
    return block;
}

void expose_parameters(py::module_ &module, const Parameters &parameters)
{
    // The first function exposed makes the dictionary, and later ones add to it.
    if (!py::hasattr(module, "_PARAMETERS"))
        module.attr("_PARAMETERS") = py::dict();
    py::list list;
    for (const PythonParameter &parameter : parameters.list()) {
        list.append(py::make_tuple(parameter.name, parameter.defaultText
                                                       ? py::object(py::str(*parameter.defaultText))
                                                       : py::object(py::none())));
    }
    module.attr("_PARAMETERS")[parameters.function()] = list;
}

}  // namespace vocoder_python
