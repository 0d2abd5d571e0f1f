// The extension module vocoder._vocoder: every part's bindings; the package
// (python/vocoder/__init__.py) re-exports them.
#include "python/module_parts.h"

#include "vocoder/version.h"

namespace vocoder_python {

namespace {

// The list is a local static, built on first use: ModulePart objects in other files may be
// constructed before this file's own globals would be.
std::vector<const ModulePart *> &registry()
{
    static std::vector<const ModulePart *> parts;
    return parts;
}

}  // namespace

ModulePart::ModulePart(const char *partName, void (*partBind)(pybind11::module_ &))
    : name(partName), bind(partBind)
{
    // Only the pointer is kept, so a part must outlive the module's initialisation.
    registry().push_back(this);
}

const std::vector<const ModulePart *> &module_parts()
{
    return registry();
}

}  // namespace vocoder_python

PYBIND11_MODULE(_vocoder, module)
{
    module.doc() = "The channel vocoder's engine, sound controls and writer, and the research "
                   "vocoder, on NumPy arrays.";
    module.attr("__version__") = VOCODER_VERSION_STRING;
    // Registration order across files is unspecified; no part may rely on another being bound
    // first.
    for (const vocoder_python::ModulePart *part : vocoder_python::module_parts())
        part->bind(module);
}
