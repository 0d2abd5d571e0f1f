// The vocoder simulation of cochlear-implant hearing, from a mono signal to
// the summed bands:
//
//   analysis   each band of the input through its Butterworth band-pass
//   envelope   half- or full-wave rectified, then a Butterworth low-pass;
//              or the Hilbert envelope (hilbert.h), low-passed or not
//   n-of-m     optionally, in frames of round(rate / frameRate) samples
//              from the first one, only the N bands with the largest mean
//              envelope keep it; the rest are zero for that frame
//   spread     optionally, each channel's envelope the weighted sum of
//              every band's (current spread, plan.h)
//   carrier    the envelope times Gaussian noise (noise.h; one stream per
//              seed and band, or band 1's in every band), a sine at the
//              synthesis band's centre (band_centre_hz, or the midpoint of
//              its edges' places), phase zero at the first sample or drawn
//              from the band's stream, pulses or GETs (carriers.h), or the
//              low-noise carrier
//   refilter   optionally, through the synthesis band's band-pass
//   levels     each band scaled so that its RMS equals its analysis band's
//              (a band left silent stays silent; with spread, to its
//              spread envelope's RMS times one factor for all bands), then
//              summed in band order;
//              the RMS rule's factor on the sum brings it to the RMS of the
//              input within the analysis range: the input through one
//              band-pass of the same order and filtering from the lowest
//              edge to the highest
//
// Every filter runs either forward and backward (zero phase, as
// scipy.signal.sosfiltfilt: odd extension of 3 (2 sections + 1) samples at
// each end, both passes started in the steady state of the first sample
// they meet; the magnitude is the design's squared, -6 dB at band edges)
// or forward only from rest (causal, as scipy.signal.sosfilt; -3 dB).
// Signals between the stages are stored as floats; the filters' state and
// every sum are double.  The passes go through a SignalStore, in memory
// while the process's MemoryBudget (memory_budget.h) has room for them and
// otherwise through scratch files, so memory stays bounded however long
// the input; the threads' buffers come from the same budget, and a thread
// that cannot be had or cannot be started leaves the run on fewer.
//
// The bands run in groups (group_passes.h): one band a group, each on a
// thread of its own, when there are threads for all; else up to eight side
// by side in the group kernels (lane_kernels.h), whose lanes each compute
// exactly what the one-band pass computes.  A group's stages follow each
// other without waiting for the other groups, except before n-of-m.
//
// Results are the same bit for bit for any thread count, block size, group
// size, kernel path and store backing, and on every machine with IEEE
// doubles: the bands are computed independently, every sum across bands is
// taken in band order, and no value depends on the C library's
// mathematical functions.
#ifndef SIM_SIMULATION_H
#define SIM_SIMULATION_H

#include "sim/lane_kernels.h"
#include "sim/memory_budget.h"
#include "sim/plan.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct SimRunOptions {
    uint32_t threads = 1;  // threads the run may use
    // Bytes of signal this run may keep in memory, within what `budget`
    // gives it.
    uint64_t memoryBudget = uint64_t(1) << 30;
    MemoryBudget *budget = &process_memory_budget();
    // What the stores leave free of `budget` for other runs' threads.
    uint64_t threadReserve = kThreadReserve;
    std::string scratchFolder = "/tmp";  // for the scratch file beyond the budget
    uint64_t blockFrames = 16384;        // samples a block (at least 64 are taken)
    LaneIsa isa = best_lane_isa();       // the group kernels' code path
    uint32_t groupWidth = 0;             // bands a group, 1 .. 8 (0: chosen for the threads)
    // Set by another thread to end the run early: the stages look at it
    // between blocks, and the run gives false with kStoppedProblem.
    const std::atomic<bool> *stop = nullptr;
    // Told how far the run has come, a fraction of its work (the input
    // read in, each band's passes, the sum) that never decreases, between
    // blocks; called on any of the run's threads, one call at a time.
    // Empty: not told.
    std::function<void(double)> progress;
};

// Simulation::run's problem for a run ended by SimRunOptions::stop.
extern const char kStoppedProblem[];

struct SimResult {
    std::vector<double> analysisRms;   // each analysis band signal's RMS
    std::vector<double> bandGain;      // the factor on each band's output
    std::vector<uint64_t> keptFrames;  // n-of-m: the frames each band kept
    uint64_t frameCount = 0;           // n-of-m frames
    double inputRms = 0.0;             // RMS of the input within the analysis range
    double outputRms = 0.0;            // RMS of the summed bands (as floats)
    float outputPeak = 0.0f;           // largest |sample| of the summed bands
    bool inMemory = true;              // the passes kept the signal in memory
    uint32_t threads = 1;              // threads the run had
    // Every stage's values and sums were finite numbers: no filter, product
    // or sum overflowed.
    bool finite = true;
};

class Simulation {
public:
    // Runs every stage over `length` samples that `readInput` hands over in
    // order (it fills its buffer with exactly the count asked for, or gives
    // false).  False with the reason when the input cannot be read, the
    // scratch file fails or options.stop ends the run; std::bad_alloc when
    // memory runs out (every thread of the run has ended then).
    // Preconditions: length >= plan.minimumLength.
    bool run(const SimPlan &plan, const SimRunOptions &options, uint64_t length,
             const std::function<bool(float *, uint64_t)> &readInput, std::string &problem);

    const SimResult &result() const { return result_; }

    // The summed bands, samples [start, start + count).
    bool read_output(uint64_t start, uint64_t count, float *samples) const;

    // Band b's output before its gain (the refiltered, or with
    // SimParameters::refilter false the modulated, carrier), samples
    // [start, start + count): for inspecting the stages.
    bool read_band(uint32_t band, uint64_t start, uint64_t count, float *samples) const;

    // The factor that brings the summed bands' RMS to the input's within the
    // analysis range: inputRms / outputRms (1 for a silent sum).
    double rms_rule_gain() const;

private:
    SimResult result_;
    uint32_t width_ = 1;  // bands a group
    // Held while the results are (and given back after them): the stores
    // kept in memory, and one thread's buffers, for the caller's blocks that
    // read the output.
    BudgetShare storeShare_;
    BudgetShare workShare_;
    struct Stores;
    std::shared_ptr<Stores> stores_;
};

}  // namespace sim

#endif
