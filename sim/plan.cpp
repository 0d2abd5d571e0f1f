/*
 * Turns simulation parameters and a sample rate into the filter designs, centres, weights and
 * lengths of a run, or into a sentence saying why they cannot be used. make_plan has
 * parameters_problem refuse bad input before it designs any filter, so the later steps can rely on
 * at least one band and on equal edge counts. The per-band lists are filled in band order, so an
 * index means the same band in each. The Hilbert transformers come after the band-passes, and
 * their design can still fail.
 */
#include "sim/plan.h"

#include "sim/bands.h"
#include "sim/exact_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

// Why the parameters cannot be used at this rate, or nothing.
std::string parameters_problem(const SimParameters &p, double sampleRate, double greenwoodK)
{
    // N bands have N + 1 edges, so fewer than two edges make no band. This test comes first
    // because the subtraction below would wrap around on an empty list.
    if (p.analysisEdges.size() < 2 || p.analysisEdges.size() > kMaxBands + 1)
        return "There must be 1 to 64 analysis bands.";
    const size_t bands = p.analysisEdges.size() - 1;
    char text[160];
    if (p.synthesisEdges.size() != p.analysisEdges.size()) {
        std::snprintf(
            text, sizeof text,
            "There are %zu synthesis bands for %zu analysis bands; the counts must agree.",
            p.synthesisEdges.size() - 1, bands);
        return text;
    }
    std::string problem = edge_problem(p.analysisEdges, sampleRate, greenwoodK, "analysis");
    if (problem.empty())
        problem = edge_problem(p.synthesisEdges, sampleRate, greenwoodK, "synthesis");
    if (!problem.empty())
        return problem;
    // Written as a negation so that a NaN cutoff is refused too.
    if (p.envelopeLowPass && !(p.envelopeCutoff < sampleRate / 2.0)) {
        std::snprintf(text, sizeof text,
                      "The envelope cutoff %.10g Hz is not below half the sample rate (%.10g Hz).",
                      p.envelopeCutoff, sampleRate / 2.0);
        return text;
    }
    if (p.keptBands > bands) {
        std::snprintf(text, sizeof text,
                      "n-of-m keeps %u bands of %zu; N must be at most the bands.", p.keptBands,
                      bands);
        return text;
    }
    // This is the rounding that make_plan uses for frameLength, so a frame that would round to 0
    // samples is refused here: 16000 Hz at 40000 frames per second gives 0.4, which rounds to 0.
    if (p.keptBands > 0 && !(std::nearbyint(sampleRate / p.frameRate) >= 1.0)) {
        std::snprintf(text, sizeof text,
                      "An n-of-m frame rate of %.10g Hz leaves no sample a frame at %.10g Hz.",
                      p.frameRate, sampleRate);
        return text;
    }
    return std::string();
}

// The frequency at the mean of the edges' places on the cochlea.
double midpoint_hz(double lo, double hi, double k)
{
    return greenwood_hz((greenwood_place(lo, k) + greenwood_place(hi, k)) / 2.0, k);
}

// Each band's Hilbert transformer for its edges; false with the
// reason when an edge needs a longer one than there may be.
bool hilbert_firs(const std::vector<double> &edges, double sampleRate, const char *what,
                  std::vector<HilbertFir> &firs, std::string &problem)
{
    // Entry b is designed from edges b and b + 1. On a failure `firs` keeps the bands designed so
    // far; the message counts bands from 1.
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        HilbertFir fir;
        if (!design_hilbert(edges[b], edges[b + 1], sampleRate, fir)) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "The %s band %zu (%.10g to %.10g Hz) reaches too close to 0 Hz or "
                          "half the sample rate for a Hilbert transformer of at most %u taps "
                          "at %.10g Hz.",
                          what, b + 1, edges[b], edges[b + 1], kMaxHilbertLength, sampleRate);
            problem = text;
            return false;
        }
        firs.push_back(std::move(fir));
    }
    return true;
}

}  // namespace

bool make_plan(const SimParameters &parameters, double sampleRate, double greenwoodK, SimPlan &plan,
               std::string &problem)
{
    const SimParameters &p = parameters;
    // The plan is cleared before the parameters are read, so `parameters` must not refer to
    // plan.parameters. After a false return the plan is only partly filled.
    plan = SimPlan{};
    plan.parameters = p;
    plan.sampleRate = sampleRate;
    problem = parameters_problem(p, sampleRate, greenwoodK);
    if (!problem.empty())
        return false;
    // 16000 Hz at 900 frames per second is 17.78 samples, so the frame becomes 18.
    if (p.keptBands > 0)
        plan.frameLength = static_cast<uint64_t>(std::nearbyint(sampleRate / p.frameRate));
    const size_t bands = p.analysisEdges.size() - 1;
    uint64_t longestPad = 0;
    if (p.envelopeLowPass) {
        plan.envelope = design_low_pass(p.envelopeOrder, p.envelopeCutoff, sampleRate);
        longestPad = pad_length(plan.envelope);
    }
    for (size_t b = 0; b < bands; ++b) {
        const double lo = p.analysisEdges[b], hi = p.analysisEdges[b + 1];
        const double slo = p.synthesisEdges[b], shi = p.synthesisEdges[b + 1];
        plan.analysis.push_back(design_band_pass(p.order, lo, hi, sampleRate));
        plan.synthesis.push_back(design_band_pass(synthesis_order(p), slo, shi, sampleRate));
        plan.analysisCentres.push_back(band_centre_hz(lo, hi, sampleRate));
        plan.synthesisCentres.push_back(p.midpointCentres ? midpoint_hz(slo, shi, greenwoodK)
                                                          : band_centre_hz(slo, shi, sampleRate));
        longestPad = std::max<uint64_t>(longestPad, pad_length(plan.analysis.back()));
        longestPad = std::max<uint64_t>(longestPad, pad_length(plan.synthesis.back()));
    }
    if (p.envelope == EnvelopeKind::kHilbert &&
        !hilbert_firs(p.analysisEdges, sampleRate, "analysis", plan.analysisHilbert, problem))
        return false;
    if (p.carrier == CarrierKind::kLowNoise &&
        !hilbert_firs(p.synthesisEdges, sampleRate, "synthesis", plan.synthesisHilbert, problem))
        return false;
    // A list that was not asked for is empty and adds nothing, so the value stays 0 when neither
    // is used.
    for (const std::vector<HilbertFir> *firs : {&plan.analysisHilbert, &plan.synthesisHilbert})
        for (const HilbertFir &fir : *firs)
            plan.longestHilbertHalf = std::max(plan.longestHilbertHalf, fir.half);
    if (p.spreadDbPerMm > 0.0) {
        std::vector<double> places;
        for (double hz : plan.synthesisCentres)
            places.push_back(greenwood_mm(hz, greenwoodK));
        // Rows are output channels and columns are envelopes, and the push order makes the [i *
        // bands + j] layout. A channel's own envelope has weight 1; at 8 dB per mm, centres 2.5 mm
        // apart give 10^(-20 / 20) = 0.1. The rows are not normalised.
        for (size_t i = 0; i < bands; ++i)
            for (size_t j = 0; j < bands; ++j)
                plan.spreadWeights.push_back(
                    exact_pow10(-p.spreadDbPerMm * std::fabs(places[i] - places[j]) / 20.0));
    }
    plan.range =
        design_band_pass(p.order, p.analysisEdges.front(), p.analysisEdges.back(), sampleRate);
    // longestPad covers the envelope low-pass and both sets of band-passes; the extra sample makes
    // the input strictly longer than that pad.
    plan.minimumLength = p.zeroPhase ? longestPad + 1 : 1;
    return true;
}

}  // namespace sim
