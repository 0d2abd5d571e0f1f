// The report of a simulation as JSON: every parameter as used, for a
// methods section.
#ifndef SIM_APP_SIM_REPORT_H
#define SIM_APP_SIM_REPORT_H

#include "sim/simulation.h"
#include "sim_app/sim_options.h"

#include <cstdint>
#include <string>
#include <vector>

struct ReportFacts {
    std::string input;
    std::string output;
    uint32_t inputChannels = 1;
    uint64_t samples = 0;
    double gain = 1.0;  // on the summed bands
    const char *levelRule = "rms";
    uint64_t clippedSamples = 0;
    std::vector<std::string> command;
};

std::string report_json(const SimOptions &options, const sim::SimPlan &plan,
                        const sim::SimResult &result, const ReportFacts &facts);

// The shortest decimal text that reads back as `value` (JSON's null for a
// value that is not finite).
std::string json_number(double value);

#endif
