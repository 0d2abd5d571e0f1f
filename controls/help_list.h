// What the front ends make from the rows for their users: the aligned help
// list of the long options, and the option names the did-you-mean notes
// match a mistyped word against.
#ifndef CONTROLS_HELP_LIST_H
#define CONTROLS_HELP_LIST_H

#include "controls/control_row.h"
#include "terminal/option_hints.h"

#include <string>
#include <vector>

// "--attack SECONDS" or "--quiet": the option and its value word.
std::string option_form(const ControlInfo &info);

// One line per row that has a command-line word, in the rows' order:
// `indent`, the form padded to the longest form and two spaces more, the
// help line; each line ends with a newline.
std::string help_list(const std::vector<const ControlInfo *> &infos, const char *indent = "  ");

// The long options of the rows that have a command-line word, as the
// did-you-mean notes suggest them ("--attack").
std::vector<OptionName> long_option_names(const std::vector<const ControlInfo *> &infos);

#endif
