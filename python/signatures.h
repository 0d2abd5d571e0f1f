// Each function's parameters as one list (controls/python_words.h): the
// keywords of the rows it takes, with their defaults as the rows write
// them, and its own parameters.  Its py::arg annotations, the first line
// and the parameter lines of its docstring, and the list the package's
// Python signatures are made from (vocoder._vocoder._PARAMETERS) all come
// from it.
#ifndef PYTHON_SIGNATURES_H
#define PYTHON_SIGNATURES_H

#include "controls/control_row.h"
#include "controls/python_words.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vocoder_python {

namespace py = pybind11;

// The parameters of the infos whose keywords are `keywords`, in the infos'
// order; std::logic_error when one of `keywords` has no info.
std::vector<PythonParameter> parameters_of(const std::vector<const ControlInfo *> &infos,
                                           std::initializer_list<const char *> keywords);

class Parameters {
public:
    // `handles`: the names of the C++ function's parameters, in order; the
    // list must name the same (std::logic_error otherwise, which the
    // module's import reports), so that a row given a keyword reaches a
    // binding that reads it, or the module does not load.
    Parameters(const char *function, std::vector<PythonParameter> list,
               std::initializer_list<const char *> handles);

    const char *function() const { return function_; }
    const std::vector<PythonParameter> &list() const { return list_; }
    // "vocode(carrier, ..., *, bands=24, ...)".
    std::string signature_line() const;
    // The default of the parameter at `index` as a Python object (its text
    // read by ast.literal_eval).
    py::object default_of(size_t index) const;

    // Calls `define` with the annotations of the parameters: py::arg for
    // the `Required` first, py::arg with its default for the `Positional`
    // next, py::kw_only() and the `Keywords` keyword-only ones with their
    // defaults.  std::logic_error when the list is not of that shape.
    template <size_t Required, size_t Positional, size_t Keywords, class Define>
    void annotate(Define define) const
    {
        check_shape(Required, Positional, Keywords);
        annotate_in_order<Required>(define, std::make_index_sequence<Required>(),
                                    std::make_index_sequence<Positional>(),
                                    std::make_index_sequence<Keywords>());
    }

private:
    void check_shape(size_t required, size_t positional, size_t keywords) const;
    py::arg required(size_t index) const { return py::arg(list_[index].name.c_str()); }
    py::arg_v with_default(size_t index) const
    {
        return py::arg(list_[index].name.c_str()) = default_of(index);
    }
    template <size_t Required, class Define, size_t... R, size_t... P, size_t... K>
    void annotate_in_order(Define define, std::index_sequence<R...>, std::index_sequence<P...>,
                           std::index_sequence<K...>) const
    {
        constexpr size_t positional = sizeof...(P);
        define(required(R)..., with_default(Required + P)..., py::kw_only(),
               with_default(Required + positional + 1 + K)...);
    }

    const char *function_;
    std::vector<PythonParameter> list_;
};

// A parameter's line in a docstring: `text` with "{range}" (the row's
// range_text), "{low}", "{high}" and "{default}" (the row's Python default)
// filled in from the row named `row` where one is named.
struct ParameterHelp {
    const char *name;
    const char *text;
    const char *row = nullptr;
};

// The row a ParameterHelp names, by its name ("b", "greenwood-k").
using RowFinder = const ControlInfo *(*)(const char *row);

// The docstring's block of parameters: each name in a column of 12, its
// text wrapped beside it to 76 columns ("\n" in a text starts a new line;
// a filled-in range is never broken); a name of 12 or more on a line of
// its own.  std::logic_error when a text names a field its row lacks.
std::string parameter_block(const std::vector<ParameterHelp> &lines, RowFinder find);

// Adds `parameters` to the module's _PARAMETERS: its function's name to
// [(name, default text or None), ...], "*" marking where the keyword-only
// ones start.
void expose_parameters(py::module_ &module, const Parameters &parameters);

}  // namespace vocoder_python

#endif
