// Band edges: equal distances along the cochlea (Greenwood's place-frequency
// function for the human cochlea), equal ratios, equal widths, or a table
// given by hand; and the same edges moved along the cochlea.
//
// Greenwood (1990): F = A (10^(a x) - k) Hz, x the relative distance from
// the apex (0) to the base (1), A = 165.4, a = 2.1, and a cochlea 35 mm
// long, so a place in mm is 35 x.  k = 0.88 is Greenwood's constant for the
// human cochlea; k = 1 is the variant many vocoder toolboxes use.
#ifndef SIM_BANDS_H
#define SIM_BANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr double kGreenwoodA = 165.4;
constexpr double kGreenwoodAlpha = 2.1;
constexpr double kCochleaMm = 35.0;
constexpr double kGreenwoodHumanK = 0.88;

constexpr uint32_t kMinBands = 1;
constexpr uint32_t kMaxBands = 64;

// Frequency in Hz at relative place x (0 apex .. 1 base).
double greenwood_hz(double x, double k);
// Relative place of a frequency; precondition hz > A (-k) (hz + A k > 0).
double greenwood_place(double hz, double k);
// The same in mm from the apex.
double greenwood_mm(double hz, double k);
double greenwood_hz_at_mm(double mm, double k);

enum class Spacing {
    kGreenwood,  // equal distances in x
    kLog,        // equal frequency ratios
    kLinear,     // equal widths in Hz
};

// bandCount + 1 edges from low to high (both kept exactly).  Greenwood:
// F(x_lo + i (x_hi - x_lo) / N); log: low (high / low)^(i / N); linear:
// low + i (high - low) / N.  Preconditions: 0 < low < high, bandCount >= 1,
// and for Greenwood low + A k > 0.
std::vector<double> band_edges(Spacing spacing, uint32_t bandCount, double low, double high,
                               double k);

// Every edge moved by shiftMm along the cochlea (positive toward the base,
// that is to higher frequencies): F(place(edge) + shift / 35).
std::vector<double> shifted_edges(const std::vector<double> &edges, double shiftMm, double k);

// The frequency where a band-pass of edges lo, hi (Hz) designed by
// bilinear transform at sampleRate peaks at 0 dB: tan(pi f0 / fs) =
// sqrt(tan(pi lo / fs) tan(pi hi / fs)): sqrt(lo hi) low in the spectrum,
// a little above it higher up (0.5 % for 2045 - 3249 Hz at 22050 Hz).
double band_centre_hz(double lo, double hi, double sampleRate);

// Why a set of edges cannot be used, for the message after "Error: "; empty
// when they can.  `what` names them ("analysis", "synthesis").  Every edge
// must be increasing, lie on the cochlea (0 .. 35 mm for k) and below half
// the sample rate.
std::string edge_problem(const std::vector<double> &edges, double sampleRate, double k,
                         const char *what);

}  // namespace sim

#endif
