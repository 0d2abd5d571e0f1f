// One simulation from an input file to an output file (and its report):
// reading, the simulation, the output's level, writing.  Used for the
// single run and for each row of a manifest; nothing is printed here.
#ifndef SIM_APP_SIM_JOB_H
#define SIM_APP_SIM_JOB_H

#include "sim_app/sim_options.h"

#include <cstdint>
#include <functional>
#include <mutex>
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
};

JobOutcome run_job(const JobRequest &request);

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
