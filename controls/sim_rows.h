// The options of the research front ends (vocoder-sim and the Python
// module's simulate) as rows: read strictly from the command line or from a
// manifest's cell by the same row, into SimControls.
#ifndef CONTROLS_SIM_ROWS_H
#define CONTROLS_SIM_ROWS_H

#include "audio_in/modulator_channel.h"
#include "audio_out/output_formats.h"
#include "controls/control_row.h"
#include "sim/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the options ask for: the simulation's settings (sim/settings.h) and
// the run's own; an absent optional is the default.
struct SimControls : sim::SimSettings {
    std::optional<double> levelDbfs;
    std::optional<double> loudnessLufs;
    std::string levelWritten;  // the last of them as written, with its unit: "-1 dBFS"
    // With a manifest: every row's output brought to this RMS over the
    // whole file, -60 .. -3 dBFS; and the value as written.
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
    bool version = false;  // --version: print the version and end
    bool help = false;     // --help: print the help and end
};

using SimRow = ControlRow<SimControls>;

// Every row, in the order of the help.
const std::vector<const SimRow *> &sim_rows();

// The row of a long option's name, or null.
const SimRow *sim_row(const std::string &name);

// The infos of sim_rows(), in their order.
std::vector<const ControlInfo *> sim_infos();

#endif
