#include "sim_app/manifest.h"

#include "app/progress_line.h"
#include "sim/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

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

// A name for comparing targets: the folder through realpath where it
// exists, then the file's own name; else the path with "." and ".." and
// repeated slashes taken out.
std::string comparable(const std::string &path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr)
            absolute = std::string(here) + "/" + absolute;
    }
    std::vector<std::string> parts;
    std::stringstream stream(absolute);
    std::string part;
    while (std::getline(stream, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string folder;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        folder += "/" + parts[i];
    const std::string name = parts.empty() ? std::string() : parts.back();
    char resolved[PATH_MAX];
    if (realpath(folder.empty() ? "/" : folder.c_str(), resolved) != nullptr)
        folder = resolved;
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

std::string row_label(size_t record)
{
    return "Manifest row " + std::to_string(record);
}

}  // namespace

bool parse_csv(const std::string &text, std::vector<std::vector<std::string>> &records,
               std::string &problem)
{
    records.clear();
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::vector<std::string> record;
    std::string field;
    bool inRecord = false;   // something of the current record was read
    bool fieldStart = true;  // at the first character of a field
    while (i < text.size()) {
        const char c = text[i];
        if (fieldStart && c == '"') {
            // A quoted field, to its closing quote.
            for (++i;; ++i) {
                if (i >= text.size()) {
                    problem = "Row " + std::to_string(records.size() + 1) +
                              " has a quote that is not closed.";
                    return false;
                }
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
                problem = "Row " + std::to_string(records.size() + 1) +
                          " has text after a closing quote.";
                return false;
            }
            fieldStart = false;
            inRecord = true;
            continue;
        }
        if (c == ',') {
            record.push_back(field);
            field.clear();
            fieldStart = true;
            inRecord = true;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            fieldStart = true;
            inRecord = false;
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        field += c;
        fieldStart = false;
        inRecord = true;
        ++i;
    }
    if (inRecord) {
        record.push_back(field);
        records.push_back(record);
    }
    return true;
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
};

// The manifest's records, read and parsed: false, with its one problem,
// when it cannot be read, is no CSV or is empty.
bool read_records(const std::string &path, std::vector<std::vector<std::string>> &records,
                  std::vector<std::string> &problems)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problems.push_back("Could not read the manifest \"" + path + "\".");
        return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        problems.push_back("Could not read the manifest \"" + path + "\".");
        return false;
    }
    std::string csvProblem;
    if (!parse_csv(content.str(), records, csvProblem)) {
        problems.push_back("Manifest \"" + path + "\": " + csvProblem);
        return false;
    }
    if (records.empty()) {
        problems.push_back("The manifest \"" + path + "\" is empty; it needs a header row.");
        return false;
    }
    return true;
}

// What each column of the header holds: the input, the output, or an
// option (null for the input and output columns).
struct Columns {
    std::vector<const OptionRow *> options;
    size_t input = 0;
    size_t output = 0;
};

// The header: input, output and options by their long names.  False when
// a problem was found.
bool read_header(const std::vector<std::string> &header, const Problems &problems, Columns &columns)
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

// One record (number `record`, counting the header as 1) as a row: the
// command line's options with the row's cells over them, its paths beside
// the manifest.  False when a problem was found.
bool plan_row(const std::vector<std::string> &cells, size_t record, const Columns &columns,
              const SimOptions &commandLine, const std::vector<std::string> &command,
              const std::string &folder, const Problems &problems, ManifestRow &row)
{
    if (cells.size() != columns.options.size()) {
        problems.add(row_label(record) + " has " + std::to_string(cells.size()) +
                     " fields; the header has " + std::to_string(columns.options.size()) + ".");
        return false;
    }
    row.record = record;
    row.request.options = commandLine;
    row.request.options.report.reset();
    row.request.command = command;
    bool rowOk = true;
    for (size_t c = 0; c < cells.size(); ++c) {
        const OptionRow *option = columns.options[c];
        if (option == nullptr || cells[c].empty())
            continue;
        if (!apply_option(*option, cells[c].c_str(), row.request.options)) {
            problems.add(row_label(record) + ": Bad value \"" + cells[c] + "\" for " +
                         option->name + ". " + option->accepted);
            rowOk = false;
        }
    }
    const std::string &in = cells[columns.input];
    const std::string &out = cells[columns.output];
    if (in.empty() || out.empty()) {
        problems.add(row_label(record) + " has no " + (in.empty() ? "input." : "output."));
        rowOk = false;
    } else if (in == "-" || out == "-") {
        problems.add(row_label(record) + ": a manifest row reads and writes files, not \"-\".");
        rowOk = false;
    }
    const std::string conflict = option_conflict(row.request.options, true);
    if (!conflict.empty()) {
        problems.add(row_label(record) + ": " + conflict);
        rowOk = false;
    }
    if (!rowOk)
        return false;
    row.request.input = beside_manifest(folder, in);
    row.request.output = beside_manifest(folder, out);
    const std::optional<std::string> &report = row.request.options.report;
    if (report) {
        row.request.report = *report == "beside" ? report_beside(row.request.output)
                                                 : beside_manifest(folder, *report);
    } else if (commandLine.report) {
        row.request.report = report_beside(row.request.output);
    }
    return true;
}

// Every file a row writes belongs to that row alone and is no input.
void check_targets(const std::vector<ManifestRow> &rows, const Problems &problems)
{
    std::set<std::string> inputs;
    for (const ManifestRow &row : rows)
        inputs.insert(comparable(row.request.input));
    std::map<std::string, size_t> written;
    for (const ManifestRow &row : rows) {
        std::vector<std::string> targets{row.request.output};
        if (!row.request.report.empty())
            targets.push_back(row.request.report);
        for (const std::string &target : targets) {
            const std::string key = comparable(target);
            const auto found = written.find(key);
            if (found != written.end()) {
                problems.add(row_label(row.record) + " writes \"" + target + "\", as row " +
                             std::to_string(found->second) + " does.");
            } else {
                written[key] = row.record;
            }
            if (inputs.count(key) != 0)
                problems.add(row_label(row.record) + " writes \"" + target +
                             "\", which a row of the manifest reads.");
        }
    }
}

}  // namespace

bool plan_manifest(const std::string &path, const SimOptions &commandLine,
                   const std::vector<std::string> &command, std::vector<ManifestRow> &rows,
                   std::vector<std::string> &problems, size_t maxProblems)
{
    rows.clear();
    problems.clear();
    const Problems found{problems, maxProblems};
    std::vector<std::vector<std::string>> records;
    if (!read_records(path, records, problems))
        return false;
    Columns columns;
    if (!read_header(records[0], found, columns) || !problems.empty())
        return false;
    if (records.size() == 1) {
        problems.push_back("The manifest \"" + path + "\" has no rows after its header.");
        return false;
    }
    const std::string folder = folder_of(path);
    for (size_t r = 1; r < records.size(); ++r) {
        ManifestRow row;
        if (plan_row(records[r], r + 1, columns, commandLine, command, folder, found, row))
            rows.push_back(row);
    }
    check_targets(rows, found);
    return problems.empty();
}

int run_manifest(const std::string &path, std::vector<ManifestRow> &rows, uint32_t threads,
                 bool quiet)
{
    const size_t total = rows.size();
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
            ManifestRow &row = rows[i];
            row.request.threads = 1;
            row.request.threadReserve = sim::kThreadReserve;
            const JobOutcome outcome = run_job(row.request);
            const std::lock_guard<std::mutex> guard(lock);
            const std::lock_guard<std::mutex> printing(reading_lock());
            progress.clear();
            const std::string where =
                "row " + std::to_string(row.record) + " (\"" + row.request.input + "\")";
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
    std::printf("Manifest \"%s\": %zu rows, %zu written, %zu failed.\n", path.c_str(), total,
                total - failed, failed);
    std::fflush(stdout);
    return failed > 0 ? 1 : 0;
}
