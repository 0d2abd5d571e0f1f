// One simulation from an input file to an output file (and its report):
// reading, the simulation, the output's level, writing.  Used for the
// single run and for each row of a manifest; nothing is printed here.
#ifndef SIM_APP_SIM_JOB_H
#define SIM_APP_SIM_JOB_H

#include "sim_app/set_level.h"
#include "sim_app/sim_options.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct JobRequest {
    SimOptions options;
    std::string input;   // path, or "-"
    std::string output;  // path, or "-"
    std::string report;  // empty: none
    uint32_t threads = 1;
    // What the job's stores leave free of the process's memory budget for
    // the threads of jobs that start beside it (rows of a manifest).
    uint64_t threadReserve = 0;
    std::vector<std::string> command;  // the words, for the report
    size_t row = 0;                    // the manifest's record (0: a run of one file)
    // For a batch summary: the input's SHA-256 (a report always has it) and
    // the output's RMS and peak as written.
    bool summarised = false;
    // Told how far the job has come (0 to 1, never decreasing): the
    // simulation's share up to 0.9, as the input is read and the bands are
    // passed, then the output's blocks as they are written.  Called on the
    // simulation's threads, one call at a time.  Empty: not told.
    std::function<void(double)> progress;
};

struct JobOutcome {
    bool ok = false;
    std::string error;                  // a sentence, for "Error: " in front
    std::vector<std::string> warnings;  // sentences, for "warning: " in front
    // What a batch summary tells of the row: the input's SHA-256 (empty:
    // not known), its duration once read, and the output as written.
    std::string inputSha256;
    std::optional<double> durationS;
    std::optional<double> rmsDbfs;   // absent for a silent output
    std::optional<double> peakDbfs;  // the same
    uint64_t clipped = 0;
};

JobOutcome run_job(const JobRequest &request);

// The first pass of a batch at one level: what a row's second pass needs,
// its summed bands being in a LevelScratch.
struct MeasuredRow {
    JobOutcome outcome;  // ok, or the row's failure
    uint32_t sampleRate = 0;
    uint32_t channels = 1;
    uint64_t frames = 0;
    uint32_t bands = 0;
    uint64_t offset = 0;  // of the samples; the simulation's measures follow them
    double rms = 0.0;     // of the summed bands over the whole file
    double peak = 0.0;    // the largest |sample| under the ramp (ramped_peak)
};

// The first pass: the row simulated, its summed bands and measures put in
// `scratch` (made in the folder of the row's output).
MeasuredRow measure_job(const JobRequest &request, LevelScratch &scratch);

// The second pass: the measured row's output at `gain`, and its report.
JobOutcome write_measured_job(const JobRequest &request, const MeasuredRow &row,
                              const LevelScratch &scratch, double gain);

// Held around every call into the reader, and by whoever prints to
// standard error while jobs run on other threads: the reader points the
// stdio stream stderr at a sink while it decodes (audio_in/wave_reader.h),
// which is safe on one thread at a time only.
std::mutex &reading_lock();

// Held while an output file is written: the writer lists its temporary file
// for removal on a signal (files/temporary_files.h), a list of a few slots
// changed by one thread at a time.
std::mutex &writing_lock();

#endif
