/*
 * Makes the plugin's port list from the control rows: it picks the rows with a port symbol, sorts
 * them by port index and copies each into a PortRow.
 */
#include "controls/plugin_ports.h"

#include <algorithm>

std::vector<PortRow> plugin_ports(const std::vector<const ControlInfo *> &infos)
{
    std::vector<const ControlInfo *> ported;
    for (const ControlInfo *info : infos) {
        if (info->plugin.symbol != nullptr)
            ported.push_back(info);
    }
    // Sorting pointers leaves the caller's rows in place; being stable, it keeps rows of equal
    // index in their original order.
    std::stable_sort(ported.begin(), ported.end(), [](const ControlInfo *a, const ControlInfo *b) {
        return a->plugin.index < b->plugin.index;
    });
    std::vector<PortRow> ports;
    for (const ControlInfo *info : ported) {
        const PluginPort &p = info->plugin;
        ports.push_back(PortRow{p.symbol, p.label, p.unit, p.countLabel, p.description,
                                static_cast<float>(info->low.value),
                                static_cast<float>(info->high.value), p.defaultValue, p.scale,
                                p.output, p.choices, p.hostBypass});
    }
    return ports;
}
