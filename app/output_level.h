// The output's level chosen by the user instead of the carrier's peak: a
// peak level in dBFS, or an integrated loudness in LUFS (EBU R128, measured
// with libebur128).
#ifndef APP_OUTPUT_LEVEL_H
#define APP_OUTPUT_LEVEL_H

#include <cstddef>
#include <cstdint>

#include <ebur128.h>

// The gain that brings a signal of peak `peak` to a peak of levelDbfs:
// 10^(levelDbfs / 20) / peak in double, rounded to float.  A silent signal
// (peak 0) gets gain 1, so it stays silent.  Precondition: peak is finite
// and not negative (as peak_absolute gives it).
float gain_for_peak_level(float peak, double levelDbfs);

// Integrated loudness (ITU-R BS.1770 gating, EBU R128) of an interleaved
// signal added block after block.  Channel weights are the standard's for
// front channels: 1.0 each, so a mono 1 kHz sine of peak 1.0 measures
// -3.01 LUFS and a stereo one of peak 1.0 in both channels 0 LUFS.
class LoudnessMeter {
public:
    // channelCount 1 or more; sampleRate the signal's.
    LoudnessMeter(uint32_t channelCount, uint32_t sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    // False when the meter could not be set up (no memory, a channel count
    // or rate the library refuses); then add() does nothing.
    bool ok() const { return state_ != nullptr; }

    // Adds the next frameCount frames; false when the meter is not ok or
    // the library fails.  Any split into blocks measures the same.
    bool add(const float *interleaved, size_t frameCount);

    // LUFS of everything added so far; -infinity when nothing passes the
    // absolute gate of -70 LUFS (silence, or a signal too quiet to measure).
    double integrated_loudness() const;

private:
    ebur128_state *state_;
};

struct LoudnessGain {
    float gain = 1.0f;
    // The gain was lowered so that the peak lands at 0 dBFS (1.0) instead of
    // reaching the loudness: the terminal hint says so.
    bool stoppedAtPeak = false;
    // Nothing passed the gate: the signal keeps gain 1.
    bool unmeasurable = false;
};

// The gain that moves a signal measured at measuredLufs with peak `peak`
// to targetLufs: 10^((targetLufs - measuredLufs) / 20) in double, but at
// most 1 / peak, rounded to float.  A measurement of -infinity (silence)
// gives gain 1.
LoudnessGain gain_for_loudness(double measuredLufs, float peak, double targetLufs);

#endif
