#include "sim_run/sim_report.h"

#include "sim/bands.h"
#include "sim/butterworth.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string bands_json(const std::vector<double> &edges, const std::vector<double> &centres,
                       const std::vector<double> *rms, double k)
{
    std::string out = "[";
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        out += b == 0 ? "\n" : ",\n";
        out += "      {\"band\": " + std::to_string(b + 1);
        out += ", \"low_hz\": " + json_number(edges[b]);
        out += ", \"high_hz\": " + json_number(edges[b + 1]);
        out += ", \"centre_hz\": " + json_number(centres[b]);
        out += ", \"low_mm\": " + json_number(sim::greenwood_mm(edges[b], k));
        out += ", \"high_mm\": " + json_number(sim::greenwood_mm(edges[b + 1], k));
        out += ", \"centre_mm\": " + json_number(sim::greenwood_mm(centres[b], k));
        if (rms != nullptr)
            out += ", \"rms\": " + json_number((*rms)[b]);
        out += "}";
    }
    return out + "\n    ]";
}

}  // namespace

std::string json_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

namespace {

// The report's fields, in their order, a group of them each.

// The run: program, command, files, lengths and the channel taken.
std::string run_fields(const sim::SimPlan &plan, const ReportFacts &facts)
{
    std::string j;
    j += "  \"program\": \"vocoder-sim\",\n";
    j += "  \"version\": " + quoted(facts.version) + ",\n";
    j += "  \"command\": [";
    for (size_t i = 0; i < facts.command.size(); ++i)
        j += (i == 0 ? "" : ", ") + quoted(facts.command[i]);
    j += "],\n";
    if (facts.row > 0)
        j += "  \"row\": " + std::to_string(facts.row) + ",\n";
    j += "  \"input\": " + quoted(facts.input) + ",\n";
    j += "  \"input_sha256\": " +
         (facts.inputSha256.empty() ? std::string("null") : quoted(facts.inputSha256)) + ",\n";
    j += "  \"output\": " + quoted(facts.output) + ",\n";
    j += "  \"sample_rate_hz\": " + json_number(plan.sampleRate) + ",\n";
    j += "  \"samples\": " + std::to_string(facts.samples) + ",\n";
    j += "  \"duration_s\": " + json_number(static_cast<double>(facts.samples) / plan.sampleRate) +
         ",\n";
    j += "  \"input_channels\": " + std::to_string(facts.inputChannels) + ",\n";
    j += "  \"channel\": ";
    j += facts.channelMix ? "\"mix\"" : std::to_string(facts.channelNumber);
    j += ",\n";
    return j;
}

// The cochlear map and the analysis and synthesis bands.
std::string band_fields(const sim::SimSettings &o, const sim::SimPlan &plan,
                        const sim::SimResult &result)
{
    const sim::SimParameters &p = plan.parameters;
    const double k = o.greenwoodK;
    const uint32_t bands = static_cast<uint32_t>(plan.analysis.size());
    std::string j;
    j += "  \"cochlear_map\": {\"function\": \"Greenwood (1990): F = A (10^(a x) - k), x = mm / "
         "length\", \"A\": 165.4, \"a\": 2.1, \"k\": " +
         json_number(k) + ", \"length_mm\": 35, \"k_source\": " +
         (k == 0.88 ? "\"Greenwood's value for the human cochlea\""
                    : (k == 1.0 ? "\"the variant of widely used vocoder toolboxes\""
                                : "\"given by --greenwood-k\"")) +
         "},\n";
    j += "  \"bands\": " + std::to_string(bands) + ",\n";
    j += "  \"spacing\": " + quoted(spacing_word(o)) + ",\n";
    j += "  \"analysis_bands\": " +
         bands_json(p.analysisEdges, plan.analysisCentres, &result.analysisRms, k) + ",\n";
    j += "  \"synthesis\": " +
         std::string(o.shiftMm      ? "\"shifted by " + json_number(*o.shiftMm) + " mm\""
                     : o.synthRange ? "\"--synth-range\""
                     : o.synthEdges ? "\"--synth-edges\""
                                    : "\"the analysis bands\"") +
         ",\n";
    j += "  \"shift_mm\": " + (o.shiftMm ? json_number(*o.shiftMm) : std::string("0")) + ",\n";
    j += "  \"synthesis_bands\": " +
         bands_json(p.synthesisEdges, plan.synthesisCentres, nullptr, k) + ",\n";
    j += "  \"centre_definition\": \"tan(pi fc / fs) = sqrt(tan(pi lo / fs) tan(pi hi / fs)): "
         "the band-pass's 0 dB peak\",\n";
    return j;
}

// The band filters and the envelope.
std::string filter_fields(const sim::SimParameters &p)
{
    std::string j;
    const bool zero = p.zeroPhase;
    j += "  \"band_filter\": {\"type\": \"Butterworth band-pass\", \"order\": " +
         std::to_string(p.order) + ", \"poles\": " + std::to_string(2 * p.order) +
         ", \"sections\": " + std::to_string(p.order) +
         ", \"design\": \"bilinear, prewarped edges\"" + ", \"filtering\": " +
         (zero ? "\"zero-phase (forward and backward)\", \"edge_gain_db\": -6.02"
               : "\"causal (forward only)\", \"edge_gain_db\": -3.01") +
         ", \"slope_db_per_octave\": " + std::to_string((zero ? 12 : 6) * p.order) + "},\n";
    j += "  \"envelope\": {\"rectification\": " +
         std::string(p.rectify == sim::Rectify::kFull ? "\"full-wave\"" : "\"half-wave\"") +
         ", \"low_pass\": \"Butterworth\", \"cutoff_hz\": " + json_number(p.envelopeCutoff) +
         ", \"order\": " + std::to_string(p.envelopeOrder) + ", \"filtering\": " +
         (zero ? "\"zero-phase (forward and backward)\", \"cutoff_gain_db\": -6.02"
               : "\"causal (forward only)\", \"cutoff_gain_db\": -3.01") +
         "},\n";
    if (zero) {
        j += "  \"zero_phase_ends\": \"odd extension of 3 (2 sections + 1) samples at each end, "
             "both passes started in the steady state of the first value, as "
             "scipy.signal.sosfiltfilt\",\n";
    }
    return j;
}

// N-of-m and the carrier.
std::string carrier_fields(const sim::SimPlan &plan, const sim::SimResult &result)
{
    const sim::SimParameters &p = plan.parameters;
    const uint32_t bands = static_cast<uint32_t>(plan.analysis.size());
    std::string j;
    if (p.keptBands > 0) {
        j += "  \"n_of_m\": {\"n\": " + std::to_string(p.keptBands) +
             ", \"m\": " + std::to_string(bands) +
             ", \"frame_rate_hz\": " + json_number(p.frameRate) +
             ", \"frame_samples\": " + std::to_string(plan.frameLength) +
             ", \"frames\": " + std::to_string(result.frameCount) + ", \"kept_frames\": [";
        for (uint32_t b = 0; b < bands; ++b)
            j += (b == 0 ? "" : ", ") + std::to_string(result.keptFrames[b]);
        j += "]},\n";
    } else {
        j += "  \"n_of_m\": null,\n";
    }
    if (p.carrier == sim::CarrierKind::kNoise) {
        j += "  \"carrier\": {\"type\": \"noise\", \"generator\": \"Gaussian by the ziggurat "
             "method (Marsaglia and Tsang 2000) over xoshiro256**, one stream per seed and "
             "band\", \"seed\": " +
             std::to_string(p.seed) + "},\n";
    } else {
        j += "  \"carrier\": {\"type\": \"sine\", \"frequency\": \"each synthesis band's "
             "centre\", \"phase\": 0},\n";
    }
    return j;
}

// The refiltering, the levels and the output's format.
std::string level_fields(const sim::SimParameters &p, const sim::SimResult &result,
                         const ReportFacts &facts)
{
    std::string j;
    j += std::string("  \"refiltered\": ") + (p.refilter ? "true" : "false") + ",\n";
    if (facts.preEmphasisHz > 0.0) {
        j += "  \"pre_emphasis\": {\"cutoff_hz\": " + json_number(facts.preEmphasisHz) +
             ", \"coefficient\": " + json_number(facts.preEmphasisCoefficient) +
             ", \"definition\": \"y[n] = x[n] - a x[n-1], a = exp(-2 pi fc / fs), causal, on the "
             "input before the analysis\"},\n";
    } else {
        j += "  \"pre_emphasis\": null,\n";
    }
    if (facts.rampMs > 0.0) {
        j += "  \"ramp\": {\"ms\": " + json_number(facts.rampMs) +
             ", \"samples\": " + std::to_string(facts.rampSamples) +
             ", \"shape\": \"raised cosine (1 - cos(pi k / samples)) / 2 at the onset, mirrored at "
             "the offset, on the output after its level\"},\n";
    } else {
        j += "  \"ramp\": null,\n";
    }
    j += "  \"levels\": {\"band_rms\": \"each band matched to its analysis band\", \"rule\": " +
         quoted(facts.levelRule);
    if (facts.levelDbfs)
        j += ", \"level_dbfs\": " + json_number(*facts.levelDbfs);
    if (facts.loudnessLufs)
        j += ", \"loudness_lufs\": " + json_number(*facts.loudnessLufs);
    if (facts.setLevelDbfs)
        j += ", \"set_level_dbfs\": " + json_number(*facts.setLevelDbfs);
    j += ", \"input_rms_in_range\": " + json_number(result.inputRms) +
         ", \"band_sum_rms\": " + json_number(result.outputRms) +
         ", \"gain\": " + json_number(facts.gain) +
         ", \"clipped_samples\": " + std::to_string(facts.clippedSamples) + "},\n";
    j += "  \"output_format\": " + quoted(facts.outputFormat) + "\n";
    return j;
}

}  // namespace

std::string report_json(const sim::SimSettings &settings, const sim::SimPlan &plan,
                        const sim::SimResult &result, const ReportFacts &facts)
{
    return "{\n" + run_fields(plan, facts) + band_fields(settings, plan, result) +
           filter_fields(plan.parameters) + carrier_fields(plan, result) +
           level_fields(plan.parameters, result, facts) + "}\n";
}

const char *spacing_word(const sim::SimSettings &settings)
{
    if (settings.edges)
        return "table";
    switch (settings.spacing.value_or(sim::Spacing::kGreenwood)) {
    case sim::Spacing::kGreenwood: return "greenwood";
    case sim::Spacing::kLog: return "log";
    case sim::Spacing::kLinear: return "linear";
    }
    return "greenwood";
}
