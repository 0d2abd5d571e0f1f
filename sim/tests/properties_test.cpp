// Whole simulations measured: each test names the property a setting must
// show and measures it on the output (or, where a stage is the point, on
// the bands the library keeps for inspection), with expected values
// derived in the comments.  Signals are made here: tones, clicks and noise
// of recorded seeds at 16000 Hz.
#include "sim/bands.h"
#include "sim/butterworth.h"
#include "sim/noise.h"
#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 16000.0;

struct SimRun {
    std::vector<float> output;  // the summed bands times the RMS rule's gain
    std::vector<std::vector<float>> bands;
    sim::SimResult result;
    double gain = 1.0;  // the RMS rule's
};

sim::SimParameters parameters(std::vector<double> edges)
{
    sim::SimParameters p;
    p.analysisEdges = edges;
    p.synthesisEdges = edges;
    return p;
}

SimRun simulate(const sim::SimParameters &p, const std::vector<float> &input,
                sim::SimRunOptions options = {})
{
    SimRun run;
    sim::SimPlan plan;
    std::string problem;
    EXPECT_TRUE(sim::make_plan(p, kRate, 0.88, plan, problem)) << problem;
    sim::Simulation simulation;
    size_t position = 0;
    const auto read = [&](float *samples, uint64_t count) {
        std::copy(input.begin() + static_cast<ptrdiff_t>(position),
                  input.begin() + static_cast<ptrdiff_t>(position + count), samples);
        position += count;
        return true;
    };
    EXPECT_TRUE(simulation.run(plan, options, input.size(), read, problem)) << problem;
    run.result = simulation.result();
    run.output.resize(input.size());
    simulation.read_output(0, input.size(), run.output.data());
    const double gain = simulation.rms_rule_gain();
    run.gain = gain;
    for (float &v : run.output)
        v = static_cast<float>(v * gain);
    for (uint32_t b = 0; b + 1 < p.analysisEdges.size(); ++b) {
        run.bands.emplace_back(input.size());
        simulation.read_band(b, 0, input.size(), run.bands.back().data());
    }
    return run;
}

std::vector<float> tones(double seconds, const std::vector<std::pair<double, double>> &parts)
{
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    for (size_t n = 0; n < x.size(); ++n) {
        double v = 0.0;
        for (const auto &part : parts)
            v += part.second * std::sin(2 * kPi * part.first * static_cast<double>(n) / kRate);
        x[n] = static_cast<float>(v);
    }
    return x;
}

double rms(const std::vector<float> &x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The amplitude of the component at f, Hann-windowed over [from, to).
double amplitude(const std::vector<float> &x, double f, size_t from, size_t to)
{
    std::complex<double> sum = 0;
    double weights = 0.0;
    const double span = static_cast<double>(to - from);
    for (size_t n = from; n < to; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n - from) / span);
        sum += w * static_cast<double>(x[n]) *
               std::polar(1.0, -2 * kPi * f * static_cast<double>(n) / kRate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

// Through a band-pass from rest, forward and backward or forward only, for
// measuring a band away from the ends.
std::vector<float> band_of(const std::vector<float> &x, double lo, double hi, uint32_t order,
                           bool zeroPhase)
{
    const sim::Cascade cascade = sim::design_band_pass(order, lo, hi, kRate);
    std::vector<double> v(x.begin(), x.end());
    sim::CascadeState forward;
    sim::run_cascade(cascade, forward, v.data(), v.size());
    if (!zeroPhase)
        return std::vector<float>(v.begin(), v.end());
    std::reverse(v.begin(), v.end());
    sim::CascadeState backward;
    sim::run_cascade(cascade, backward, v.data(), v.size());
    std::reverse(v.begin(), v.end());
    return std::vector<float>(v.begin(), v.end());
}

// --- Band-pass edges ---------------------------------------------------------

struct EdgeCase {
    bool zeroPhase;
    double frequency;
    double expectedDb;
};

class BandEdges : public ::testing::TestWithParam<EdgeCase> {};

// A tone through one band of 500 - 1000 Hz, order 3: the analysis band's
// RMS over the tone's.  At the edges the design is -3.01 dB, twice that
// forward and backward; at the centre 0 dB; at 2000 Hz the Butterworth
// magnitude is -33.77 dB (1 / (1 + e^6), e = (W^2 - W1 W2) / (W (W2 - W1)),
// W = tan(pi f / 16000)), at 1250 Hz -14.23 dB, doubled zero-phase.
// 0.05 dB: the filters' start and end over 4 s (which also keep a
// zero-phase measure of -67 dB from showing).
TEST_P(BandEdges, MeasureAsDesigned)
{
    const EdgeCase &c = GetParam();
    sim::SimParameters p = parameters({500, 1000});
    p.zeroPhase = c.zeroPhase;
    const std::vector<float> x = tones(4.0, {{c.frequency, 0.5}});
    const SimRun run = simulate(p, x);
    EXPECT_NEAR(db(run.result.analysisRms[0] / rms(x)), c.expectedDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Settings, BandEdges,
                         ::testing::Values(EdgeCase{true, 500, -6.02}, EdgeCase{true, 1000, -6.02},
                                           EdgeCase{false, 500, -3.01},
                                           EdgeCase{false, 1000, -3.01}, EdgeCase{true, 707.9, 0.0},
                                           EdgeCase{false, 707.9, 0.0},
                                           EdgeCase{true, 1250, -28.46},
                                           EdgeCase{false, 1250, -14.23},
                                           EdgeCase{false, 2000, -33.77}),
                         [](const ::testing::TestParamInfo<EdgeCase> &param) {
                             return std::string(param.param.zeroPhase ? "ZeroPhase" : "Causal") +
                                    "At" + std::to_string(int(param.param.frequency));
                         });

// --- Envelope cutoff ---------------------------------------------------------

struct EnvelopeCase {
    bool zeroPhase;
    double cutoff;
    uint32_t order;
    double modulation;
    double expectedDb;
};

class EnvelopeCutoff : public ::testing::TestWithParam<EnvelopeCase> {};

// A 1000 Hz tone 100 % modulated at fm, through one wide band: half-wave
// rectified it is (1 + cos wm t) max(sin wc t, 0), whose low part is
// (1 + cos wm t) / pi, so the envelope's modulation depth is 1 before its
// low-pass.  On a sine carrier (no refiltering) each sideband is depth / 2
// of the carrier: 0.5 times the low-pass's gain at fm.  At fm = FC that is
// -3.01 dB causal and -6.02 dB zero phase; at fm = FC / 4, order 2,
// 1 / (1 + 4^-4) in power: -0.017 dB, twice that zero-phase.
TEST_P(EnvelopeCutoff, ModulationAtTheCutoff)
{
    const EnvelopeCase &c = GetParam();
    sim::SimParameters p = parameters({100, 7000});
    p.zeroPhase = c.zeroPhase;
    p.envelopeCutoff = c.cutoff;
    p.envelopeOrder = c.order;
    p.carrier = sim::CarrierKind::kSine;
    p.refilter = false;
    const size_t n = static_cast<size_t>(4 * kRate);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        x[i] = static_cast<float>(0.25 * (1 + std::cos(2 * kPi * c.modulation * t)) *
                                  std::sin(2 * kPi * 1000 * t));
    }
    const SimRun run = simulate(p, x);
    const double carrier = sim::band_centre_hz(100, 7000, kRate);
    const size_t from = n / 8, to = n - n / 8;
    const double centre = amplitude(run.output, carrier, from, to);
    const double sidebands = 0.5 * (amplitude(run.output, carrier + c.modulation, from, to) +
                                    amplitude(run.output, carrier - c.modulation, from, to));
    EXPECT_NEAR(db(sidebands / centre / 0.5), c.expectedDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Settings, EnvelopeCutoff,
                         ::testing::Values(EnvelopeCase{true, 160, 2, 160, -6.02},
                                           EnvelopeCase{false, 160, 2, 160, -3.01},
                                           EnvelopeCase{true, 50, 4, 50, -6.02},
                                           EnvelopeCase{false, 50, 4, 50, -3.01},
                                           EnvelopeCase{true, 400, 2, 400, -6.02},
                                           EnvelopeCase{true, 160, 2, 40, -0.034},
                                           EnvelopeCase{false, 160, 2, 40, -0.017}),
                         [](const ::testing::TestParamInfo<EnvelopeCase> &param) {
                             const EnvelopeCase &c = param.param;
                             return std::string(c.zeroPhase ? "ZeroPhase" : "Causal") + "Cutoff" +
                                    std::to_string(int(c.cutoff)) + "Order" +
                                    std::to_string(c.order) + "At" +
                                    std::to_string(int(c.modulation));
                         });

// --- Noise outside its band --------------------------------------------------

// A steady tone in one band of 1000 - 2000 Hz on a noise carrier: the
// carrier times a constant envelope is white, so the refiltered output's
// spectrum has the band-pass's shape: at 4000 Hz -37.78 dB (the Butterworth
// magnitude as above), twice that zero-phase, relative to the 1414 Hz
// centre.  Measured by periodograms averaged over 250 Hann windows of 512
// samples, summed over 5 bins (standard error about 0.3 dB): within 1.5 dB.
TEST(NoiseCarrier, EnergyOutsideTheBandFollowsTheFilter)
{
    for (bool zeroPhase : {true, false}) {
        sim::SimParameters p = parameters({1000, 2000});
        p.zeroPhase = zeroPhase;
        const SimRun run = simulate(p, tones(8.0, {{1414, 0.5}}));
        const size_t window = 512;
        auto power_near = [&](double f) {
            double total = 0.0;
            for (size_t start = 0; start + window <= run.output.size(); start += window) {
                for (int bin = -2; bin <= 2; ++bin) {
                    const double a =
                        amplitude(run.output, f + bin * kRate / window, start, start + window);
                    total += a * a;
                }
            }
            return total;
        };
        const double expected = zeroPhase ? -75.55 : -37.78;
        EXPECT_NEAR(10 * std::log10(power_near(4000) / power_near(1414)), expected, 1.5)
            << (zeroPhase ? "zero phase" : "causal");
    }
}

// --- n-of-m ------------------------------------------------------------------

// Four octave bands with a tone at each centre, whose amplitudes change
// every 250 ms; n-of-m 2 at 100 frames a second (160 samples).  In every
// frame at most 2 bands carry signal, and exactly 2 since all four have
// some; in frames at least 30 ms from a change (the envelope's settling,
// both ways when zero-phase) the two kept are the two loudest tones.
TEST(NOfM, FrameByFrame)
{
    const std::vector<double> edges{250, 500, 1000, 2000, 4000};
    const double amplitudes[4][4] = {{0.4, 0.1, 0.2, 0.05},
                                     {0.05, 0.3, 0.1, 0.4},
                                     {0.1, 0.05, 0.4, 0.25},
                                     {0.3, 0.4, 0.05, 0.1}};
    const size_t segment = static_cast<size_t>(0.25 * kRate);
    std::vector<float> x(4 * segment);
    std::vector<double> centres;
    for (size_t b = 0; b < 4; ++b)
        centres.push_back(sim::band_centre_hz(edges[b], edges[b + 1], kRate));
    for (size_t n = 0; n < x.size(); ++n) {
        double v = 0.0;
        for (size_t b = 0; b < 4; ++b)
            v += amplitudes[n / segment][b] *
                 std::sin(2 * kPi * centres[b] * static_cast<double>(n) / kRate);
        x[n] = static_cast<float>(v);
    }
    struct Setting {
        bool zeroPhase;
        sim::EnvelopeKind envelope;
        bool lowPass;
    };
    // The Hilbert envelope without a low-pass comes forward from its pass
    // even in zero phase, so its frames' means are taken forward.
    for (const Setting &setting : {Setting{true, sim::EnvelopeKind::kRectified, true},
                                   Setting{false, sim::EnvelopeKind::kRectified, true},
                                   Setting{true, sim::EnvelopeKind::kHilbert, false},
                                   Setting{true, sim::EnvelopeKind::kHilbert, true},
                                   Setting{false, sim::EnvelopeKind::kHilbert, false}}) {
        SCOPED_TRACE(std::string(setting.zeroPhase ? "zero phase" : "causal") +
                     (setting.envelope == sim::EnvelopeKind::kHilbert ? ", Hilbert" : "") +
                     (setting.lowPass ? "" : " without a low-pass"));
        sim::SimParameters p = parameters(edges);
        p.zeroPhase = setting.zeroPhase;
        p.envelope = setting.envelope;
        p.envelopeLowPass = setting.lowPass;
        p.keptBands = 2;
        p.frameRate = 100;
        p.carrier = sim::CarrierKind::kSine;
        p.refilter = false;
        // Blocks shorter than a frame, so that frames span blocks.
        sim::SimRunOptions options;
        options.blockFrames = 100;
        const SimRun run = simulate(p, x, options);
        ASSERT_EQ(run.result.frameCount, 100u);
        const size_t frame = 160;
        const size_t settle = static_cast<size_t>(0.03 * kRate);
        uint64_t keptTotal = 0;
        for (size_t f = 0; f < 100; ++f) {
            std::vector<bool> carries(4);
            for (size_t b = 0; b < 4; ++b) {
                for (size_t i = f * frame; i < (f + 1) * frame; ++i)
                    carries[b] = carries[b] || run.bands[b][i] != 0.0f;
            }
            const int kept = carries[0] + carries[1] + carries[2] + carries[3];
            EXPECT_EQ(kept, 2) << "frame " << f;
            keptTotal += static_cast<uint64_t>(kept);
            const size_t start = f * frame, end = start + frame;
            const size_t s = start / segment;
            if (start < s * segment + settle || end + settle > (s + 1) * segment)
                continue;
            for (size_t b = 0; b < 4; ++b) {
                int louder = 0;
                for (size_t o = 0; o < 4; ++o)
                    louder += amplitudes[s][o] > amplitudes[s][b] ? 1 : 0;
                EXPECT_EQ(carries[b], louder < 2) << "frame " << f << " band " << b;
            }
        }
        uint64_t reported = 0;
        for (uint64_t k : run.result.keptFrames)
            reported += k;
        EXPECT_EQ(reported, keptTotal);
    }
}

// --- Levels ------------------------------------------------------------------

// Steady tones at band centres on sine carriers: each output band,
// measured by refiltering the output through the band as the run filters
// (forward and backward, or forward), the middle 2 s, equals the same
// measure of the input times the one factor on the sum, within 0.1 dB.
// That factor brings the sum to the input's RMS within the analysis range
// (through one band-pass of 500 - 7000 Hz, which takes 0.9 dB off the
// 707 Hz tone when zero-phase: its factor is within 1 dB of 1 here).  The tones lie well above the
// 160 Hz envelope cutoff: the envelope's ripple at the carrier's frequency makes products at 0 and
// twice the carrier that the band's second pass takes away again (for a 354 Hz band with the causal
// 160 Hz envelope 0.9 dB). A chord of four tones is measured zero-phase only: forward only, a band
// passes its neighbours' tones at about -15 dB, which its carrier then
// carries and a measure by refiltering counts again (+0.15 dB for a tone
// of 0.2 between tones of 0.3 and 0.25; -30 dB and nothing to see when
// zero-phase); one tone at a time is measured both ways.
TEST(Levels, BandRmsMatchedWhenMeasuredByRefiltering)
{
    const std::vector<double> edges{500, 1000, 2000, 4000, 7000};
    const double amplitudes[4] = {0.3, 0.2, 0.25, 0.3};
    std::vector<std::pair<double, double>> parts;
    for (size_t b = 0; b < 4; ++b)
        parts.push_back({sim::band_centre_hz(edges[b], edges[b + 1], kRate), amplitudes[b]});
    struct Stimulus {
        bool zeroPhase;
        std::vector<std::pair<double, double>> tones;
        std::vector<size_t> bands;  // the bands that hold a tone
    };
    std::vector<Stimulus> stimuli{{true, parts, {0, 1, 2, 3}}};
    for (bool zeroPhase : {true, false}) {
        for (size_t b = 0; b < 4; ++b)
            stimuli.push_back({zeroPhase, {parts[b]}, {b}});
    }
    for (const Stimulus &stimulus : stimuli) {
        const std::vector<float> x = tones(4.0, stimulus.tones);
        sim::SimParameters p = parameters(edges);
        p.zeroPhase = stimulus.zeroPhase;
        p.carrier = sim::CarrierKind::kSine;
        const SimRun run = simulate(p, x);
        EXPECT_NEAR(db(run.gain), 0.0, 1.0);
        const size_t from = x.size() / 4, to = x.size() - x.size() / 4;
        for (size_t b : stimulus.bands) {
            const bool z = stimulus.zeroPhase;
            const double in = rms(band_of(x, edges[b], edges[b + 1], 3, z), from, to);
            const double out = rms(band_of(run.output, edges[b], edges[b + 1], 3, z), from, to);
            EXPECT_NEAR(db(out / in) - db(run.gain), 0.0, 0.1)
                << (z ? "zero phase" : "causal") << " band " << b << " of " << stimulus.tones.size()
                << " tones";
        }
        // The RMS rule, to the float rounding of the output.
        EXPECT_NEAR(db(rms(run.output) / run.result.inputRms), 0.0, 1e-4);
    }
}

// On noise carriers each band's output RMS is its analysis band's (to the
// rounding of floats), while scaling the modulated noise before its
// refiltering, as many scripts do, misses by more than 1 dB in every band.
TEST(Levels, BandRmsMatchedAfterRefilteringNotBefore)
{
    sim::GaussianNoise source(99, 0);
    std::vector<float> x(static_cast<size_t>(2 * kRate));
    for (float &v : x)
        v = static_cast<float>(0.1 * source.next());
    sim::SimParameters p = parameters({250, 500, 1000, 2000, 4000});
    const SimRun refiltered = simulate(p, x);
    p.refilter = false;
    const SimRun modulated = simulate(p, x);
    for (size_t b = 0; b < 4; ++b) {
        const double matched = refiltered.result.bandGain[b] * rms(refiltered.bands[b]);
        EXPECT_NEAR(db(matched / refiltered.result.analysisRms[b]), 0.0, 1e-4) << "band " << b;
        const double beforeRefiltering = rms(refiltered.bands[b]) / rms(modulated.bands[b]);
        EXPECT_LT(db(beforeRefiltering), -1.0) << "band " << b;
    }
}

// --- Seeds -------------------------------------------------------------------

TEST(Seeds, RepeatAndDiffer)
{
    const std::vector<float> x = tones(1.0, {{300, 0.3}, {1200, 0.2}, {3000, 0.1}});
    sim::SimParameters p =
        parameters(sim::band_edges(sim::Spacing::kGreenwood, 8, 100, 7000, 0.88));
    const SimRun first = simulate(p, x);
    EXPECT_EQ(simulate(p, x).output, first.output);
    p.seed = 2;
    const SimRun other = simulate(p, x);
    ASSERT_NE(other.output, first.output);
    double cross = 0, a = 0, b = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        cross += double(first.output[i]) * other.output[i];
        a += double(first.output[i]) * first.output[i];
        b += double(other.output[i]) * other.output[i];
    }
    // Independent noise under the same envelopes: correlation near 0
    // (the envelopes' products keep it from being exactly 0).
    EXPECT_LT(std::fabs(cross / std::sqrt(a * b)), 0.1);
}

// --- Timing ------------------------------------------------------------------

// A click in silence, eight bands, sine carriers: zero phase keeps the
// output's energy centred on the click (every stage's response is
// symmetric), to 0.25 ms; forward-only filtering delays it by the filters'
// group delays, several milliseconds.
TEST(Timing, ZeroPhaseHasNoGroupDelay)
{
    std::vector<float> x(static_cast<size_t>(kRate), 0.0f);
    const size_t click = x.size() / 2;
    x[click] = 1.0f;
    for (bool zeroPhase : {true, false}) {
        sim::SimParameters p =
            parameters(sim::band_edges(sim::Spacing::kGreenwood, 8, 100, 7000, 0.88));
        p.zeroPhase = zeroPhase;
        p.carrier = sim::CarrierKind::kSine;
        const SimRun run = simulate(p, x);
        double energy = 0, moment = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double e = double(run.output[i]) * run.output[i];
            energy += e;
            moment += e * static_cast<double>(i);
        }
        const double offsetMs = (moment / energy - static_cast<double>(click)) / kRate * 1000;
        if (zeroPhase)
            EXPECT_NEAR(offsetMs, 0.0, 0.25);
        else
            EXPECT_GT(offsetMs, 2.0);
    }
}

// --- Code paths --------------------------------------------------------------

// The same bytes for any thread count, block size, store (memory or the
// scratch file), bands a group and group kernel path, zero-phase and
// causal, with n-of-m, noise, sine, pulse, GET and low-noise carriers, the
// Hilbert envelope (its transformers longer than a block of 64) and
// current spread: each against one band a group on the portable path,
// which runs run_cascade band by band.  Six bands, so a group of eight
// carries idle lanes and a group of four ends short.
TEST(CodePaths, SameBitsEverywhere)
{
    sim::GaussianNoise source(5, 0);
    std::vector<float> x(12345);
    for (float &v : x)
        v = static_cast<float>(0.2 * source.next());
    struct Setting {
        bool zeroPhase;
        sim::CarrierKind carrier;
        uint32_t keptBands;
        const char *more = "";
        void (*adjust)(sim::SimParameters &) = nullptr;
    };
    const Setting settings[] = {
        {true, sim::CarrierKind::kNoise, 3},
        {false, sim::CarrierKind::kNoise, 3},
        {true, sim::CarrierKind::kSine, 0},
        {false, sim::CarrierKind::kNoise, 0},
        {true, sim::CarrierKind::kNoise, 0, ", Hilbert",
         [](sim::SimParameters &p) {
             p.envelope = sim::EnvelopeKind::kHilbert;
             p.envelopeLowPass = false;
         }},
        {false, sim::CarrierKind::kSine, 2, ", Hilbert low-passed, random phase, spread",
         [](sim::SimParameters &p) {
             p.envelope = sim::EnvelopeKind::kHilbert;
             p.randomPhase = true;
             p.spreadDbPerMm = 3;
         }},
        {true, sim::CarrierKind::kLowNoise, 0, ", shared",
         [](sim::SimParameters &p) { p.sharedNoise = true; }},
        {true, sim::CarrierKind::kGet, 0, ", staggered, synthesis order 2, spread",
         [](sim::SimParameters &p) {
             p.pulseRate = 150;
             p.erdSeconds = 0.002;
             p.stagger = true;
             p.synthOrder = 2;
             p.spreadDbPerMm = 8;
             p.midpointCentres = true;
         }},
        {false, sim::CarrierKind::kPulse, 0, "", [](sim::SimParameters &p) { p.pulseRate = 400; }},
    };
    for (const Setting &setting : settings) {
        sim::SimParameters p =
            parameters(sim::band_edges(sim::Spacing::kGreenwood, 6, 100, 7000, 0.88));
        p.zeroPhase = setting.zeroPhase;
        p.carrier = setting.carrier;
        p.keptBands = setting.keptBands;
        p.frameRate = 333;
        if (setting.adjust != nullptr)
            setting.adjust(p);
        sim::SimRunOptions simple;
        simple.isa = sim::LaneIsa::kPortable;
        simple.groupWidth = 1;
        const SimRun reference = simulate(p, x, simple);
        const std::string name = std::string(setting.zeroPhase ? "zero phase" : "causal") +
                                 (setting.carrier == sim::CarrierKind::kSine ? ", sine" : "") +
                                 (setting.keptBands > 0 ? ", n-of-m" : "") + setting.more;
        for (sim::LaneIsa isa :
             {sim::LaneIsa::kPortable, sim::LaneIsa::kAvx2, sim::LaneIsa::kAvx512}) {
            if (!sim::lane_isa_available(isa))
                continue;
            for (uint32_t width : {1u, 4u, 8u, 0u}) {
                sim::SimRunOptions options;
                options.isa = isa;
                options.groupWidth = width;
                options.threads = width == 0 ? 3 : 1;
                const SimRun other = simulate(p, x, options);
                EXPECT_EQ(other.output, reference.output)
                    << name << ", path " << static_cast<int>(isa) << ", width " << width;
                EXPECT_EQ(other.bands, reference.bands)
                    << name << ", path " << static_cast<int>(isa) << ", width " << width;
            }
        }
        sim::SimRunOptions options;
        options.threads = 3;
        options.blockFrames = 64;
        options.memoryBudget = 0;  // the scratch file
        options.scratchFolder = ::testing::TempDir();
        const SimRun other = simulate(p, x, options);
        EXPECT_EQ(other.output, reference.output) << name;
        EXPECT_FALSE(other.result.inMemory);
        options.groupWidth = 8;
        EXPECT_EQ(simulate(p, x, options).output, reference.output) << name << ", width 8";
        options.groupWidth = 0;
        options.blockFrames = 1000;
        options.memoryBudget = uint64_t(1) << 30;
        options.threads = 6;
        EXPECT_EQ(simulate(p, x, options).output, reference.output) << name;
    }
}

// A stop asked for while the run works ends it, on every stage's path
// (bands alone or eight a group, n-of-m, causal, the scratch file, current
// spread, the low-noise carrier's passes), with
// the stop's problem rather than a scratch failure; a stop that is never
// set changes nothing.
TEST(Stop, EndsTheRunWithItsProblem)
{
    const std::vector<float> x = tones(0.5, {{300, 0.3}, {1500, 0.2}, {4000, 0.1}});
    struct Setting {
        bool zeroPhase;
        uint32_t keptBands;
        uint32_t groupWidth;
        uint64_t memoryBudget;
        double spreadDbPerMm = 0.0;
        sim::CarrierKind carrier = sim::CarrierKind::kNoise;
    };
    const Setting settings[] = {
        {true, 0, 1, uint64_t(1) << 30},
        {true, 3, 8, uint64_t(1) << 30},
        {false, 0, 8, uint64_t(1) << 30},
        {false, 2, 1, 0},
        {true, 3, 1, 0, 5.0},
        {true, 0, 8, uint64_t(1) << 30, 0.0, sim::CarrierKind::kLowNoise},
    };
    for (const Setting &setting : settings) {
        const std::string name =
            std::string(setting.zeroPhase ? "zero phase" : "causal") + ", n-of-m " +
            std::to_string(setting.keptBands) + ", width " + std::to_string(setting.groupWidth) +
            (setting.memoryBudget == 0 ? ", scratch file" : "") +
            (setting.spreadDbPerMm > 0 ? ", spread" : "") +
            (setting.carrier == sim::CarrierKind::kLowNoise ? ", low-noise" : "");
        sim::SimParameters p =
            parameters(sim::band_edges(sim::Spacing::kGreenwood, 6, 100, 7000, 0.88));
        p.zeroPhase = setting.zeroPhase;
        p.keptBands = setting.keptBands;
        p.spreadDbPerMm = setting.spreadDbPerMm;
        p.carrier = setting.carrier;
        sim::SimPlan plan;
        std::string problem;
        ASSERT_TRUE(sim::make_plan(p, kRate, 0.88, plan, problem)) << problem;
        sim::SimRunOptions options;
        options.threads = 3;
        options.blockFrames = 256;
        options.groupWidth = setting.groupWidth;
        options.memoryBudget = setting.memoryBudget;
        options.scratchFolder = ::testing::TempDir();
        const SimRun plain = simulate(p, x, options);

        std::atomic<bool> stop{false};
        options.stop = &stop;
        EXPECT_EQ(simulate(p, x, options).output, plain.output) << name;
        // Set as the first block of the input is handed over (the reading
        // stops), or the last (every stage comes after it).
        for (const size_t stopAt : {size_t(256), x.size()}) {
            stop = false;
            size_t position = 0;
            const auto read = [&](float *samples, uint64_t count) {
                std::copy(x.begin() + static_cast<ptrdiff_t>(position),
                          x.begin() + static_cast<ptrdiff_t>(position + count), samples);
                position += count;
                stop = stop || position == stopAt;
                return true;
            };
            sim::Simulation simulation;
            problem.clear();
            EXPECT_FALSE(simulation.run(plan, options, x.size(), read, problem))
                << name << ", stopped at " << stopAt;
            EXPECT_EQ(problem, sim::kStoppedProblem) << name << ", stopped at " << stopAt;
            EXPECT_EQ(position, stopAt) << name;
        }
    }
}

}  // namespace
