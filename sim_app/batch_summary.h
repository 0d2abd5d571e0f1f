// The summary of a manifest's batch, one record a row in the order of the
// rows: JSON (FILE.json) or CSV with a header (FILE.csv, RFC 4180).  It is
// written as the rows end, through an OutputTarget: a temporary file beside
// its target, renamed over it once whole.
#ifndef SIM_APP_BATCH_SUMMARY_H
#define SIM_APP_BATCH_SUMMARY_H

#include "audio_out/output_target.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct SummaryRow {
    size_t row = 0;  // the manifest's record, the header being 1
    std::string input;
    std::string output;
    std::string inputSha256;  // empty: unknown
    std::optional<double> durationS;
    std::optional<double> rmsDbfs;   // of the output as written; absent for silence
    std::optional<double> peakDbfs;  // the same
    uint64_t clippedSamples = 0;
    bool ok = false;
    std::string message;  // the error of a failed row, the warnings of another
};

// The names of the CSV's columns and of each JSON record's fields.
extern const char kSummaryColumns[];

// A CSV field as RFC 4180 writes it: in double quotes, with each quote
// doubled, when it holds a comma, a quote, a CR or an LF; else as it is.
std::string csv_field(const std::string &text);

class BatchSummary {
public:
    // CSV when `path` ends in .csv (in any case), else JSON.
    BatchSummary(const std::string &path, const std::string &manifest, const std::string &version);
    // False, with the problem, when the target cannot be opened.
    bool open(std::string &problem);
    // The row that is `index`-th of the rows run (from 0); written once
    // every earlier one is.
    void add(size_t index, const SummaryRow &row);
    // Rows added that wait for an earlier one.
    size_t waiting() const { return waiting_.size(); }
    // Writes what is left and stores the file: false with the problem.
    bool finish(size_t written, size_t failed, std::string &problem);

private:
    void put(const std::string &text);
    std::string record(const SummaryRow &row) const;
    std::string failure() const;

    std::string path_;
    std::string manifest_;
    std::string version_;
    bool csv_ = false;
    OutputTarget target_;
    bool failed_ = false;
    size_t next_ = 0;
    std::map<size_t, SummaryRow> waiting_;
};

#endif
