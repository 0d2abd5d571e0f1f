/*
 * Holds the simulator's option table and the readers that turn each option's text into a field of
 * SimControls. A row pairs a ControlInfo, with its name, bounds, help and Python default, with one
 * reader; callers reach rows through sim_rows, sim_row or sim_infos. Small parsers for
 * frequencies, lists, flags and colon pairs are shared by the readers. Many readers parse into a
 * local and store it only after every check, so a refused value leaves the earlier setting in
 * place.
 */
#include "controls/sim_rows.h"

#include "controls/format_words.h"
#include "controls/strict_values.h"
#include "sim/bands.h"
#include "sim/butterworth.h"
#include "sound/output_level.h"
#include "threads/threaded_vocoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using sim::FrequencyRange;

// Also the upper bound of the pre-emphasis row. The help and accepted-value texts spell it out as
// 100000 and must change with it.
constexpr double kMaxHz = 100000.0;

// A number in (0, kMaxHz].
bool read_frequency(const char *text, double &value)
{
    double v = 0.0;
    // The bounds passed on include 0, so zero is refused by the second test. Written as !(v >
    // 0.0), that test would refuse a NaN too.
    if (!read_whole_number(text, 0.0, kMaxHz, v) || !(v > 0.0))
        return false;
    value = v;
    return true;
}

// Reads LOW:HIGH, split at the first colon: "100:8000" gives 100 and 8000. Equal or reversed ends
// are refused, and `range` is written only on success.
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

// Reads frequencies separated by commas, each strictly above the one before, so a repeated edge is
// refused. `edges` is replaced as a whole at the end.
bool read_edge_list(const char *text, std::vector<double> &edges)
{
    std::vector<double> list;
    const char *start = text;
    for (;;) {
        const char *comma = std::strchr(start, ',');
        // Without a further comma the item runs to the end of the text, and the loop ends after
        // storing it.
        const std::string item = comma == nullptr ? std::string(start) : std::string(start, comma);
        double v = 0.0;
        if (!read_frequency(item.c_str(), v) || (!list.empty() && !(v > list.back())))
            return false;
        list.push_back(v);
        if (comma == nullptr)
            break;
        start = comma + 1;
    }
    // N bands have N + 1 edges: "100,200,400" bounds two bands. A single edge bounds none and is
    // refused.
    if (list.size() < 2 || list.size() > sim::kMaxBands + 1)
        return false;
    edges = list;
    return true;
}

// "A" or "A:B": the part before the colon and the part after (null if none).
bool split_colon(const char *text, std::string &first, const char *&second)
{
    // The result is true in both cases, so callers look at `second` instead. Null means there was
    // no colon, while "160:" gives an empty string, which callers still hand to their number
    // reader rather than treat as left out.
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
    // The null test must come first, since strcmp cannot take null. On any other word `flag` keeps
    // its value, which apply_stagger relies on when it passes its field directly.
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

// Reads "mix" or a channel number counted from 1. The count reader is given only an upper limit,
// so zero is refused here.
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

// The readers of the rows: each takes its value (null for a flag on the
// command line) into `o`, or refuses it.

bool apply_causal(const ControlInfo &, const char *value, SimControls &o)
{
    bool flag = false;
    if (!read_flag(value, flag))
        return false;
    o.causal = flag;
    return true;
}

bool apply_no_refilter(const ControlInfo &, const char *value, SimControls &o)
{
    bool flag = false;
    if (!read_flag(value, flag))
        return false;
    // The option is worded as a negative and the field as a positive: the bare flag or "yes" turns
    // refiltering off, "no" turns it on.
    o.refilter = !flag;
    return true;
}

// Takes no value at all, so even "yes" gives false, unlike the flags read by read_flag. The field
// is set before that test, so it is true after a refusal as well. The version and help readers
// work the same way.
bool apply_quiet(const ControlInfo &, const char *value, SimControls &o)
{
    o.quiet = true;
    return value == nullptr;
}

bool apply_version(const ControlInfo &, const char *value, SimControls &o)
{
    o.version = true;
    return value == nullptr;
}

bool apply_help(const ControlInfo &, const char *value, SimControls &o)
{
    o.help = true;
    return value == nullptr;
}

// The limits come from the row's own low and high, so a change there changes what is accepted
// here. `o.bands` is touched only after the count has passed.
bool apply_bands(const ControlInfo &info, const char *value, SimControls &o)
{
    uint32_t count = 0;
    if (!read_count_in_bounds(info, value, count))
        return false;
    o.bands = count;
    return true;
}

// Stores the analysis range. Whether --edges was given as well is not looked at here; each reader
// sees its own value alone.
bool apply_range(const ControlInfo &, const char *value, SimControls &o)
{
    FrequencyRange range;
    if (!read_range(value, range))
        return false;
    o.range = range;
    return true;
}

bool apply_synth_range(const ControlInfo &, const char *value, SimControls &o)
{
    FrequencyRange range;
    if (!read_range(value, range))
        return false;
    o.synthRange = range;
    return true;
}

// Words must match exactly, including case; the field is assigned only in a matching branch. A new
// word also has to go into the row's value word, accepted text and completion list.
bool apply_spacing(const ControlInfo &, const char *value, SimControls &o)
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

// Hands the field straight to the bounds reader, which takes 0 to 1 from the row.
bool apply_greenwood_k(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_in_bounds(info, value, o.greenwoodK);
}

// The list read here has 2 to 65 entries, so the number of bands follows from it as one less.
bool apply_edges(const ControlInfo &, const char *value, SimControls &o)
{
    std::vector<double> edges;
    if (!read_edge_list(value, edges))
        return false;
    o.edges = edges;
    return true;
}

// Same form and limits as --edges. The two lists are not compared here, so equal lengths cannot be
// assumed from this reader.
bool apply_synth_edges(const ControlInfo &, const char *value, SimControls &o)
{
    std::vector<double> edges;
    if (!read_edge_list(value, edges))
        return false;
    o.synthEdges = edges;
    return true;
}

bool apply_order(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_count_in_bounds(info, value, o.order);
}

bool apply_rectify(const ControlInfo &, const char *value, SimControls &o)
{
    if (std::strcmp(value, "half") == 0)
        o.rectify = sim::Rectify::kHalf;
    else if (std::strcmp(value, "full") == 0)
        o.rectify = sim::Rectify::kFull;
    else
        return false;
    // Records that the option was written, since `rectify` alone cannot tell an explicit "half"
    // from the default.
    o.rectifyGiven = true;
    return true;
}

// FC[:ORDER], the low-pass's cutoff and order, into the controls.
bool read_low_pass(const char *value, SimControls &o)
{
    // Shared by the plain and the Hilbert form of --envelope. Both parts are checked before either
    // field is written.
    std::string first;
    const char *second = nullptr;
    split_colon(value, first, second);
    double cutoff = 0.0;
    uint32_t order = o.envelopeOrder;
    if (!read_whole_number(first.c_str(), 1.0, 20000.0, cutoff))
        return false;
    // The count reader has only an upper limit, so the lowest order is tested separately.
    if (second != nullptr &&
        (!read_whole_count(second, sim::kMaxOrder, order) || order < sim::kMinOrder))
        return false;
    o.envelopeCutoff = cutoff;
    // Leaving the order out means 2, not the order set earlier: "160:4" followed by "200" ends at
    // cutoff 200 and order 2.
    o.envelopeOrder = second != nullptr ? order : 2;
    return true;
}

// FC[:ORDER], or hilbert[:FC[:ORDER]].
bool apply_envelope(const ControlInfo &, const char *value, SimControls &o)
{
    const char kHilbert[] = "hilbert";
    // sizeof counts the terminating null, so 8 - 1 = 7 letters are compared.
    const size_t word = sizeof kHilbert - 1;
    // The word must be followed by the end or a colon. Anything else, such as "hilberts", is
    // treated as a cutoff and left to read_low_pass. value[word] is read only after seven letters
    // have matched, so it lies within the string.
    if (std::strncmp(value, kHilbert, word) != 0 || (value[word] != '\0' && value[word] != ':')) {
        if (!read_low_pass(value, o))
            return false;
        o.envelope = sim::EnvelopeKind::kRectified;
        o.envelopeLowPass = true;
        return true;
    }
    // For "hilbert:50:4" this skips the word and its colon and passes on "50:4". A bad low-pass is
    // refused before the envelope kind changes.
    if (value[word] == ':' && !read_low_pass(value + word + 1, o))
        return false;
    o.envelope = sim::EnvelopeKind::kHilbert;
    // Plain "hilbert" switches the low-pass off but leaves the stored cutoff and order as they
    // were, so this flag has to be consulted before those two fields.
    o.envelopeLowPass = value[word] == ':';
    return true;
}

bool apply_n_of_m(const ControlInfo &, const char *value, SimControls &o)
{
    std::string first;
    const char *second = nullptr;
    split_colon(value, first, second);
    uint32_t count = 0;
    // The rate used when none is written: "8" keeps 8 bands at 900 Hz, "8:1200" keeps 8 at 1200
    // Hz. It is stored each time, so a rate from an earlier use does not carry over.
    double rate = 900.0;
    if (!read_whole_count(first.c_str(), sim::kMaxBands, count) || count < 1)
        return false;
    // Count and rate are both checked before either is stored, so a bad rate does not leave a new
    // count behind.
    if (second != nullptr && !read_whole_number(second, 1.0, 100000.0, rate))
        return false;
    o.keptBands = count;
    o.frameRate = rate;
    return true;
}

// The text after "WORD:" in `value`, or null when `value` is not that.
const char *after_word(const char *value, const char *word)
{
    const size_t n = std::strlen(word);
    // "pulse:100" with the word "pulse" gives a pointer to "100" inside `value`, valid as long as
    // that text is. "pulse" alone gives null, and "pulse:" gives an empty string. value[n] is read
    // only once n characters have matched.
    return std::strncmp(value, word, n) == 0 && value[n] == ':' ? value + n + 1 : nullptr;
}

// One pair of limits for both pulse:RATE and get:RATE:ERD. The carrier row's accepted text states
// them as numbers and must follow a change.
bool read_pulse_rate(const char *text, double &rate)
{
    return read_whole_number(text, sim::kMinPulseRate, sim::kMaxPulseRate, rate);
}

// noise, sine, low-noise, pulse:RATE or get:RATE:ERD.
bool apply_carrier(const ControlInfo &, const char *value, SimControls &o)
{
    // Locals hold the numbers until the whole word has been accepted, so a get with a good rate
    // and a bad ERD changes neither the carrier nor the stored rate.
    double rate = 0.0;
    double erd = 0.0;
    if (std::strcmp(value, "noise") == 0) {
        o.carrier = sim::CarrierKind::kNoise;
    } else if (std::strcmp(value, "sine") == 0) {
        o.carrier = sim::CarrierKind::kSine;
    } else if (std::strcmp(value, "low-noise") == 0) {
        // The words without numbers leave pulseRate and erdSeconds alone, so those fields mean
        // something only together with a kind that uses them.
        o.carrier = sim::CarrierKind::kLowNoise;
    } else if (const char *pulse = after_word(value, "pulse")) {
        if (!read_pulse_rate(pulse, rate))
            return false;
        o.carrier = sim::CarrierKind::kPulse;
        o.pulseRate = rate;
    } else if (const char *get = after_word(value, "get")) {
        std::string first;
        const char *second = nullptr;
        // "get:100:0.005" arrives here as "100:0.005" and splits into rate 100 and ERD 0.005.
        split_colon(get, first, second);
        // Unlike the order in --envelope, the ERD has no default: "get:100" leaves `second` null
        // and is refused. This test must stay ahead of the read that uses `second`.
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

// Writes the field directly; read_flag changes it only for null, "yes" or "no".
bool apply_stagger(const ControlInfo &, const char *value, SimControls &o)
{
    return read_flag(value, o.stagger);
}

// Two words stand for one bool, with true for the random phase. Any other word leaves the earlier
// choice.
bool apply_phase(const ControlInfo &, const char *value, SimControls &o)
{
    if (std::strcmp(value, "zero") == 0)
        o.randomPhase = false;
    else if (std::strcmp(value, "random") == 0)
        o.randomPhase = true;
    else
        return false;
    return true;
}

// True means one noise stream shared by the bands.
bool apply_noise_bands(const ControlInfo &, const char *value, SimControls &o)
{
    if (std::strcmp(value, "independent") == 0)
        o.sharedNoise = false;
    else if (std::strcmp(value, "shared") == 0)
        o.sharedNoise = true;
    else
        return false;
    return true;
}

// True selects "midpoint"; "peak" sets it back, so the last of several uses wins.
bool apply_centre(const ControlInfo &, const char *value, SimControls &o)
{
    if (std::strcmp(value, "peak") == 0)
        o.midpointCentres = false;
    else if (std::strcmp(value, "midpoint") == 0)
        o.midpointCentres = true;
    else
        return false;
    return true;
}

// The row gives both ends of the range, and its lower end, 0, means no spread.
bool apply_spread(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_in_bounds(info, value, o.spreadDbPerMm);
}

// Takes the same limits as --order from its own row. The two orders are separate fields, and this
// reader does not copy one into the other.
bool apply_synth_order(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_count_in_bounds(info, value, o.synthOrder);
}

// The row allows the full 32-bit range, so no seed that fits the field is refused, 0 included.
bool apply_seed(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_count_in_bounds(info, value, o.seed);
}

// The row's bounds run from -35 to 35, so either sign is accepted. The value goes through a local
// and reaches the field only when in range.
bool apply_shift(const ControlInfo &info, const char *value, SimControls &o)
{
    double number = 0.0;
    if (!read_in_bounds(info, value, number))
        return false;
    o.shiftMm = number;
    return true;
}

bool apply_level(const ControlInfo &info, const char *value, SimControls &o)
{
    double number = 0.0;
    if (!read_in_bounds(info, value, number))
        return false;
    o.levelDbfs = number;
    // Keeps the number as the user typed it, with the unit: "-3.0" becomes "-3.0 dBFS".
    // apply_loudness writes the same field, so after both it describes the later one.
    o.levelWritten = std::string(value) + " dBFS";
    return true;
}

bool apply_loudness(const ControlInfo &info, const char *value, SimControls &o)
{
    double number = 0.0;
    if (!read_in_bounds(info, value, number))
        return false;
    // levelDbfs is neither cleared nor checked here, so when both options are given both numbers
    // are set.
    o.loudnessLufs = number;
    o.levelWritten = std::string(value) + " LUFS";
    return true;
}

// The row has no numeric bounds: parse_output_bits decides what is accepted. The row takes its
// accepted-values sentence from a function too, but its value word and completion list are written
// out and need changing by hand.
bool apply_bits(const ControlInfo &, const char *value, SimControls &o)
{
    uint32_t bits = 0;
    if (!parse_output_bits(value, bits))
        return false;
    o.bits = bits;
    return true;
}

// A local receives the parsed format, so the field stays as it was when the name is refused. The
// row's summary and completion words come from controls/format_words.h rather than being spelled
// out in the table.
bool apply_format(const ControlInfo &, const char *value, SimControls &o)
{
    OutputFormat format;
    if (!parse_output_format(value, format))
        return false;
    o.format = format;
    return true;
}

// Accepts any number up to 65535; whether the input has that many channels cannot be known here.
bool apply_channel(const ControlInfo &, const char *value, SimControls &o)
{
    ModulatorChannel choice;
    if (!read_channel(value, choice))
        return false;
    o.channel = choice;
    return true;
}

bool apply_set_level(const ControlInfo &info, const char *value, SimControls &o)
{
    double number = 0.0;
    if (!read_in_bounds(info, value, number))
        return false;
    o.setLevelDbfs = number;
    // Kept exactly as typed and without a unit, unlike levelWritten, which has one added.
    o.setLevelWritten = value;
    return true;
}

// Only the fixed bounds, 0 to 100000, can be applied here. The quarter of the sample rate named in
// the row's accepted text depends on the input, which this reader does not see.
bool apply_pre_emphasis(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_in_bounds(info, value, o.preEmphasisHz);
}

// The field is in milliseconds, as typed; the row allows 0 to 1000.
bool apply_ramp(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_in_bounds(info, value, o.rampMs);
}

bool apply_report(const ControlInfo &, const char *value, SimControls &o)
{
    // Reads the first character without a null test, so a value is required. Only an empty name is
    // refused; the file is not opened here.
    if (*value == '\0')
        return false;
    o.report = std::string(value);
    return true;
}

bool apply_manifest(const ControlInfo &, const char *value, SimControls &o)
{
    // Same rule as for --report: `value` must not be null, and an unusable path is not noticed at
    // this point.
    if (*value == '\0')
        return false;
    o.manifest = std::string(value);
    return true;
}

// Zero lies within the row's bounds and is stored as it is; the row's help gives it as the
// automatic choice.
bool apply_threads(const ControlInfo &info, const char *value, SimControls &o)
{
    return read_count_in_bounds(info, value, o.threads);
}

// One row per option, in the order sim_rows hands them out. Each bound is written twice, as a
// number and as text, and the two must agree. Rows without a value word are flags; those with the
// accepted values yes and no also take text. The bits and format rows call functions while the
// table is being built, so an initializer of another static object must not count on finding the
// rows filled in.
const SimRow kRows[] = {
    {{.name = "bands",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {sim::kMinBands, "1"},
      .high = {sim::kMaxBands, "64"},
      .summary = "analysis bands, {range} (8)",
      .python = {"bands", "None"}},
     apply_bands},
    {{.name = "range",
      .valueWord = "LOW:HIGH",
      .kind = ControlKind::kText,
      .summary = "Hz (100:8000)",
      .accepted = "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000.",
      .python = {"range", "None"}},
     apply_range},
    {{.name = "spacing",
      .valueWord = "greenwood|log|linear",
      .kind = ControlKind::kChoice,
      .summary = "(greenwood)",
      .accepted = "The accepted values are greenwood, log and linear.",
      .completion = "greenwood log linear",
      .python = {"spacing", "None"}},
     apply_spacing},
    {{.name = "greenwood-k",
      .valueWord = "K",
      .kind = ControlKind::kNumber,
      .low = {0.0, "0"},
      .high = {1.0, "1"},
      .summary = "Greenwood's k, {range} (0.88; 1 as many toolboxes)",
      .python = {"greenwood_k", "0.88"}},
     apply_greenwood_k},
    {{.name = "edges",
      .valueWord = "F0,...,FN",
      .kind = ControlKind::kText,
      .summary = "band edges in Hz instead of --range and --spacing",
      .accepted =
          "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 "
          "and at most 100000.",
      .python = {"edges", "None"}},
     apply_edges},
    {{.name = "order",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {sim::kMinOrder, "1"},
      .high = {sim::kMaxOrder, "8"},
      .summary = "Butterworth order, {range}: 2N poles (3)",
      .python = {"order", "3"}},
     apply_order},
    {{.name = "causal",
      .summary = "forward filtering only (zero phase otherwise)",
      .accepted = "The accepted values are yes and no.",
      .python = {"causal", "False"}},
     apply_causal},
    {{.name = "rectify",
      .valueWord = "half|full",
      .kind = ControlKind::kChoice,
      .summary = "(half)",
      .accepted = "The accepted values are half and full.",
      .completion = "half full",
      .python = {"rectify", "None"}},
     apply_rectify},
    {{.name = "envelope",
      .valueWord = "FC[:ORDER]",
      .kind = ControlKind::kText,
      .summary = "envelope low-pass, Hz (160:2); hilbert[:FC[:ORDER]]: Hilbert envelope",
      .accepted = "The accepted form is FC, FC:ORDER, hilbert, hilbert:FC or hilbert:FC:ORDER, FC "
                  "in Hz between 1 and 20000, ORDER between 1 and 8.",
      .completion = "hilbert",
      .python = {"envelope", "(160, 2)"}},
     apply_envelope},
    {{.name = "n-of-m",
      .valueWord = "N[:RATE]",
      .kind = ControlKind::kText,
      .summary = "keep the N largest bands a frame (RATE 900 Hz)",
      .accepted = "The accepted form is N or N:RATE, N between 1 and 64, RATE in Hz between 1 "
                  "and 100000.",
      .python = {"n_of_m", "None"}},
     apply_n_of_m},
    {{.name = "carrier",
      .valueWord = "KIND",
      .kind = ControlKind::kText,
      .summary = "noise, sine, low-noise, pulse:RATE or get:RATE:ERD (noise)",
      .accepted = "The accepted values are noise, sine, low-noise, pulse:RATE and get:RATE:ERD, "
                  "RATE in pulses per second between 10 and 2000, ERD in seconds between 0.0005 "
                  "and 0.02.",
      .completion = "noise sine low-noise",
      .python = {"carrier", "'noise'"}},
     apply_carrier},
    {{.name = "stagger",
      .summary = "pulse and GET instants staggered across the bands",
      .accepted = "The accepted values are yes and no.",
      .python = {"stagger", "False"}},
     apply_stagger},
    {{.name = "phase",
      .valueWord = "zero|random",
      .kind = ControlKind::kChoice,
      .summary = "sine carriers' starting phase (zero)",
      .accepted = "The accepted values are zero and random.",
      .completion = "zero random",
      .python = {"phase", "'zero'"}},
     apply_phase},
    {{.name = "noise-bands",
      .valueWord = "independent|shared",
      .kind = ControlKind::kChoice,
      .summary = "a noise stream a band, or band 1's in all (independent)",
      .accepted = "The accepted values are independent and shared.",
      .completion = "independent shared",
      .python = {"noise_bands", "'independent'"}},
     apply_noise_bands},
    {{.name = "centre",
      .valueWord = "peak|midpoint",
      .kind = ControlKind::kChoice,
      .summary = "sine and GET frequency: the filter's peak or the map's (peak)",
      .accepted = "The accepted values are peak and midpoint.",
      .completion = "peak midpoint",
      .python = {"centre", "'peak'"}},
     apply_centre},
    {{.name = "seed",
      .valueWord = "S",
      .kind = ControlKind::kCount,
      .low = {0, "0"},
      .high = {UINT32_MAX, "4294967295"},
      .summary = "noise seed, {range} (1)",
      .python = {"seed", "1"}},
     apply_seed},
    {{.name = "shift",
      .valueWord = "MM",
      .kind = ControlKind::kNumber,
      .low = {-35.0, "-35"},
      .high = {35.0, "35"},
      .unit = " mm",
      .summary = "synthesis bands moved along the cochlea, {range}",
      .python = {"shift", "None"}},
     apply_shift},
    {{.name = "synth-range",
      .valueWord = "LOW:HIGH",
      .kind = ControlKind::kText,
      .summary = "synthesis bands over another range, Hz",
      .accepted = "The accepted form is LOW:HIGH in Hz, with 0 < LOW < HIGH <= 100000.",
      .python = {"synth_range", "None"}},
     apply_synth_range},
    {{.name = "synth-edges",
      .valueWord = "F0,...,FN",
      .kind = ControlKind::kText,
      .summary = "synthesis band edges in Hz",
      .accepted =
          "The accepted form is F0,F1,...,FN: 2 to 65 increasing frequencies in Hz, each above 0 "
          "and at most 100000.",
      .python = {"synth_edges", "None"}},
     apply_synth_edges},
    {{.name = "no-refilter",
      .summary = "no synthesis filter after modulation",
      .accepted = "The accepted values are yes and no.",
      .python = {"refilter", "True"}},
     apply_no_refilter},
    {{.name = "pre-emphasis",
      .valueWord = "FC",
      .kind = ControlKind::kNumber,
      .low = {0.0, "0"},
      .high = {kMaxHz, "100000"},
      .summary = "first-order pre-emphasis of the input, Hz (0: off)",
      .accepted = "The allowed range is between 0 and 100000 Hz (inclusive), at most a quarter "
                  "of the sample rate.",
      .python = {"pre_emphasis", "0.0"}},
     apply_pre_emphasis},
    {{.name = "ramp",
      .valueWord = "MS",
      .kind = ControlKind::kNumber,
      .low = {0.0, "0"},
      .high = {1000.0, "1000"},
      .unit = " ms",
      .summary = "raised-cosine onset and offset, {range} (0)",
      .python = {"ramp", "0.0"}},
     apply_ramp},
    {{.name = "synth-order",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {sim::kMinOrder, "1"},
      .high = {sim::kMaxOrder, "8"},
      .summary = "synthesis filters' Butterworth order, {range} (--order)",
      .python = {"synth_order", "None"}},
     apply_synth_order},
    {{.name = "spread",
      .valueWord = "DB_PER_MM",
      .kind = ControlKind::kNumber,
      .low = {0.0, "0"},
      .high = {sim::kMaxSpreadDbPerMm, "40"},
      .unit = " dB per mm",
      .summary = "current spread along the cochlea, {range} (0: off)",
      .python = {"spread", "0.0"}},
     apply_spread},
    {{.name = "level",
      .valueWord = "DBFS",
      .kind = ControlKind::kNumber,
      .low = {kMinPeakLevelDbfs, "-60"},
      .high = {kMaxPeakLevelDbfs, "0"},
      .summary = "output peak, {range}, instead of the RMS rule",
      .python = {"level", "None"}},
     apply_level},
    {{.name = "loudness",
      .valueWord = "LUFS",
      .kind = ControlKind::kNumber,
      .low = {kMinLoudnessLufs, "-70"},
      .high = {kMaxLoudnessLufs, "-5"},
      .summary = "output loudness (EBU R128), {range}, instead of the RMS rule",
      .python = {"loudness", "None"}},
     apply_loudness},
    {{.name = "set-level",
      .valueWord = "DBFS",
      .kind = ControlKind::kNumber,
      .low = {-60.0, "-60"},
      .high = {-3.0, "-3"},
      .summary = "every manifest row at this RMS, {range}",
      .scope = ControlScope::kCommandLine},
     apply_set_level},
    {{.name = "bits",
      .valueWord = "16|24|32",
      .kind = ControlKind::kChoice,
      .summary = "output encoding (16)",
      .accepted = output_bits_accepted_values(),
      .completion = "16 24 32"},
     apply_bits},
    {{.name = "format",
      .valueWord = "NAME",
      .kind = ControlKind::kChoice,
      .summary = format_summary(),
      .accepted = output_format_accepted_values(),
      .completion = format_completion()},
     apply_format},
    {{.name = "channel",
      .valueWord = "N|mix",
      .kind = ControlKind::kText,
      .summary = "the input channel (for more than one)",
      .accepted = "The accepted values are a channel number from 1 to 65535 and mix.",
      .completion = "mix",
      .python = {"channel", "None"}},
     apply_channel},
    {{.name = "report",
      .valueWord = "FILE.json",
      .kind = ControlKind::kText,
      .summary = "every parameter as used; with --manifest: beside (one per output) or a "
                 "summary FILE.json|FILE.csv",
      .accepted = "The accepted value is a file name.",
      .completion = "@files",
      .python = {"report", "False"}},
     apply_report},
    {{.name = "manifest",
      .valueWord = "FILE.csv",
      .kind = ControlKind::kText,
      .summary = "a batch: one row per input",
      .accepted = "The accepted value is a file name.",
      .completion = "@files",
      .scope = ControlScope::kCommandLine},
     apply_manifest},
    {{.name = "threads",
      .valueWord = "N",
      .kind = ControlKind::kCount,
      .low = {0, "0"},
      .high = {vocoder::kMaxThreadCount, "1024"},
      .summary = "threads: {low} (automatic) to {high}",
      .python = {"threads", "0"},
      .scope = ControlScope::kCommandLine},
     apply_threads},
    {{.name = "quiet",
      .summary = "no notes and no progress line on a terminal",
      .scope = ControlScope::kCommandLine},
     apply_quiet},
    {{.name = "version",
      .summary = "print the version and end",
      .scope = ControlScope::kCommandLine},
     apply_version},
    {{.name = "help", .summary = "print this help and end", .scope = ControlScope::kCommandLine},
     apply_help},
};

}  // namespace

const std::vector<const SimRow *> &sim_rows()
{
    // Built on the first call and shared afterwards; C++ makes this initialization happen once
    // even with several threads. The pointers lead into kRows, which lasts as long as the program,
    // so callers may keep them.
    static const std::vector<const SimRow *> rows = [] {
        std::vector<const SimRow *> list;
        for (const SimRow &row : kRows)
            list.push_back(&row);
        return list;
    }();
    return rows;
}

// Searches by the name without its dashes, "bands" rather than "--bands", as the table stores it.
const SimRow *sim_row(const std::string &name)
{
    return find_row(sim_rows(), name);
}

// Makes a new vector on each call, in table order, for functions that need only the descriptions,
// such as help_list and bash_completion. The infos themselves are not copied.
std::vector<const ControlInfo *> sim_infos()
{
    std::vector<const ControlInfo *> infos;
    for (const SimRow *row : sim_rows())
        infos.push_back(&row->info);
    return infos;
}
