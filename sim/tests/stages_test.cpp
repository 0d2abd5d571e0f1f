// The stages of a simulation against a plain whole-array reference written
// here, as a researcher would write it with scipy.signal: sosfilt from rest,
// or sosfiltfilt (odd extension of 3 (2 sections + 1 - first-order sections)
// samples at each end, each pass started in the steady state of the first
// value it meets), rectification, the envelope low-pass, n-of-m frame by
// frame, the carrier, the refiltering and each band's RMS matched to its
// analysis band's.  The reference shares only the filter designs and the
// noise generator with the library (both tested on their own) and rounds to
// float where the library stores a signal, so the two agree to a few float
// roundings over the whole signal, ends included: a fault at the ends, in
// the choice of bands or in a band's level shows at once, in short signals.
#include "sim/bands.h"
#include "sim/butterworth.h"
#include "sim/group_passes.h"
#include "sim/noise.h"
#include "sim/signal_store.h"
#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 16000.0;

using Signal = std::vector<double>;

// One section in transposed direct form II, as scipy.signal.sosfilt.
struct SectionState {
    double z0 = 0.0, z1 = 0.0;
};

// sosfilt over x from the given state (from rest when empty).
Signal sosfilt(const sim::Cascade &c, Signal x, std::vector<SectionState> state = {})
{
    state.resize(c.count);
    for (double &v : x) {
        for (uint32_t s = 0; s < c.count; ++s) {
            const sim::Section &q = c.sections[s];
            const double y = q.b0 * v + state[s].z0;
            state[s].z0 = q.b1 * v - q.a1 * y + state[s].z1;
            state[s].z1 = q.b2 * v - q.a2 * y;
            v = y;
        }
    }
    return x;
}

// scipy.signal.sosfilt_zi times x0: each section's state after a constant
// input forever (its output the constant times the section's gain at DC).
std::vector<SectionState> steady(const sim::Cascade &c, double x0)
{
    std::vector<SectionState> state(c.count);
    double in = x0;
    for (uint32_t s = 0; s < c.count; ++s) {
        const sim::Section &q = c.sections[s];
        const double out = in * (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
        state[s].z0 = out - q.b0 * in;
        state[s].z1 = q.b2 * in - q.a2 * out;
        in = out;
    }
    return state;
}

// scipy.signal.sosfiltfilt's default extension: 3 (2 sections + 1), less 3
// for each first-order section.
size_t reference_pad(const sim::Cascade &c)
{
    size_t taps = 2 * c.count + 1;
    for (uint32_t s = 0; s < c.count; ++s)
        taps -= c.sections[s].a2 == 0.0 && c.sections[s].b2 == 0.0 ? 1 : 0;
    return 3 * taps;
}

// sosfiltfilt; the signal's part of the forward pass rounded to float, as
// the library stores it between the passes.
Signal sosfiltfilt(const sim::Cascade &c, const Signal &x)
{
    const size_t p = reference_pad(c), n = x.size();
    Signal e;
    for (size_t i = p; i >= 1; --i)
        e.push_back(2.0 * x[0] - x[i]);
    e.insert(e.end(), x.begin(), x.end());
    for (size_t i = 1; i <= p; ++i)
        e.push_back(2.0 * x[n - 1] - x[n - 1 - i]);
    Signal y = sosfilt(c, e, steady(c, e.front()));
    for (size_t i = p; i < p + n; ++i)
        y[i] = static_cast<float>(y[i]);
    std::reverse(y.begin(), y.end());
    y = sosfilt(c, y, steady(c, y.front()));
    std::reverse(y.begin(), y.end());
    return Signal(y.begin() + static_cast<ptrdiff_t>(p), y.begin() + static_cast<ptrdiff_t>(p + n));
}

// A stage's result as the library stores it.
Signal stored(Signal x)
{
    for (double &v : x)
        v = static_cast<float>(v);
    return x;
}

Signal filtered(const sim::Cascade &c, const Signal &x, bool zeroPhase)
{
    return stored(zeroPhase ? sosfiltfilt(c, x) : sosfilt(c, x));
}

double sum_of_squares(const Signal &x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return sum;
}

struct Reference {
    std::vector<Signal> analysis;
    std::vector<Signal> bands;  // each band's output before its gain
    std::vector<uint64_t> keptFrames;
    std::vector<bool> nearTie;               // n-of-m: frames whose choice a rounding could turn
    std::vector<std::vector<double>> means;  // n-of-m: [band][frame], -inf for a zero envelope
    std::vector<double> analysisRms;
    std::vector<double> gain;
    Signal output;  // the summed bands, before the RMS rule
    double inputRms = 0.0;
};

Reference reference_run(const sim::SimParameters &p, const std::vector<float> &input)
{
    const Signal x(input.begin(), input.end());
    const size_t n = x.size(), bands = p.analysisEdges.size() - 1;
    const sim::Cascade envelope = sim::design_low_pass(p.envelopeOrder, p.envelopeCutoff, kRate);
    Reference r;
    std::vector<Signal> envelopes;
    for (size_t b = 0; b < bands; ++b) {
        r.analysis.push_back(filtered(
            sim::design_band_pass(p.order, p.analysisEdges[b], p.analysisEdges[b + 1], kRate), x,
            p.zeroPhase));
        Signal rectified = r.analysis.back();
        for (double &v : rectified)
            v = p.rectify == sim::Rectify::kFull ? std::fabs(v) : std::max(v, 0.0);
        envelopes.push_back(filtered(envelope, rectified, p.zeroPhase));
        r.analysisRms.push_back(std::sqrt(sum_of_squares(r.analysis.back()) / double(n)));
    }
    r.keptFrames.assign(bands, 0);
    if (p.keptBands > 0) {
        const size_t frame = static_cast<size_t>(std::lround(kRate / p.frameRate));
        const size_t frames = (n + frame - 1) / frame;
        r.nearTie.assign(frames, false);
        r.means.assign(bands, std::vector<double>(frames));
        for (size_t f = 0; f < frames; ++f) {
            const size_t from = f * frame, to = std::min(n, from + frame);
            std::vector<double> means(bands);
            for (size_t b = 0; b < bands; ++b) {
                double sum = 0.0;
                bool any = false;
                for (size_t i = from; i < to; ++i) {
                    sum += envelopes[b][i];
                    any = any || envelopes[b][i] != 0.0;
                }
                // Kept as a float, as the library keeps a frame's mean.
                means[b] = any ? double(static_cast<float>(sum / double(to - from)))
                               : -std::numeric_limits<double>::infinity();
            }
            std::vector<size_t> order(bands);
            for (size_t b = 0; b < bands; ++b) {
                order[b] = b;
                r.means[b][f] = means[b];
            }
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return means[a] != means[b] ? means[a] > means[b] : a < b;
            });
            if (p.keptBands < bands) {
                const double last = means[order[p.keptBands - 1]];
                const double next = means[order[p.keptBands]];
                r.nearTie[f] = last != next && std::isfinite(next) &&
                               last - next <= 1e-5 * std::max(std::fabs(last), std::fabs(next));
            }
            for (size_t k = 0; k < p.keptBands; ++k)
                ++r.keptFrames[order[k]];
            for (size_t k = p.keptBands; k < bands; ++k)
                std::fill(envelopes[order[k]].begin() + static_cast<ptrdiff_t>(from),
                          envelopes[order[k]].begin() + static_cast<ptrdiff_t>(to), 0.0);
        }
    }
    r.output.assign(n, 0.0);
    for (size_t b = 0; b < bands; ++b) {
        const double lo = p.synthesisEdges[b], hi = p.synthesisEdges[b + 1];
        Signal carried(n);
        if (p.carrier == sim::CarrierKind::kNoise) {
            sim::GaussianNoise noise(p.seed, static_cast<uint32_t>(b));
            noise.fill(carried.data(), n);
        } else {
            const double centre = sim::band_centre_hz(lo, hi, kRate);
            for (size_t i = 0; i < n; ++i)
                carried[i] = std::sin(2 * kPi * centre * double(i) / kRate);
        }
        for (size_t i = 0; i < n; ++i)
            carried[i] *= envelopes[b][i];
        r.bands.push_back(p.refilter ? filtered(sim::design_band_pass(p.order, lo, hi, kRate),
                                                carried, p.zeroPhase)
                                     : stored(carried));
        const double power = sum_of_squares(r.bands.back());
        r.gain.push_back(power > 0.0 ? std::sqrt(sum_of_squares(r.analysis[b]) / power) : 0.0);
        for (size_t i = 0; i < n; ++i)
            r.output[i] += r.gain.back() * r.bands.back()[i];
    }
    const sim::Cascade range =
        sim::design_band_pass(p.order, p.analysisEdges.front(), p.analysisEdges.back(), kRate);
    r.inputRms = std::sqrt(sum_of_squares(filtered(range, x, p.zeroPhase)) / double(n));
    return r;
}

struct LibraryRun {
    std::vector<std::vector<float>> bands;
    std::vector<float> output;  // before the RMS rule
    sim::SimResult result;
};

LibraryRun library_run(const sim::SimParameters &p, const std::vector<float> &x,
                       const sim::SimRunOptions &options)
{
    LibraryRun run;
    sim::SimPlan plan;
    std::string problem;
    EXPECT_TRUE(sim::make_plan(p, kRate, 0.88, plan, problem)) << problem;
    sim::Simulation simulation;
    size_t at = 0;
    const auto read = [&](float *samples, uint64_t count) {
        std::copy(x.begin() + static_cast<ptrdiff_t>(at),
                  x.begin() + static_cast<ptrdiff_t>(at + count), samples);
        at += count;
        return true;
    };
    EXPECT_TRUE(simulation.run(plan, options, x.size(), read, problem)) << problem;
    run.result = simulation.result();
    run.output.resize(x.size());
    EXPECT_TRUE(simulation.read_output(0, x.size(), run.output.data()));
    for (uint32_t b = 0; b + 1 < p.analysisEdges.size(); ++b) {
        run.bands.emplace_back(x.size());
        EXPECT_TRUE(simulation.read_band(b, 0, x.size(), run.bands.back().data()));
    }
    return run;
}

double peak(const Signal &x)
{
    double m = 0.0;
    for (double v : x)
        m = std::max(m, std::fabs(v));
    return m;
}

// The largest difference between two signals, relative to the reference's
// peak, and where it is.
struct Difference {
    double relative = 0.0;
    size_t at = 0;
};

template <class T> Difference difference(const std::vector<T> &ours, const Signal &reference)
{
    Difference d;
    const double scale = std::max(peak(reference), 1e-300);
    for (size_t i = 0; i < reference.size(); ++i) {
        const double e = std::fabs(double(ours[i]) - reference[i]) / scale;
        if (e > d.relative)
            d = {e, i};
    }
    return d;
}

// Speech-like input that is far from zero at both ends (a step on, a
// cosine at its crest and a slope where it stops), so that the extension
// and the passes' starting states show.
std::vector<float> lively(size_t n, uint32_t seed)
{
    sim::GaussianNoise noise(seed, 0);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        x[i] = static_cast<float>(
            0.3 + 0.25 * std::cos(2 * kPi * 310 * t) + 0.2 * std::sin(2 * kPi * 1190 * t + 0.7) +
            0.15 * std::sin(2 * kPi * 2950 * t + 2.0) + 0.05 * noise.next() + 0.2 * t);
    }
    return x;
}

sim::SimParameters parameters(std::vector<double> edges)
{
    sim::SimParameters p;
    p.analysisEdges = edges;
    p.synthesisEdges = edges;
    return p;
}

// --- Zero-phase ends ---------------------------------------------------------

struct PassCase {
    const char *name;
    bool lowPass;
    uint32_t order;
    uint32_t width;   // bands side by side
    uint64_t length;  // samples
    uint64_t block;   // samples a block
    bool scratch;     // the store in a scratch file
};

void PrintTo(const PassCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZeroPhaseEnds : public ::testing::TestWithParam<PassCase> {};

// A pass of each lane, forward and backward, against sosfiltfilt of the
// same values: within 1e-6 of the peak at every sample, the first and the
// last included.  Lengths and blocks put the end inside a short last block
// and the whole signal inside one block; the shortest length is the
// fewest samples a zero-phase pass takes (one more than the extension).
TEST_P(ZeroPhaseEnds, PassesAgreeWithForwardBackwardFiltering)
{
    const PassCase &c = GetParam();
    std::vector<sim::Cascade> cascades;
    for (uint32_t l = 0; l < c.width; ++l) {
        const double lo = 150.0 * (l + 1), hi = 2.0 * lo + 400.0;
        cascades.push_back(c.lowPass ? sim::design_low_pass(c.order, 40.0 + 60.0 * l, kRate)
                                     : sim::design_band_pass(c.order, lo, hi, kRate));
    }
    ASSERT_EQ(sim::pad_length(cascades[0]), reference_pad(cascades[0]));
    const sim::Cascade *lanes[sim::kGroupLanes];
    for (uint32_t l = 0; l < sim::kGroupLanes; ++l)
        lanes[l] = &cascades[std::min(l, c.width - 1)];
    const sim::GroupFilter filter = sim::group_filter(lanes);
    const uint32_t stride = sim::group_frame_stride(c.width);
    std::vector<std::vector<float>> inputs;
    for (uint32_t l = 0; l < c.width; ++l)
        inputs.push_back(lively(c.length, 40 + l));
    for (sim::LaneIsa isa : {sim::LaneIsa::kPortable, sim::LaneIsa::kAvx2, sim::LaneIsa::kAvx512}) {
        if (!sim::lane_isa_available(isa) || (c.width == 1 && isa != sim::LaneIsa::kPortable))
            continue;
        sim::SignalStore store;
        ASSERT_TRUE(
            store.create(1, c.length * c.width, c.scratch ? 0 : UINT64_MAX, ::testing::TempDir()));
        const sim::GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
            for (uint64_t i = 0; i < count; ++i)
                for (uint32_t l = 0; l < stride; ++l)
                    values[i * stride + l] = l < c.width ? double(inputs[l][start + i]) : 0.0;
            return true;
        };
        const sim::GroupSink sink = [](uint64_t, uint64_t, const float *) { return true; };
        ASSERT_TRUE(sim::filter_group(&filter, true, isa, store, 0, c.width, c.length, c.block,
                                      source, sink));
        std::vector<float> interleaved(c.length * c.width);
        ASSERT_TRUE(store.read(0, 0, interleaved.size(), interleaved.data()));
        for (uint32_t l = 0; l < c.width; ++l) {
            std::vector<float> ours(c.length);
            for (uint64_t i = 0; i < c.length; ++i)
                ours[i] = interleaved[i * c.width + l];
            const Signal expected =
                sosfiltfilt(cascades[l], Signal(inputs[l].begin(), inputs[l].end()));
            const Difference d = difference(ours, expected);
            EXPECT_LT(d.relative, 1e-6) << "lane " << l << ", path " << int(isa)
                                        << ": worst at sample " << d.at << " of " << c.length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ZeroPhaseEnds,
    ::testing::Values(PassCase{"BandPassOrder3", false, 3, 1, 3000, 1024, false},
                      PassCase{"BandPassOrder1ShortLastBlock", false, 1, 1, 1029, 256, false},
                      PassCase{"BandPassOrder8", false, 8, 1, 5000, 16384, false},
                      PassCase{"BandPassShortest", false, 3, 1, 22, 64, false},
                      PassCase{"LowPassOrder2", true, 2, 1, 2000, 700, false},
                      PassCase{"LowPassOrder3FirstOrderSection", true, 3, 1, 2000, 64, false},
                      PassCase{"LowPassOrder1Shortest", true, 1, 1, 7, 64, false},
                      PassCase{"EightLanesBandPass", false, 3, 8, 3001, 512, false},
                      PassCase{"FiveLanesLowPassOrder5", true, 5, 5, 1500, 100, false},
                      PassCase{"EightLanesScratchFile", false, 4, 8, 2100, 64, true},
                      PassCase{"OneLaneScratchFile", false, 2, 1, 2100, 100, true}),
    [](const ::testing::TestParamInfo<PassCase> &p) { return std::string(p.param.name); });

// The shortest input a zero-phase run takes is one more than its longest
// extension (its band-passes' or its envelope low-pass's); a causal run
// takes any.
TEST(ZeroPhaseEnds, ShortestInputIsOneMoreThanTheLongestExtension)
{
    struct Case {
        uint32_t order, envelopeOrder;
        bool zeroPhase;
        uint64_t expected;
    };
    for (const Case &c : {Case{3, 2, true, 22}, Case{8, 2, true, 52}, Case{1, 2, true, 10},
                          Case{1, 7, true, 25}, Case{8, 8, false, 1}}) {
        sim::SimParameters p = parameters({200, 400, 800});
        p.order = c.order;
        p.envelopeOrder = c.envelopeOrder;
        p.zeroPhase = c.zeroPhase;
        sim::SimPlan plan;
        std::string problem;
        ASSERT_TRUE(sim::make_plan(p, kRate, 0.88, plan, problem)) << problem;
        EXPECT_EQ(plan.minimumLength, c.expected)
            << "order " << c.order << ", envelope order " << c.envelopeOrder;
    }
}

// --- Whole runs against the reference ----------------------------------------

struct StageCase {
    const char *name;
    bool zeroPhase;
    sim::CarrierKind carrier;
    bool refilter;
    uint32_t keptBands;
    double frameRate;
    uint32_t groupWidth;
};

void PrintTo(const StageCase &c, std::ostream *os)
{
    *os << c.name;
}

sim::SimParameters stage_parameters(const StageCase &c)
{
    sim::SimParameters p = parameters({120, 300, 700, 1500, 3200, 6000});
    p.zeroPhase = c.zeroPhase;
    p.carrier = c.carrier;
    p.refilter = c.refilter;
    p.keptBands = c.keptBands;
    p.frameRate = c.frameRate;
    p.seed = 9;
    return p;
}

sim::SimRunOptions stage_options(const StageCase &c)
{
    sim::SimRunOptions options;
    options.groupWidth = c.groupWidth;
    options.threads = 2;
    options.blockFrames = 1000;
    return options;
}

class Stages : public ::testing::TestWithParam<StageCase> {};
class NOfMStages : public Stages {};

// Every band's output (before its gain) against the reference's, whole:
// within 1e-5 of its peak.  With noise carriers this also holds each band
// to its own stream, of the run's seed and the band's number.
TEST_P(Stages, BandsAgreeWithTheReference)
{
    const StageCase &c = GetParam();
    const sim::SimParameters p = stage_parameters(c);
    const std::vector<float> x = lively(4801, 3);
    const Reference expected = reference_run(p, x);
    const LibraryRun run = library_run(p, x, stage_options(c));
    for (size_t b = 0; b < expected.bands.size(); ++b) {
        const Difference d = difference(run.bands[b], expected.bands[b]);
        EXPECT_LT(d.relative, 1e-5) << "band " << b << ": worst at sample " << d.at;
    }
}

// The progress a run reports: calls one at a time, fractions in (0, 1]
// that never decrease, the whole run at the end on one thread (on more, a
// report may be skipped while another thread makes one), and the same
// output bits as a run that reports nothing.
TEST_P(Stages, ProgressRisesToTheWholeRunWithTheSameOutput)
{
    const StageCase &c = GetParam();
    const sim::SimParameters p = stage_parameters(c);
    const std::vector<float> x = lively(4801, 3);
    const LibraryRun silent = library_run(p, x, stage_options(c));
    for (uint32_t threads : {1u, 3u}) {
        sim::SimRunOptions options = stage_options(c);
        options.threads = threads;
        std::vector<double> told;
        std::atomic<int> inside{0};
        bool overlapped = false;
        options.progress = [&](double fraction) {
            overlapped = overlapped || inside.fetch_add(1) != 0;
            told.push_back(fraction);
            inside.fetch_sub(1);
        };
        const LibraryRun run = library_run(p, x, options);
        EXPECT_FALSE(overlapped) << threads << " threads";
        ASSERT_GE(told.size(), 3u) << threads << " threads";
        EXPECT_GT(told.front(), 0.0);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << threads << " threads";
        EXPECT_EQ(std::adjacent_find(told.begin(), told.end()), told.end());
        EXPECT_LE(told.back(), 1.0);
        if (threads == 1) {
            EXPECT_EQ(told.back(), 1.0);
        }
        EXPECT_EQ(run.output, silent.output) << threads << " threads";
    }
}

// The kept bands of a frame for these means: the N largest, equal means to
// the lower band.
std::vector<bool> largest(const std::vector<double> &means, size_t keep)
{
    std::vector<size_t> order(means.size());
    for (size_t b = 0; b < order.size(); ++b)
        order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return means[x] > means[y]; });
    std::vector<bool> kept(means.size());
    for (size_t k = 0; k < keep; ++k)
        kept[order[k]] = true;
    return kept;
}

// n-of-m: frame by frame, the bands that carry signal are the N with the
// largest mean envelope (a band whose envelope is zero throughout its frame
// below every other, even one of a negative mean; equal means to the lower
// band), and the frames each band kept are counted as the reference counts
// them.  The input starts with silence, a negative click and silence again
// (causal filters from rest: frames in which some bands' envelopes are
// exactly zero, others' negative as the low-pass rings), then sound.
// Frames whose N-th and next means lie within a float rounding are not
// judged.
TEST_P(NOfMStages, KeepTheLargestMeans)
{
    const StageCase &c = GetParam();
    const sim::SimParameters p = stage_parameters(c);
    std::vector<float> x = lively(8001, 4);
    std::fill(x.begin(), x.begin() + 4000, 0.0f);
    x[300] = -0.9f;
    for (size_t i = 5000; i < 6500; ++i)  // a stretch where the low bands lead
        x[i] = static_cast<float>(0.6 * std::sin(2 * kPi * 200 * double(i) / kRate));
    const Reference expected = reference_run(p, x);
    const LibraryRun run = library_run(p, x, stage_options(c));
    const size_t frame = static_cast<size_t>(std::lround(kRate / p.frameRate));
    const size_t bands = expected.bands.size();
    ASSERT_EQ(run.result.frameCount, expected.nearTie.size());
    size_t judged = 0, silentRanked = 0;
    for (size_t f = 0; f < expected.nearTie.size(); ++f) {
        if (expected.nearTie[f])
            continue;
        ++judged;
        // Frames in which ranking a zero envelope as a mean of 0 would keep
        // other bands: the rule is at work there.
        std::vector<double> means(bands), zeroMeans(bands);
        for (size_t b = 0; b < bands; ++b) {
            means[b] = expected.means[b][f];
            zeroMeans[b] = std::isinf(means[b]) ? 0.0 : means[b];
        }
        silentRanked += largest(means, p.keptBands) != largest(zeroMeans, p.keptBands) ? 1 : 0;
        if (c.refilter)
            continue;
        for (size_t b = 0; b < bands; ++b) {
            bool carries = false, referenceCarries = false;
            for (size_t i = f * frame; i < std::min(x.size(), (f + 1) * frame); ++i) {
                carries = carries || run.bands[b][i] != 0.0f;
                referenceCarries = referenceCarries || expected.bands[b][i] != 0.0;
            }
            EXPECT_EQ(carries, referenceCarries) << "frame " << f << ", band " << b;
        }
    }
    EXPECT_GT(judged, expected.nearTie.size() * 95 / 100);
    if (!c.zeroPhase) {
        EXPECT_GT(silentRanked, 0u) << "no frame ranks a zero envelope below a negative mean";
    }
    const size_t skipped = expected.nearTie.size() - judged;
    for (size_t b = 0; b < bands; ++b) {
        EXPECT_NEAR(double(run.result.keptFrames[b]), double(expected.keptFrames[b]),
                    double(skipped))
            << "band " << b;
    }
}

// Band levels: each analysis band's RMS is the reference's, each band's
// gain brings its output's RMS to that (a band left silent gets 0 and adds
// nothing), and the summed bands are the sum of the bands times their gains,
// in every sample.
TEST_P(Stages, BandLevelsMatchTheAnalysisBands)
{
    const StageCase &c = GetParam();
    const sim::SimParameters p = stage_parameters(c);
    const std::vector<float> x = lively(4801, 5);
    const Reference expected = reference_run(p, x);
    const LibraryRun run = library_run(p, x, stage_options(c));
    const size_t bands = expected.bands.size();
    Signal sum(x.size(), 0.0);
    for (size_t b = 0; b < bands; ++b) {
        EXPECT_NEAR(run.result.analysisRms[b] / expected.analysisRms[b], 1.0, 1e-5) << "band " << b;
        double squares = 0.0;
        for (float v : run.bands[b])
            squares += double(v) * v;
        const double bandRms = std::sqrt(squares / double(x.size()));
        if (bandRms == 0.0) {
            EXPECT_EQ(run.result.bandGain[b], 0.0) << "band " << b;
        } else {
            EXPECT_NEAR(run.result.bandGain[b] * bandRms / expected.analysisRms[b], 1.0, 1e-5)
                << "band " << b;
        }
        for (size_t i = 0; i < x.size(); ++i)
            sum[i] += run.result.bandGain[b] * run.bands[b][i];
    }
    const Difference d = difference(run.output, sum);
    EXPECT_LT(d.relative, 1e-6) << "the sum, at sample " << d.at;
    const Difference toReference = difference(run.output, expected.output);
    EXPECT_LT(toReference.relative, 1e-4) << "the sum against the reference, at " << toReference.at;
    EXPECT_NEAR(run.result.inputRms / expected.inputRms, 1.0, 1e-5);
}

const StageCase kNOfMCases[] = {
    {"CausalNOfMTwo", false, sim::CarrierKind::kNoise, false, 2, 900, 1},
    {"CausalNOfMFourEightLanes", false, sim::CarrierKind::kNoise, false, 4, 1000, 8},
    {"CausalNOfMOneSampleFrames", false, sim::CarrierKind::kNoise, false, 3, 16000, 1},
    {"ZeroPhaseNOfMTwoSampleFrames", true, sim::CarrierKind::kNoise, false, 3, 8000, 1},
    {"ZeroPhaseNOfMRefiltered", true, sim::CarrierKind::kSine, true, 2, 300, 8},
};

std::string case_name(const ::testing::TestParamInfo<StageCase> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Stages,
    ::testing::Values(
        StageCase{"ZeroPhaseSine", true, sim::CarrierKind::kSine, true, 0, 900, 1},
        StageCase{"CausalSine", false, sim::CarrierKind::kSine, true, 0, 900, 1},
        StageCase{"ZeroPhaseNoiseEightLanes", true, sim::CarrierKind::kNoise, true, 0, 900, 8},
        StageCase{"CausalNoiseUnfiltered", false, sim::CarrierKind::kNoise, false, 0, 900, 1},
        kNOfMCases[0], kNOfMCases[1], kNOfMCases[2], kNOfMCases[3], kNOfMCases[4]),
    case_name);

INSTANTIATE_TEST_SUITE_P(Settings, NOfMStages, ::testing::ValuesIn(kNOfMCases), case_name);

}  // namespace
