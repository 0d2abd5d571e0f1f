// The module is made of parts, one file each: a part binds its functions and
// classes and registers itself with one ModulePart object at namespace
// scope, so that adding a part is adding its file to the module's sources.
#ifndef PYTHON_MODULE_PARTS_H
#define PYTHON_MODULE_PARTS_H

#include <pybind11/pybind11.h>

#include <vector>

namespace vocoder_python {

struct ModulePart {
    // Registered at load time, before the module's initialisation runs.
    ModulePart(const char *name, void (*bind)(pybind11::module_ &module));
    const char *name;
    void (*bind)(pybind11::module_ &module);
};

// Every registered part, in the order of registration.
const std::vector<const ModulePart *> &module_parts();

}  // namespace vocoder_python

#endif
