// The options of vocoder-sim: read strictly from the command line or from a
// manifest's cell by the same table; sim::resolve_parameters turns their
// settings into the simulation's parameters.
#ifndef SIM_APP_SIM_OPTIONS_H
#define SIM_APP_SIM_OPTIONS_H

#include "audio_in/modulator_channel.h"
#include "audio_out/output_formats.h"
#include "sim/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using FrequencyRange = sim::FrequencyRange;

// What the words asked for: the simulation's settings (sim/settings.h) and
// the run's own words; an absent optional is the default.
struct SimOptions : sim::SimSettings {
    std::optional<std::string> input;   // -i; "-" standard input
    std::optional<std::string> output;  // -o; "-" standard output
    std::optional<double> levelDbfs;
    std::optional<double> loudnessLufs;
    std::string levelWritten;  // the last of them as written, with its unit: "-1 dBFS"
    // With a manifest: every row's output brought to this RMS over the
    // whole file, -60 .. -3 dBFS; as written, with its unit.
    std::optional<double> setLevelDbfs;
    std::string setLevelWritten;
    double preEmphasisHz = 0.0;          // 0: none; at most a quarter of the rate
    double rampMs = 0.0;                 // 0 .. 1000; 0: none
    std::optional<uint32_t> bits;        // --bits; absent: 16
    std::optional<OutputFormat> format;  // --format; absent: by the output's name
    std::optional<ModulatorChannel> channel;
    std::optional<std::string> report;  // a path, or "beside" with a manifest
    std::optional<std::string> manifest;
    uint32_t threads = 0;  // 0: automatic (free_thread_count)
    bool quiet = false;
};

enum class OptionScope {
    kAnywhere,     // command line and manifest column
    kCommandLine,  // command line only
};

// One option of the table.
struct OptionRow {
    const char *name;  // without the dashes
    bool takesValue;   // false: a flag (in a manifest cell: yes or no)
    OptionScope scope;
    const char *accepted;  // the second line of the bad-value message
    // Takes the value (null for a flag on the command line) into the
    // options; false when it is refused.
    bool (*apply)(const char *value, SimOptions &options);
};

// Whether a --report path names a manifest's summary rather than a report:
// it ends in .json or .csv, in any case.
bool names_batch_summary(const std::string &path);

// The row of a long option's name, or null.
const OptionRow *find_option(const std::string &name);

// Every row, in the order of the table.
std::vector<const OptionRow *> option_rows();

// Applies one option (value null for a flag on the command line).  False
// when the value is refused; the message is then "Bad value".
bool apply_option(const OptionRow &row, const char *value, SimOptions &options);

// The checks across options (sim::settings_conflict, then the run's own),
// for the message after "Error: "; empty when they agree.  For a manifest's
// row (inManifest) the input, output and manifest words are not checked:
// the row's cells give them.
std::string option_conflict(const SimOptions &options, bool inManifest);

// The output named `output` as the options ask for it (choose_output):
// an empty string with `choice` filled in, or the sentence that refuses
// --bits for its format.
std::string output_choice(const SimOptions &options, const std::string &output,
                          OutputChoice &choice);

// The output's format as the report names it: "16-bit PCM WAVE",
// "24-bit PCM FLAC", "32-bit float AIFF"; a lossy format by its title alone
// ("Ogg Vorbis"), and with the rate it stores when that is not the input's
// `sampleRate` ("Opus at 48000 Hz").
std::string output_description(const SimOptions &options, const std::string &output,
                               uint32_t sampleRate);

// The names of the carrier and rectification, as the words say them (the
// spacing's: sim_run/sim_report.h).
const char *rectify_word(sim::Rectify rectify);
const char *carrier_word(sim::CarrierKind carrier);

#endif
