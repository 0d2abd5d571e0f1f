// The output's level chosen by the user instead of the carrier's peak: a
// peak level in dBFS, or an integrated loudness in LUFS (EBU R128, measured
// with libebur128).
#ifndef SOUND_OUTPUT_LEVEL_H
#define SOUND_OUTPUT_LEVEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <ebur128.h>

// The ranges of the two level choices.
constexpr double kMinPeakLevelDbfs = -60.0;
constexpr double kMaxPeakLevelDbfs = 0.0;
constexpr double kMinLoudnessLufs = -70.0;
constexpr double kMaxLoudnessLufs = -5.0;

// The gain that brings a signal of peak `peak` to a peak of levelDbfs:
// 10^(levelDbfs / 20) / peak in double, rounded to float.  A silent signal
// (peak 0) gets gain 1, so it stays silent.  Precondition: peak is finite
// and not negative (as peak_absolute gives it).
float gain_for_peak_level(float peak, double levelDbfs);

// Integrated loudness (ITU-R BS.1770 gating, EBU R128) of an interleaved
// signal added block after block.  Channel weights are the standard's for
// front channels: 1.0 each, so a mono 1 kHz sine of peak 1.0 measures
// -3.01 LUFS and a stereo one of peak 1.0 in both channels 0 LUFS.
//
// The meter keeps the loudness of every 400 ms gating block (one double per
// 100 ms of signal) so that it can tell the integrated loudness of the
// signal under any gain: the absolute gate at -70 LUFS does not scale with
// the signal, so a gain of G dB moves the result by G dB only while no
// block crosses that gate.
class LoudnessMeter {
public:
    // channelCount 1 or more; sampleRate the signal's.  std::bad_alloc when
    // the library has no memory for it.
    LoudnessMeter(uint32_t channelCount, uint32_t sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    // False when the meter could not be set up (a channel count or rate the
    // library refuses); then add() does nothing.
    bool ok() const { return state_ != nullptr; }

    // Adds the next frameCount frames; false when the meter is not ok or
    // the library fails.  Any split into blocks measures the same.
    bool add(const float *interleaved, size_t frameCount);

    // True when some gating block holds any signal at all, so that some
    // gain brings it above the absolute gate.
    bool measurable() const;

    // True while fewer than 400 ms have been added: no gating block yet.
    bool shorter_than_a_block() const { return hops_ < 4; }

    // LUFS of everything added so far measured as one block over its whole
    // length (the K-weighted mean square of every frame, no gate);
    // -infinity for silence or nothing added.  Meant for a signal that no
    // gating block measures (measurable() false): then all its signal lies
    // within the last 400 ms, the window the library keeps.
    double whole_loudness() const;

    // LUFS of everything added so far; -infinity when no block passes the
    // absolute gate (silence, or a signal too quiet to measure).
    double integrated_loudness() const { return loudness_with_gain(0.0); }

    // The integrated loudness the signal would measure after a gain of
    // gainDb decibels.
    double loudness_with_gain(double gainDb) const;

    // The gain in dB whose result measures targetLufs, or, where the gate
    // makes that value unreachable, comes nearest to it with every gated
    // block at least 0.001 dB clear of the gate (so that the rounding of
    // the scaled signal cannot move a block across it).  0 when no block
    // passes the gate at any gain.
    double gain_db_for(double targetLufs) const;

private:
    ebur128_state *state_;
    size_t hopFrames_;                   // frames per 100 ms, as the library counts them
    size_t framesInHop_ = 0;             // frames of the current hop added so far
    uint64_t hops_ = 0;                  // complete hops added
    std::vector<double> blockLoudness_;  // LUFS of each 400 ms block, in time order
};

struct LoudnessGain {
    float gain = 1.0f;
    // The gain was lowered so that the peak lands at 0 dBFS (1.0) instead of
    // reaching the loudness: the terminal hint says so.
    bool stoppedAtPeak = false;
    // The signal was shorter than one 400 ms block and was measured as one
    // block over its whole length: the terminal hint says so.
    bool measuredAsOneBlock = false;
    // What the signal measures after `gain`, by the measurement used.
    double reachedLufs = -HUGE_VAL;
};

// The gain that brings the signal measured by `meter`, of peak `peak`, to
// targetLufs, but at most 1 / peak, rounded to float.  The gain is solved
// over the gating blocks (gain_db_for); a signal that no block measures
// (shorter than 400 ms, or silent but for its last, incomplete 100 ms) is
// measured as one block over its whole length (whole_loudness).  A silent
// signal keeps gain 1.
LoudnessGain gain_for_loudness(const LoudnessMeter &meter, float peak, double targetLufs);

#endif
