/*
 * Streams one record per batch row into a report as CSV or JSON, chosen once from the path's
 * ending. Opening writes the header or the JSON preamble, adding rows writes them in index order
 * whatever order they arrive in, and finishing flushes the rest and closes the JSON. All text goes
 * through one writer that latches the first failure, so a write error surfaces only when
 * finishing. The next index also decides the JSON separators.
 */
#include "sim_app/batch_summary.h"

#include "sim_run/sim_report.h"

#include <cctype>
#include <cerrno>
#include <cstring>

const char kSummaryColumns[] =
    "row,input,output,input_sha256,duration_s,rms_dbfs,peak_dbfs,clipped_samples,status,message";

std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        // The quote is emitted twice, once here and once below: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

bool ends_in_csv(const std::string &path)
{
    // A path of just ".csv" has four characters and so counts as JSON.
    if (path.size() <= 4)
        return false;
    std::string extension = path.substr(path.size() - 4);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF.
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".csv";
}

std::string json_value(const std::optional<double> &value)
{
    return value ? json_number(*value) : std::string("null");
}

std::string csv_value(const std::optional<double> &value)
{
    return value ? json_number(*value) : std::string();
}

}  // namespace

BatchSummary::BatchSummary(const std::string &path, const std::string &manifest,
                           const std::string &version)
    : path_(path), manifest_(manifest), version_(version), csv_(ends_in_csv(path))
{
}

std::string BatchSummary::failure() const
{
    std::string message = "Could not write the report \"" + path_ + "\"";
    if (target_.error() != 0)
        message += std::string(" (") + std::strerror(target_.error()) + ")";
    return message + ".";
}

bool BatchSummary::open(std::string &problem)
{
    if (!target_.open(path_.c_str())) {
        problem = failure();
        return false;
    }
    put(csv_ ? std::string(kSummaryColumns) + "\r\n"
             : "{\n  \"program\": \"vocoder-sim\",\n  \"version\": " + json_string(version_) +
                   ",\n  \"manifest\": " + json_string(manifest_) + ",\n  \"rows\": [");
    return true;
}

void BatchSummary::put(const std::string &text)
{
    // After one failed write, later text is dropped, so nothing follows a gap.
    if (failed_ || target_.stream() == nullptr)
        return;
    if (std::fwrite(text.data(), 1, text.size(), target_.stream()) != text.size()) {
        failed_ = true;
        target_.fail();
    }
}

std::string BatchSummary::record(const SummaryRow &r) const
{
    const char *status = r.ok ? "ok" : "failed";
    if (csv_) {
        return std::to_string(r.row) + "," + csv_field(r.input) + "," + csv_field(r.output) + "," +
               r.inputSha256 + "," + csv_value(r.durationS) + "," + csv_value(r.rmsDbfs) + "," +
               csv_value(r.peakDbfs) + "," + std::to_string(r.clippedSamples) + "," + status + "," +
               csv_field(r.message) + "\r\n";
    }
    // The separator precedes each record, so next_ must still be 0 for the first and be
    // incremented only after the record is put.
    return std::string(next_ == 0 ? "\n" : ",\n") + "    {\"row\": " + std::to_string(r.row) +
           ", \"input\": " + json_string(r.input) + ", \"output\": " + json_string(r.output) +
           ", \"input_sha256\": " +
           (r.inputSha256.empty() ? std::string("null") : json_string(r.inputSha256)) +
           ", \"duration_s\": " + json_value(r.durationS) +
           ", \"rms_dbfs\": " + json_value(r.rmsDbfs) +
           ", \"peak_dbfs\": " + json_value(r.peakDbfs) +
           ", \"clipped_samples\": " + std::to_string(r.clippedSamples) + ", \"status\": \"" +
           status + "\", \"message\": " + json_string(r.message) + "}";
}

void BatchSummary::add(size_t index, const SummaryRow &row)
{
    waiting_.emplace(index, row);
    // Rows arriving as 2, 0, 1: 2 waits, 0 is written at once, then 1 releases both 1 and 2. Each
    // index must come once, since one below next_ would stay at the front and hold back the rest
    // until finish.
    for (auto first = waiting_.begin(); first != waiting_.end() && first->first == next_;
         first = waiting_.begin()) {
        put(record(first->second));
        ++next_;
        waiting_.erase(first);
    }
}

bool BatchSummary::finish(size_t written, size_t failed, std::string &problem)
{
    // Rows left behind a missing index are still written, in index order; from here next_ only
    // counts records.
    for (const auto &entry : waiting_) {
        put(record(entry.second));
        ++next_;
    }
    waiting_.clear();
    if (!csv_) {
        // Without records the array closes on the same line, as [].
        put(std::string(next_ == 0 ? "]" : "\n  ]") + ",\n  \"written\": " +
            std::to_string(written) + ",\n  \"failed\": " + std::to_string(failed) + "\n}\n");
    }
    if (failed_ || !target_.finish()) {
        problem = failure();
        return false;
    }
    return true;
}
