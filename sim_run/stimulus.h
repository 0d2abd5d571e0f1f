// What shapes a stimulus around the simulation: a first-order pre-emphasis
// of the input before its analysis, and raised-cosine ramps at the start
// and the end of the output once its level is set.
#ifndef SIM_RUN_STIMULUS_H
#define SIM_RUN_STIMULUS_H

#include <cstdint>
#include <string>

// y[n] = x[n] - a x[n-1], a = exp(-2 pi fc / rate), x[-1] = 0: a causal
// first-order high-pass shelf, applied block by block to a signal handed
// over in order.  Each value is computed in double and rounded to float.
class PreEmphasis {
public:
    // cutoffHz 0 leaves every sample as it is.
    PreEmphasis(double cutoffHz, double sampleRate);
    double coefficient() const { return a_; }
    void apply(float *samples, uint64_t count);

private:
    double a_ = 0.0;
    bool on_ = false;
    float previous_ = 0.0f;  // the last input sample, before its filtering
};

// The refusal of a pre-emphasis cutoff above a quarter of the sample rate,
// for the message after "Error: "; empty for one that fits (0 included).
std::string pre_emphasis_problem(double cutoffHz, double sampleRate);

// Raised-cosine onset and offset of `samples` samples each over a signal of
// `length`: sample n is weighted by on(n) on(length - 1 - n), on(k) =
// (1 - cos(pi k / samples)) / 2 below `samples` and 1 from there, so that
// the first and the last sample are 0 and the ramps meet in the middle of
// a signal shorter than both.
struct OutputRamp {
    uint64_t samples = 0;  // 0: no ramp
    uint64_t length = 0;

    // The ramp's length for `milliseconds` at sampleRate, rounded to the
    // nearest sample.
    static uint64_t samples_for(double milliseconds, double sampleRate);
    // Whether sample n lies within a ramp (its weight may be below 1).
    bool ramps(uint64_t n) const { return n < samples || length - n <= samples; }
    double weight(uint64_t n) const;
};

#endif
