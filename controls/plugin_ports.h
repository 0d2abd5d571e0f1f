// The plugin's control ports made from the rows that have one: in the
// order of their indices, each with its range (the row's bounds), its
// default and how a host shows it.
#ifndef CONTROLS_PLUGIN_PORTS_H
#define CONTROLS_PLUGIN_PORTS_H

#include "controls/control_row.h"

#include <vector>

struct PortRow {
    const char *symbol;
    const char *label;
    const char *unit;        // a unit's term, or null
    const char *countLabel;  // what a count counts, or null
    const char *description;
    float minimum;
    float maximum;
    float defaultValue;
    PortScale scale;
    bool output;                 // a meter: an output port, no default a host sets
    const char *const *choices;  // an enumeration's labels, or null
    bool hostBypass;             // the host's own bypass, where a format has one
};

// The ports of `infos`, by index; an index that no row or two rows take is
// a fault of the table, found by the rows' test.
std::vector<PortRow> plugin_ports(const std::vector<const ControlInfo *> &infos);

#endif
