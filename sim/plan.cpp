#include "sim/plan.h"

#include "sim/bands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

// Why the parameters cannot be used at this rate, or nothing.
std::string parameters_problem(const SimParameters &p, double sampleRate, double greenwoodK)
{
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
    if (!(p.envelopeCutoff < sampleRate / 2.0)) {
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
    if (p.keptBands > 0 && !(std::nearbyint(sampleRate / p.frameRate) >= 1.0)) {
        std::snprintf(text, sizeof text,
                      "An n-of-m frame rate of %.10g Hz leaves no sample a frame at %.10g Hz.",
                      p.frameRate, sampleRate);
        return text;
    }
    return std::string();
}

}  // namespace

bool make_plan(const SimParameters &parameters, double sampleRate, double greenwoodK, SimPlan &plan,
               std::string &problem)
{
    const SimParameters &p = parameters;
    plan = SimPlan{};
    plan.parameters = p;
    plan.sampleRate = sampleRate;
    problem = parameters_problem(p, sampleRate, greenwoodK);
    if (!problem.empty())
        return false;
    if (p.keptBands > 0)
        plan.frameLength = static_cast<uint64_t>(std::nearbyint(sampleRate / p.frameRate));
    const size_t bands = p.analysisEdges.size() - 1;
    plan.envelope = design_low_pass(p.envelopeOrder, p.envelopeCutoff, sampleRate);
    uint64_t longestPad = pad_length(plan.envelope);
    for (size_t b = 0; b < bands; ++b) {
        const double lo = p.analysisEdges[b], hi = p.analysisEdges[b + 1];
        const double slo = p.synthesisEdges[b], shi = p.synthesisEdges[b + 1];
        plan.analysis.push_back(design_band_pass(p.order, lo, hi, sampleRate));
        plan.synthesis.push_back(design_band_pass(p.order, slo, shi, sampleRate));
        plan.analysisCentres.push_back(band_centre_hz(lo, hi, sampleRate));
        plan.synthesisCentres.push_back(band_centre_hz(slo, shi, sampleRate));
        longestPad = std::max<uint64_t>(longestPad, pad_length(plan.analysis.back()));
    }
    plan.range =
        design_band_pass(p.order, p.analysisEdges.front(), p.analysisEdges.back(), sampleRate);
    plan.minimumLength = p.zeroPhase ? longestPad + 1 : 1;
    return true;
}

}  // namespace sim
