// The Python keywords of the rows, as the module's signatures show them:
// each function's parameters are the keywords of the rows it takes and its
// own (the signals, raw, report), in one list from which its py::arg
// defaults, its Python signature, its stubs' check and the first line of its
// docstring are made.
#ifndef CONTROLS_PYTHON_WORDS_H
#define CONTROLS_PYTHON_WORDS_H

#include "controls/control_row.h"

#include <optional>
#include <string>
#include <vector>

// One parameter of a Python function.
struct PythonParameter {
    std::string name;                        // kKeywordOnly: the marker "*"
    std::optional<std::string> defaultText;  // as Python writes it ("24", "'half'"); none: required
};

// The marker after which every parameter is keyword-only.
extern const char kKeywordOnly[];

// The parameters of the infos that have a Python keyword, in their order.
std::vector<PythonParameter> python_parameters(const std::vector<const ControlInfo *> &infos);

// "carrier, *, bands=24, filters=4": the parameters as a signature lists
// them, without the parentheses.
std::string python_signature_text(const std::vector<PythonParameter> &parameters);

// The same for the keywords of `infos`.
std::string python_signature_text(const std::vector<const ControlInfo *> &infos);

#endif
