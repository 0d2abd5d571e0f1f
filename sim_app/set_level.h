// A manifest's rows brought to one RMS level (--set-level): the first pass
// keeps each row's summed bands in one scratch file with no name, with what
// its report needs of the simulation; the levels are checked for clipping
// across the rows before the second pass writes any of them.
#ifndef SIM_APP_SET_LEVEL_H
#define SIM_APP_SET_LEVEL_H

#include "sim/simulation.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Two scratch files with no name: one for every row's samples (and
// whatever else a row keeps of variable length), each row in a region of
// its own, and one of a record of `recordBytes` a row, by the row's place;
// read and written from any thread.  Both are made in the folder given
// first.
class LevelScratch {
public:
    explicit LevelScratch(uint64_t recordBytes) : recordBytes_(recordBytes) {}
    ~LevelScratch();
    LevelScratch(const LevelScratch &) = delete;
    LevelScratch &operator=(const LevelScratch &) = delete;

    // A region of `bytes` at its offset.  False when no file can be made.
    bool reserve(const std::string &folder, uint64_t bytes, uint64_t &offset);
    bool write(uint64_t offset, const void *bytes, uint64_t count);
    bool read(uint64_t offset, void *bytes, uint64_t count) const;
    // The record of the row at `index`.
    bool write_record(const std::string &folder, uint64_t index, const void *record);
    bool read_record(uint64_t index, void *record) const;

private:
    bool make(const std::string &folder);

    const uint64_t recordBytes_;
    std::mutex lock_;
    int fd_ = -1;
    int records_ = -1;
    uint64_t end_ = 0;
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

// The rows at levelDbfs, added one at a time in their order, as the
// refusal needs them: in a few hundred bytes however many rows there are.
class LevelCheck {
public:
    explicit LevelCheck(double levelDbfs) : level_(levelDbfs) {}
    void add(const LevelRow &row);
    // Empty when no row clips (peak x gain above 1); else the sentence for
    // "Error: " naming the rows that would (the first kNamedRows of them,
    // and how many more), by how much at most, and the highest level in
    // tenths of a dB at which none would.  `written` is the level as the
    // words gave it.
    std::string refusal(const std::string &written) const;

    static constexpr size_t kNamedRows = 20;

private:
    double level_;
    std::vector<size_t> named_;
    size_t clipping_ = 0;
    double worst_ = 0.0;         // dB above full scale
    double highest_ = HUGE_VAL;  // the least RMS over peak, in dB
    // The rows of least headroom, on which the level named is checked
    // exactly.
    std::vector<LevelRow> tightest_;
};

// LevelCheck over `rows`.
std::string set_level_refusal(double levelDbfs, const std::string &written,
                              const std::vector<LevelRow> &rows);

#endif
