// A manifest's rows brought to one RMS level (--set-level): the first pass
// keeps each row's summed bands in one scratch file with no name, with what
// its report needs of the simulation; the levels are checked for clipping
// across the rows before the second pass writes any of them.
#ifndef SIM_APP_SET_LEVEL_H
#define SIM_APP_SET_LEVEL_H

#include "sim/simulation.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One scratch file for every row's samples, each row in a region of its
// own; read and written from any thread.
class LevelScratch {
public:
    LevelScratch() = default;
    ~LevelScratch();
    LevelScratch(const LevelScratch &) = delete;
    LevelScratch &operator=(const LevelScratch &) = delete;

    // A region of `bytes` at its offset; the file is made in `folder` on the
    // first call.  False with errno when it cannot be.
    bool reserve(const std::string &folder, uint64_t bytes, uint64_t &offset);
    bool write(uint64_t offset, const void *bytes, uint64_t count);
    bool read(uint64_t offset, void *bytes, uint64_t count) const;
    int error() const { return error_; }

private:
    std::mutex lock_;
    int fd_ = -1;
    uint64_t end_ = 0;
    mutable int error_ = 0;
};

// The simulation's measures as bytes, and back: the report of the second
// pass is made from them.
std::vector<unsigned char> result_bytes(const sim::SimResult &result);
uint64_t result_byte_count(uint32_t bands);
bool result_from_bytes(const std::vector<unsigned char> &bytes, uint32_t bands,
                       sim::SimResult &result);

// The factor that brings an output of RMS `rms` to levelDbfs.
double set_level_gain(double levelDbfs, double rms);

// A row as the check sees it: its record, its RMS and the peak that the
// gain multiplies (ramped_peak).
struct LevelRow {
    size_t row = 0;
    double rms = 0.0;
    double peak = 0.0;
};

// Empty when no row clips at levelDbfs (peak x gain above 1); else the
// sentence for "Error: " naming the rows that would, by how much at most,
// and the highest level in tenths of a dB at which none would.  `written`
// is the level as the words gave it.
std::string set_level_refusal(double levelDbfs, const std::string &written,
                              const std::vector<LevelRow> &rows);

#endif
