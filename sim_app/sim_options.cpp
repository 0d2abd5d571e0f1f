#include "sim_app/sim_options.h"

#include "controls/strict_values.h"
#include "sim/butterworth.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kMaxHz = 100000.0;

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

// The readers of the table's rows: each takes its value (null for a flag
// on the command line) into `o`, or refuses it.

bool apply_causal(const char *value, SimOptions &o)
{
    bool flag = false;
    if (!read_flag(value, flag))
        return false;
    o.causal = flag;
    return true;
}

bool apply_no_refilter(const char *value, SimOptions &o)
{
    bool flag = false;
    if (!read_flag(value, flag))
        return false;
    o.refilter = !flag;
    return true;
}

bool apply_quiet(const char *value, SimOptions &o)
{
    o.quiet = true;
    return value == nullptr;
}

// --version and --help: acted on by the walk.
bool apply_walk_flag(const char *value, SimOptions &)
{
    return value == nullptr;
}

bool apply_bands(const char *value, SimOptions &o)
{
    uint32_t count = 0;
    if (!read_whole_count(value, sim::kMaxBands, count) || count < sim::kMinBands)
        return false;
    o.bands = count;
    return true;
}

bool apply_range(const char *value, SimOptions &o)
{
    FrequencyRange range;
    if (!read_range(value, range))
        return false;
    o.range = range;
    return true;
}

bool apply_synth_range(const char *value, SimOptions &o)
{
    FrequencyRange range;
    if (!read_range(value, range))
        return false;
    o.synthRange = range;
    return true;
}

bool apply_spacing(const char *value, SimOptions &o)
{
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

bool apply_greenwood_k(const char *value, SimOptions &o)
{
    double number = 0.0;
    if (!read_whole_number(value, 0.0, 1.0, number))
        return false;
    o.greenwoodK = number;
    return true;
}

bool apply_edges(const char *value, SimOptions &o)
{
    std::vector<double> edges;
    if (!read_edge_list(value, edges))
        return false;
    o.edges = edges;
    return true;
}

bool apply_synth_edges(const char *value, SimOptions &o)
{
    std::vector<double> edges;
    if (!read_edge_list(value, edges))
        return false;
    o.synthEdges = edges;
    return true;
}

bool apply_order(const char *value, SimOptions &o)
{
    uint32_t count = 0;
    if (!read_whole_count(value, sim::kMaxOrder, count) || count < sim::kMinOrder)
        return false;
    o.order = count;
    return true;
}

bool apply_rectify(const char *value, SimOptions &o)
{
    if (std::strcmp(value, "half") == 0)
        o.rectify = sim::Rectify::kHalf;
    else if (std::strcmp(value, "full") == 0)
        o.rectify = sim::Rectify::kFull;
    else
        return false;
    o.rectifyGiven = true;
    return true;
}

// FC[:ORDER], the low-pass's cutoff and order, into the options.
bool read_low_pass(const char *value, SimOptions &o)
{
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

// FC[:ORDER], or hilbert[:FC[:ORDER]].
bool apply_envelope(const char *value, SimOptions &o)
{
    const char kHilbert[] = "hilbert";
    const size_t word = sizeof kHilbert - 1;
    if (std::strncmp(value, kHilbert, word) != 0 || (value[word] != '\0' && value[word] != ':')) {
        if (!read_low_pass(value, o))
            return false;
        o.envelope = sim::EnvelopeKind::kRectified;
        o.envelopeLowPass = true;
        return true;
    }
    if (value[word] == ':' && !read_low_pass(value + word + 1, o))
        return false;
    o.envelope = sim::EnvelopeKind::kHilbert;
    o.envelopeLowPass = value[word] == ':';
    return true;
}

bool apply_n_of_m(const char *value, SimOptions &o)
{
    std::string first;
    const char *second = nullptr;
    split_colon(value, first, second);
    uint32_t count = 0;
    double rate = 900.0;
    if (!read_whole_count(first.c_str(), sim::kMaxBands, count) || count < 1)
        return false;
    if (second != nullptr && !read_whole_number(second, 1.0, 100000.0, rate))
        return false;
    o.keptBands = count;
    o.frameRate = rate;
    return true;
}

// The number after "WORD:" in `value`, or false when `value` is not that.
const char *after_word(const char *value, const char *word)
{
    const size_t n = std::strlen(word);
    return std::strncmp(value, word, n) == 0 && value[n] == ':' ? value + n + 1 : nullptr;
}

bool read_pulse_rate(const char *text, double &rate)
{
    return read_whole_number(text, sim::kMinPulseRate, sim::kMaxPulseRate, rate);
}

bool apply_carrier(const char *value, SimOptions &o)
{
    double rate = 0.0;
    double erd = 0.0;
    if (std::strcmp(value, "noise") == 0) {
        o.carrier = sim::CarrierKind::kNoise;
    } else if (std::strcmp(value, "sine") == 0) {
        o.carrier = sim::CarrierKind::kSine;
    } else if (std::strcmp(value, "low-noise") == 0) {
        o.carrier = sim::CarrierKind::kLowNoise;
    } else if (const char *pulse = after_word(value, "pulse")) {
        if (!read_pulse_rate(pulse, rate))
            return false;
        o.carrier = sim::CarrierKind::kPulse;
        o.pulseRate = rate;
    } else if (const char *get = after_word(value, "get")) {
        std::string first;
        const char *second = nullptr;
        split_colon(get, first, second);
        if (second == nullptr || !read_pulse_rate(first.c_str(), rate) ||
            !read_whole_number(second, sim::kMinErdSeconds, sim::kMaxErdSeconds, erd))
            return false;
        o.carrier = sim::CarrierKind::kGet;
        o.pulseRate = rate;
        o.erdSeconds = erd;
    } else {
        return false;
    }
    return true;
}

bool apply_stagger(const char *value, SimOptions &o)
{
    return read_flag(value, o.stagger);
}

bool apply_phase(const char *value, SimOptions &o)
{
    if (std::strcmp(value, "zero") == 0)
        o.randomPhase = false;
    else if (std::strcmp(value, "random") == 0)
        o.randomPhase = true;
    else
        return false;
    return true;
}

bool apply_noise_bands(const char *value, SimOptions &o)
{
    if (std::strcmp(value, "independent") == 0)
        o.sharedNoise = false;
    else if (std::strcmp(value, "shared") == 0)
        o.sharedNoise = true;
    else
        return false;
    return true;
}

bool apply_centre(const char *value, SimOptions &o)
{
    if (std::strcmp(value, "peak") == 0)
        o.midpointCentres = false;
    else if (std::strcmp(value, "midpoint") == 0)
        o.midpointCentres = true;
    else
        return false;
    return true;
}

bool apply_spread(const char *value, SimOptions &o)
{
    double number = 0.0;
    if (!read_whole_number(value, 0.0, sim::kMaxSpreadDbPerMm, number))
        return false;
    o.spreadDbPerMm = number;
    return true;
}

bool apply_synth_order(const char *value, SimOptions &o)
{
    uint32_t count = 0;
    if (!read_whole_count(value, sim::kMaxOrder, count) || count < sim::kMinOrder)
        return false;
    o.synthOrder = count;
    return true;
}

bool apply_seed(const char *value, SimOptions &o)
{
    uint32_t count = 0;
    if (!read_whole_count(value, UINT32_MAX, count))
        return false;
    o.seed = count;
    return true;
}

bool apply_shift(const char *value, SimOptions &o)
{
    double number = 0.0;
    if (!read_whole_number(value, -35.0, 35.0, number))
        return false;
    o.shiftMm = number;
    return true;
}

bool apply_level(const char *value, SimOptions &o)
{
    double number = 0.0;
    if (!read_whole_number(value, -60.0, 0.0, number))
        return false;
    o.levelDbfs = number;
    o.levelWritten = std::string(value) + " dBFS";
    return true;
}

bool apply_loudness(const char *value, SimOptions &o)
{
    double number = 0.0;
    if (!read_whole_number(value, -70.0, -5.0, number))
        return false;
    o.loudnessLufs = number;
    o.levelWritten = std::string(value) + " LUFS";
    return true;
}

bool apply_bits(const char *value, SimOptions &o)
{
    uint32_t bits = 0;
    if (!parse_output_bits(value, bits))
        return false;
    o.bits = bits;
    return true;
}

bool apply_format(const char *value, SimOptions &o)
{
    OutputFormat format;
    if (!parse_output_format(value, format))
        return false;
    o.format = format;
    return true;
}

bool apply_channel(const char *value, SimOptions &o)
{
    ModulatorChannel choice;
    if (!read_channel(value, choice))
        return false;
    o.channel = choice;
    return true;
}

bool apply_report(const char *value, SimOptions &o)
{
    if (*value == '\0')
        return false;
    o.report = std::string(value);
    return true;
}

bool apply_manifest(const char *value, SimOptions &o)
{
    if (*value == '\0')
        return false;
    o.manifest = std::string(value);
    return true;
}

bool apply_threads(const char *value, SimOptions &o)
{
    uint32_t count = 0;
    if (!read_whole_count(value, 1024, count))
        return false;
    o.threads = count;
    return true;
}

const OptionRow kOptions[] = {
    {"bands", true, OptionScope::kAnywhere, "The allowed range is between 1 and 64 (inclusive).",
     apply_bands},
    {"range", true, OptionScope::kAnywhere,
     "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000.", apply_range},
    {"spacing", true, OptionScope::kAnywhere, "The accepted values are greenwood, log and linear.",
     apply_spacing},
    {"greenwood-k", true, OptionScope::kAnywhere,
     "The allowed range is between 0 and 1 (inclusive).", apply_greenwood_k},
    {"edges", true, OptionScope::kAnywhere,
     "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 "
     "and at most 100000.",
     apply_edges},
    {"order", true, OptionScope::kAnywhere, "The allowed range is between 1 and 8 (inclusive).",
     apply_order},
    {"causal", false, OptionScope::kAnywhere, "The accepted values are yes and no.", apply_causal},
    {"rectify", true, OptionScope::kAnywhere, "The accepted values are half and full.",
     apply_rectify},
    {"envelope", true, OptionScope::kAnywhere,
     "The accepted form is FC, FC:ORDER, hilbert, hilbert:FC or hilbert:FC:ORDER, FC in Hz "
     "between 1 and 20000, ORDER between 1 and 8.",
     apply_envelope},
    {"n-of-m", true, OptionScope::kAnywhere,
     "The accepted form is N or N:RATE, N between 1 and 64, RATE in Hz between 1 and 100000.",
     apply_n_of_m},
    {"carrier", true, OptionScope::kAnywhere,
     "The accepted values are noise, sine, low-noise, pulse:RATE and get:RATE:ERD, RATE in "
     "pulses per second between 10 and 2000, ERD in seconds between 0.0005 and 0.02.",
     apply_carrier},
    {"stagger", false, OptionScope::kAnywhere, "The accepted values are yes and no.",
     apply_stagger},
    {"phase", true, OptionScope::kAnywhere, "The accepted values are zero and random.",
     apply_phase},
    {"noise-bands", true, OptionScope::kAnywhere, "The accepted values are independent and shared.",
     apply_noise_bands},
    {"centre", true, OptionScope::kAnywhere, "The accepted values are peak and midpoint.",
     apply_centre},
    {"seed", true, OptionScope::kAnywhere,
     "The allowed range is between 0 and 4294967295 (inclusive).", apply_seed},
    {"shift", true, OptionScope::kAnywhere,
     "The allowed range is between -35 and 35 mm (inclusive).", apply_shift},
    {"synth-range", true, OptionScope::kAnywhere,
     "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000.", apply_synth_range},
    {"synth-edges", true, OptionScope::kAnywhere,
     "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 "
     "and at most 100000.",
     apply_synth_edges},
    {"no-refilter", false, OptionScope::kAnywhere, "The accepted values are yes and no.",
     apply_no_refilter},
    {"synth-order", true, OptionScope::kAnywhere,
     "The allowed range is between 1 and 8 (inclusive).", apply_synth_order},
    {"spread", true, OptionScope::kAnywhere,
     "The allowed range is between 0 and 40 dB per mm (inclusive).", apply_spread},
    {"level", true, OptionScope::kAnywhere, "The allowed range is between -60 and 0 (inclusive).",
     apply_level},
    {"loudness", true, OptionScope::kAnywhere,
     "The allowed range is between -70 and -5 (inclusive).", apply_loudness},
    {"bits", true, OptionScope::kAnywhere, output_bits_accepted_values(), apply_bits},
    {"format", true, OptionScope::kAnywhere, output_format_accepted_values(), apply_format},
    {"channel", true, OptionScope::kAnywhere,
     "The accepted values are a channel number from 1 to 65535 and mix.", apply_channel},
    {"report", true, OptionScope::kAnywhere, "The accepted value is a file name.", apply_report},
    {"manifest", true, OptionScope::kCommandLine, "The accepted value is a file name.",
     apply_manifest},
    {"threads", true, OptionScope::kCommandLine,
     "The allowed range is between 0 and 1024 (inclusive).", apply_threads},
    {"quiet", false, OptionScope::kCommandLine, nullptr, apply_quiet},
    {"version", false, OptionScope::kCommandLine, nullptr, apply_walk_flag},
    {"help", false, OptionScope::kCommandLine, nullptr, apply_walk_flag},
};

}  // namespace

const OptionRow *find_option(const std::string &name)
{
    for (const OptionRow &row : kOptions) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

std::vector<const OptionRow *> option_rows()
{
    std::vector<const OptionRow *> rows;
    for (const OptionRow &row : kOptions)
        rows.push_back(&row);
    return rows;
}

bool apply_option(const OptionRow &row, const char *value, SimOptions &options)
{
    return row.apply(value, options);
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
    OutputChoice output;
    const std::string refused =
        !inManifest && o.output ? output_choice(o, *o.output, output) : std::string();
    if (!refused.empty())
        return refused;
    if (!inManifest && o.report && *o.report == "beside" && !o.manifest)
        return "--report beside writes a report beside each output of a --manifest.";
    if (!inManifest && o.manifest && o.report && *o.report != "beside")
        return "With --manifest, --report takes the word beside (one report beside each "
               "output) or a report column.";
    return std::string();
}

std::string output_choice(const SimOptions &o, const std::string &output, OutputChoice &choice)
{
    return choose_output(output.c_str(), o.format, o.bits, choice);
}

std::string output_description(const SimOptions &o, const std::string &output, uint32_t sampleRate)
{
    OutputChoice choice;
    output_choice(o, output, choice);
    const std::string title = output_format_title(choice.format);
    const uint32_t storedRate = output_format_rate(choice.format, sampleRate);
    if (storedRate != sampleRate)
        return title + " at " + std::to_string(storedRate) + " Hz";
    if (!output_format_has_bits(choice.format))
        return title;
    switch (choice.encoding) {
    case SampleEncoding::kPcm24: return "24-bit PCM " + title;
    case SampleEncoding::kFloat32: return "32-bit float " + title;
    case SampleEncoding::kPcm16: break;
    }
    return "16-bit PCM " + title;
}

const char *rectify_word(sim::Rectify rectify)
{
    return rectify == sim::Rectify::kFull ? "full" : "half";
}

const char *carrier_word(sim::CarrierKind carrier)
{
    switch (carrier) {
    case sim::CarrierKind::kSine: return "sine";
    case sim::CarrierKind::kPulse: return "pulse";
    case sim::CarrierKind::kGet: return "get";
    case sim::CarrierKind::kLowNoise: return "low-noise";
    case sim::CarrierKind::kNoise: break;
    }
    return "noise";
}
