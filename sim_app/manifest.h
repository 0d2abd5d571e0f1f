// Batches: a manifest in CSV (RFC 4180, a header row) names one input and
// one output a row, and any option as a column whose cells override the
// command line's value; every row is checked before any work, then the rows
// run in parallel across the CPUs.
#ifndef SIM_APP_MANIFEST_H
#define SIM_APP_MANIFEST_H

#include "sim_app/sim_job.h"
#include "sim_app/sim_options.h"
#include "sim_app/sim_targets.h"

#include <cstdint>
#include <string>
#include <vector>

// The records of a CSV text, one at a time: fields separated by commas,
// records by CRLF or LF, fields in double quotes may hold commas, line
// breaks and "" for a quote.  A UTF-8 byte-order mark at the start is
// skipped, and so is a last record that is empty.  Records are counted from
// 1.  A NUL character is refused wherever it stands: a C string would end
// there, and the field would be read cut short.
class CsvReader {
public:
    enum class Step {
        kRecord,     // the next record
        kEnd,        // no more records
        kMalformed,  // a quote that is not closed, text after a closing quote
        kNul,        // a NUL character in a field
    };
    explicit CsvReader(const std::string &text);
    // The next record: at most `maxFields` of its fields kept in `record`
    // (a record of a million commas costs no million strings), `fields`
    // counting all of them.  For kMalformed and kNul, the problem naming
    // the record (and the NUL's column).
    Step next(std::vector<std::string> &record, size_t &fields, std::string &problem,
              size_t maxFields = SIZE_MAX);
    // Where the next record starts, and how many were read before it.
    size_t position() const { return position_; }
    size_t number() const { return number_; }
    // Back to a record that next read before.
    void seek(size_t position, size_t number);

private:
    const std::string &text_;
    size_t position_ = 0;
    size_t number_ = 0;
};

// Every record of a CSV text; false with the reason of CsvReader.
bool parse_csv(const std::string &text, std::vector<std::vector<std::string>> &records,
               std::string &problem);

// The manifest's size bound: it is read whole, and the rows' checks keep
// six bytes for each file its rows name.
constexpr uint64_t kMaxManifestBytes = uint64_t(64) << 20;

// What each column of the header holds: the input, the output, or an
// option (null for the input and output columns).
struct ManifestColumns {
    std::vector<const SimRow *> options;
    size_t input = 0;
    size_t output = 0;
};

// A planned manifest: its text, kept whole, is all that is kept of its
// rows; each row's request is made from its record when it runs, so that
// a manifest of many rows costs little more memory than its text.
struct ManifestPlan {
    std::string path;
    std::string text;
    std::string folder;  // the manifest's, for the rows' relative paths
    ManifestColumns columns;
    SimOptions commandLine;
    std::vector<std::string> command;
    size_t firstRow = 0;  // where the record after the header starts
    size_t rows = 0;      // records after the header, every one a row
    // The batch summary's path (--report FILE.json or FILE.csv on the
    // command line); empty: none.
    std::string summary;
};

// How files are told apart quickly: a hash of their keys, of which the
// checks keep 48 bits a file and compare the keys themselves where two
// agree (so a hash that gives many keys one value costs time, never a
// wrong problem).
using FileKeyHash = uint64_t (*)(const FileKey &key);

// Every row of the manifest at `path` with the command line's options,
// checked before any work: the text (at most kMaxManifestBytes, no folder,
// CSV without a NUL), the header, each row's cells, then the files: every
// output's folder exists, no output is an input of a row or the manifest,
// no report is an input or its own row's output, no two rows write one file
// (by device and inode: links and hard links are the files they name), and
// the batch summary (a --report FILE.json or FILE.csv of the command line)
// is none of the files the rows read or write, nor the manifest.
// False with every problem found (sentences for "Error: " in front), in
// the order of the rows, at most `maxProblems` of them.  Besides the text,
// the checks keep six bytes for each file the rows read or write.
bool plan_manifest(const std::string &path, const SimOptions &commandLine,
                   const std::vector<std::string> &command, ManifestPlan &plan,
                   std::vector<std::string> &problems, size_t maxProblems = 20,
                   FileKeyHash hash = file_key_fingerprint);

// The report beside an output: its extension .wav replaced by .json, or
// .json added.
std::string report_beside(const std::string &output);

// Runs the rows on `threads` threads, prints each failure as it happens and
// a summary at the end; gives the exit status (1 when any row failed).
// With --set-level the rows run twice: first each is simulated and
// measured, its summed bands kept in a scratch file; then, unless a row
// would clip at that level (the run then ends with that error and writes
// nothing), each is written at the gain that brings it to the level.  The
// batch summary, when asked for, gets every row in the order of the rows.
int run_manifest(const ManifestPlan &plan, uint32_t threads, bool quiet);

#endif
