#include "controls/plugin_ports.h"

#include <algorithm>

std::vector<PortRow> plugin_ports(const std::vector<const ControlSpec *> &specs)
{
    std::vector<const ControlSpec *> ported;
    for (const ControlSpec *spec : specs) {
        if (spec->plugin.symbol != nullptr)
            ported.push_back(spec);
    }
    std::stable_sort(ported.begin(), ported.end(), [](const ControlSpec *a, const ControlSpec *b) {
        return a->plugin.index < b->plugin.index;
    });
    std::vector<PortRow> ports;
    for (const ControlSpec *spec : ported) {
        const PluginPort &p = spec->plugin;
        ports.push_back(PortRow{p.symbol, p.label, p.unit, p.countLabel, p.description,
                                static_cast<float>(spec->low.value),
                                static_cast<float>(spec->high.value), p.defaultValue, p.scale,
                                p.output, p.choices, p.hostBypass});
    }
    return ports;
}
