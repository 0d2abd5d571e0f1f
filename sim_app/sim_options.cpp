#include "sim_app/sim_options.h"

#include "app/strict_values.h"
#include "sim/butterworth.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kMaxHz = 100000.0;

const OptionSpec kOptions[] = {
    {"bands", true, OptionScope::kAnywhere, "The allowed range is between 1 and 64 (inclusive)."},
    {"range", true, OptionScope::kAnywhere,
     "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000."},
    {"spacing", true, OptionScope::kAnywhere, "The accepted values are greenwood, log and linear."},
    {"greenwood-k", true, OptionScope::kAnywhere,
     "The allowed range is between 0 and 1 (inclusive)."},
    {"edges", true, OptionScope::kAnywhere,
     "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 "
     "and at most 100000."},
    {"order", true, OptionScope::kAnywhere, "The allowed range is between 1 and 8 (inclusive)."},
    {"causal", false, OptionScope::kAnywhere, "The accepted values are yes and no."},
    {"rectify", true, OptionScope::kAnywhere, "The accepted values are half and full."},
    {"envelope", true, OptionScope::kAnywhere,
     "The accepted form is FC or FC:ORDER, FC in Hz between 1 and 20000, ORDER between 1 and 8."},
    {"n-of-m", true, OptionScope::kAnywhere,
     "The accepted form is N or N:RATE, N between 1 and 64, RATE in Hz between 1 and 100000."},
    {"carrier", true, OptionScope::kAnywhere, "The accepted values are noise and sine."},
    {"seed", true, OptionScope::kAnywhere,
     "The allowed range is between 0 and 4294967295 (inclusive)."},
    {"shift", true, OptionScope::kAnywhere,
     "The allowed range is between -35 and 35 mm (inclusive)."},
    {"synth-range", true, OptionScope::kAnywhere,
     "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000."},
    {"synth-edges", true, OptionScope::kAnywhere,
     "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 "
     "and at most 100000."},
    {"no-refilter", false, OptionScope::kAnywhere, "The accepted values are yes and no."},
    {"level", true, OptionScope::kAnywhere, "The allowed range is between -60 and 0 (inclusive)."},
    {"loudness", true, OptionScope::kAnywhere,
     "The allowed range is between -70 and -5 (inclusive)."},
    {"bits", true, OptionScope::kAnywhere, "The accepted values are 16, 24 and 32."},
    {"channel", true, OptionScope::kAnywhere,
     "The accepted values are a channel number from 1 to 65535 and mix."},
    {"report", true, OptionScope::kAnywhere, "The accepted value is a file name."},
    {"manifest", true, OptionScope::kCommandLine, "The accepted value is a file name."},
    {"threads", true, OptionScope::kCommandLine,
     "The allowed range is between 0 and 1024 (inclusive)."},
    {"quiet", false, OptionScope::kCommandLine, nullptr},
    {"version", false, OptionScope::kCommandLine, nullptr},
    {"help", false, OptionScope::kCommandLine, nullptr},
};

// A number in (0, kMaxHz].
bool read_frequency(const char *text, double &value)
{
    double v = 0.0;
    if (!read_whole_number(text, 0.0, kMaxHz, v) || !(v > 0.0))
        return false;
    value = v;
    return true;
}

bool read_range(const char *text, FrequencyRange &range)
{
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr)
        return false;
    const std::string low(text, colon);
    FrequencyRange r;
    if (!read_frequency(low.c_str(), r.low) || !read_frequency(colon + 1, r.high) ||
        !(r.low < r.high))
        return false;
    range = r;
    return true;
}

bool read_edge_list(const char *text, std::vector<double> &edges)
{
    std::vector<double> list;
    const char *start = text;
    for (;;) {
        const char *comma = std::strchr(start, ',');
        const std::string item = comma == nullptr ? std::string(start) : std::string(start, comma);
        double v = 0.0;
        if (!read_frequency(item.c_str(), v) || (!list.empty() && !(v > list.back())))
            return false;
        list.push_back(v);
        if (comma == nullptr)
            break;
        start = comma + 1;
    }
    if (list.size() < 2 || list.size() > sim::kMaxBands + 1)
        return false;
    edges = list;
    return true;
}

// "A" or "A:B": the part before the colon and the part after (null if none).
bool split_colon(const char *text, std::string &first, const char *&second)
{
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) {
        first = text;
        second = nullptr;
        return true;
    }
    first.assign(text, colon);
    second = colon + 1;
    return true;
}

// A flag on the command line (no value), or yes/no in a manifest cell.
bool read_flag(const char *value, bool &flag)
{
    if (value == nullptr || std::strcmp(value, "yes") == 0) {
        flag = true;
        return true;
    }
    if (std::strcmp(value, "no") == 0) {
        flag = false;
        return true;
    }
    return false;
}

bool read_channel(const char *text, ModulatorChannel &choice)
{
    if (std::strcmp(text, "mix") == 0) {
        choice = ModulatorChannel{true, 1};
        return true;
    }
    uint32_t number = 0;
    if (!read_whole_count(text, 65535, number) || number == 0)
        return false;
    choice = ModulatorChannel{false, number};
    return true;
}

}  // namespace

const OptionSpec *find_option(const std::string &name)
{
    for (const OptionSpec &spec : kOptions) {
        if (name == spec.name)
            return &spec;
    }
    return nullptr;
}

bool apply_option(const OptionSpec &spec, const char *value, SimOptions &o)
{
    const std::string name = spec.name;
    if (!spec.takesValue) {
        bool flag = false;
        if (name == "causal") {
            if (!read_flag(value, flag))
                return false;
            o.causal = flag;
            return true;
        }
        if (name == "no-refilter") {
            if (!read_flag(value, flag))
                return false;
            o.refilter = !flag;
            return true;
        }
        if (name == "quiet") {
            o.quiet = true;
            return value == nullptr;
        }
        return value == nullptr;  // version, help: acted on by the walk
    }
    uint32_t count = 0;
    double number = 0.0;
    if (name == "bands") {
        if (!read_whole_count(value, sim::kMaxBands, count) || count < sim::kMinBands)
            return false;
        o.bands = count;
        return true;
    }
    if (name == "range" || name == "synth-range") {
        FrequencyRange range;
        if (!read_range(value, range))
            return false;
        (name == "range" ? o.range : o.synthRange) = range;
        return true;
    }
    if (name == "spacing") {
        if (std::strcmp(value, "greenwood") == 0)
            o.spacing = sim::Spacing::kGreenwood;
        else if (std::strcmp(value, "log") == 0)
            o.spacing = sim::Spacing::kLog;
        else if (std::strcmp(value, "linear") == 0)
            o.spacing = sim::Spacing::kLinear;
        else
            return false;
        return true;
    }
    if (name == "greenwood-k") {
        if (!read_whole_number(value, 0.0, 1.0, number))
            return false;
        o.greenwoodK = number;
        return true;
    }
    if (name == "edges" || name == "synth-edges") {
        std::vector<double> edges;
        if (!read_edge_list(value, edges))
            return false;
        (name == "edges" ? o.edges : o.synthEdges) = edges;
        return true;
    }
    if (name == "order") {
        if (!read_whole_count(value, sim::kMaxOrder, count) || count < sim::kMinOrder)
            return false;
        o.order = count;
        return true;
    }
    if (name == "rectify") {
        if (std::strcmp(value, "half") == 0)
            o.rectify = sim::Rectify::kHalf;
        else if (std::strcmp(value, "full") == 0)
            o.rectify = sim::Rectify::kFull;
        else
            return false;
        return true;
    }
    if (name == "envelope") {
        std::string first;
        const char *second = nullptr;
        split_colon(value, first, second);
        double cutoff = 0.0;
        uint32_t order = o.envelopeOrder;
        if (!read_whole_number(first.c_str(), 1.0, 20000.0, cutoff))
            return false;
        if (second != nullptr &&
            (!read_whole_count(second, sim::kMaxOrder, order) || order < sim::kMinOrder))
            return false;
        o.envelopeCutoff = cutoff;
        o.envelopeOrder = second != nullptr ? order : 2;
        return true;
    }
    if (name == "n-of-m") {
        std::string first;
        const char *second = nullptr;
        split_colon(value, first, second);
        double rate = 900.0;
        if (!read_whole_count(first.c_str(), sim::kMaxBands, count) || count < 1)
            return false;
        if (second != nullptr && !read_whole_number(second, 1.0, 100000.0, rate))
            return false;
        o.keptBands = count;
        o.frameRate = rate;
        return true;
    }
    if (name == "carrier") {
        if (std::strcmp(value, "noise") == 0)
            o.carrier = sim::CarrierKind::kNoise;
        else if (std::strcmp(value, "sine") == 0)
            o.carrier = sim::CarrierKind::kSine;
        else
            return false;
        return true;
    }
    if (name == "seed") {
        if (!read_whole_count(value, UINT32_MAX, count))
            return false;
        o.seed = count;
        return true;
    }
    if (name == "shift") {
        if (!read_whole_number(value, -35.0, 35.0, number))
            return false;
        o.shiftMm = number;
        return true;
    }
    if (name == "level") {
        if (!read_whole_number(value, -60.0, 0.0, number))
            return false;
        o.levelDbfs = number;
        return true;
    }
    if (name == "loudness") {
        if (!read_whole_number(value, -70.0, -5.0, number))
            return false;
        o.loudnessLufs = number;
        return true;
    }
    if (name == "bits") {
        for (uint32_t bits : {16u, 24u, 32u}) {
            if (std::to_string(bits) == value) {
                o.bits = bits;
                return true;
            }
        }
        return false;
    }
    if (name == "channel") {
        ModulatorChannel choice;
        if (!read_channel(value, choice))
            return false;
        o.channel = choice;
        return true;
    }
    if (name == "report" || name == "manifest") {
        if (*value == '\0')
            return false;
        (name == "report" ? o.report : o.manifest) = std::string(value);
        return true;
    }
    if (name == "threads") {
        if (!read_whole_count(value, 1024, count))
            return false;
        o.threads = count;
        return true;
    }
    return false;
}

std::string option_conflict(const SimOptions &o, bool inManifest)
{
    const std::string settings = sim::settings_conflict(o);
    if (!settings.empty())
        return settings;
    if (o.levelDbfs && o.loudnessLufs)
        return "Use either --level or --loudness, not both.";
    if (!inManifest && o.manifest && (o.input || o.output))
        return "Use either --manifest or -i and -o, not both.";
    if (!inManifest && !o.manifest && !o.input)
        return "Missing input (use -i PATH, or -i - for standard input).";
    if (!inManifest && !o.manifest && !o.output)
        return "Missing output (use -o PATH, or -o - for standard output).";
    if (!inManifest && o.report && *o.report == "beside" && !o.manifest)
        return "--report beside writes a report beside each output of a --manifest.";
    if (!inManifest && o.manifest && o.report && *o.report != "beside")
        return "With --manifest, --report takes the word beside (one report beside each "
               "output) or a report column.";
    return std::string();
}

const char *spacing_word(const SimOptions &o)
{
    if (o.edges)
        return "table";
    switch (o.spacing.value_or(sim::Spacing::kGreenwood)) {
    case sim::Spacing::kGreenwood: return "greenwood";
    case sim::Spacing::kLog: return "log";
    case sim::Spacing::kLinear: return "linear";
    }
    return "greenwood";
}

const char *rectify_word(sim::Rectify rectify)
{
    return rectify == sim::Rectify::kFull ? "full" : "half";
}

const char *carrier_word(sim::CarrierKind carrier)
{
    return carrier == sim::CarrierKind::kSine ? "sine" : "noise";
}
