#include "sim_app/manifest.h"

#include "sim/memory_budget.h"
#include "sim_app/batch_summary.h"
#include "sim_app/set_level.h"
#include "sim_app/sim_targets.h"
#include "terminal/progress_line.h"
#include "vocoder/version.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Works on the text alone: "a/b.csv" gives "a", "/b.csv" gives "/", and a bare "b.csv" gives ".",
// which beside_manifest takes as no prefix.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` relative to the manifest's folder, unless it is absolute.
std::string beside_manifest(const std::string &folder, const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return folder == "." ? path : folder + "/" + path;
}

std::string row_label(size_t record)
{
    return "Manifest row " + std::to_string(record);
}

}  // namespace

CsvReader::CsvReader(const std::string &text) : text_(text)
{
    position_ = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

void CsvReader::seek(size_t position, size_t number)
{
    position_ = position;
    number_ = number;
}

namespace {

// The quoted field that starts at text[i], to its closing quote, appended
// to `field` with `i` moved past it: kRecord when it is read, kNul at a NUL
// (`i` at it), kMalformed with the problem naming row `row`.
CsvReader::Step read_quoted_field(const std::string &text, size_t &i, std::string &field,
                                  size_t row, std::string &problem)
{
    for (++i;; ++i) {
        if (i >= text.size()) {
            problem = "Row " + std::to_string(row) + " has a quote that is not closed.";
            return CsvReader::Step::kMalformed;
        }
        if (text[i] == '\0')
            return CsvReader::Step::kNul;
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
                continue;
            }
            ++i;
            break;
        }
        field += text[i];
    }
    if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        problem = "Row " + std::to_string(row) + " has text after a closing quote.";
        return CsvReader::Step::kMalformed;
    }
    return CsvReader::Step::kRecord;
}

}  // namespace

CsvReader::Step CsvReader::next(std::vector<std::string> &record, size_t &fields,
                                std::string &problem, size_t maxFields)
{
    record.clear();
    fields = 0;
    if (position_ >= text_.size())
        return Step::kEnd;
    ++number_;
    const std::string &text = text_;
    size_t i = position_;
    std::string field;
    bool fieldStart = true;  // at the first character of a field
    const auto endField = [&]() {
        if (record.size() < maxFields)
            record.push_back(field);
        field.clear();
        ++fields;
    };
    const auto nul = [&]() {
        problem = "Row " + std::to_string(number_) + ", column " + std::to_string(fields + 1) +
                  " of the manifest holds a NUL character.";
        return Step::kNul;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (fieldStart && c == '"') {
            const Step quoted = read_quoted_field(text, i, field, number_, problem);
            if (quoted == Step::kNul)
                return nul();
            if (quoted != Step::kRecord)
                return quoted;
            fieldStart = false;
            continue;
        }
        if (c == ',') {
            endField();
            fieldStart = true;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            endField();
            position_ = i + ((c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1);
            return Step::kRecord;
        }
        if (c == '\0')
            return nul();
        field += c;
        fieldStart = false;
        ++i;
    }
    endField();
    position_ = i;
    return Step::kRecord;
}

bool parse_csv(const std::string &text, std::vector<std::vector<std::string>> &records,
               std::string &problem)
{
    records.clear();
    CsvReader reader(text);
    std::vector<std::string> record;
    size_t fields = 0;
    for (;;) {
        switch (reader.next(record, fields, problem)) {
        case CsvReader::Step::kRecord: records.push_back(record); break;
        case CsvReader::Step::kEnd: return true;
        case CsvReader::Step::kMalformed:
        case CsvReader::Step::kNul: return false;
        }
    }
}

// "a.WAV" gives "a.json" and "a.flac" gives "a.flac.json". The size test keeps a bare ".wav" from
// losing its whole name.
std::string report_beside(const std::string &output)
{
    if (output.size() > 4) {
        std::string extension = output.substr(output.size() - 4);
        for (char &c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".wav")
            return output.substr(0, output.size() - 4) + ".json";
    }
    return output + ".json";
}

namespace {

// The problems found so far, at most `max` of them kept.
struct Problems {
    std::vector<std::string> &list;
    size_t max;
    void add(const std::string &text) const
    {
        if (list.size() < max)
            list.push_back(text);
    }
    bool full() const { return list.size() >= max; }
};

// The manifest's text, read whole: false, with its one problem, when it
// cannot be read, is a folder or is larger than kMaxManifestBytes (a
// regular file by its size, before a byte is read; anything else, such as
// a pipe or /dev/zero, once one byte more has come).  `key` is what it is.
bool read_text(const std::string &path, std::string &text, FileKey &key,
               std::vector<std::string> &problems)
{
    const std::string unreadable = "Could not read the manifest \"" + path + "\".";
    const std::string tooLarge = "The manifest \"" + path + "\" is larger than 64 MiB.";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        problems.push_back(unreadable);
        return false;
    }
    struct stat status;
    bool ok = fstat(fd, &status) == 0;
    if (!ok) {
        problems.push_back(unreadable);
    } else if (S_ISDIR(status.st_mode)) {
        problems.push_back("The manifest \"" + path + "\" is a folder.");
        ok = false;
    } else if (S_ISREG(status.st_mode) &&
               static_cast<uint64_t>(status.st_size) > kMaxManifestBytes) {
        problems.push_back(tooLarge);
        ok = false;
    }
    key = descriptor_key(fd);
    char block[65536];
    while (ok) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problems.push_back(unreadable);
            ok = false;
        } else if (got == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(got) > kMaxManifestBytes) {
            problems.push_back(tooLarge);
            ok = false;
        } else {
            text.append(block, static_cast<size_t>(got));
        }
    }
    close(fd);
    return ok;
}

// The whole text as CSV, before any row is looked at: false, with its one
// problem, for a text that is no CSV, holds a NUL or is empty.
bool check_csv(const std::string &path, const std::string &text, std::vector<std::string> &problems)
{
    CsvReader reader(text);
    std::vector<std::string> record;
    size_t fields = 0;
    std::string problem;
    for (;;) {
        switch (reader.next(record, fields, problem, 0)) {
        case CsvReader::Step::kRecord: continue;
        case CsvReader::Step::kEnd: break;
        case CsvReader::Step::kMalformed:
            problems.push_back("Manifest \"" + path + "\": " + problem);
            return false;
        case CsvReader::Step::kNul: problems.push_back(problem); return false;
        }
        break;
    }
    if (reader.number() == 0) {
        problems.push_back("The manifest \"" + path + "\" is empty; it needs a header row.");
        return false;
    }
    return true;
}

// The header: input, output and options by their long names.  False when
// a problem was found.
bool read_header(const std::vector<std::string> &header, const Problems &problems,
                 ManifestColumns &columns)
{
    columns.options.assign(header.size(), nullptr);
    int inputColumn = -1;
    int outputColumn = -1;
    bool ok = true;
    std::set<std::string> seen;
    for (size_t c = 0; c < header.size(); ++c) {
        const std::string &name = header[c];
        if (!seen.insert(name).second) {
            problems.add("The manifest's column \"" + name + "\" appears twice.");
            ok = false;
            continue;
        }
        if (name == "input") {
            inputColumn = static_cast<int>(c);
            continue;
        }
        if (name == "output") {
            outputColumn = static_cast<int>(c);
            continue;
        }
        const SimRow *option = sim_row(name);
        if (option == nullptr || option->info.scope != ControlScope::kAnywhere) {
            problems.add("The manifest has an unknown column \"" + name +
                         "\" (columns are input, "
                         "output and the names of options without their dashes).");
            ok = false;
            continue;
        }
        columns.options[c] = option;
    }
    if (inputColumn < 0 || outputColumn < 0) {
        problems.add("The manifest needs the columns input and output in its header row.");
        return false;
    }
    columns.input = static_cast<size_t>(inputColumn);
    columns.output = static_cast<size_t>(outputColumn);
    return ok;
}

// One record (number `record`, counting the header as 1) of `fields` cells
// as a request: the command line's options with the row's cells over them,
// its paths beside the manifest.  False when a problem was found.
bool plan_row(const std::vector<std::string> &cells, size_t fields, size_t record,
              const ManifestPlan &plan, const Problems &problems, JobRequest &request)
{
    const ManifestColumns &columns = plan.columns;
    if (fields != columns.options.size()) {
        problems.add(row_label(record) + " has " + std::to_string(fields) +
                     " fields; the header has " + std::to_string(columns.options.size()) + ".");
        return false;
    }
    request.options = plan.commandLine;
    request.options.report.reset();
    bool rowOk = true;
    for (size_t c = 0; c < cells.size(); ++c) {
        const SimRow *option = columns.options[c];
        if (option == nullptr || cells[c].empty())
            continue;
        if (!option->read(option->info, cells[c].c_str(), request.options)) {
            problems.add(row_label(record) + ": Bad value \"" + cells[c] + "\" for " +
                         option->info.name + ". " + accepted_line(option->info));
            rowOk = false;
        }
    }
    const std::string &in = cells[columns.input];
    const std::string &out = cells[columns.output];
    const std::optional<std::string> &report = request.options.report;
    if (in.empty() || out.empty()) {
        problems.add(row_label(record) + " has no " + (in.empty() ? "input." : "output."));
        rowOk = false;
    } else if (in == "-" || out == "-" || (report && *report == "-")) {
        problems.add(row_label(record) + ": a manifest row reads and writes files, not \"-\".");
        rowOk = false;
    }
    const std::string conflict = option_conflict(request.options, true);
    if (!conflict.empty()) {
        problems.add(row_label(record) + ": " + conflict);
        rowOk = false;
    }
    if (!rowOk)
        return false;
    request.input = beside_manifest(plan.folder, in);
    request.output = beside_manifest(plan.folder, out);
    if (report) {
        request.report = *report == "beside" ? report_beside(request.output)
                                             : beside_manifest(plan.folder, *report);
    } else if (plan.commandLine.report) {
        request.report = report_beside(request.output);
    }
    return true;
}

// The row of record `record` starting at `offset`, read again from the text.
bool reread_row(const ManifestPlan &plan, size_t offset, size_t record, JobRequest &request)
{
    CsvReader reader(plan.text);
    reader.seek(offset, record - 1);
    std::vector<std::string> cells;
    size_t fields = 0;
    std::string problem;
    std::vector<std::string> ignored;
    if (reader.next(cells, fields, problem, plan.columns.options.size() + 1) !=
        CsvReader::Step::kRecord)
        return false;
    return plan_row(cells, fields, record, plan, Problems{ignored, 0}, request);
}

// Each good row's request in order, from the first row after the header.
class GoodRows {
public:
    explicit GoodRows(const ManifestPlan &plan) : plan_(plan), reader_(plan.text)
    {
        reader_.seek(plan.firstRow, 1);
    }
    // The next good row: false after the last.
    bool next(JobRequest &request)
    {
        for (;;) {
            offset_ = reader_.position();
            if (reader_.next(cells_, fields_, problem_, plan_.columns.options.size() + 1) !=
                CsvReader::Step::kRecord)
                return false;
            request = JobRequest();
            if (plan_row(cells_, fields_, reader_.number(), plan_, Problems{ignored_, 0}, request))
                return true;
        }
    }
    size_t record() const { return reader_.number(); }
    size_t offset() const { return offset_; }

private:
    const ManifestPlan &plan_;
    CsvReader reader_;
    std::vector<std::string> cells_;
    std::vector<std::string> ignored_;
    size_t fields_ = 0;
    size_t offset_ = 0;
    std::string problem_;
};

constexpr uint64_t kFingerprintBits = 48;
constexpr size_t kChunkRows = size_t(1) << 18;

// Fingerprints (the low kFingerprintBits bits of a FileKeyHash), sorted
// and distinct, six bytes each.
class FingerprintSet {
public:
    void reserve(size_t count)
    {
        high_.reserve(count);
        low_.reserve(count);
    }
    size_t size() const { return low_.size(); }
    uint64_t operator[](size_t i) const { return uint64_t(high_[i]) << 16 | low_[i]; }
    // The first position at or after `from` whose fingerprint is not below
    // `value` (galloping: queries in ascending order cost little each).
    size_t seek(size_t from, uint64_t value) const
    {
        size_t step = 1;
        size_t below = from;  // everything before it is below `value`
        while (below + step <= size() && (*this)[below + step - 1] < value) {
            below += step;
            step *= 2;
        }
        size_t end = std::min(size(), below + step);
        while (below < end) {
            const size_t middle = below + (end - below) / 2;
            if ((*this)[middle] < value)
                below = middle + 1;
            else
                end = middle;
        }
        return below;
    }
    // Adds `more`: sorted, distinct and none of them in the set yet.
    void add(const std::vector<uint64_t> &more)
    {
        size_t from = size();
        size_t to = from + more.size();
        high_.resize(to);
        low_.resize(to);
        for (size_t next = more.size(); next > 0;) {
            --to;
            if (from > 0 && (*this)[from - 1] > more[next - 1]) {
                --from;
                high_[to] = high_[from];
                low_[to] = low_[from];
            } else {
                --next;
                high_[to] = static_cast<uint32_t>(more[next] >> 16);
                low_[to] = static_cast<uint16_t>(more[next]);
            }
        }
    }

private:
    std::vector<uint32_t> high_;
    std::vector<uint16_t> low_;
};

uint64_t fingerprint(FileKeyHash hash, const FileKey &key)
{
    return hash(key) & ((uint64_t(1) << kFingerprintBits) - 1);
}

// `more`, once sorted, added to `set` without those it holds; emptied.
void add_fingerprints(FingerprintSet &set, std::vector<uint64_t> &more)
{
    std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
    size_t at = 0;
    size_t kept = 0;
    for (const uint64_t value : more) {
        at = set.seek(at, value);
        if (at == set.size() || set[at] != value)
            more[kept++] = value;
    }
    more.resize(kept);
    set.add(more);
    more.clear();
}

// A problem of the files in the order of the rows: its message, or, while
// the fingerprints alone cannot tell, a file written (`report`: a report)
// that may be an input or may be written by an earlier row, to be decided
// by the keys themselves.
struct Finding {
    std::string message;
    bool waiting = false;
    size_t record = 0;
    bool report = false;
    std::string path;
    FileKey key;
    bool maybeInput = false;
    bool input = false;   // decided: it is an input
    size_t firstRow = 0;  // decided: the earlier row that writes it (0: none)
};

// Decides the waiting findings by one pass over the rows: an input of any
// row or the manifest that is the file, else the first earlier row that
// writes it (its output, or its report, as the checks claim them).
void decide(const ManifestPlan &plan, const FileKey &manifest, std::vector<Finding> &findings)
{
    bool inputs = false;
    size_t last = 0;
    for (Finding &f : findings) {
        if (!f.waiting)
            continue;
        last = std::max(last, f.record);
        if (f.maybeInput) {
            f.input = manifest.replaceable() && manifest == f.key;
            inputs = true;
        }
    }
    if (last == 0)
        return;
    GoodRows rows(plan);
    JobRequest request;
    FolderMemo readFolder;
    FolderMemo writeFolder;
    while (rows.next(request) && (inputs || rows.record() < last)) {
        const size_t record = rows.record();
        if (inputs) {
            const FileKey input = named_input_key(request.input, readFolder);
            for (Finding &f : findings)
                if (f.waiting && f.maybeInput && input.replaceable() && input == f.key)
                    f.input = true;
        }
        if (record >= last)
            continue;
        // An earlier claim of a file that is no input: this row's output
        // when its folder exists, else its report when that one's does.
        FileKey output;
        if (!target_problem(request.output, "output", output, &writeFolder).empty())
            continue;
        FileKey report;
        const bool reported =
            !request.report.empty() &&
            target_problem(request.report, "report", report, &writeFolder).empty();
        for (Finding &f : findings) {
            if (f.waiting && f.firstRow == 0 && record < f.record &&
                (output == f.key || (reported && report == f.key)))
                f.firstRow = record;
        }
    }
    for (Finding &f : findings) {
        if (!f.waiting)
            continue;
        f.waiting = false;
        if (f.input)
            f.message = f.report
                            ? "The report \"" + f.path + "\" is an input or the output of this run."
                            : "The output \"" + f.path + "\" is an input of this run.";
        else if (f.firstRow != 0)
            f.message = "Rows " + std::to_string(f.firstRow) + " and " + std::to_string(f.record) +
                        " write the same output \"" + f.path + "\".";
    }
}

// What a row's output or report is to the checks.
enum class Target : uint8_t {
    kNone,       // no report
    kProblem,    // its folder's problem
    kOwnOutput,  // a report that is its row's output
    kClaim,      // written by this row, unless it is an input or an earlier row's
};

// A row of a chunk: where it is and what its output and report are.
struct ChunkRow {
    size_t record;
    size_t offset;
    Target output;
    Target report;
};
enum : uint8_t { kMaybeInput = 1, kMaybeEarlier = 2 };

// Up to kChunkRows further rows into `chunk`, and the fingerprints of the
// files they claim into `claims` (fingerprint, 2 * row + (report)): false
// once the rows have ended.
bool read_chunk(GoodRows &rows, JobRequest &request, FolderMemo &folder, FileKeyHash hash,
                std::vector<ChunkRow> &chunk, std::vector<std::pair<uint64_t, uint32_t>> &claims)
{
    chunk.clear();
    claims.clear();
    while (chunk.size() < kChunkRows) {
        if (!rows.next(request))
            return false;
        ChunkRow row{rows.record(), rows.offset(), Target::kProblem, Target::kNone};
        const uint32_t at = static_cast<uint32_t>(2 * chunk.size());
        FileKey output;
        if (target_problem(request.output, "output", output, &folder).empty()) {
            row.output = Target::kClaim;
            claims.emplace_back(fingerprint(hash, output), at);
            FileKey report;
            if (request.report.empty())
                row.report = Target::kNone;
            else if (!target_problem(request.report, "report", report, &folder).empty())
                row.report = Target::kProblem;
            else if (report == output)
                row.report = Target::kOwnOutput;
            else {
                row.report = Target::kClaim;
                claims.emplace_back(fingerprint(hash, report), at + 1);
            }
        }
        chunk.push_back(row);
    }
    return true;
}

// Which claims may be inputs or files claimed before, in `flags` (one for
// each of `targets` targets); the fingerprints new to `claimed` added to it.
void flag_claims(std::vector<std::pair<uint64_t, uint32_t>> &claims, const FingerprintSet &inputs,
                 FingerprintSet &claimed, size_t targets, std::vector<uint8_t> &flags,
                 std::vector<uint64_t> &fresh)
{
    std::sort(claims.begin(), claims.end());
    flags.assign(targets, 0);
    fresh.clear();
    size_t inInputs = 0;
    size_t inClaimed = 0;
    for (size_t i = 0; i < claims.size(); ++i) {
        const uint64_t value = claims[i].first;
        uint8_t &flag = flags[claims[i].second];
        inInputs = inputs.seek(inInputs, value);
        if (inInputs < inputs.size() && inputs[inInputs] == value)
            flag |= kMaybeInput;
        inClaimed = claimed.seek(inClaimed, value);
        if ((inClaimed < claimed.size() && claimed[inClaimed] == value) ||
            (i > 0 && claims[i - 1].first == value))
            flag |= kMaybeEarlier;
        else
            fresh.push_back(value);
    }
    claimed.add(fresh);
}

// Every file a row writes belongs to that row alone and is no input of any
// row nor the manifest; its folder exists.  The rows are taken a chunk at
// a time: each written file's fingerprint is looked up among the inputs'
// and the earlier ones', and only where one agrees are the keys compared.
void check_targets(const ManifestPlan &plan, const FileKey &manifest, const FingerprintSet &inputs,
                   size_t written, FileKeyHash hash, const Problems &problems)
{
    FingerprintSet claimed;
    claimed.reserve(written);
    std::vector<ChunkRow> chunk;
    std::vector<std::pair<uint64_t, uint32_t>> claims;  // fingerprint, 2 * row + (report)
    std::vector<uint8_t> flags;
    std::vector<uint64_t> fresh;
    std::vector<Finding> findings;
    const auto settle = [&]() {
        decide(plan, manifest, findings);
        for (const Finding &f : findings)
            if (!f.message.empty())
                problems.add(f.message);
        findings.clear();
        return problems.full();
    };
    GoodRows rows(plan);
    JobRequest request;
    FolderMemo folder;
    bool more = true;
    while (more) {
        more = read_chunk(rows, request, folder, hash, chunk, claims);
        flag_claims(claims, inputs, claimed, 2 * chunk.size(), flags, fresh);
        // The findings in the order of the rows.
        for (size_t r = 0; r < chunk.size(); ++r) {
            const ChunkRow &row = chunk[r];
            for (const bool report : {false, true}) {
                const Target target = report ? row.report : row.output;
                const uint8_t flag = flags[2 * r + (report ? 1 : 0)];
                if (target == Target::kNone || (target == Target::kClaim && flag == 0))
                    continue;
                JobRequest again;
                if (!reread_row(plan, row.offset, row.record, again))
                    continue;
                Finding f;
                f.record = row.record;
                f.report = report;
                f.path = report ? again.report : again.output;
                const std::string problem =
                    target_problem(f.path, report ? "report" : "output", f.key);
                if (target == Target::kProblem) {
                    f.message = row_label(row.record) + ": " + problem;
                } else if (target == Target::kOwnOutput) {
                    f.message =
                        "The report \"" + f.path + "\" is an input or the output of this run.";
                } else {
                    f.waiting = true;
                    f.maybeInput = (flag & kMaybeInput) != 0;
                }
                findings.push_back(std::move(f));
                if (problems.list.size() + findings.size() >= problems.max && settle())
                    return;
            }
        }
    }
    settle();
}

// The batch summary's folder exists, and the summary is neither the
// manifest nor a file that a row reads or writes.
void check_summary(const ManifestPlan &plan, const FileKey &manifest, const Problems &problems)
{
    FileKey key;
    const std::string problem = target_problem(plan.summary, "report", key);
    if (!problem.empty()) {
        problems.add(problem);
        return;
    }
    const std::string clash =
        "The report \"" + plan.summary + "\" is an input or the output of this run.";
    if (manifest.replaceable() && manifest == key) {
        problems.add(clash);
        return;
    }
    GoodRows rows(plan);
    JobRequest request;
    FolderMemo readFolder;
    FolderMemo writeFolder;
    while (rows.next(request)) {
        FileKey output;
        FileKey report;
        const FileKey input = named_input_key(request.input, readFolder);
        const bool writes = target_problem(request.output, "output", output, &writeFolder).empty();
        const bool reports = !request.report.empty() &&
                             target_problem(request.report, "report", report, &writeFolder).empty();
        if ((input.replaceable() && input == key) || (writes && output == key) ||
            (reports && report == key)) {
            problems.add(clash);
            return;
        }
    }
}

// plan_manifest's steps, which may run out of memory.
bool plan_rows(const std::string &path, ManifestPlan &plan, const Problems &found, FileKeyHash hash)
{
    std::vector<std::string> &problems = found.list;
    FileKey manifest;
    if (!read_text(path, plan.text, manifest, problems) || !check_csv(path, plan.text, problems))
        return false;
    CsvReader reader(plan.text);
    std::vector<std::string> cells;
    size_t fields = 0;
    std::string problem;
    // A header of more columns than there are names to give them holds a
    // problem in each column beyond those; the first ones fill the list.
    const size_t maxColumns = 1000;
    reader.next(cells, fields, problem, maxColumns);
    if (!read_header(cells, found, plan.columns) || !problems.empty())
        return false;
    if (reader.position() >= plan.text.size()) {
        problems.push_back("The manifest \"" + path + "\" has no rows after its header.");
        return false;
    }
    plan.folder = folder_of(path);
    plan.firstRow = reader.position();
    // Each row's cells, and the fingerprints of the files read.
    FingerprintSet inputs;
    std::vector<uint64_t> read;
    if (manifest.replaceable())
        read.push_back(fingerprint(hash, manifest));
    size_t written = 0;
    FolderMemo folder;
    for (;;) {
        const size_t record = reader.number() + 1;
        if (reader.next(cells, fields, problem, plan.columns.options.size() + 1) !=
            CsvReader::Step::kRecord)
            break;
        JobRequest request;
        if (plan_row(cells, fields, record, plan, found, request)) {
            ++plan.rows;
            written += request.report.empty() ? 1 : 2;
            const FileKey input = named_input_key(request.input, folder);
            if (input.replaceable())
                read.push_back(fingerprint(hash, input));
            if (read.size() >= kChunkRows)
                add_fingerprints(inputs, read);
        }
        if (found.full())
            return false;
    }
    add_fingerprints(inputs, read);
    check_targets(plan, manifest, inputs, written, hash, found);
    if (problems.empty() && !plan.summary.empty())
        check_summary(plan, manifest, found);
    return problems.empty();
}

// The planned rows in order, one at a time to any number of threads, each
// request made from its record when it is taken.
class PlannedRows {
public:
    explicit PlannedRows(const ManifestPlan &plan) : plan_(plan), reader_(plan.text)
    {
        reader_.seek(plan.firstRow, 1);
    }
    // The next row's request, its record and its place among the rows
    // (from 0); false after the last.
    bool next(JobRequest &request, size_t &record, size_t &index)
    {
        std::vector<std::string> cells;
        size_t fields = 0;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            std::string problem;
            if (reader_.next(cells, fields, problem, plan_.columns.options.size() + 1) !=
                CsvReader::Step::kRecord)
                return false;
            record = reader_.number();
            index = taken_++;
        }
        std::vector<std::string> ignored;
        request = JobRequest();
        plan_row(cells, fields, record, plan_, Problems{ignored, 0}, request);
        request.command = plan_.command;
        request.row = record;
        request.summarised = !plan_.summary.empty();
        return true;
    }

private:
    const ManifestPlan &plan_;
    std::mutex lock_;
    CsvReader reader_;
    size_t taken_ = 0;
};

SummaryRow summary_row(size_t record, const JobRequest &request, const JobOutcome &outcome)
{
    SummaryRow row;
    row.row = record;
    row.input = request.input;
    row.output = request.output;
    row.inputSha256 = outcome.inputSha256;
    row.durationS = outcome.durationS;
    row.ok = outcome.ok;
    if (outcome.ok) {
        row.rmsDbfs = outcome.rmsDbfs;
        row.peakDbfs = outcome.peakDbfs;
        row.clippedSamples = outcome.clipped;
        for (const std::string &warning : outcome.warnings)
            row.message += (row.message.empty() ? "" : " ") + warning;
    } else {
        row.message = outcome.error;
    }
    return row;
}

// What the second pass of a batch at one level keeps of a row measured in
// the first, in the scratch file's records: its place in the scratch file,
// its measures, and for a failure its message (in the scratch file too).
struct LevelEntry {
    uint64_t record = 0;
    bool ok = false;
    bool hashed = false;
    bool scanned = false;  // the input was read: its duration is known
    uint32_t sampleRate = 0;
    uint32_t channels = 1;
    uint32_t bands = 0;
    uint64_t frames = 0;
    uint64_t offset = 0;
    double rms = 0.0;
    double peak = 0.0;
    double durationS = 0.0;
    uint64_t messageOffset = 0;
    uint64_t messageLength = 0;
    unsigned char sha256[32] = {};
};

LevelEntry level_entry(const MeasuredRow &row)
{
    LevelEntry e;
    e.ok = row.outcome.ok;
    e.scanned = row.outcome.durationS.has_value();
    e.durationS = row.outcome.durationS.value_or(0.0);
    e.sampleRate = row.sampleRate;
    e.channels = row.channels;
    e.bands = row.bands;
    e.frames = row.frames;
    e.offset = row.offset;
    e.rms = row.rms;
    e.peak = row.peak;
    const std::string &hex = row.outcome.inputSha256;
    e.hashed = hex.size() == 64;
    for (size_t i = 0; e.hashed && i < 32; ++i)
        e.sha256[i] =
            static_cast<unsigned char>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return e;
}

MeasuredRow measured_row(const LevelEntry &e)
{
    MeasuredRow row;
    row.outcome.ok = e.ok;
    row.sampleRate = e.sampleRate;
    row.channels = e.channels;
    row.bands = e.bands;
    row.frames = e.frames;
    row.offset = e.offset;
    row.rms = e.rms;
    row.peak = e.peak;
    if (e.scanned)
        row.outcome.durationS = e.durationS;
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; e.hashed && i < 32; ++i) {
        row.outcome.inputSha256 += kDigits[e.sha256[i] >> 4];
        row.outcome.inputSha256 += kDigits[e.sha256[i] & 15];
    }
    return row;
}

// A row's error, if it failed, and its warnings, on standard error.
void print_row_outcome(size_t record, const JobRequest &request, const JobOutcome &outcome)
{
    const std::string where = "row " + std::to_string(record) + " (\"" + request.input + "\")";
    if (!outcome.ok)
        std::fprintf(stderr, "Error: Manifest %s: %s\n", where.c_str(), outcome.error.c_str());
    for (const std::string &warning : outcome.warnings)
        std::fprintf(stderr, "warning: Manifest %s: %s\n", where.c_str(), warning.c_str());
}

}  // namespace

bool plan_manifest(const std::string &path, const SimOptions &commandLine,
                   const std::vector<std::string> &command, ManifestPlan &plan,
                   std::vector<std::string> &problems, size_t maxProblems, FileKeyHash hash)
{
    plan = ManifestPlan();
    plan.path = path;
    plan.commandLine = commandLine;
    plan.command = command;
    if (commandLine.report && *commandLine.report != "beside" &&
        names_batch_summary(*commandLine.report)) {
        plan.summary = *commandLine.report;
        plan.commandLine.report.reset();
    }
    problems.clear();
    const Problems found{problems, maxProblems};
    try {
        if (plan_rows(path, plan, found, hash))
            return true;
    } catch (const std::bad_alloc &) {
        problems.assign(1, "There is not enough memory to check the manifest \"" + path + "\".");
    }
    plan.rows = 0;
    return false;
}

namespace {

// The rows on up to `threads` threads, each given to `job` (which gives its
// outcome) and then to `ended` (under the lock of the terminal), the
// progress line drawn from `share` of its way to `share + part`.  While
// `behind` says so (the summary holds many rows that wait for an earlier
// one), no further row is taken.
void run_rows(const ManifestPlan &plan, uint32_t threads, ProgressLine &progress, double share,
              double part, const std::function<JobOutcome(const JobRequest &, size_t index)> &job,
              const std::function<void(size_t record, size_t index, const JobRequest &,
                                       const JobOutcome &)> &ended,
              const std::function<bool()> &behind = {})
{
    const size_t total = plan.rows;
    // The rows share the process's memory budget (sim/memory_budget.h);
    // a row waiting for its share holds a thread and a few KiB, so that
    // 64 at once stay far within the bound.
    const size_t kRowsAtOnce = 64;
    const uint32_t workers =
        static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>({threads, total, kRowsAtOnce})));
    std::mutex lock;
    std::condition_variable changed;
    size_t done = 0;

    PlannedRows rows(plan);

    auto work = [&]() {
        JobRequest request;
        size_t record = 0;
        size_t index = 0;
        for (;;) {
            if (behind) {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&]() { return !behind(); });
            }
            if (!rows.next(request, record, index))
                break;
            request.threads = 1;
            request.threadReserve = sim::kThreadReserve;
            const JobOutcome outcome = job(request, index);
            const std::lock_guard<std::mutex> guard(lock);
            const std::lock_guard<std::mutex> printing(reading_lock());
            progress.clear();
            ended(record, index, request, outcome);
            ++done;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (uint32_t i = 0; i < workers; ++i)
            pool.emplace_back(work);
    } catch (const std::exception &) {
        // Fewer threads than asked could be started: the rows run on those.
    }
    if (pool.empty())
        work();
    {
        std::unique_lock<std::mutex> guard(lock);
        while (done < total) {
            {
                const std::lock_guard<std::mutex> printing(reading_lock());
                progress.update(share +
                                part * static_cast<double>(done) / static_cast<double>(total));
            }
            changed.wait_for(guard, std::chrono::milliseconds(200));
        }
        const std::lock_guard<std::mutex> printing(reading_lock());
        progress.clear();
    }
    for (std::thread &t : pool)
        t.join();
}

// A row's outcome counted and put in the summary, and printed when `told`.
using RowEnded = std::function<void(size_t record, size_t index, const JobRequest &,
                                    const JobOutcome &, bool told)>;

// A measured row's record, with a failure's message in the scratch file:
// false when the scratch file fails.
bool keep_entry(LevelScratch &scratch, const JobRequest &request, size_t index,
                const MeasuredRow &row)
{
    LevelEntry entry = level_entry(row);
    entry.record = request.row;
    const std::string folder = scratch_folder_for(request.output.c_str());
    const std::string &message = row.outcome.error;
    entry.messageLength = row.outcome.ok ? 0 : message.size();
    if (entry.messageLength > 0 &&
        (!scratch.reserve(folder, message.size(), entry.messageOffset) ||
         !scratch.write(entry.messageOffset, message.data(), message.size())))
        return false;
    return scratch.write_record(folder, index, &entry);
}

// The outcome of a row as the second pass tells it: written at `gain`, or
// its failure in the first pass as it was kept.
JobOutcome second_pass(const JobRequest &request, const LevelEntry &entry,
                       const LevelScratch &scratch, double gain)
{
    MeasuredRow row = measured_row(entry);
    if (entry.ok)
        return write_measured_job(request, row, scratch, gain);
    row.outcome.error.resize(entry.messageLength);
    if (!scratch.read(entry.messageOffset, &row.outcome.error[0], entry.messageLength))
        row.outcome.error = "The scratch file for the passes failed.";
    return row.outcome;
}

// The two passes of --set-level (run_manifest): false when a row would
// clip at the level, which is then told, or when the scratch file fails;
// then nothing was written.  Each row's record is kept in the scratch file,
// so that the memory does not grow with the rows.
bool run_at_one_level(const ManifestPlan &plan, uint32_t threads, ProgressLine &progress,
                      const RowEnded &ended)
{
    // The first pass: every row measured; the failures told as they happen.
    LevelScratch scratch(sizeof(LevelEntry));
    std::atomic<bool> scratchFailed{false};
    run_rows(
        plan, threads, progress, 0.0, 0.5,
        [&](const JobRequest &request, size_t index) {
            const MeasuredRow row = measure_job(request, scratch);
            if (!keep_entry(scratch, request, index, row))
                scratchFailed = true;
            return row.outcome;
        },
        [&](size_t record, size_t, const JobRequest &request, const JobOutcome &outcome) {
            if (!outcome.ok)
                print_row_outcome(record, request, outcome);
        });
    const double level = *plan.commandLine.setLevelDbfs;
    LevelCheck check(level);
    LevelEntry entry;
    for (size_t index = 0; index < plan.rows && !scratchFailed; ++index) {
        if (!scratch.read_record(index, &entry))
            scratchFailed = true;
        else if (entry.ok)
            check.add(LevelRow{static_cast<size_t>(entry.record), entry.rms, entry.peak});
    }
    const std::string refusal = scratchFailed
                                    ? std::string("The scratch file for the passes failed.")
                                    : check.refusal(plan.commandLine.setLevelWritten);
    if (!refusal.empty()) {
        std::fprintf(stderr, "Error: %s\n", refusal.c_str());
        return false;
    }
    // The second pass: each row, in order, written or told in the summary.
    JobRequest request;
    size_t record = 0;
    size_t index = 0;
    for (PlannedRows rows(plan); rows.next(request, record, index);) {
        if (!scratch.read_record(index, &entry))
            entry = LevelEntry();
        const JobOutcome outcome =
            second_pass(request, entry, scratch, set_level_gain(level, entry.rms));
        {
            const std::lock_guard<std::mutex> printing(reading_lock());
            progress.clear();
            // A failure of the first pass was told then.
            ended(record, index, request, outcome, entry.ok);
        }
        const std::lock_guard<std::mutex> printing(reading_lock());
        progress.update(0.5 +
                        0.5 * static_cast<double>(index + 1) / static_cast<double>(plan.rows));
    }
    const std::lock_guard<std::mutex> printing(reading_lock());
    progress.clear();
    return true;
}

}  // namespace

int run_manifest(const ManifestPlan &plan, uint32_t threads, bool quiet)
{
    const size_t total = plan.rows;
    size_t failed = 0;
    ProgressLine progress(!quiet && isatty(STDERR_FILENO) == 1);
    std::unique_ptr<BatchSummary> summary;
    if (!plan.summary.empty()) {
        summary = std::make_unique<BatchSummary>(plan.summary, plan.path, VOCODER_VERSION_STRING);
        std::string problem;
        if (!summary->open(problem)) {
            std::fprintf(stderr, "Error: %s\n", problem.c_str());
            return 1;
        }
    }
    const auto ended = [&](size_t record, size_t index, const JobRequest &request,
                           const JobOutcome &outcome, bool told) {
        if (told)
            print_row_outcome(record, request, outcome);
        failed += outcome.ok ? 0 : 1;
        if (summary)
            summary->add(index, summary_row(record, request, outcome));
    };

    if (!plan.commandLine.setLevelDbfs)
        run_rows(
            plan, threads, progress, 0.0, 1.0,
            [](const JobRequest &request, size_t) { return run_job(request); },
            [&ended](size_t record, size_t index, const JobRequest &request,
                     const JobOutcome &outcome) { ended(record, index, request, outcome, true); },
            [&summary]() {
                // The summary's rows that wait stay a few MiB at most.
                const size_t kMostWaiting = 4096;
                return summary != nullptr && summary->waiting() >= kMostWaiting;
            });
    else if (!run_at_one_level(plan, threads, progress, ended))
        return 1;
    if (summary) {
        std::string problem;
        if (!summary->finish(total - failed, failed, problem)) {
            std::fprintf(stderr, "Error: %s\n", problem.c_str());
            failed = std::max<size_t>(failed, 1);
            std::printf("Manifest \"%s\": %zu rows, %zu written, %zu failed.\n", plan.path.c_str(),
                        total, total - failed, failed);
            std::fflush(stdout);
            return 1;
        }
    }
    std::printf("Manifest \"%s\": %zu rows, %zu written, %zu failed.\n", plan.path.c_str(), total,
                total - failed, failed);
    std::fflush(stdout);
    return failed > 0 ? 1 : 0;
}
