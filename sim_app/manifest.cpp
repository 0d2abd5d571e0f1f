#include "sim_app/manifest.h"

#include "app/progress_line.h"
#include "sim/memory_budget.h"
#include "sim_app/sim_targets.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
            // A quoted field, to its closing quote.
            for (++i;; ++i) {
                if (i >= text.size()) {
                    problem = "Row " + std::to_string(number_) + " has a quote that is not closed.";
                    return Step::kMalformed;
                }
                if (text[i] == '\0')
                    return nul();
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
                problem = "Row " + std::to_string(number_) + " has text after a closing quote.";
                return Step::kMalformed;
            }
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
        const OptionRow *option = find_option(name);
        if (option == nullptr || option->scope != OptionScope::kAnywhere) {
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
    request.command = plan.command;
    bool rowOk = true;
    for (size_t c = 0; c < cells.size(); ++c) {
        const OptionRow *option = columns.options[c];
        if (option == nullptr || cells[c].empty())
            continue;
        if (!apply_option(*option, cells[c].c_str(), request.options)) {
            problems.add(row_label(record) + ": Bad value \"" + cells[c] + "\" for " +
                         option->name + ". " + option->accepted);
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

// The row's record read again from its place in the text.
bool reread_row(const ManifestPlan &plan, const ManifestRow &row, const Problems &problems,
                JobRequest &request)
{
    CsvReader reader(plan.text);
    reader.seek(row.offset, row.record - 1);
    std::vector<std::string> cells;
    size_t fields = 0;
    std::string problem;
    if (reader.next(cells, fields, problem, plan.columns.options.size() + 1) !=
        CsvReader::Step::kRecord)
        return false;
    return plan_row(cells, fields, row.record, plan, problems, request);
}

// Every file a row writes belongs to that row alone and is no input of any
// row nor the manifest; its folder exists.
void check_targets(const ManifestPlan &plan, const FileKey &manifest, const Problems &problems)
{
    std::set<FileKey> inputs;
    if (manifest.replaceable())
        inputs.insert(manifest);
    std::vector<std::string> ignored;
    const Problems none{ignored, 0};
    for (const ManifestRow &row : plan.rows) {
        JobRequest request;
        if (!reread_row(plan, row, none, request))
            continue;
        const FileKey input = input_key(request.input);
        if (input.replaceable())
            inputs.insert(input);
    }
    std::map<FileKey, size_t> written;  // the row that writes each file
    for (const ManifestRow &row : plan.rows) {
        if (problems.full())
            return;
        JobRequest request;
        if (!reread_row(plan, row, none, request))
            continue;
        // A file another row writes, or that this row writes already.
        const auto claim = [&](const std::string &path, const FileKey &key) {
            const auto found = written.find(key);
            if (found == written.end()) {
                written.emplace(key, row.record);
                return true;
            }
            if (found->second != row.record)
                problems.add("Rows " + std::to_string(found->second) + " and " +
                             std::to_string(row.record) + " write the same output \"" + path +
                             "\".");
            return false;
        };
        std::string problem = target_folder_problem(request.output, "output");
        if (!problem.empty()) {
            problems.add(row_label(row.record) + ": " + problem);
            continue;
        }
        const FileKey output = output_key(request.output);
        if (inputs.count(output) != 0)
            problems.add("The output \"" + request.output + "\" is an input of this run.");
        else
            claim(request.output, output);
        if (request.report.empty())
            continue;
        problem = target_folder_problem(request.report, "report");
        if (!problem.empty()) {
            problems.add(row_label(row.record) + ": " + problem);
            continue;
        }
        const FileKey report = output_key(request.report);
        if (inputs.count(report) != 0 || report == output) {
            problems.add("The report \"" + request.report +
                         "\" is an input or the output of this run.");
        } else {
            claim(request.report, report);
        }
    }
}

// plan_manifest's steps, which may run out of memory.
bool plan_rows(const std::string &path, ManifestPlan &plan, const Problems &found)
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
    for (;;) {
        const ManifestRow row{reader.number() + 1, reader.position()};
        if (reader.next(cells, fields, problem, plan.columns.options.size() + 1) !=
            CsvReader::Step::kRecord)
            break;
        JobRequest request;
        if (plan_row(cells, fields, row.record, plan, found, request))
            plan.rows.push_back(row);
        if (found.full())
            return false;
    }
    check_targets(plan, manifest, found);
    return problems.empty();
}

}  // namespace

bool plan_manifest(const std::string &path, const SimOptions &commandLine,
                   const std::vector<std::string> &command, ManifestPlan &plan,
                   std::vector<std::string> &problems, size_t maxProblems)
{
    plan = ManifestPlan();
    plan.path = path;
    plan.commandLine = commandLine;
    plan.command = command;
    problems.clear();
    const Problems found{problems, maxProblems};
    try {
        if (plan_rows(path, plan, found))
            return true;
    } catch (const std::bad_alloc &) {
        problems.assign(1, "There is not enough memory to check the manifest \"" + path + "\".");
    }
    plan.rows.clear();
    return false;
}

JobRequest manifest_request(const ManifestPlan &plan, const ManifestRow &row)
{
    std::vector<std::string> ignored;
    JobRequest request;
    reread_row(plan, row, Problems{ignored, 0}, request);
    return request;
}

int run_manifest(const ManifestPlan &plan, uint32_t threads, bool quiet)
{
    const size_t total = plan.rows.size();
    // The rows share the process's memory budget (sim/memory_budget.h);
    // a row waiting for its share holds a thread and a few KiB, so that
    // 64 at once stay far within the bound.
    const size_t kRowsAtOnce = 64;
    const uint32_t workers =
        static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>({threads, total, kRowsAtOnce})));
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    size_t done = 0;
    size_t failed = 0;
    ProgressLine progress(!quiet && isatty(STDERR_FILENO) == 1);

    auto work = [&]() {
        for (size_t i = next++; i < total; i = next++) {
            const ManifestRow &row = plan.rows[i];
            JobRequest request = manifest_request(plan, row);
            request.threads = 1;
            request.threadReserve = sim::kThreadReserve;
            const JobOutcome outcome = run_job(request);
            const std::lock_guard<std::mutex> guard(lock);
            const std::lock_guard<std::mutex> printing(reading_lock());
            progress.clear();
            const std::string where =
                "row " + std::to_string(row.record) + " (\"" + request.input + "\")";
            if (!outcome.ok) {
                std::fprintf(stderr, "Error: Manifest %s: %s\n", where.c_str(),
                             outcome.error.c_str());
                ++failed;
            }
            for (const std::string &warning : outcome.warnings)
                std::fprintf(stderr, "warning: Manifest %s: %s\n", where.c_str(), warning.c_str());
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
                progress.update(static_cast<double>(done) / static_cast<double>(total));
            }
            changed.wait_for(guard, std::chrono::milliseconds(200));
        }
        const std::lock_guard<std::mutex> printing(reading_lock());
        progress.clear();
    }
    for (std::thread &t : pool)
        t.join();
    std::printf("Manifest \"%s\": %zu rows, %zu written, %zu failed.\n", plan.path.c_str(), total,
                total - failed, failed);
    std::fflush(stdout);
    return failed > 0 ? 1 : 0;
}
