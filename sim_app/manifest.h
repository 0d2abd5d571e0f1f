// Batches: a manifest in CSV (RFC 4180, a header row) names one input and
// one output a row, and any option as a column whose cells override the
// command line's value; every row is checked before any work, then the rows
// run in parallel across the CPUs.
#ifndef SIM_APP_MANIFEST_H
#define SIM_APP_MANIFEST_H

#include "sim_app/sim_job.h"
#include "sim_app/sim_options.h"

#include <string>
#include <vector>

// Records of a CSV text: fields separated by commas, records by CRLF or LF,
// fields in double quotes may hold commas, line breaks and "" for a quote.
// A UTF-8 byte-order mark at the start is skipped, and so is a last record
// that is empty.  False with the reason (naming the record, counted from 1)
// for a quote that is not closed or stray text after a closing quote.
bool parse_csv(const std::string &text, std::vector<std::vector<std::string>> &records,
               std::string &problem);

struct ManifestRow {
    size_t record = 0;  // the CSV record, the header being 1
    JobRequest request;
};

// Every row's request from the manifest at `path` and the command line's
// options; false with every problem found (sentences for "Error: " in front),
// at most `maxProblems` of them.
bool plan_manifest(const std::string &path, const SimOptions &commandLine,
                   const std::vector<std::string> &command, std::vector<ManifestRow> &rows,
                   std::vector<std::string> &problems, size_t maxProblems = 20);

// The report beside an output: its extension .wav replaced by .json, or
// .json added.
std::string report_beside(const std::string &output);

// Runs the rows on `threads` threads, prints each failure as it happens and
// a summary at the end; gives the exit status (1 when any row failed).
int run_manifest(const std::string &path, std::vector<ManifestRow> &rows, uint32_t threads,
                 bool quiet);

#endif
