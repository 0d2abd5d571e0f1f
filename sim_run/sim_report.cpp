/*
 * Builds the JSON text that records one simulation run, by joining hand-written fragments into a
 * string without a JSON library. report_json calls one helper for each group of fields; the
 * helpers only read the settings, the plan, the result and the caller's facts, and keep no state
 * between calls. Their fragments fit together by a rule on commas: a field ends with a comma and a
 * newline except the very last, so the order of the calls is part of the syntax. Text from outside
 * the code goes through json_string and floating-point values through json_number, which keep
 * quoting and number formats valid, while counts use std::to_string.
 */
#include "sim_run/sim_report.h"

#include "sim/bands.h"
#include "sim/butterworth.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// One object per pair of neighbouring edges, so N + 1 edges give N bands: edges 100, 200, 400 give
// band 1 from 100 to 200 and band 2 from 200 to 400. `centres`, and `rms` when given, must hold at
// least N values, as they are indexed without a check. A null `rms` leaves that key out. Places in
// mm are computed here from the frequencies with the caller's `k`, so it must be the constant that
// the cochlear map field reports.
std::string bands_json(const std::vector<double> &edges, const std::vector<double> &centres,
                       const std::vector<double> *rms, double k)
{
    std::string out = "[";
    // Written as b + 1 < size, not b < size - 1, because the size is unsigned: with no edges the
    // subtraction would wrap round to a huge count. No edges, or a single one, gives an empty
    // array.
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

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 text, are not negative where
    // char is signed; they would otherwise pass the c < 0x20 test and be escaped as control
    // characters. They are copied unchanged, so the report is valid UTF-8 only when the text given
    // is.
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

// The shortest decimal text that reads back as the same double. snprintf and strtod both follow
// the C locale's decimal mark, so the result is valid JSON only while that mark is a point.
std::string json_number(double value)
{
    // JSON has no notation for infinity or NaN, so a value that could not be computed shows as
    // null and the report still parses.
    if (!std::isfinite(value))
        return "null";
    char text[40];
    // Whole numbers are written out in full: 22050 would otherwise leave the loop below as
    // 2.205e+04, the first form that reads back equal. The 1e15 bound keeps the text well inside
    // the buffer, where %.0f of a huge value could need hundreds of digits.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // Tries growing precision until nothing is lost: 165.4 gives 2e+02, 1.7e+02, 165 and then
    // 165.4, which reads back equal and stops the loop. Seventeen significant digits are enough
    // for any double, so the last try succeeds even without the break.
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
    j += "  \"version\": " + json_string(facts.version) + ",\n";
    j += "  \"command\": [";
    for (size_t i = 0; i < facts.command.size(); ++i)
        j += (i == 0 ? "" : ", ") + json_string(facts.command[i]);
    j += "],\n";
    // A row of 0 means none applies, and the key is then absent, not null.
    if (facts.row > 0)
        j += "  \"row\": " + std::to_string(facts.row) + ",\n";
    j += "  \"input\": " + json_string(facts.input) + ",\n";
    j += "  \"input_sha256\": " +
         (facts.inputSha256.empty() ? std::string("null") : json_string(facts.inputSha256)) + ",\n";
    j += "  \"output\": " + json_string(facts.output) + ",\n";
    j += "  \"sample_rate_hz\": " + json_number(plan.sampleRate) + ",\n";
    j += "  \"samples\": " + std::to_string(facts.samples) + ",\n";
    // The cast makes this a floating-point division, so a part of a second is kept: 66150 samples
    // at 22050 Hz give 3, and 11025 give 0.5.
    j += "  \"duration_s\": " + json_number(static_cast<double>(facts.samples) / plan.sampleRate) +
         ",\n";
    j += "  \"input_channels\": " + std::to_string(facts.inputChannels) + ",\n";
    j += "  \"channel\": ";
    // Either the string "mix" or a bare number, so a reader of the report must accept both types
    // under this key.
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
    // The source of k is told from its value alone, by exact comparison: 0.88 given on the command
    // line is described just as a default of 0.88 would be.
    j += "  \"cochlear_map\": {\"function\": \"Greenwood (1990): F = A (10^(a x) - k), x = mm / "
         "length\", \"A\": 165.4, \"a\": 2.1, \"k\": " +
         json_number(k) + ", \"length_mm\": 35, \"k_source\": " +
         (k == 0.88 ? "\"Greenwood's value for the human cochlea\""
                    : (k == 1.0 ? "\"the variant of widely used vocoder toolboxes\""
                                : "\"given by --greenwood-k\"")) +
         "},\n";
    j += "  \"bands\": " + std::to_string(bands) + ",\n";
    j += "  \"spacing\": " + json_string(spacing_word(o)) + ",\n";
    j += "  \"analysis_bands\": " +
         bands_json(p.analysisEdges, plan.analysisCentres, &result.analysisRms, k) + ",\n";
    // The first setting present wins, in the order shift, range, edges; the analysis bands are
    // named only when none of the three is set.
    j += "  \"synthesis\": " +
         std::string(o.shiftMm      ? "\"shifted by " + json_number(*o.shiftMm) + " mm\""
                     : o.synthRange ? "\"--synth-range\""
                     : o.synthEdges ? "\"--synth-edges\""
                                    : "\"the analysis bands\"") +
         ",\n";
    j += "  \"shift_mm\": " + (o.shiftMm ? json_number(*o.shiftMm) : std::string("0")) + ",\n";
    j += "  \"synthesis_bands\": " +
         bands_json(p.synthesisEdges, plan.synthesisCentres, nullptr, k) + ",\n";
    j +=
        p.midpointCentres
            ? "  \"centre_definition\": \"analysis: tan(pi fc / fs) = sqrt(tan(pi lo / fs) tan(pi "
              "hi / fs)), the band-pass's 0 dB peak; synthesis (--centre midpoint): F((x(lo) + "
              "x(hi)) / 2) on the cochlear map\",\n"
            : "  \"centre_definition\": \"tan(pi fc / fs) = sqrt(tan(pi lo / fs) tan(pi hi / fs)): "
              "the band-pass's 0 dB peak\",\n";
    return j;
}

// The band filters, the envelope and the current spread.
std::string filter_fields(const sim::SimPlan &plan)
{
    const sim::SimParameters &p = plan.parameters;
    std::string j;
    const bool zero = p.zeroPhase;
    // Holds more than a value: the closing quote is followed by a second key, edge_gain_db, so it
    // must be placed straight after "filtering": inside an object. Running a filter forward and
    // backward applies its gain twice, which doubles the decibels from -3.01 to -6.02 at the
    // edges.
    const std::string filtering =
        zero ? "\"zero-phase (forward and backward)\", \"edge_gain_db\": -6.02"
             : "\"causal (forward only)\", \"edge_gain_db\": -3.01";
    // A band-pass of order n has 2n poles, in n second-order sections. Its slope is 6 dB per
    // octave per order, doubled by the second pass: order 4 gives 24 causal and 48 zero-phase.
    j += "  \"band_filter\": {\"type\": \"Butterworth band-pass\", \"order\": " +
         std::to_string(p.order) + ", \"poles\": " + std::to_string(2 * p.order) +
         ", \"sections\": " + std::to_string(p.order) +
         ", \"design\": \"bilinear, prewarped edges\"" + ", \"filtering\": " + filtering +
         ", \"slope_db_per_octave\": " + std::to_string((zero ? 12 : 6) * p.order) + "},\n";
    // The order in effect comes from sim::synthesis_order, while order_source below looks at
    // synthOrder itself, where 0 stands for not given. The two have to agree on that meaning of 0.
    const uint32_t synthOrder = sim::synthesis_order(p);
    j += "  \"synthesis_filter\": {\"type\": \"Butterworth band-pass\", \"order\": " +
         std::to_string(synthOrder) + ", \"poles\": " + std::to_string(2 * synthOrder) +
         ", \"filtering\": " + filtering +
         ", \"slope_db_per_octave\": " + std::to_string((zero ? 12 : 6) * synthOrder) +
         ", \"order_source\": " + (p.synthOrder != 0 ? "\"--synth-order\"" : "\"--order\"") +
         "},\n";
    // A run of keys without braces, spliced into whichever envelope object is written below. A
    // rectified envelope always includes it; a Hilbert envelope does so only with envelopeLowPass
    // set, and otherwise has low_pass as null.
    const std::string lowPass =
        "\"low_pass\": \"Butterworth\", \"cutoff_hz\": " + json_number(p.envelopeCutoff) +
        ", \"order\": " + std::to_string(p.envelopeOrder) + ", \"filtering\": " +
        (zero ? "\"zero-phase (forward and backward)\", \"cutoff_gain_db\": -6.02"
              : "\"causal (forward only)\", \"cutoff_gain_db\": -3.01");
    if (p.envelope == sim::EnvelopeKind::kHilbert) {
        j += "  \"envelope\": {\"type\": \"Hilbert\", \"definition\": \"sqrt(x^2 + H{x}^2)\", "
             "\"transformer\": \"FIR, ideal 2 / (pi k) at odd k under a Hamming window, the "
             "shortest odd length within 0.1 dB at the band's edges, (L - 1) / 2 zeros "
             "beyond each end\", \"lengths\": [";
        for (size_t b = 0; b < plan.analysisHilbert.size(); ++b)
            j += (b == 0 ? "" : ", ") + std::to_string(plan.analysisHilbert[b].length());
        j += "], " + (p.envelopeLowPass ? lowPass : std::string("\"low_pass\": null")) + "},\n";
    } else {
        j += "  \"envelope\": {\"rectification\": " +
             std::string(p.rectify == sim::Rectify::kFull ? "\"full-wave\"" : "\"half-wave\"") +
             ", " + lowPass + "},\n";
    }
    // Absent for causal filtering, unlike current_spread and n_of_m, which stay in the report as
    // null when off.
    if (zero) {
        j += "  \"zero_phase_ends\": \"odd extension of 3 (2 sections + 1) samples at each end, "
             "both passes started in the steady state of the first value, as "
             "scipy.signal.sosfiltfilt\",\n";
    }
    if (p.spreadDbPerMm > 0.0) {
        j += "  \"current_spread\": {\"db_per_mm\": " + json_number(p.spreadDbPerMm) +
             ", \"definition\": \"channel i driven by the sum over j of envelope j times "
             "10^(-s |x_i - x_j| / 20), x the synthesis centres' places in mm, after n-of-m, "
             "not renormalised\", \"band_rms\": \"each band's spread envelope's RMS times one "
             "factor for all bands: the analysis bands' power over their envelopes' power\"},\n";
    } else {
        j += "  \"current_spread\": null,\n";
    }
    return j;
}

// N-of-m: which bands each frame kept.
std::string n_of_m_field(const sim::SimPlan &plan, const sim::SimResult &result)
{
    const sim::SimParameters &p = plan.parameters;
    const uint32_t bands = static_cast<uint32_t>(plan.analysis.size());
    std::string j;
    // keptBands of 0 means that no selection was made. Otherwise keptFrames must hold a count for
    // each analysis band, since the loop takes its length from the plan and not from the result.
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
    return j;
}

// The carrier, with its definition and its generator.
std::string carrier_field(const sim::SimPlan &plan)
{
    const sim::SimParameters &p = plan.parameters;
    std::string j;
    // This and the next three strings begin with a comma, so they can only follow a key already
    // written in the object. They are built for any carrier, and each case below takes the ones
    // that apply to it.
    const std::string seed = ", \"seed\": " + std::to_string(p.seed);
    const std::string streams =
        std::string(", \"noise_bands\": ") + (p.sharedNoise ? "\"shared\"" : "\"independent\"");
    // Bands count from 0 in this formula but from 1 in the band lists. With 4 bands at 100 per
    // second, the band listed as 2 is b = 1 and runs 1 / 400 s, or 2.5 ms, behind the first.
    const std::string instants = std::string(", \"instants\": ") +
                                 (p.stagger ? "\"band b of N (from 0) at k / rate + b / (N rate)\""
                                            : "\"k / rate, the same in every band\"");
    const std::string generator = ", \"generator\": \"Gaussian by the ziggurat method (Marsaglia "
                                  "and Tsang 2000) over xoshiro256**, one stream per seed and "
                                  "band\"";
    // There is no default case: a carrier kind without a case here would leave the key out of the
    // report, which would still parse.
    switch (p.carrier) {
    case sim::CarrierKind::kNoise:
        j += "  \"carrier\": {\"type\": \"noise\"" + generator + seed + streams + "},\n";
        break;
    case sim::CarrierKind::kSine:
        // The seed and the stream layout are written only with a random phase, as a fixed phase of
        // 0 draws on neither.
        j += "  \"carrier\": {\"type\": \"sine\", \"frequency\": \"each synthesis band's "
             "centre\", \"phase\": " +
             std::string(p.randomPhase ? "\"random: uniform in [0, 2 pi) from the band's stream\"" +
                                             seed + streams
                                       : "0") +
             "},\n";
        break;
    case sim::CarrierKind::kPulse:
        j += "  \"carrier\": {\"type\": \"pulse\", \"definition\": \"one-sample unit impulses "
             "at the samples nearest to the instants\", \"rate_per_s\": " +
             json_number(p.pulseRate) + instants + "},\n";
        break;
    case sim::CarrierKind::kGet:
        // The bandwidth is the reciprocal of the duration erdSeconds: 0.001 s gives 1000 Hz.
        j += "  \"carrier\": {\"type\": \"Gaussian-enveloped tones (Meng et al. 2022)\", "
             "\"definition\": \"cos(2 pi fc d) exp(-pi (d / ERD)^2), d the time from an "
             "instant, fc the synthesis band's centre\", \"rate_per_s\": " +
             json_number(p.pulseRate) + ", \"erd_s\": " + json_number(p.erdSeconds) +
             ", \"bandwidth_hz\": " + json_number(1.0 / p.erdSeconds) + instants + "},\n";
        break;
    case sim::CarrierKind::kLowNoise:
        j += "  \"carrier\": {\"type\": \"low-noise (Kohlrausch et al. 1997)\", \"definition\": "
             "\"Gaussian noise through the synthesis band-pass, then " +
             std::to_string(sim::kLowNoiseRounds) +
             " times divided by its Hilbert envelope and through the band-pass again\", "
             "\"transformer_lengths\": [";
        for (size_t b = 0; b < plan.synthesisHilbert.size(); ++b)
            j += (b == 0 ? "" : ", ") + std::to_string(plan.synthesisHilbert[b].length());
        j += "]" + generator + seed + streams + "},\n";
        break;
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
         json_string(facts.levelRule);
    // Each of these three keys appears only when its optional holds a value, so a level of 0 dBFS
    // is still reported, which a test against zero would lose.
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
    // The one field without a comma after it, since the closing brace follows; a field added after
    // this line needs the comma put here.
    j += "  \"output_format\": " + json_string(facts.outputFormat) + "\n";
    return j;
}

}  // namespace

std::string report_json(const sim::SimSettings &settings, const sim::SimPlan &plan,
                        const sim::SimResult &result, const ReportFacts &facts)
{
    // level_fields has to stay last, because its text ends without a comma; the other groups end
    // with one and may not stand before the closing brace.
    return "{\n" + run_fields(plan, facts) + band_fields(settings, plan, result) +
           filter_fields(plan) + n_of_m_field(plan, result) + carrier_field(plan) +
           level_fields(plan.parameters, result, facts) + "}\n";
}

const char *spacing_word(const sim::SimSettings &settings)
{
    // A table of edges takes precedence over any spacing also set. The words returned are string
    // literals, so the pointer stays valid and the caller must not free it.
    if (settings.edges)
        return "table";
    switch (settings.spacing.value_or(sim::Spacing::kGreenwood)) {
    case sim::Spacing::kGreenwood: return "greenwood";
    case sim::Spacing::kLog: return "log";
    case sim::Spacing::kLinear: return "linear";
    }
    // Reached only by a value that matches no case above, and gives the same word as an absent
    // spacing.
    return "greenwood";
}
