// The research simulation's parameters and what they come to at one
// sample rate (the filters' designs, the bands' centres, the n-of-m frame
// and the shortest input), checked before any run: simulation.h runs a
// plan over a signal.
#ifndef SIM_PLAN_H
#define SIM_PLAN_H

#include "sim/butterworth.h"
#include "sim/hilbert.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Rectify { kHalf, kFull };
// The envelope: rectified and low-passed, or the Hilbert envelope
// (hilbert.h), low-passed or not.
enum class EnvelopeKind { kRectified, kHilbert };
// The carriers: Gaussian noise; a sine at the synthesis band's centre;
// one-sample unit impulses at the samples nearest to k / pulseRate (+ the
// band's stagger); tones at the centre under the Gaussian envelope
// exp(-pi (t / erd)^2) every 1 / pulseRate seconds (+ the stagger); and
// low-noise noise: Gaussian noise through the synthesis band, then
// kLowNoiseRounds times divided by its Hilbert envelope and through the band
// again.
enum class CarrierKind { kNoise, kSine, kPulse, kGet, kLowNoise };
constexpr uint32_t kLowNoiseRounds = 10;
constexpr double kMinPulseRate = 10.0;  // pulses (GETs) per second
constexpr double kMaxPulseRate = 2000.0;
constexpr double kMinErdSeconds = 0.0005;
constexpr double kMaxErdSeconds = 0.02;
constexpr double kMaxSpreadDbPerMm = 40.0;

struct SimParameters {
    std::vector<double> analysisEdges;   // Hz, band count + 1, increasing
    std::vector<double> synthesisEdges;  // Hz, as many
    uint32_t order = 3;                  // band-pass order: 2N poles
    bool zeroPhase = true;
    Rectify rectify = Rectify::kHalf;
    double envelopeCutoff = 160.0;  // Hz
    uint32_t envelopeOrder = 2;
    uint32_t keptBands = 0;    // n-of-m: N; 0 keeps every band
    double frameRate = 900.0;  // n-of-m frames per second
    CarrierKind carrier = CarrierKind::kNoise;
    uint32_t seed = 1;
    bool refilter = true;
    EnvelopeKind envelope = EnvelopeKind::kRectified;
    bool envelopeLowPass = true;  // the Hilbert envelope without FC: false
    double pulseRate = 0.0;       // pulse and GET carriers: per second
    double erdSeconds = 0.0;      // GET: the Gaussian's equivalent rectangular duration
    bool stagger = false;         // pulse and GET: band b of N later by b / (N pulseRate)
    bool randomPhase = false;     // sine: a starting phase from the band's stream
    bool sharedNoise = false;     // band 1's stream in every band
    // Sine and GET carriers at the frequency of the mean of the synthesis
    // edges' places on the cochlea, instead of the band-pass's peak.
    bool midpointCentres = false;
    // Current spread: synthesis channel i driven by the sum over j of
    // envelope j times 10^(-spreadDbPerMm |x_i - x_j| / 20), x the
    // synthesis centres' places in mm; 0 off.
    double spreadDbPerMm = 0.0;
    uint32_t synthOrder = 0;  // the synthesis band-passes' order; 0: `order`
};

// The synthesis band-passes' order.
inline uint32_t synthesis_order(const SimParameters &p)
{
    return p.synthOrder != 0 ? p.synthOrder : p.order;
}

// What the parameters come to at one sample rate.
struct SimPlan {
    SimParameters parameters;
    double sampleRate = 0.0;
    std::vector<Cascade> analysis;
    std::vector<Cascade> synthesis;
    Cascade envelope;
    Cascade range;                         // the lowest edge to the highest, for the input's level
    std::vector<double> analysisCentres;   // Hz, band_centre_hz
    std::vector<double> synthesisCentres;  // Hz
    // The Hilbert envelope's transformer for each analysis band, and for
    // the low-noise carrier each synthesis band's; else empty.
    std::vector<HilbertFir> analysisHilbert;
    std::vector<HilbertFir> synthesisHilbert;
    uint32_t longestHilbertHalf = 0;  // the largest M of them
    // Current spread: weight of envelope j in channel i at [i * bands + j];
    // empty when off.
    std::vector<double> spreadWeights;
    uint64_t frameLength = 0;  // n-of-m: samples a frame
    // Zero phase: the fewest samples an input may have (more than the
    // longest odd extension); causal: 1.
    uint64_t minimumLength = 1;
};

// False, with the reason (a sentence, for "Error: " in front), when the
// parameters cannot be used at this rate: edges off the cochlea or not
// below half the rate, counts that differ, a cutoff not below half the
// rate, a frame of no sample, a band too near 0 Hz or half the rate for a Hilbert
// transformer of at most kMaxHilbertLength taps.  The edges' place on the cochlea is judged
// with Greenwood's k = greenwoodK.
bool make_plan(const SimParameters &parameters, double sampleRate, double greenwoodK, SimPlan &plan,
               std::string &problem);

}  // namespace sim

#endif
