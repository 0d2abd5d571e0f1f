// The simulation as vocoder-sim's options describe it: the analysis bands
// as a count, a range and a spacing or as a table of edges, the synthesis
// bands as a shift along the cochlea, a range or a table, and the stages'
// settings; and how they come to the band edges of SimParameters.
//
// Messages name the settings by the program's long options (--edges,
// --synth-range); a caller that names them otherwise words them its way.
#ifndef SIM_SETTINGS_H
#define SIM_SETTINGS_H

#include "sim/bands.h"
#include "sim/simulation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct FrequencyRange {
    double low = 0.0;   // Hz
    double high = 0.0;  // Hz
};

constexpr uint32_t kDefaultBands = 8;
constexpr double kDefaultLow = 100.0;
constexpr double kDefaultHigh = 8000.0;

// An absent optional is the default: 8 bands (or the table's count), 100 to
// 8000 Hz, Greenwood spacing, the analysis bands for synthesis.
struct SimSettings {
    std::optional<uint32_t> bands;  // 1 .. 64
    std::optional<FrequencyRange> range;
    std::optional<Spacing> spacing;
    double greenwoodK = kGreenwoodHumanK;
    std::optional<std::vector<double>> edges;  // instead of bands, range and spacing
    uint32_t order = 3;
    bool causal = false;
    Rectify rectify = Rectify::kHalf;
    double envelopeCutoff = 160.0;  // Hz
    uint32_t envelopeOrder = 2;
    uint32_t keptBands = 0;  // n-of-m; 0 off
    double frameRate = 900.0;
    CarrierKind carrier = CarrierKind::kNoise;
    uint32_t seed = 1;
    std::optional<double> shiftMm;
    std::optional<FrequencyRange> synthRange;
    std::optional<std::vector<double>> synthEdges;
    bool refilter = true;
};

// The settings that cannot go together (a table of edges with a range or a
// spacing or another band count; more than one way to the synthesis bands),
// for the message after "Error: "; empty when they agree.
std::string settings_conflict(const SimSettings &settings);

// The simulation's band edges and settings; false with the reason (a range
// or an edge below the cochlea's apex, a shift that moves an edge off the
// cochlea, a synthesis table of another count).  What depends on the sample
// rate is checked by make_plan.  Precondition: no settings_conflict.
bool resolve_parameters(const SimSettings &settings, SimParameters &out, std::string &problem);

// When make_plan refuses analysis bands that come from a range (the
// default one or --range) because an edge lies at or above half the sample
// rate, the refusal that names the band and a --range that fits: the same
// low end up to 0.49 times the rate, rounded down to 100 Hz.  Empty when
// that is not make_plan's first problem with the analysis edges, or when no
// such range is left above the low end.
std::string range_fit_problem(const SimSettings &settings, const SimParameters &parameters,
                              double sampleRate);

}  // namespace sim

#endif
