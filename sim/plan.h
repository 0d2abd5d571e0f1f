// The research simulation's parameters and what they come to at one
// sample rate (the filters' designs, the bands' centres, the n-of-m frame
// and the shortest input), checked before any run: simulation.h runs a
// plan over a signal.
#ifndef SIM_PLAN_H
#define SIM_PLAN_H

#include "sim/butterworth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Rectify { kHalf, kFull };
enum class CarrierKind { kNoise, kSine };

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
};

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
    uint64_t frameLength = 0;              // n-of-m: samples a frame
    // Zero phase: the fewest samples an input may have (more than the
    // longest odd extension); causal: 1.
    uint64_t minimumLength = 1;
};

// False, with the reason (a sentence, for "Error: " in front), when the
// parameters cannot be used at this rate: edges off the cochlea or not
// below half the rate, counts that differ, a cutoff not below half the
// rate, a frame of no sample.  The edges' place on the cochlea is judged
// with Greenwood's k = greenwoodK.
bool make_plan(const SimParameters &parameters, double sampleRate, double greenwoodK, SimPlan &plan,
               std::string &problem);

}  // namespace sim

#endif
