// vocoder.simulate: vocoder-sim's whole run on an array, the values its
// 32-bit float output holds.
#include "python/arguments.h"
#include "python/interrupts.h"
#include "python/module_parts.h"
#include "python/signatures.h"

#include "audio_in/modulator_channel.h"
#include "controls/python_words.h"
#include "controls/sim_rows.h"
#include "files/temporary_files.h"
#include "sim/settings.h"
#include "sim_run/sim_report.h"
#include "sim_run/stimulus.h"
#include "sim_run/whole_simulation.h"
#include "threads/threaded_vocoder.h"
#include "vocoder/version.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vocoder_python {

namespace {

// simulate's parameters: the input and its rate, and the keywords of the
// rows; in the order of simulate()'s handles.
const Parameters &simulate_parameters()
{
    // Built at the first call and shared afterwards. That first call comes from bind_simulate, so
    // a list that does not match the handles stops the module's import instead of a user's call.
    static const Parameters parameters = [] {
        std::vector<PythonParameter> list = {
            {"input", std::nullopt}, {"sample_rate", std::nullopt}, {kKeywordOnly, std::nullopt}};
        // The rows bring their own keywords and defaults, so a new row with a Python keyword
        // appears here by itself. The constructor then throws until the names below, and with them
        // the binding, take it in.
        for (const PythonParameter &row : python_parameters(sim_infos()))
            list.push_back(row);
        // These names stand in the order of simulate()'s C++ parameters, with the marker third.
        // The check compares names with names and cannot see the C++ signature, so whoever
        // reorders simulate()'s handles must reorder this list by hand.
        return Parameters("simulate", list,
                          {"input",       "sample_rate", kKeywordOnly, "bands",        "range",
                           "spacing",     "greenwood_k", "edges",      "order",        "causal",
                           "rectify",     "envelope",    "n_of_m",     "carrier",      "stagger",
                           "phase",       "noise_bands", "centre",     "seed",         "shift",
                           "synth_range", "synth_edges", "refilter",   "pre_emphasis", "ramp",
                           "synth_order", "spread",      "level",      "loudness",     "channel",
                           "report",      "threads"});
    }();
    return parameters;
}

// The row named `name`, which the binding reads.
const SimRow &row(const char *name)
{
    // A misspelled row name is a mistake in this source and not in the call, hence a logic_error
    // instead of a null pointer handed on to the readers.
    const SimRow *found = sim_row(name);
    if (found == nullptr)
        throw std::logic_error(std::string("simulate reads a row that is not there: ") + name);
    return *found;
}

// Has the form of a RowFinder, so that parameter_block can fill the help's fields from the same
// rows that the argument readers use. It inherits the exception for an unknown name, so a wrong
// `row` in kSimulateHelp stops the import as well.
const ControlInfo *row_info(const char *name)
{
    return &row(name).info;
}

// Goes into the docstring as it stands, line breaks included; it does not pass through
// parameter_block, so its lines are broken by hand and braces in it would not be filled in.
const char kSimulateIntro[] =
    R"(Noise- or sine-vocoded speech (cochlear-implant simulation), as vocoder-sim
makes it, and returns it as float32 samples: sample for sample what the
program writes with --bits 32 for the same input and options (values read
from a 16-bit file are x / 32768, as the program reads them).

The input is filtered into analysis bands, each band's envelope is taken
by rectification and a low-pass, the envelopes modulate Gaussian noise or
sines, the modulated carriers are filtered into their synthesis bands,
each band is brought to the RMS of its analysis band, and the sum to the
RMS of the input within the analysis range.  The same arguments give the
same samples on every machine, for any thread count.)";

// The parameters' lines of the docstring; ranges and defaults from the
// rows.
const ParameterHelp kSimulateHelp[] = {
    {"input", "float32 or float64 array, (n,) or (n, channels).  float64 is rounded to "
              "float32, as the program's reader rounds a 64-bit float file."},
    {"sample_rate", "the input's rate in Hz, an integer from 1 to 4294967295 (or a float "
                    "that holds one); every band edge must lie below half of it."},
    {"bands",
     "analysis bands, {range}.  Default {default}: 8, or as many as edges gives (and with "
     "edges, it must match the table).",
     "bands"},
    {"range",
     "(LOW, HIGH), the analysis range in Hz, 0 < LOW < HIGH <= 100000.  Default {default}: "
     "(100, 8000).",
     "range"},
    {"spacing",
     "'greenwood' (equal distances along the cochlea by Greenwood's function F = 165.4 "
     "(10^(2.1 x) - k), x from 0 at the apex to 1 at the base, 35 mm), 'log' (equal "
     "frequency ratios) or 'linear' (equal widths).  Default {default}: 'greenwood'.",
     "spacing"},
    {"greenwood_k",
     "Greenwood's constant k, {range}.  Default {default} (Greenwood's value for humans); 1 "
     "is the variant of many vocoder toolboxes.",
     "greenwood-k"},
    {"edges", "[F0, F1, ..., FN], the analysis band edges in Hz (2 to 65 increasing values, "
              "each above 0 and at most 100000), instead of range and spacing."},
    {"order",
     "Butterworth band-pass order, {range}: 2N poles, as scipy.signal.butter(N, [lo, hi], "
     "'bandpass') designs it.  Default {default}.",
     "order"},
    {"causal",
     "True: every filter forward only, as a real-time processor (-3 dB at band edges and at "
     "the envelope cutoff).  Default {default}: forward and backward (zero phase, as "
     "scipy.signal.sosfiltfilt; -6 dB there, no group delay), which needs an input longer "
     "than the longest end extension (22 samples at order 3, 52 at order 8).",
     "causal"},
    {"rectify",
     "'half' or 'full', before the envelope low-pass.  Default {default}: 'half' (none with "
     "the Hilbert envelope, which refuses one given).",
     "rectify"},
    {"envelope",
     "FC or (FC, ORDER): the envelope low-pass, a Butterworth low-pass at FC Hz (1 to 20000, "
     "below half the sample rate) of ORDER 1 to 8 (2 when only FC is given).  'hilbert': the "
     "Hilbert envelope sqrt(x^2 + H(x)^2) of each band, with no low-pass; ('hilbert', FC) or "
     "('hilbert', FC, ORDER): that low-pass after it.  A str is read as the program's word "
     "('hilbert:50:4', '160:2').  Default {default}.",
     "envelope"},
    {"n_of_m",
     "N or (N, RATE): in frames of round(sample_rate / RATE) samples (RATE 1 to 100000 Hz, "
     "900 when only N is given), only the N bands (1 to the band count) with the largest "
     "mean envelope keep it; the others are zero for that frame.  Default {default}: off.",
     "n-of-m"},
    {"carrier",
     "'noise' (Gaussian white noise, an independent stream for each seed and band), 'sine' "
     "(a sine at each synthesis band's centre), 'low-noise', 'pulse:RATE' or 'get:RATE:ERD' "
     "(Gaussian-enveloped tones), as vocoder-sim's --carrier.  Default {default}.",
     "carrier"},
    {"stagger",
     "True: the pulse or GET instants of band b of N later by b / (N RATE), as the program's "
     "--stagger; only with a pulse or GET carrier.  Default {default}.",
     "stagger"},
    {"phase",
     "'zero' or 'random' (from each band's noise stream and the seed): the sine carriers' "
     "starting phase; 'random' only with carrier='sine'.  Default {default}.",
     "phase"},
    {"noise_bands",
     "'independent' (a noise stream a band) or 'shared' (band 1's stream in every band).  "
     "Default {default}.",
     "noise-bands"},
    {"centre",
     "'peak' (the synthesis filter's peak) or 'midpoint' (the middle of the band on the "
     "cochlear map): the sine and GET carriers' frequency.  Default {default}.",
     "centre"},
    {"seed", "the noise seed, {range}.  Default {default}.", "seed"},
    {"shift",
     "synthesis bands moved along the cochlea, {range}, positive toward the base (higher "
     "frequencies).  Default {default}: the analysis bands.",
     "shift"},
    {"synth_range",
     "(LOW, HIGH): synthesis bands over another range, with the analysis spacing and count."},
    {"synth_edges", "[F0, ..., FN]: synthesis band edges from a table, as many bands as the "
                    "analysis has.  Only one of shift, synth_range and synth_edges may be "
                    "given."},
    {"refilter",
     "False: the modulated carriers are not filtered again into their synthesis bands (the "
     "program's --no-refilter).  Default {default}.",
     "no-refilter"},
    {"pre_emphasis",
     "FC in Hz, {range}, at most a quarter of the sample rate: the input through y[n] = x[n] "
     "- a x[n-1], a = exp(-2 pi FC / sample_rate), before its analysis.  Default {default}: "
     "off.",
     "pre-emphasis"},
    {"ramp",
     "milliseconds, {range}: raised-cosine onset and offset of the output once its level is "
     "set (the level is measured before them).  Default {default}: none.",
     "ramp"},
    {"synth_order",
     "the synthesis band-passes' Butterworth order, {range}.  Default {default}: order.",
     "synth-order"},
    {"spread",
     "current spread along the cochlea, {range}: band i driven by the sum over j of envelope "
     "j times 10^(-spread |x_i - x_j| / 20), x the bands' places in mm.  Default {default}: "
     "off.",
     "spread"},
    {"level", "the output's peak in dBFS, {range}, instead of the RMS rule.", "level"},
    {"loudness",
     "the output's integrated loudness (EBU R128) in LUFS, {range}, instead of the RMS rule; "
     "the peak never passes 0 dBFS.  Not together with level.",
     "loudness"},
    {"channel",
     "for an input of several channels, which one (from 1), or 'mix' for their mean.  "
     "Required for such an input.",
     "channel"},
    {"report",
     "True: returns (samples, report), the report a dict of the fields of vocoder-sim's "
     "--report JSON for the same options with --bits 32 (every parameter as used, the bands "
     "in Hz and mm, the measured RMS and the gain), its input, output and command None.  "
     "Default {default}: the samples alone.",
     "report"},
    {"threads",
     "threads, {range}; {default} (the default): the CPUs this process may use less those "
     "others are using.  The result is the same for every count.",
     "threads"},
};

// Also copied unwrapped into the docstring. Several of its promises are kept by code below: the
// keyword spelling of messages by as_keywords, the exception types by raise_failure, and the end
// on Ctrl-C by run_stoppable. A change to one of those needs a change here.
const char kSimulateOutro[] =
    R"(Returns a float32 array of shape (n,) (with report=True, the pair).
Where the program warns (a loudness stopped at the peak, an output
shorter than 0.4 s measured as one block), a UserWarning says so.  Raises
TypeError for an argument of the wrong type and ValueError, with the
program's message (its "Error: " left off, an option --NAME-WORD written
as the keyword NAME_WORD), for a value out of range, options that cannot
go together, a wrong shape or channel, samples that are not finite, an
input too short, a band the sample rate cannot carry, a level or loudness
that no finite gain reaches (a silent or vanishingly faint input: "The
input is too faint to be brought to -1 dBFS.") or filtering that
overflows a float; MemoryError when memory runs out; OSError when the
scratch files fail (the calls of a process share 192 MiB for the signal
between the passes and their threads' buffers; what does not fit goes
through files in $TMPDIR, or /tmp).  The GIL is released while it works;
calls from many threads at once are safe.  In the main thread, Ctrl-C (or
any signal whose handler raises) ends a long call within a fraction of a
second with that exception.)";

// Each line of the parameter block ends in a newline, so the single "\n" after the block is enough
// to leave an empty line before the outro, where the signature and the intro need two.
std::string simulate_doc()
{
    return simulate_parameters().signature_line() + "\n\n" + kSimulateIntro + "\n\n" +
           parameter_block({std::begin(kSimulateHelp), std::end(kSimulateHelp)}, row_info) + "\n" +
           kSimulateOutro;
}

// Both form texts are the closing line that bad_value receives for a ValueError; the shorter
// `form` strings inside the readers serve the TypeErrors.
const char kFrequencyForm[] =
    "The accepted form is (LOW, HIGH) in Hz, with 0 < LOW < HIGH <= 100000.";
// The count in these words repeats the sim::kMaxBands + 1 that edge_table tests, and the frequency
// repeats kMaxHz, so a new limit must be written in both places.
const char kEdgeForm[] = "The accepted form is [F0, F1, ..., FN]: 2 to 65 increasing frequencies "
                         "in Hz, each above 0 and at most 100000.";
// The highest frequency accepted for a range or an edge, itself included. Whether the sample rate
// can carry such a band is not decided here.
const double kMaxHz = 100000.0;

// The program's options with a value, as the keyword and its value.
const std::pair<const char *, const char *> kKeywordValues[] = {
    {"--envelope hilbert", "envelope='hilbert'"},
    {"--carrier pulse:RATE or get:RATE:ERD", "carrier='pulse:RATE' or 'get:RATE:ERD'"},
    {"--carrier sine", "carrier='sine'"},
    {"--phase random", "phase='random'"},
};

// The program's message with its long options written as keywords: those
// of kKeywordValues with their values, --causal as causal=True, any other
// --NAME-WORD as NAME_WORD.
std::string as_keywords(const std::string &message)
{
    // Scans from left to right and copies what is not an option. For example "--synth-range"
    // becomes "synth_range", "--causal" becomes "causal=True" and "--phase random" becomes
    // "phase='random'".
    std::string out;
    for (size_t at = 0; at < message.size();) {
        // The table is tried before the general rule. Otherwise "--envelope hilbert" would lose
        // its dashes and come out as "envelope hilbert", which is no Python argument.
        const auto valued = std::find_if(
            std::begin(kKeywordValues), std::end(kKeywordValues), [&](const auto &pair) {
                // compare looks at no more characters than the message has left, so a message that
                // ends in the middle of an option simply does not match.
                return message.compare(at, std::strlen(pair.first), pair.first) == 0;
            });
        if (valued != std::end(kKeywordValues)) {
            out += valued->second;
            at += std::strlen(valued->first);
            continue;
        }
        // A single hyphen, as in a negative number or a compound word, is not an option and is
        // copied as it is.
        if (message.compare(at, 2, "--") != 0) {
            out += message[at++];
            continue;
        }
        // The name runs over lower-case letters and hyphens, so a space, a comma, a full stop or a
        // digit ends it and is copied by the next rounds.
        size_t end = at + 2;
        while (end < message.size() &&
               ((message[end] >= 'a' && message[end] <= 'z') || message[end] == '-'))
            ++end;
        std::string name = message.substr(at + 2, end - at - 2);
        std::replace(name.begin(), name.end(), '-', '_');
        // The program's switch takes no value, but the keyword needs one to read as something a
        // caller can write.
        out += name == "causal" ? "causal=True" : name;
        at = end;
    }
    return out;
}

// str and bytes satisfy Python's sequence protocol too. Without the two exclusions a two-letter
// str would count as a pair, and envelope and n_of_m could not tell a word from a tuple. Lists,
// tuples and NumPy arrays pass.
bool is_pair_like(py::handle value)
{
    return PySequence_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) &&
           !PyBytes_Check(value.ptr());
}

// The items of a sequence argument; TypeError naming `form` otherwise.
std::vector<py::object> items_of(py::handle value, const char *name, const char *form)
{
    if (!is_pair_like(value))
        throw py::type_error(std::string(name) + " must be " + form + ", not " + type_name(value));
    // Each item held here: a sequence such as an ndarray makes a new
    // object for every item it hands out.
    const Py_ssize_t size = PySequence_Size(value.ptr());
    // A negative size means that the object's own __len__ raised; that exception is already set
    // and is passed on unchanged.
    if (size < 0)
        throw py::error_already_set();
    std::vector<py::object> items;
    for (Py_ssize_t i = 0; i < size; ++i) {
        // PySequence_GetItem returns a new reference, which the py::object takes over without
        // counting it again. A null result means that a Python exception is set, for instance when
        // the sequence shrank while it was being read.
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
        if (!item)
            throw py::error_already_set();
        items.push_back(std::move(item));
    }
    return items;
}

double number_item(py::handle item, const char *name, const char *form)
{
    // The TypeError speaks of "one holding" the wrong type because the value looked at is an item
    // of the argument. NaN and infinity are not refused here; the callers' range tests do that.
    if (!is_number(item))
        throw py::type_error(std::string(name) + " must be " + form + ", not one holding " +
                             type_name(item));
    const double v = PyFloat_AsDouble(item.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, which is also a valid number, so only the error
    // indicator tells the two apart.
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

// An integer item, or -1 when it lies outside 0 .. INT32_MAX.
int64_t integer_item(py::handle item, const char *name, const char *form)
{
    if (!is_integer(item))
        throw py::type_error(std::string(name) + " must be " + form + ", not one holding " +
                             type_name(item));
    // Goes through __index__, so that integer objects other than int, such as NumPy's, become a
    // Python int before the conversion to C.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr()));
    if (!number)
        throw py::error_already_set();
    // With this variant a huge integer sets the flag instead of raising OverflowError. So 2**70
    // comes back as -1, fails the caller's lower bound and is refused with the same message as any
    // other value out of range.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    return overflow != 0 || v < 0 || v > INT32_MAX ? -1 : v;
}

// NaN fails the first comparison and infinity the second, so neither needs a test of its own.
bool is_frequency(double v)
{
    return v > 0.0 && v <= kMaxHz;
}

std::optional<sim::FrequencyRange> frequency_range(py::handle value, const char *name)
{
    // None means that the argument was not given, and the optional stays empty, so later code can
    // tell that apart from a range that happens to equal the default.
    if (value.is_none())
        return std::nullopt;
    const char form[] = "a pair (LOW, HIGH) of numbers";
    const std::vector<py::object> items = items_of(value, name, form);
    // The length is tested before the items are read, because the lines below index items 0 and 1.
    if (items.size() != 2)
        bad_value(value, name, kFrequencyForm);
    // A braced list is evaluated from left to right, so when both items have the wrong type the
    // TypeError is about LOW.
    const sim::FrequencyRange range{number_item(items[0], name, form),
                                    number_item(items[1], name, form)};
    // The order test is written as a negated "less than", which refuses equal ends as well: (500,
    // 500) is no range.
    if (!is_frequency(range.low) || !is_frequency(range.high) || !(range.low < range.high))
        bad_value(value, name, kFrequencyForm);
    return range;
}

std::optional<std::vector<double>> edge_table(py::handle value, const char *name)
{
    if (value.is_none())
        return std::nullopt;
    const char form[] = "a sequence of numbers";
    std::vector<double> edges;
    // Each edge is checked as it is read, so the first bad item decides the error: [100, 50, "x"]
    // is refused as a value at 50, before the str is looked at.
    for (const py::object &item : items_of(value, name, form)) {
        const double v = number_item(item, name, form);
        // Edges must rise strictly, since two equal neighbours would enclose a band of no width.
        // The first edge has no neighbour to be compared with.
        if (!is_frequency(v) || (!edges.empty() && !(v > edges.back())))
            bad_value(value, name, kEdgeForm);
        edges.push_back(v);
    }
    // N bands have N + 1 edges, so the shortest table holds two and the longest one more than the
    // largest band count. An empty sequence passes through the loop untouched and is refused here.
    if (edges.size() < 2 || edges.size() > sim::kMaxBands + 1)
        bad_value(value, name, kEdgeForm);
    return edges;
}

// One of the row's completion words (a str), read by the row's reader
// into `o`.
void word_argument(py::handle value, const SimRow &row, SimControls &o)
{
    // The keyword shown in messages comes from the row, so the message and the signature cannot
    // disagree about the spelling.
    const ControlInfo &info = row.info;
    const char *name = info.python.name;
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be a str, not " + type_name(value));
    const std::string word = py::str(value);
    // Spaces on both ends let the search below match whole words, the first and the last of the
    // list included; a mere part of a word is not found.
    const std::string words = std::string(" ") + info.completion + " ";
    // A space in the word could match two neighbours of the list at once, and a NUL would cut the
    // word short at c_str(). The explicit length 2 keeps the NUL in the set of characters. The
    // row's reader comes last, so it sees only words from the list.
    if (word.empty() || word.find_first_of(std::string(" \0", 2)) != std::string::npos ||
        words.find(" " + word + " ") == std::string::npos || !row.read(info, word.c_str(), o))
        bad_value(value, name, accepted_line(info).c_str());
}

// A str that the row reads as the program reads its word.
void text_argument(py::handle value, const SimRow &row, SimControls &o)
{
    // Unlike word_argument, this does not compare with a list of words, because forms such as
    // "pulse:RATE" carry numbers. What is acceptable is left to the row's reader.
    const ControlInfo &info = row.info;
    const char *name = info.python.name;
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be a str, not " + type_name(value));
    const std::string word = py::str(value);
    // The reader gets a C string, which ends at the first NUL: without this test "sine\0x" would
    // be read as "sine".
    if (word.empty() || word.find('\0') != std::string::npos || !row.read(info, word.c_str(), o))
        bad_value(value, name, accepted_line(info).c_str());
}

// Used in place of the row's accepted_line, because the tuples are forms that Python callers alone
// can write. The limits in the words repeat those tested in envelope_argument.
const char kEnvelopeForm[] =
    "The accepted form is FC, (FC, ORDER), 'hilbert', ('hilbert', FC) or ('hilbert', FC, ORDER), "
    "FC in Hz between 1 and 20000, ORDER between 1 and 8.";

// FC or (FC, ORDER): the low-pass of the rectified envelope; 'hilbert',
// ('hilbert', FC) or ('hilbert', FC, ORDER): the Hilbert envelope, with
// that low-pass when FC is given; or a str read by the row as the
// program's word ("hilbert:50:4", "160:2").  A refusal names the forms
// the Python way.
void envelope_argument(py::handle value, const SimRow &row, SimControls &o)
{
    // A str is left entirely to the row, and the function returns before the code for numbers and
    // tuples, so the assignments at its end do not overwrite what the reader put into `o`.
    if (PyUnicode_Check(value.ptr())) {
        const std::string word = py::str(value);
        if (word.empty() || word.find('\0') != std::string::npos ||
            !row.read(row.info, word.c_str(), o))
            bad_value(value, "envelope", kEnvelopeForm);
        return;
    }
    const char form[] = "a number FC, a pair (FC, ORDER) of a number and an integer, 'hilbert' "
                        "or a tuple ('hilbert', FC[, ORDER])";
    // A bare number becomes a list of one item, so that the same code reads it and the tuples. The
    // borrowed handle is counted once more, because the vector gives its reference back at the
    // end.
    std::vector<py::object> items;
    if (is_pair_like(value))
        items = items_of(value, "envelope", form);
    else if (is_number(value))
        items.push_back(py::reinterpret_borrow<py::object>(value));
    else
        throw py::type_error(std::string("envelope must be ") + form + ", not " + type_name(value));
    // The first item decides the kind: a str there must be exactly 'hilbert', and anything else is
    // read as FC. An empty sequence counts as not Hilbert and is refused by the count below.
    const bool hilbert = !items.empty() && PyUnicode_Check(items[0].ptr());
    if (hilbert && std::string(py::str(items[0])) != "hilbert")
        bad_value(value, "envelope", kEnvelopeForm);
    // Skips the word, so `given` counts the numbers alone: ('hilbert', 50, 4) gives first 1 and
    // given 2, (160, 2) gives 0 and 2, and a plain 160 gives 0 and 1. A tuple (160,) has given 1
    // where a pair needs 2, so it is refused.
    const size_t first = hilbert ? 1 : 0;
    const size_t given = items.size() - first;
    // Without 'hilbert': a number alone, or a pair.
    if (given > 2 || (!hilbert && given != (is_pair_like(value) ? 2u : 1u)))
        bad_value(value, "envelope", kEnvelopeForm);
    // For ('hilbert',) no FC is given and the cutoff keeps the value that `o` already holds; it
    // passes through the range test below like a given one.
    double cutoff = o.envelopeCutoff;
    int64_t order = 2;
    if (given >= 1)
        cutoff = number_item(items[first], "envelope", form);
    if (given == 2)
        order = integer_item(items[first + 1], "envelope", form);
    // Written as a negation so that a NaN cutoff is refused. The -1 that integer_item returns for
    // an integer out of its range falls below the smallest order.
    if (!(cutoff >= 1.0 && cutoff <= 20000.0) || order < sim::kMinOrder || order > sim::kMaxOrder)
        bad_value(value, "envelope", kEnvelopeForm);
    // Nothing is stored until every check has passed, so a refused value leaves `o` as it was.
    o.envelope = hilbert ? sim::EnvelopeKind::kHilbert : sim::EnvelopeKind::kRectified;
    // False for ('hilbert',) alone: the other forms that get this far all hold an FC.
    o.envelopeLowPass = given >= 1;
    o.envelopeCutoff = cutoff;
    o.envelopeOrder = static_cast<uint32_t>(order);
}

// None, N, or (N, RATE).
void n_of_m_argument(py::handle value, sim::SimSettings &s)
{
    // Leaves both fields at the values SimSettings starts with, which the help describes as the
    // selection being off.
    if (value.is_none())
        return;
    const char form[] = "an integer N or a pair (N, RATE) of an integer and a number";
    const char line[] = "The accepted form is N or (N, RATE), N between 1 and 64, RATE in Hz "
                        "between 1 and 100000.";
    int64_t kept = 0;
    // Stays in force when N comes alone. Its value is repeated in the help of n_of_m.
    double rate = 900.0;
    if (!is_pair_like(value)) {
        // Checked here although integer_item checks too, because its message speaks of an argument
        // "holding" a wrong type, which would not fit a bare value.
        if (!is_integer(value))
            throw py::type_error(std::string("n_of_m must be ") + form + ", not " +
                                 type_name(value));
        kept = integer_item(value, "n_of_m", form);
    } else {
        const std::vector<py::object> items = items_of(value, "n_of_m", form);
        if (items.size() != 2)
            bad_value(value, "n_of_m", line);
        kept = integer_item(items[0], "n_of_m", form);
        rate = number_item(items[1], "n_of_m", form);
    }
    // Catches integer_item's -1 through the lower bound and a NaN rate through the negation.
    // Whether N exceeds the bands in use is not tested here, since this reader does not look at
    // their count.
    if (kept < 1 || kept > sim::kMaxBands || !(rate >= 1.0 && rate <= 100000.0))
        bad_value(value, "n_of_m", line);
    s.keptBands = static_cast<uint32_t>(kept);
    s.frameRate = rate;
}

[[noreturn]] void os_error(const std::string &message)
{
    // Sets the exception through the C API and lets pybind11 carry it, which needs the GIL;
    // raise_failure calls this after simulate has taken the GIL back.
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// vocoder-sim's report of the run as a dict: its JSON, read back, with the
// fields that name files or words (input, output, command) None.
py::dict report_dict(const sim::SimSettings &s, const SimLevelControls &levelControls,
                     const SimStimulus &stimulus, const std::optional<ModulatorChannel> &channel,
                     uint32_t inputChannels, uint32_t sampleRate, uint64_t frames,
                     const WholeSimulationOutcome &outcome)
{
    // Collects what the settings and the plan do not tell: the shape of the input, the gain and
    // the rule that set it, and the stimulus around the simulation.
    ReportFacts facts;
    facts.version = VOCODER_VERSION_STRING;
    facts.inputChannels = inputChannels;
    facts.samples = frames;
    facts.gain = outcome.gain;
    facts.levelRule = outcome.levelRule;
    facts.channelMix = channel && channel->mix;
    // With a mix, or with no channel asked for, the number falls back to 1; channelMix tells the
    // mix apart.
    facts.channelNumber = channel && !channel->mix ? channel->number : 1;
    facts.levelDbfs = levelControls.levelDbfs;
    facts.loudnessLufs = levelControls.loudnessLufs;
    // Fixed words, because the samples handed back are a float32 array.
    facts.outputFormat = "32-bit float WAVE";
    facts.preEmphasisHz = stimulus.preEmphasisHz;
    // The coefficient and the length of the ramp in samples are derived again from the settings
    // and the sample rate, since the outcome is not asked for them.
    facts.preEmphasisCoefficient =
        PreEmphasis(stimulus.preEmphasisHz, static_cast<double>(sampleRate)).coefficient();
    facts.rampMs = stimulus.rampMs;
    facts.rampSamples = OutputRamp::samples_for(stimulus.rampMs, sampleRate);
    const std::string text = report_json(s, outcome.plan, outcome.result, facts);
    // Going through the JSON text lets one writer decide the fields and their spelling, and
    // json.loads turns them into plain Python objects.
    py::dict report = py::module_::import("json").attr("loads")(text);
    for (const char *name : {"input", "output", "command"})
        report[name] = py::none();
    return report;
}

// The arguments that make the simulation's settings, in the order of the
// signature.
struct SettingArguments {
    // All members have the same type, and simulate fills them by position in a braced list. Two
    // that change places would still compile and would read each other's argument, so the order
    // here and there must be kept alike. The handles own nothing: they are valid while the call's
    // arguments are.
    py::handle bands, range, spacing, greenwoodK, edges, order, causal, rectify, envelope, nOfM,
        carrier, stagger, phase, noiseBands, centre, seed, shift, synthRange, synthEdges, refilter,
        preEmphasis, ramp, synthOrder, spread;
};

// The simulation's settings and the stimulus around it, read in the order
// of the signature.
SimControls sim_settings(const SettingArguments &a)
{
    // One object holds everything that is read. `s` refers to the settings inside `o`, so what is
    // written through either is returned together. When several arguments are wrong, the first in
    // this order is the one reported.
    SimControls o;
    sim::SimSettings &s = o;
    // None leaves the field alone instead of writing 8, so that the count can still follow an
    // edges table, as the help promises.
    if (!a.bands.is_none())
        s.bands = row_count(a.bands, *row_info("bands"));
    s.range = frequency_range(a.range, "range");
    if (!a.spacing.is_none())
        word_argument(a.spacing, row("spacing"), o);
    s.greenwoodK = row_real(a.greenwoodK, *row_info("greenwood-k"));
    s.edges = edge_table(a.edges, "edges");
    s.order = row_count(a.order, *row_info("order"));
    s.causal = flag_argument(a.causal, "causal");
    // Not replaced by 'half' when None: the help says that the Hilbert envelope refuses a
    // rectification that is given, so the difference between given and not given has to survive.
    if (!a.rectify.is_none())
        word_argument(a.rectify, row("rectify"), o);
    envelope_argument(a.envelope, row("envelope"), o);
    n_of_m_argument(a.nOfM, s);
    // Read as free text because a carrier may include its rate; the three settings with fixed
    // words after it go through word_argument.
    text_argument(a.carrier, row("carrier"), o);
    s.stagger = flag_argument(a.stagger, "stagger");
    word_argument(a.phase, row("phase"), o);
    word_argument(a.noiseBands, row("noise-bands"), o);
    word_argument(a.centre, row("centre"), o);
    s.seed = row_count(a.seed, *row_info("seed"));
    s.shiftMm = row_optional_real(a.shift, *row_info("shift"));
    s.synthRange = frequency_range(a.synthRange, "synth_range");
    s.synthEdges = edge_table(a.synthEdges, "synth_edges");
    // Read as a plain flag and not through its row, which is named for the opposite sense,
    // "no-refilter".
    s.refilter = flag_argument(a.refilter, "refilter");
    o.preEmphasisHz = row_real(a.preEmphasis, *row_info("pre-emphasis"));
    o.rampMs = row_real(a.ramp, *row_info("ramp"));
    // Left unset for None, so that the synthesis order can follow the analysis order.
    if (!a.synthOrder.is_none())
        s.synthOrder = row_count(a.synthOrder, *row_info("synth-order"));
    s.spreadDbPerMm = row_real(a.spread, *row_info("spread"));
    return o;
}

// level and loudness, with the words the report shows for them.
SimLevelControls level_controls(py::handle level, py::handle loudness)
{
    SimLevelControls levelControls;
    levelControls.levelDbfs = row_optional_real(level, *row_info("level"));
    levelControls.loudnessLufs = row_optional_real(loudness, *row_info("loudness"));
    // str() keeps the caller's own way of writing the number: level=-1 gives "-1 dBFS" and
    // level=-1.0 gives "-1.0 dBFS". If both are given the second text replaces the first, but
    // simulate refuses that pair before the text is used.
    if (levelControls.levelDbfs)
        levelControls.written = std::string(py::str(level)) + " dBFS";
    if (levelControls.loudnessLufs)
        levelControls.written = std::string(py::str(loudness)) + " LUFS";
    return levelControls;
}

// Raises what a finished simulation failed with, then gives its warnings
// as UserWarning.
void raise_failure(const WholeSimulationOutcome &outcome)
{
    // Must run with the GIL held, since it sets Python exceptions and gives warnings. Each failing
    // case leaves by an exception, so the warnings are reached only after a run that succeeded.
    switch (outcome.failure) {
    case WholeSimulationOutcome::Failure::kNone: break;
    case WholeSimulationOutcome::Failure::kSettings:
        // The text may name options as the command line spells them, so it is rewritten before a
        // Python caller sees it.
        throw py::value_error(as_keywords(outcome.problem));
    case WholeSimulationOutcome::Failure::kScratch: os_error(outcome.problem);
    case WholeSimulationOutcome::Failure::kStopped:
        // Only run_stoppable stops a run, and it raises instead.
        throw std::runtime_error(outcome.problem);
    }
    for (const std::string &warning : outcome.warnings) {
        // A nonzero result means that the caller's warning filter turned the warning into an
        // exception. That exception then ends the call, and the samples are not returned.
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0)
            throw py::error_already_set();
    }
}

// The channel simulated of an input of `channels` channels: the one asked
// for, which must exist, and one that must be asked for when there are
// several.
ModulatorChannel input_channel(uint32_t channels, const std::optional<ModulatorChannel> &channel)
{
    const std::string count = std::to_string(channels);
    // There is no silent choice of the first channel: an input of several channels without
    // `channel` is an error, while an input of one channel needs no answer.
    if (channels > 1 && !channel)
        throw py::value_error("The input has " + count +
                              " channels; choose one with channel=N, or channel='mix' for their "
                              "mean.");
    // Reached without a choice only when the input has at most one channel, so the fallback is
    // channel 1, unmixed.
    const ModulatorChannel choice = channel.value_or(ModulatorChannel{false, 1});
    if (!modulator_channel_exists(choice, channels))
        throw py::value_error("The input has " + count +
                              (channels == 1 ? " channel" : " channels") +
                              "; there is no channel " + std::to_string(choice.number) + ".");
    return choice;
}

// Takes plain handles, so pybind11 converts nothing and the readers word each error themselves.
// The call has three stretches: arguments and the result array with the GIL, the computation
// without it, and failures, warnings and the report with it again.
py::object simulate(py::handle inputValue, py::handle sampleRateValue, py::handle bands,
                    py::handle range, py::handle spacing, py::handle greenwoodK, py::handle edges,
                    py::handle order, py::handle causal, py::handle rectify, py::handle envelope,
                    py::handle nOfM, py::handle carrier, py::handle stagger, py::handle phase,
                    py::handle noiseBands, py::handle centre, py::handle seed, py::handle shift,
                    py::handle synthRange, py::handle synthEdges, py::handle refilter,
                    py::handle preEmphasis, py::handle ramp, py::handle synthOrder,
                    py::handle spread, py::handle level, py::handle loudness,
                    py::handle channelValue, py::handle reportValue, py::handle threadsValue)
{
    // Every argument first, in the order of the signature; then the checks
    // across them; then the samples: the order in which the program reads
    // its words and then its input.
    const uint32_t sampleRate = sample_rate_argument(sampleRateValue, 1, UINT32_MAX);
    // The list follows the members of SettingArguments one for one.
    const SimControls controls =
        sim_settings({bands,      range,      spacing,     greenwoodK, edges,      order,
                      causal,     rectify,    envelope,    nOfM,       carrier,    stagger,
                      phase,      noiseBands, centre,      seed,       shift,      synthRange,
                      synthEdges, refilter,   preEmphasis, ramp,       synthOrder, spread});
    const sim::SimSettings &s = controls;
    const SimStimulus stimulus{controls.preEmphasisHz, controls.rampMs};
    const SimLevelControls levelControls = level_controls(level, loudness);
    // A spare object for the channel row to read into, because `controls` is const and complete by
    // now; what is used afterwards is the returned channel.
    SimControls read;
    const std::optional<ModulatorChannel> channel =
        channel_argument(channelValue, row("channel"), read, &SimControls::channel);
    const bool report = flag_argument(reportValue, "report");
    const unsigned threadCount = thread_argument(threadsValue, *row_info("threads"));

    // Conflicts between options are raised before the samples are touched, so a call with both a
    // conflict and a bad array reports the conflict.
    const std::string conflict = sim::settings_conflict(s);
    if (!conflict.empty())
        throw py::value_error(as_keywords(conflict));
    if (levelControls.levelDbfs && levelControls.loudnessLufs)
        throw py::value_error("Use either level or loudness, not both.");

    // Stays alive until the end of the call: `mono` may point into it while the simulation runs.
    const Signal input = signal_argument(inputValue, "input");
    const uint32_t channels = input.channels;
    const ModulatorChannel choice = input_channel(channels, channel);

    const uint64_t frames = input.frames;
    // The array is made, and its pointer taken, while the GIL is held, since creating Python
    // objects needs it. From then on the work sees a bare float pointer.
    py::array_t<float> result(static_cast<py::ssize_t>(frames));
    float *out = result.mutable_data();
    WholeSimulationOutcome outcome;
    // Its constructor asks Python's threading module which thread is the main one, so it has to
    // come before the GIL is released.
    SignalCheck check;
    {
        py::gil_scoped_release unlocked;
        check_finite(input, frames, "input");
        // Throwing without the GIL works here because value_error is a plain C++ exception;
        // `unlocked` takes the GIL back as the scope is left, before pybind11 turns it into a
        // Python one.
        if (frames == 0)
            throw py::value_error("The input holds no samples.");
        // One channel as it is; another, or the mean, taken into the output
        // array, which the simulation may overwrite.
        const float *mono = input.data();
        // An unmixed single channel is passed on without a copy. Otherwise the channel is written
        // into the result array, which has room for exactly one value a frame, and the simulation
        // then reads and writes the same memory.
        if (channels > 1 || choice.mix) {
            take_modulator_channel(out, input.data(), frames, channels, choice);
            mono = out;
        }
        sim::SimRunOptions run;
        // A count of 0 stands for no fixed number, and the free CPUs are counted at this moment,
        // for this call.
        run.threads = threadCount != 0 ? threadCount : vocoder::free_thread_count();
        run.scratchFolder = scratch_folder();
        // In the main thread the lambda runs on another thread, so it must not touch Python
        // objects. Capturing by reference is sound because run_stoppable does not return or throw
        // before the work has ended.
        run_stoppable(check, [&](const std::atomic<bool> &stop) {
            // The flag belongs to run_stoppable's own frame, so it can be handed over only inside
            // the lambda and is not valid after the call.
            run.stop = &stop;
            outcome =
                simulate_whole(s, levelControls, mono, frames, sampleRate, run, out, stimulus);
        });
    }
    // Placed after the block because it needs the GIL, and before the result is used because a
    // failed run leaves no samples to return.
    raise_failure(outcome);
    if (report)
        return py::make_tuple(result, report_dict(s, levelControls, stimulus, channel, channels,
                                                  sampleRate, frames, outcome));
    // Moves the array into the returned object, which spares a change of its reference count.
    return std::move(result);
}

void bind_simulate(py::module_ &module)
{
    // The switch lasts as long as this object, so it covers the definition below and is undone
    // when the function ends. Without it pybind11 would put a signature of its own ahead of the
    // line that simulate_doc writes.
    py::options options;
    options.disable_function_signatures();
    const Parameters &parameters = simulate_parameters();
    static const std::string doc = simulate_doc();
    // Two required parameters, none positional with a default, and 29 keyword-only ones. A new
    // keyword needs its handle in simulate(), its name in simulate_parameters() and a higher count
    // here; if the count is forgotten, check_shape throws at import.
    parameters.annotate<2, 0, 29>([&](auto &&...annotations) {
        module.def("simulate", &simulate, annotations..., doc.c_str());
    });
    // Uses the same list as the annotations, so the signature that the package builds from
    // _PARAMETERS shows the same names and defaults.
    expose_parameters(module, parameters);
}

// Constructing this object is what registers the part; the binding itself runs later, when the
// module is initialised.
const ModulePart kPart("simulate", bind_simulate);

}  // namespace

}  // namespace vocoder_python
