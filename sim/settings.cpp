/*
 * Turns the user's optional settings into the simulation's parameters and words the complaints
 * about settings that do not fit together. settings_conflict looks at which options were given,
 * resolve_parameters works out the analysis edges and from them the synthesis edges, and
 * range_fit_problem then compares the result with a sample rate. resolve_parameters does not call
 * settings_conflict itself: given conflicting options, it would silently follow its own order of
 * preference, so the conflict check belongs before it.
 */
#include "sim/settings.h"

#include <cmath>
#include <cstdio>

namespace sim {

std::string settings_conflict(const SimSettings &o)
{
    if (o.edges && (o.range || o.spacing))
        return "Use either --edges or --range and --spacing, not both.";
    // N bands need N + 1 edges: --bands 8 agrees with a list of 9.
    if (o.edges && o.bands && *o.bands + 1 != o.edges->size()) {
        char text[160];
        std::snprintf(text, sizeof text, "--bands %u does not match the %zu bands of --edges.",
                      *o.bands, o.edges->size() - 1);
        return text;
    }
    // Counts the options that are present, whatever their values, so a shift of 0 mm still
    // excludes the other two.
    const int synthesisChoices =
        (o.shiftMm ? 1 : 0) + (o.synthRange ? 1 : 0) + (o.synthEdges ? 1 : 0);
    if (synthesisChoices > 1)
        return "Use only one of --shift, --synth-range and --synth-edges.";
    return std::string();
}

namespace {

// The analysis bands' edges: --edges, or the range split by the spacing.
bool analysis_edges(const SimSettings &o, std::vector<double> &edges, std::string &problem)
{
    // Edges given by the user are passed on as they are; make_plan checks them later against the
    // sample rate.
    if (o.edges) {
        edges = *o.edges;
        return true;
    }
    const uint32_t bands = o.bands.value_or(kDefaultBands);
    const FrequencyRange range = o.range.value_or(FrequencyRange{kDefaultLow, kDefaultHigh});
    const Spacing spacing = o.spacing.value_or(Spacing::kGreenwood);
    // Only Greenwood spacing needs places on the cochlea, so other spacings skip this test. The
    // negation also refuses a NaN low end.
    if (spacing == Spacing::kGreenwood && !(range.low + kGreenwoodA * o.greenwoodK > 0.0 &&
                                            range.low >= greenwood_hz(0.0, o.greenwoodK))) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The range's low end %.10g Hz lies below the cochlea's apex (%.2f Hz "
                      "for k = %.10g).",
                      range.low, greenwood_hz(0.0, o.greenwoodK), o.greenwoodK);
        problem = text;
        return false;
    }
    edges = band_edges(spacing, bands, range.low, range.high, o.greenwoodK);
    return true;
}

// The analysis edges moved by --shift along the cochlea.
bool shifted_synthesis(const SimSettings &o, const std::vector<double> &analysis,
                       std::vector<double> &edges, std::string &problem)
{
    // All edges are tested against the apex before any is converted to a place, so greenwood_mm
    // below is not handed a frequency under it. The negated comparison refuses NaN as well.
    for (size_t i = 0; i < analysis.size(); ++i) {
        if (!(analysis[i] >= greenwood_hz(0.0, o.greenwoodK))) {
            problem = "An analysis edge lies below the cochlea's apex; it cannot be shifted.";
            return false;
        }
    }
    for (size_t i = 0; i < analysis.size(); ++i) {
        const double mm = greenwood_mm(analysis[i], o.greenwoodK) + *o.shiftMm;
        // An edge at 34 mm moved by 2 mm would lie at 36 mm and is refused. Edge i is the upper
        // edge of band i, counted from 1; edge 0 has no band below it, so it is reported as the
        // lower edge of band 1.
        if (mm < 0.0 || mm > kCochleaMm) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "Synthesis band %zu lies off the cochlea: its %s edge %.2f Hz moved "
                          "by %.10g mm would lie at %.2f mm (the cochlea spans 0 to 35 mm).",
                          i == 0 ? size_t(1) : i, i == 0 ? "lower" : "upper", analysis[i],
                          *o.shiftMm, mm);
            problem = text;
            return false;
        }
    }
    edges = shifted_edges(analysis, *o.shiftMm, o.greenwoodK);
    return true;
}

// The synthesis bands' edges: --synth-edges, --synth-range split by the
// spacing, the analysis edges shifted, or the analysis edges themselves.
bool synthesis_edges(const SimSettings &o, const std::vector<double> &analysis,
                     std::vector<double> &edges, std::string &problem)
{
    const uint32_t count = static_cast<uint32_t>(analysis.size() - 1);
    const Spacing spacing = o.spacing.value_or(Spacing::kGreenwood);
    // The order of these branches settles which option wins: explicit edges, then a range, then a
    // shift. With none of them the synthesis bands equal the analysis bands.
    if (o.synthEdges) {
        if (o.synthEdges->size() != analysis.size()) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "--synth-edges gives %zu bands for %u analysis bands; the counts must "
                          "agree.",
                          o.synthEdges->size() - 1, count);
            problem = text;
            return false;
        }
        edges = *o.synthEdges;
    } else if (o.synthRange) {
        if (spacing == Spacing::kGreenwood &&
            !(o.synthRange->low >= greenwood_hz(0.0, o.greenwoodK))) {
            problem = "The synthesis range's low end lies below the cochlea's apex.";
            return false;
        }
        // The band count comes from the analysis edges rather than from --bands, so it also
        // matches when the analysis bands were given by --edges.
        edges = band_edges(spacing, count, o.synthRange->low, o.synthRange->high, o.greenwoodK);
    } else if (o.shiftMm) {
        return shifted_synthesis(o, analysis, edges, problem);
    } else {
        edges = analysis;
    }
    return true;
}

}  // namespace

// Works on a local copy, so `out` is untouched on a false return. The analysis edges must be found
// first, as the synthesis edges are derived from them. Fields not assigned here keep the defaults
// of SimParameters, such as the rectified envelope and no current spread.
bool resolve_parameters(const SimSettings &o, SimParameters &out, std::string &problem)
{
    SimParameters p;
    if (!analysis_edges(o, p.analysisEdges, problem) ||
        !synthesis_edges(o, p.analysisEdges, p.synthesisEdges, problem))
        return false;
    p.order = o.order;
    p.zeroPhase = !o.causal;
    p.rectify = o.rectify;
    p.envelopeCutoff = o.envelopeCutoff;
    p.envelopeOrder = o.envelopeOrder;
    p.keptBands = o.keptBands;
    p.frameRate = o.frameRate;
    p.carrier = o.carrier;
    p.seed = o.seed;
    p.refilter = o.refilter;
    out = p;
    return true;
}

std::string range_fit_problem(const SimSettings &o, const SimParameters &p, double sampleRate)
{
    // The message suggests another --range, which would be no help to a user who gave the edges
    // directly.
    if (o.edges)
        return std::string();
    const std::vector<double> &edges = p.analysisEdges;
    const double bottom = greenwood_hz(0.0, o.greenwoodK);
    const double top = greenwood_hz(1.0, o.greenwoodK);
    // Edges are taken from the lowest up, and the first one at or above half the rate decides the
    // message. A fault found before that gives an empty string, leaving it for make_plan to name.
    for (size_t i = 0; i < edges.size(); ++i) {
        const double f = edges[i];
        // The problems make_plan names first are not this one.
        if (!std::isfinite(f) || (i > 0 && !(f > edges[i - 1])) || !(f > 0.0) || f < bottom ||
            f > top)
            return std::string();
        if (f < sampleRate / 2.0)
            continue;
        const double low = o.range.value_or(FrequencyRange{kDefaultLow, kDefaultHigh}).low;
        // The suggested top is 49% of the rate, rounded down to a multiple of 100 Hz: 16000 Hz
        // gives 7840, then 7800, which is below the half rate of 8000. If that is not above the
        // low end, no range can be suggested and the result is empty.
        const double fit = std::floor(0.49 * sampleRate / 100.0) * 100.0;
        if (!(fit > low))
            return std::string();
        char text[240];
        std::snprintf(text, sizeof text,
                      "Band %zu reaches %.2f Hz, at or above half the sample rate (%.10g Hz); "
                      "--range %.10g:%.10g would fit.",
                      i == 0 ? size_t(1) : i, f, sampleRate / 2.0, low, fit);
        return text;
    }
    return std::string();
}

}  // namespace sim
