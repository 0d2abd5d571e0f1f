/*
 * Keeps per-row data in two scratch files between passes and works out whether a common RMS level
 * would push a row's peak above full scale. A region must be reserved before it is written, since
 * plain writes and reads fail while no file exists, whereas writing a record makes the files
 * itself. Simulation measures travel as a flat run of eight-byte values whose order the packing
 * and unpacking functions must share. The level check gathers running extremes and a short list of
 * the tightest rows, from which the refusal sentence is built.
 */
#include "sim_app/set_level.h"

#include "files/temporary_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

LevelScratch::~LevelScratch()
{
    // With no name to remove, closing the descriptors is what gives the disk space back.
    if (fd_ >= 0)
        close(fd_);
    if (records_ >= 0)
        close(records_);
}

// Callers hold lock_, so two threads cannot both create a file. The folder matters only while a
// descriptor is still -1; after a partial failure the next call tries again for just the missing
// file.
bool LevelScratch::make(const std::string &folder)
{
    if (fd_ < 0)
        fd_ = create_unnamed_file(folder);
    if (records_ < 0 && fd_ >= 0)
        records_ = create_unnamed_file(folder);
    return fd_ >= 0 && records_ >= 0;
}

bool LevelScratch::reserve(const std::string &folder, uint64_t bytes, uint64_t &offset)
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (!make(folder))
        return false;
    // Regions are handed out end to end: reserving 100 and then 50 bytes gives offsets 0 and 100.
    // They never overlap, so rows can write theirs without the lock.
    offset = end_;
    end_ += bytes;
    return true;
}

namespace {

bool write_at(int fd, uint64_t offset, const void *bytes, uint64_t count)
{
    const char *at = static_cast<const char *>(bytes);
    while (count > 0) {
        // The offset is passed explicitly, so threads sharing the descriptor do not disturb one
        // another's position. A short write is carried on from where it stopped.
        const ssize_t done = pwrite(fd, at, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        offset += static_cast<uint64_t>(done);
        count -= static_cast<uint64_t>(done);
    }
    return true;
}

bool read_at(int fd, uint64_t offset, void *bytes, uint64_t count)
{
    char *at = static_cast<char *>(bytes);
    while (count > 0) {
        const ssize_t done = pread(fd, at, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file came before `count` bytes, which counts as failure;
        // retrying would loop forever.
        if (done <= 0)
            return false;
        at += done;
        offset += static_cast<uint64_t>(done);
        count -= static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

bool LevelScratch::write(uint64_t offset, const void *bytes, uint64_t count)
{
    return fd_ >= 0 && write_at(fd_, offset, bytes, count);
}

bool LevelScratch::read(uint64_t offset, void *bytes, uint64_t count) const
{
    return fd_ >= 0 && read_at(fd_, offset, bytes, count);
}

bool LevelScratch::write_record(const std::string &folder, uint64_t index, const void *record)
{
    {
        // The lock covers only making the files; the write itself runs outside it, so rows do not
        // wait for each other.
        const std::lock_guard<std::mutex> guard(lock_);
        if (!make(folder))
            return false;
    }
    return write_at(records_, index * recordBytes_, record, recordBytes_);
}

bool LevelScratch::read_record(uint64_t index, void *record) const
{
    return records_ >= 0 && read_at(records_, index * recordBytes_, record, recordBytes_);
}

namespace {

// Seven values besides the three of each band: frames, the input's and the
// output's RMS, the peak, in memory, threads, finite.
constexpr uint64_t kResultValues = 7;

}  // namespace

// Two bands take 8 * (3 * 2 + 7) = 104 bytes.
uint64_t result_byte_count(uint32_t bands)
{
    return 8 * (3 * uint64_t(bands) + kResultValues);
}

std::vector<unsigned char> result_bytes(const sim::SimResult &r)
{
    const auto bands = static_cast<uint32_t>(r.analysisRms.size());
    std::vector<unsigned char> bytes(result_byte_count(bands));
    unsigned char *at = bytes.data();
    // Copies exactly eight bytes, so narrower values, such as the peak and the flags, must be
    // widened first.
    const auto put = [&at](const void *value) {
        std::memcpy(at, value, 8);
        at += 8;
    };
    for (uint32_t b = 0; b < bands; ++b) {
        put(&r.analysisRms[b]);
        put(&r.bandGain[b]);
        put(&r.keptFrames[b]);
    }
    const double peak = r.outputPeak;
    const uint64_t flags[] = {r.inMemory ? 1u : 0u, r.threads, r.finite ? 1u : 0u};
    put(&r.frameCount);
    put(&r.inputRms);
    put(&r.outputRms);
    put(&peak);
    for (const uint64_t &flag : flags)
        put(&flag);
    return bytes;
}

bool result_from_bytes(const std::vector<unsigned char> &bytes, uint32_t bands, sim::SimResult &r)
{
    // Checked before anything is read, so a wrong size leaves `r` untouched.
    if (bytes.size() != result_byte_count(bands))
        return false;
    const unsigned char *at = bytes.data();
    const auto take = [&at](void *value) {
        std::memcpy(value, at, 8);
        at += 8;
    };
    r = sim::SimResult();
    r.analysisRms.resize(bands);
    r.bandGain.resize(bands);
    r.keptFrames.resize(bands);
    for (uint32_t b = 0; b < bands; ++b) {
        take(&r.analysisRms[b]);
        take(&r.bandGain[b]);
        take(&r.keptFrames[b]);
    }
    double peak = 0.0;
    uint64_t flags[3] = {};
    take(&r.frameCount);
    take(&r.inputRms);
    take(&r.outputRms);
    take(&peak);
    for (uint64_t &flag : flags)
        take(&flag);
    // The peak was a float before it was widened, so narrowing it restores the same value.
    r.outputPeak = static_cast<float>(peak);
    r.inMemory = flags[0] != 0;
    r.threads = static_cast<uint32_t>(flags[1]);
    r.finite = flags[2] != 0;
    return true;
}

double set_level_gain(double levelDbfs, double rms)
{
    // For -20 dBFS and an RMS of 0.05 the target is 0.1 and the gain 2.
    return std::pow(10.0, levelDbfs / 20.0) / rms;
}

namespace {

bool clips(const LevelRow &row, double levelDbfs)
{
    // A peak of 0.6 at gain 2 reaches 1.2 and clips; exactly 1.0 does not.
    return row.peak > 0.0 && row.peak * set_level_gain(levelDbfs, row.rms) > 1.0;
}

constexpr size_t kTightest = 16;

}  // namespace

void LevelCheck::add(const LevelRow &row)
{
    // Silent rows cannot clip, and the logarithms below need a positive peak. Written this way
    // round, the test also drops a NaN peak.
    if (!(row.peak > 0.0))
        return;
    // The level at which this row's peak just reaches 1.0: RMS 0.05 and peak 0.6 give about -21.58
    // dB. The lowest over the rows limits them all.
    highest_ = std::min(highest_, 20.0 * std::log10(row.rms / row.peak));
    if (clips(row, level_)) {
        ++clipping_;
        if (named_.size() < kNamedRows)
            named_.push_back(row.row);
        worst_ = std::max(worst_, 20.0 * std::log10(row.peak * set_level_gain(level_, row.rms)));
    }
    // Least headroom first: the largest peak over RMS.
    const auto tighter = [](const LevelRow &a, const LevelRow &b) {
        return a.peak / a.rms > b.peak / b.rms;
    };
    // Kept sorted, so that the entry dropped when the list is too long is the one with the most
    // headroom.
    tightest_.insert(std::upper_bound(tightest_.begin(), tightest_.end(), row, tighter), row);
    if (tightest_.size() > kTightest)
        tightest_.pop_back();
}

std::string LevelCheck::refusal(const std::string &written) const
{
    if (clipping_ == 0)
        return std::string();
    // In tenths of a dB, rounded down, and lower still while a row's exact
    // check says it clips there.
    double tenths = std::floor(highest_ * 10.0);
    const auto any_clips = [this](double level) {
        return std::any_of(tightest_.begin(), tightest_.end(),
                           [level](const LevelRow &row) { return clips(row, level); });
    };
    while (any_clips(tenths / 10.0))
        tenths -= 1.0;
    // With 23 clipping rows, 20 are named and "and 3 more" follows.
    std::string list;
    for (size_t i = 0; i < named_.size(); ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(named_[i]);
    if (clipping_ > named_.size())
        list += " and " + std::to_string(clipping_ - named_.size()) + " more";
    // Adding 0.0 below turns a negative zero into zero, so the level is not printed as "-0.0".
    char text[160];
    // By how much, rounded up to a tenth so that it never says less.
    std::snprintf(text, sizeof text,
                  " would clip (by up to %.1f dB); use --set-level %.1f or lower.",
                  std::ceil(worst_ * 10.0) / 10.0, tenths / 10.0 + 0.0);
    return "At --set-level " + written + " dBFS, " + (clipping_ == 1 ? "row " : "rows ") + list +
           text;
}

std::string set_level_refusal(double levelDbfs, const std::string &written,
                              const std::vector<LevelRow> &rows)
{
    // The order of `rows` decides which of them are named.
    LevelCheck check(levelDbfs);
    for (const LevelRow &row : rows)
        check.add(row);
    return check.refusal(written);
}
