// The report of a simulation as JSON: every parameter as used, for a
// methods section.  vocoder-sim writes it beside its output; the Python
// module's simulate() gives it as a dict.
#ifndef SIM_RUN_SIM_REPORT_H
#define SIM_RUN_SIM_REPORT_H

#include "sim/settings.h"
#include "sim/simulation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the report tells beside the settings: the files, the signal, the
// run's own words and what the level rule did.
struct ReportFacts {
    std::string version;  // the program's, VOCODER_VERSION_STRING
    std::string input;
    std::string output;
    uint32_t inputChannels = 1;
    uint64_t samples = 0;
    double gain = 1.0;  // on the summed bands
    const char *levelRule = "rms";
    uint64_t clippedSamples = 0;
    std::vector<std::string> command;
    bool channelMix = false;     // the mean of the input's channels was taken
    uint32_t channelNumber = 1;  // otherwise this channel, from 1
    std::optional<double> levelDbfs;
    std::optional<double> loudnessLufs;
    // The output's format and encoding as the report names them.
    std::string outputFormat = "16-bit PCM WAVE";
    size_t row = 0;              // the manifest's record; 0: no manifest
    std::string inputSha256;     // empty: not known (standard input)
    double preEmphasisHz = 0.0;  // 0: none
    double preEmphasisCoefficient = 0.0;
    double rampMs = 0.0;  // 0: none
    uint64_t rampSamples = 0;
    std::optional<double> setLevelDbfs;
};

std::string report_json(const sim::SimSettings &settings, const sim::SimPlan &plan,
                        const sim::SimResult &result, const ReportFacts &facts);

// `text` as a JSON string, in double quotes, with '"', '\\' and the
// control characters escaped.
std::string json_string(const std::string &text);

// The shortest decimal text that reads back as `value` (JSON's null for a
// value that is not finite).
std::string json_number(double value);

// The spacing as the report names it: table, greenwood, log or linear.
const char *spacing_word(const sim::SimSettings &settings);

#endif
