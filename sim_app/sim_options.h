// The options of vocoder-sim as the run takes them: the rows' record
// (controls/sim_rows.h), the checks across options and the output's
// description; sim::resolve_parameters turns their settings into the
// simulation's parameters.
#ifndef SIM_APP_SIM_OPTIONS_H
#define SIM_APP_SIM_OPTIONS_H

#include "controls/sim_rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using FrequencyRange = sim::FrequencyRange;

// What the words asked for: the rows' record (controls/sim_rows.h) and the
// input and output of a single run.
struct SimOptions : SimControls {
    std::optional<std::string> input;   // -i; "-" standard input
    std::optional<std::string> output;  // -o; "-" standard output
};

// Whether a --report path names a manifest's summary rather than a report:
// it ends in .json or .csv, in any case.
bool names_batch_summary(const std::string &path);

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
