// One option of a front end as data: its words, its kind, its bounds with
// the text each is shown as, its help line, what completes it, its Python
// keyword and its plugin port.  The help lists, the completions, the
// Python signatures and the plugin's ports are made from these rows, and
// the range sentences of the messages from their bounds, so that an option
// is written once.
#ifndef CONTROLS_CONTROL_ROW_H
#define CONTROLS_CONTROL_ROW_H

#include <cstdint>
#include <string>
#include <vector>

enum class ControlKind {
    kFlag,    // no value
    kCount,   // a whole number of digits only, in the bounds
    kNumber,  // a decimal number, in the bounds
    kChoice,  // one of the completion words
    kText,    // a form of its own, read by the row's reader
};

// A bound and the text it is shown as: "2.0" where the messages say so,
// "1" where they say that.  A test holds each text to its value.
struct Bound {
    double value;
    const char *text;
};

// How a host sees a plugin port's value.
enum class PortScale {
    kLinear,
    kInteger,
    kToggle,
    kLogarithmic,
};

// The plugin's port of an option: the plugin holds a value out of range to
// the range (where the programs refuse it), and starts from its own
// default.  Its range is the row's bounds.
struct PluginPort {
    const char *symbol = nullptr;  // null: no port
    const char *label = nullptr;   // the name a host shows
    float defaultValue = 0.0f;
    PortScale scale = PortScale::kLinear;
    unsigned index = 0;                 // its place among the control ports
    const char *unit = nullptr;         // a unit's term ("s", "db", "coef"), or null
    const char *countLabel = nullptr;   // what a count counts ("bands"), or null
    const char *description = nullptr;  // one or two sentences for a host's tooltip
    bool output = false;                // a meter the plugin writes, not a value it reads
    // An enumeration's labels, one a value from 0, ending with null; or null.
    const char *const *choices = nullptr;
    // The host's own bypass, where a format has one (VST3, CLAP): on (1)
    // passes the input through.
    bool hostBypass = false;
};

// The Python keyword of an option and its default as the signature shows
// it ("24", "None", "'half'").
struct PythonKeyword {
    const char *name = nullptr;  // null: no keyword
    const char *defaultText = nullptr;
};

// Where the row's words are read.
enum class ControlScope {
    kAnywhere,     // the command line and a manifest's column
    kCommandLine,  // the command line only
};

struct ControlInfo {
    const char *name = nullptr;       // the long option without its dashes; "b" for -b
    const char *valueWord = nullptr;  // what the value is ("SECONDS"); null for a flag
    ControlKind kind = ControlKind::kFlag;
    Bound low = {0.0, ""};  // for a count or a number
    Bound high = {0.0, ""};
    const char *unit = "";  // after the upper bound in the range sentence (" mm")
    // The help line; "{range}" stands for "LOW to HIGH", "{low}" and
    // "{high}" for the bounds' texts.
    const char *summary = "";
    // The second line of the bad-value message; null: the range sentence.
    const char *accepted = nullptr;
    // The words a completion offers for the value ("16 24 32"); "@files"
    // for a file name; null for none (numbers are left to the user).
    const char *completion = nullptr;
    PythonKeyword python = {};
    PluginPort plugin = {};
    ControlScope scope = ControlScope::kAnywhere;
    // False for a control that only the library front ends have (the
    // plugin's output gain): no command-line word, help line or completion.
    bool commandLine = true;
    // For the program's seven words: the parameter its out-of-range message
    // names ("bands" for "The bands parameter is out of range."); else null.
    const char *parameter = nullptr;
};

// "0.002 to 2.0", with the unit after the upper bound.
std::string range_text(const ControlInfo &info);

// "The allowed range is between 0.002 and 2.0 (inclusive)."
std::string range_sentence(const ControlInfo &info);

// The second line of the bad-value message: the row's own, or its range
// sentence.
std::string accepted_line(const ControlInfo &info);

// "The bands parameter is out of range." and the range sentence, on two
// lines, for a row with a parameter name.
std::string out_of_range_message(const ControlInfo &info);

// The help line, its bounds filled in.
std::string summary_line(const ControlInfo &info);

// The value of a count or number row read strictly and within its bounds
// (controls/strict_values.h); false, leaving `value` unchanged, otherwise.
bool read_in_bounds(const ControlInfo &info, const char *text, double &value);
bool read_count_in_bounds(const ControlInfo &info, const char *text, uint32_t &value);

// A row of a front end: the info and its reader, which takes the value
// (null for a flag) into the front end's record, or refuses it.
template <class Controls> struct ControlRow {
    ControlInfo info;
    bool (*read)(const ControlInfo &info, const char *value, Controls &controls);
};

// The infos of a table of rows, in its order.
template <class Controls, size_t N>
std::vector<const ControlInfo *> infos_of(const ControlRow<Controls> (&rows)[N])
{
    std::vector<const ControlInfo *> infos;
    for (const ControlRow<Controls> &row : rows)
        infos.push_back(&row.info);
    return infos;
}

// The row named `name` in `rows`, or null.
template <class Row>
const Row *find_row(const std::vector<const Row *> &rows, const std::string &name)
{
    for (const Row *row : rows) {
        if (name == row->info.name)
            return row;
    }
    return nullptr;
}

#endif
