// vocoder._closest_keywords: the keyword a mistyped one probably meant, by
// the rule the programs use for a mistyped option (terminal/option_hints.h),
// for the package's functions to name in their TypeError.
#include "python/module_parts.h"

#include "terminal/option_hints.h"

#include <pybind11/stl.h>

#include <cctype>
#include <string>
#include <vector>

namespace vocoder_python {

namespace {

namespace py = pybind11;

std::vector<std::string> closest_keywords(const std::string &name,
                                          const std::vector<std::string> &keywords)
{
    std::vector<OptionName> names;
    for (const std::string &keyword : keywords) {
        std::string key = keyword;
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(OptionName{key, keyword, true, false});
    }
    std::string asked = name;
    for (char &c : asked)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> meant;
    for (const OptionName &option : closest_options(asked, names))
        meant.push_back(option.spelled);
    return meant;
}

void bind_keywords(py::module_ &module)
{
    module.def("_closest_keywords", &closest_keywords, py::arg("name"), py::arg("keywords"),
               "The keywords of `keywords` closest to `name`, by the programs' rule for a "
               "mistyped option; empty when none is close.");
}

const ModulePart kPart("keywords", bind_keywords);

}  // namespace

}  // namespace vocoder_python
