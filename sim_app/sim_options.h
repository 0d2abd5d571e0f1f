// The options of vocoder-sim: read strictly from the command line or from a
// manifest's cell by the same table, then resolved into the simulation's
// parameters for an input's sample rate.
#ifndef SIM_APP_SIM_OPTIONS_H
#define SIM_APP_SIM_OPTIONS_H

#include "audio_in/modulator_channel.h"
#include "sim/bands.h"
#include "sim/simulation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FrequencyRange {
    double low = 0.0;
    double high = 0.0;
};

// What the words asked for; an absent optional is the default.
struct SimOptions {
    std::optional<std::string> input;   // -i; "-" standard input
    std::optional<std::string> output;  // -o; "-" standard output
    std::optional<uint32_t> bands;
    std::optional<FrequencyRange> range;
    std::optional<sim::Spacing> spacing;
    double greenwoodK = sim::kGreenwoodHumanK;
    std::optional<std::vector<double>> edges;
    uint32_t order = 3;
    bool causal = false;
    sim::Rectify rectify = sim::Rectify::kHalf;
    double envelopeCutoff = 160.0;
    uint32_t envelopeOrder = 2;
    uint32_t keptBands = 0;  // n-of-m; 0 off
    double frameRate = 900.0;
    sim::CarrierKind carrier = sim::CarrierKind::kNoise;
    uint32_t seed = 1;
    std::optional<double> shiftMm;
    std::optional<FrequencyRange> synthRange;
    std::optional<std::vector<double>> synthEdges;
    bool refilter = true;
    std::optional<double> levelDbfs;
    std::optional<double> loudnessLufs;
    uint32_t bits = 16;
    std::optional<ModulatorChannel> channel;
    std::optional<std::string> report;  // a path, or "beside" with a manifest
    std::optional<std::string> manifest;
    uint32_t threads = 0;  // 0: the CPUs
    bool quiet = false;
};

constexpr uint32_t kDefaultBands = 8;
constexpr double kDefaultLow = 100.0;
constexpr double kDefaultHigh = 8000.0;

enum class OptionScope {
    kAnywhere,     // command line and manifest column
    kCommandLine,  // command line only
};

// One option of the table.
struct OptionSpec {
    const char *name;  // without the dashes
    bool takesValue;   // false: a flag (in a manifest cell: yes or no)
    OptionScope scope;
    const char *accepted;  // the second line of the bad-value message
};

// The row of a long option's name, or null.
const OptionSpec *find_option(const std::string &name);

// Applies one option (value null for a flag on the command line).  False
// when the value is refused; the message is then "Bad value".
bool apply_option(const OptionSpec &spec, const char *value, SimOptions &options);

// The checks across options, for the message after "Error: "; empty when
// they agree.  For a manifest's row (inManifest) the input, output and
// manifest words are not checked: the row's cells give them.
std::string option_conflict(const SimOptions &options, bool inManifest);

// The simulation's band edges and settings; false with the reason (a shift
// that moves an edge off the cochlea, a synthesis table of another count).
// What depends on the sample rate is checked by sim::make_plan.
bool resolve_parameters(const SimOptions &options, sim::SimParameters &out, std::string &problem);

// The names of the spacing, carrier and rectification, as the words say them.
const char *spacing_word(const SimOptions &options);
const char *rectify_word(sim::Rectify rectify);
const char *carrier_word(sim::CarrierKind carrier);

#endif
