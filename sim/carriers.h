// The carriers that are a function of the sample's time alone: pulse
// trains and Gaussian-enveloped tones (GETs), block by block, so that any
// split into blocks gives the same values; and the starting phase a sine
// carrier draws from its band's stream.
#ifndef SIM_CARRIERS_H
#define SIM_CARRIERS_H

#include <cstdint>

namespace sim {

// A GET reaches beyond kGetReach equivalent rectangular durations from its
// centre with less than exp(-pi 9) (below 1e-12) of its peak, far below a
// float's resolution: it is taken as zero there.
constexpr double kGetReach = 3.0;

// Samples [start, start + count) of one-sample unit impulses at the samples
// nearest to offset + k / rate seconds, k = 0, 1, 2, ... (a half sample
// rounds up); the other samples 0.
void pulse_carrier(double rate, double offsetSeconds, double sampleRate, uint64_t start,
                   uint64_t count, double *values);

// Samples [start, start + count) of the sum over k = 0, 1, 2, ... of
// exp(-pi (d / erd)^2) cos(2 pi hz d), d = t - offset - k / rate the time
// from the k-th GET's centre (t = n / sampleRate), the GETs added in the
// order of k.  Each GET is computed exactly at its first sample within
// reach and from there sample by sample by recurrence (the Gaussian's
// ratio to the next sample, the tone's rotation), so that a sample's value
// does not depend on where a block starts; the recurrence stays within
// about 1e-12 of the exact values.
void get_carrier(double rate, double erdSeconds, double offsetSeconds, double hz, double sampleRate,
                 uint64_t start, uint64_t count, double *values);

// A sine carrier's starting phase in cycles, uniform in [0, 1): the first
// draw of the uniform bits of the noise stream of (seed, band).
double stream_phase_cycles(uint32_t seed, uint32_t band);

}  // namespace sim

#endif
