// The envelopes, carriers, current spread and band layouts of the research
// simulation measured against their definitions: the Hilbert transformer's
// length and magnitude, the envelope of a known signal and where it lies in
// time, pulse instants, the GET's bandwidth 1 / ERD, the low-noise
// carrier's flat envelope, a tone's spread into its neighbours, the
// synthesis filters' own order, one noise stream in every band, and the
// edges and midpoints of Greenwood's map with k = 1 worked out here.
#include "sim/bands.h"
#include "sim/carriers.h"
#include "sim/hilbert.h"
#include "sim/noise.h"
#include "sim/settings.h"
#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

double db(double gain)
{
    return 20.0 * std::log10(gain);
}

struct SimRun {
    std::vector<std::vector<float>> bands;  // each band's output times its gain
    sim::SimResult result;
    sim::SimPlan plan;
};

SimRun simulate(const sim::SimParameters &p, double rate, const std::vector<float> &input,
                sim::SimRunOptions options = {})
{
    SimRun run;
    std::string problem;
    EXPECT_TRUE(sim::make_plan(p, rate, 0.88, run.plan, problem)) << problem;
    sim::Simulation simulation;
    size_t position = 0;
    const auto read = [&](float *samples, uint64_t count) {
        std::copy(input.begin() + static_cast<ptrdiff_t>(position),
                  input.begin() + static_cast<ptrdiff_t>(position + count), samples);
        position += count;
        return true;
    };
    EXPECT_TRUE(simulation.run(run.plan, options, input.size(), read, problem)) << problem;
    run.result = simulation.result();
    for (uint32_t b = 0; b + 1 < p.analysisEdges.size(); ++b) {
        run.bands.emplace_back(input.size());
        simulation.read_band(b, 0, input.size(), run.bands.back().data());
        for (float &v : run.bands.back())
            v = static_cast<float>(v * run.result.bandGain[b]);
    }
    return run;
}

sim::SimParameters parameters(const std::vector<double> &edges)
{
    sim::SimParameters p;
    p.analysisEdges = edges;
    p.synthesisEdges = edges;
    return p;
}

// A tone with raised-cosine ramps of `rampSeconds` at each end.
std::vector<float> tone(double hz, double amplitude, double seconds, double rate,
                        double rampSeconds = 0.0)
{
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    const double ramp = rampSeconds * rate;
    for (size_t n = 0; n < x.size(); ++n) {
        const double edge = std::min(double(n), double(x.size() - 1 - n));
        const double gain = edge < ramp ? 0.5 - 0.5 * std::cos(kPi * edge / ramp) : 1.0;
        x[n] = static_cast<float>(gain * amplitude * std::sin(2 * kPi * hz * double(n) / rate));
    }
    return x;
}

double rms(const std::vector<float> &x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += double(x[n]) * x[n];
    return std::sqrt(sum / double(to - from));
}

// The analytic signal's magnitude by the discrete Fourier transform (length
// a power of two): the positive frequencies doubled, the negative removed.
std::vector<double> dft_envelope(const std::vector<float> &x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> a(x.begin(), x.end());
    const auto fft = [n](std::vector<std::complex<double>> &v, bool inverse) {
        for (size_t i = 1, j = 0; i < n; ++i) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(v[i], v[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1) {
            const double angle = (inverse ? 2 : -2) * kPi / double(len);
            for (size_t i = 0; i < n; i += len) {
                for (size_t k = 0; k < len / 2; ++k) {
                    const std::complex<double> w = std::polar(1.0, angle * double(k));
                    const std::complex<double> u = v[i + k], t = w * v[i + k + len / 2];
                    v[i + k] = u + t;
                    v[i + k + len / 2] = u - t;
                }
            }
        }
    };
    fft(a, false);
    for (size_t k = 1; k < n / 2; ++k)
        a[k] *= 2.0;
    for (size_t k = n / 2 + 1; k < n; ++k)
        a[k] = 0.0;
    fft(a, true);
    std::vector<double> envelope(n);
    for (size_t i = 0; i < n; ++i)
        envelope[i] = std::abs(a[i]) / double(n);
    return envelope;
}

// The shortest transformer passes both band edges within 0.1 dB (and the
// band between them), and the next shorter one does not.
TEST(HilbertTransformer, ShortestLengthThatPassesTheBand)
{
    struct Case {
        double low, high, rate;
    };
    const Case cases[] = {
        {100, 200, 16000},   {200, 7000, 16000}, {5000, 7000, 16000},
        {3000, 5000, 16000}, {20, 400, 48000},   {1000, 21000, 44100},
    };
    for (const Case &c : cases) {
        const std::string name = std::to_string(c.low) + " to " + std::to_string(c.high) +
                                 " Hz at " + std::to_string(c.rate);
        sim::HilbertFir fir;
        ASSERT_TRUE(sim::design_hilbert(c.low, c.high, c.rate, fir)) << name;
        for (int i = 0; i <= 20; ++i) {
            const double hz = c.low + (c.high - c.low) * i / 20.0;
            EXPECT_LE(std::fabs(db(sim::hilbert_gain(fir, hz, c.rate))), 0.1) << name << ", " << hz;
        }
        if (fir.half > 1) {
            const sim::HilbertFir shorter = sim::hilbert_fir(fir.half - 1);
            double worst = 0.0;
            for (int i = 0; i <= 20; ++i) {
                const double hz = c.low + (c.high - c.low) * i / 20.0;
                worst = std::max(worst, std::fabs(db(sim::hilbert_gain(shorter, hz, c.rate))));
            }
            EXPECT_GT(worst, 0.1) << name;
        }
    }
}

TEST(HilbertTransformer, BandTooNearZeroIsRefused)
{
    sim::HilbertFir fir;
    EXPECT_FALSE(sim::design_hilbert(0.5, 1000, 96000, fir));
    sim::SimParameters p = parameters({0.5, 1000, 2000});
    p.envelope = sim::EnvelopeKind::kHilbert;
    sim::SimPlan plan;
    std::string problem;
    EXPECT_FALSE(sim::make_plan(p, 96000, 1.0, plan, problem));
    EXPECT_NE(problem.find("analysis band 1"), std::string::npos) << problem;
    EXPECT_NE(problem.find("65537 taps"), std::string::npos) << problem;
}

// The envelope of a Gaussian tone burst exp(-pi ((n - c) / w)^2) sin(...)
// is the Gaussian, centred on the burst's centre (the zero padding keeps
// it in line; the transformer's ripple puts a ripple at twice the tone on
// it), the same for any block size, also a block shorter than the
// transformer.
TEST(HilbertEnvelope, GaussianBurstLinesUp)
{
    const double rate = 16000;
    const uint64_t length = 6000, centre = 2500;
    const double width = 400;
    std::vector<float> x(length);
    std::vector<double> gaussian(length);
    for (uint64_t n = 0; n < length; ++n) {
        const double r = (double(n) - double(centre)) / width;
        gaussian[n] = std::exp(-kPi * r * r);
        x[n] = static_cast<float>(gaussian[n] * std::sin(2 * kPi * 1000 * double(n) / rate));
    }
    sim::HilbertFir fir;
    ASSERT_TRUE(sim::design_hilbert(800, 1250, rate, fir));
    ASSERT_GT(fir.half, 10u);
    sim::SignalStore store;
    ASSERT_TRUE(store.create(1, length, length, ::testing::TempDir()));
    ASSERT_TRUE(store.write(0, 0, length, x.data()));
    const auto envelope = [&](uint64_t block) {
        sim::HilbertWindow window(store, 0, 1, length, {&fir});
        std::vector<double> out, lane, transformed;
        for (uint64_t start = 0; start < length; start += block) {
            const uint64_t count = std::min(block, length - start);
            EXPECT_TRUE(window.advance(start, count));
            window.lane(start, count, 0, lane, transformed);
            for (uint64_t i = 0; i < count; ++i) {
                const double v = lane[fir.half + i];
                out.push_back(std::sqrt(v * v + transformed[i] * transformed[i]));
            }
        }
        return out;
    };
    const std::vector<double> whole = envelope(length);
    for (uint64_t block : {7u, 20u, 64u, 1000u})
        EXPECT_EQ(envelope(block), whole) << "blocks of " << block;
    double worst = 0.0;
    for (uint64_t n = 0; n < length; ++n)
        worst = std::max(worst, std::fabs(whole[n] - gaussian[n]));
    EXPECT_LT(worst, 0.005);
    double mass = 0.0, moment = 0.0;
    for (uint64_t n = 0; n < length; ++n) {
        mass += whole[n];
        moment += whole[n] * double(n);
    }
    EXPECT_NEAR(moment / mass, double(centre), 0.05);
}

// In a whole run, with a sine carrier at the band's centre and no
// refiltering, the band is its Hilbert envelope times the sine: a burst at
// that frequency comes back as itself, in place.
TEST(HilbertEnvelope, WholeRunFollowsTheBurst)
{
    const double rate = 16000;
    sim::SimParameters p = parameters({800, 1250});
    p.envelope = sim::EnvelopeKind::kHilbert;
    p.envelopeLowPass = false;
    p.carrier = sim::CarrierKind::kSine;
    p.refilter = false;
    sim::SimPlan plan;
    std::string problem;
    ASSERT_TRUE(sim::make_plan(p, rate, 0.88, plan, problem)) << problem;
    const double hz = plan.synthesisCentres[0];
    const uint64_t length = 8000, centre = 4000;
    std::vector<float> x(length);
    for (uint64_t n = 0; n < length; ++n) {
        const double r = (double(n) - double(centre)) / 600.0;
        x[n] = static_cast<float>(0.5 * std::exp(-kPi * r * r) *
                                  std::sin(2 * kPi * hz * double(n) / rate));
    }
    for (uint64_t block : {64u, 16384u}) {
        sim::SimRunOptions options;
        options.blockFrames = block;
        const SimRun run = simulate(p, rate, x, options);
        double worst = 0.0;
        for (uint64_t n = 0; n < length; ++n)
            worst = std::max(worst, std::fabs(double(run.bands[0][n]) - x[n]));
        EXPECT_LT(worst, 0.01 * 0.5) << "blocks of " << block;
    }
}

// n-of-m on the Hilbert envelope without a low-pass, zero phase: its pass
// hands the envelope over forward, and the frames' means are taken so,
// over more frames than are kept pending at once: the louder band of each
// half is the one kept, frame by frame.
TEST(HilbertEnvelope, NOfMFramesOfTheEnvelopeAsItComes)
{
    const double rate = 16000;
    sim::SimParameters p = parameters({500, 1000, 2000});
    p.envelope = sim::EnvelopeKind::kHilbert;
    p.envelopeLowPass = false;
    p.keptBands = 1;
    p.frameRate = 8000;  // frames of 2 samples: 8000 of them
    p.carrier = sim::CarrierKind::kSine;
    p.refilter = false;
    const size_t half = 8000;
    std::vector<float> x(2 * half);
    for (size_t n = 0; n < x.size(); ++n) {
        const double low = n < half ? 0.3 : 0.05, high = n < half ? 0.05 : 0.3;
        x[n] = static_cast<float>(low * std::sin(2 * kPi * 707 * double(n) / rate) +
                                  high * std::sin(2 * kPi * 1414 * double(n) / rate));
    }
    for (uint64_t block : {100u, 16384u}) {
        sim::SimRunOptions options;
        options.blockFrames = block;
        const SimRun run = simulate(p, rate, x, options);
        ASSERT_EQ(run.result.frameCount, 8000u);
        EXPECT_EQ(run.result.keptFrames[0] + run.result.keptFrames[1], 8000u);
        size_t wrong = 0;
        for (size_t n = 1000; n + 1000 < x.size(); ++n) {
            if (n + 1000 > half && n < half + 1000)
                continue;  // the change and the band-passes' settling
            const uint32_t loud = n < half ? 0 : 1;
            wrong += run.bands[1 - loud][n] != 0.0f ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "blocks of " << block;
    }
}

TEST(Carriers, PulsesAtTheNearestSamples)
{
    struct Case {
        double rate, offset, sampleRate;
    };
    const Case cases[] = {
        {250, 0, 16000}, {300, 0, 16000}, {2000, 0, 44100}, {10, 0.0123, 8000}, {777, 1e-4, 48000},
    };
    for (const Case &c : cases) {
        const uint64_t length = 20000;
        std::vector<double> expected(length, 0.0);
        for (uint64_t k = 0;; ++k) {
            const double n = std::floor((c.offset + double(k) / c.rate) * c.sampleRate + 0.5);
            if (n >= double(length))
                break;
            expected[static_cast<uint64_t>(n)] = 1.0;
        }
        for (uint64_t block : {37u, 20000u}) {
            std::vector<double> got(length);
            for (uint64_t start = 0; start < length; start += block)
                sim::pulse_carrier(c.rate, c.offset, c.sampleRate, start,
                                   std::min(block, length - start), got.data() + start);
            EXPECT_EQ(got, expected) << c.rate << " at " << c.sampleRate << ", blocks " << block;
        }
    }
}

// GETs against their definition summed directly, the same for any split
// into blocks; one GET's amplitude spectrum, measured by the Fourier
// transform of its samples: its equivalent rectangular bandwidth (the area
// over the peak) is 1 / ERD; its peak lies at its instant (offset + k /
// rate).
TEST(Carriers, GetBandwidthIsOneOverErd)
{
    struct Case {
        double erd, hz, sampleRate;
    };
    const Case cases[] = {{0.0005, 6000, 48000}, {0.004, 1000, 16000}, {0.02, 500, 16000}};
    for (const Case &c : cases) {
        const double rate = 10, offset = 0.03;
        const uint64_t length = static_cast<uint64_t>(0.25 * c.sampleRate);
        std::vector<double> whole(length);
        sim::get_carrier(rate, c.erd, offset, c.hz, c.sampleRate, 0, length, whole.data());
        std::vector<double> blocks(length);
        for (uint64_t start = 0; start < length; start += 999)
            sim::get_carrier(rate, c.erd, offset, c.hz, c.sampleRate, start,
                             std::min<uint64_t>(999, length - start), blocks.data() + start);
        EXPECT_EQ(blocks, whole) << c.erd;
        // The definition summed directly, GET by GET.
        double worst = 0.0;
        for (uint64_t n = 0; n < length; ++n) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = double(n) / c.sampleRate - offset - k / rate;
                sum += std::exp(-kPi * (d / c.erd) * (d / c.erd)) * std::cos(2 * kPi * c.hz * d);
            }
            worst = std::max(worst, std::fabs(whole[n] - sum));
        }
        EXPECT_LT(worst, 1e-9) << c.erd;
        // The GET of k = 1, alone within half a period of its instant.
        const double instant = offset + 1.0 / rate;
        const uint64_t from = static_cast<uint64_t>((instant - 0.05) * c.sampleRate);
        const uint64_t to = static_cast<uint64_t>((instant + 0.05) * c.sampleRate);
        uint64_t peak = from;
        for (uint64_t n = from; n < to; ++n)
            peak = std::fabs(whole[n]) > std::fabs(whole[peak]) ? n : peak;
        EXPECT_EQ(double(peak), std::floor(instant * c.sampleRate + 0.5)) << c.erd;
        const double step = 0.02 / c.erd;
        double area = 0.0, top = 0.0;
        for (double f = c.hz - 5.0 / c.erd; f <= c.hz + 5.0 / c.erd; f += step) {
            std::complex<double> sum = 0.0;
            for (uint64_t n = from; n < to; ++n)
                sum += whole[n] * std::polar(1.0, -2 * kPi * f * double(n) / c.sampleRate);
            const double magnitude = std::abs(sum);
            area += magnitude * step;
            top = std::max(top, magnitude);
        }
        EXPECT_NEAR(area / top, 1.0 / c.erd, 0.01 / c.erd) << c.erd;
    }
}

TEST(Carriers, RandomPhaseIsTheBandStreamsFirstDraw)
{
    for (uint32_t band : {0u, 1u, 7u}) {
        sim::Xoshiro256 bits((uint64_t(3) << 32) | band);
        EXPECT_EQ(sim::stream_phase_cycles(3, band), bits.uniform());
    }
    EXPECT_NE(sim::stream_phase_cycles(3, 0), sim::stream_phase_cycles(3, 1));
    // A sine carrier starts at its phase: sin(2 pi phase) at sample 0 of a
    // constant envelope (no refiltering).
    sim::SimParameters p = parameters({900, 1100, 1400});
    p.carrier = sim::CarrierKind::kSine;
    p.randomPhase = true;
    p.refilter = false;
    p.envelope = sim::EnvelopeKind::kHilbert;
    p.envelopeLowPass = false;
    p.seed = 3;
    const std::vector<float> x = tone(1000, 0.5, 0.5, 16000);
    const SimRun random = simulate(p, 16000, x);
    p.randomPhase = false;
    const SimRun zero = simulate(p, 16000, x);
    for (uint32_t b = 0; b < 2; ++b) {
        const double phase = sim::stream_phase_cycles(3, b);
        const size_t n = 4000;
        const double hz = random.plan.synthesisCentres[b];
        const double expected = std::sin(2 * kPi * (hz * double(n) / 16000 + phase)) /
                                std::sin(2 * kPi * hz * double(n) / 16000);
        EXPECT_NEAR(random.bands[b][n] / zero.bands[b][n] / expected, 1.0, 1e-3) << b;
    }
}

// A band of Gaussian noise has an envelope whose standard deviation over
// its mean is sqrt(4 / pi - 1) = 0.52 (Rayleigh); the low-noise carrier's,
// under a constant envelope, is at most half that.
TEST(Carriers, LowNoiseEnvelopeFluctuatesAtMostHalfAsMuch)
{
    const double rate = 16000;
    const size_t length = 16384;
    sim::SimParameters p = parameters({1000, 1400});
    p.envelope = sim::EnvelopeKind::kHilbert;
    p.envelopeLowPass = false;
    const std::vector<float> x = tone(1200, 0.3, double(length) / rate, rate);
    const auto fluctuation = [&](sim::CarrierKind carrier) {
        p.carrier = carrier;
        const SimRun run = simulate(p, rate, x);
        const std::vector<double> envelope = dft_envelope(run.bands[0]);
        double sum = 0.0, squares = 0.0;
        const size_t from = 2000, to = length - 2000;
        for (size_t n = from; n < to; ++n) {
            sum += envelope[n];
            squares += envelope[n] * envelope[n];
        }
        const double mean = sum / double(to - from);
        return std::sqrt(squares / double(to - from) - mean * mean) / mean;
    };
    const double gaussian = fluctuation(sim::CarrierKind::kNoise);
    const double low = fluctuation(sim::CarrierKind::kLowNoise);
    EXPECT_NEAR(gaussian, 0.52, 0.08);
    EXPECT_LE(low, gaussian / 2.0) << "Gaussian " << gaussian;
}

// A steady tone in one band (slow ramps, so that no band's level comes from
// the ends): with spread s dB/mm each channel carries the sum of the
// bands' envelopes times 10^(-s d / 20), d the distance in mm between the
// centres, and no band is brought back to its own level, so where the
// tone's spread outweighs what the other bands leak, a band's level is the
// tone band's times that weight; the neighbours sit the stated attenuation
// below it.  The levels add up over the whole signal to the RMS rule's.
TEST(CurrentSpread, ToneSeenInItsNeighbours)
{
    const double rate = 16000;
    const std::vector<double> edges = sim::band_edges(sim::Spacing::kGreenwood, 8, 200, 7000, 0.88);
    sim::SimParameters p = parameters(edges);
    p.carrier = sim::CarrierKind::kSine;
    p.order = 6;  // steep, so that little of the tone leaks into the neighbours
    sim::SimPlan plan;
    std::string problem;
    ASSERT_TRUE(sim::make_plan(p, rate, 0.88, plan, problem));
    const uint32_t toneBand = 3;
    const std::vector<float> x = tone(plan.analysisCentres[toneBand], 0.3, 1.5, rate, 0.25);
    const size_t from = 6000, to = x.size() - 6000;
    const SimRun plain = simulate(p, rate, x);
    std::vector<double> plainLevel;
    for (uint32_t b = 0; b < 8; ++b)
        plainLevel.push_back(rms(plain.bands[b], from, to));
    for (double dbPerMm : {1.0, 4.0, 12.0}) {
        p.spreadDbPerMm = dbPerMm;
        const SimRun spread = simulate(p, rate, x);
        std::vector<double> place;
        for (double hz : spread.plan.synthesisCentres)
            place.push_back(sim::greenwood_mm(hz, 0.88));
        const auto weight = [&](uint32_t i, uint32_t j) {
            return std::pow(10.0, -dbPerMm * std::fabs(place[i] - place[j]) / 20.0);
        };
        const double toneLevel = rms(spread.bands[toneBand], from, to);
        for (uint32_t i = 0; i < 8; ++i) {
            double others = 0.0;
            for (uint32_t j = 0; j < 8; ++j)
                others += j == toneBand ? 0.0 : weight(i, j) * plainLevel[j];
            if (i == toneBand || weight(i, toneBand) * plainLevel[toneBand] < 100.0 * others)
                continue;
            const double measured = db(rms(spread.bands[i], from, to) / toneLevel);
            EXPECT_NEAR(measured, -dbPerMm * std::fabs(place[i] - place[toneBand]), 0.3)
                << dbPerMm << " dB/mm, band " << i + 1;
        }
        for (uint32_t i : {toneBand - 1, toneBand + 1}) {
            const double measured = db(rms(spread.bands[i], from, to) / toneLevel);
            EXPECT_NEAR(measured, -dbPerMm * std::fabs(place[i] - place[toneBand]), 0.3)
                << dbPerMm << " dB/mm, neighbour " << i + 1;
        }
    }
}

// The synthesis band-passes of their own order: a train of pulses through
// a band under a constant envelope has lines at multiples of the rate,
// whose levels an octave apart above the band fall as the synthesis order's
// Butterworth (the analysis order elsewhere): the bilinear design's
// magnitude, squared when zero phase.
TEST(SynthesisOrder, MeasuredSlopeAboveTheBand)
{
    const double rate = 48000;
    const double lo = 1000, hi = 1500;
    const auto butterworth = [&](double f, uint32_t order) {
        const double w = std::tan(kPi * f / rate);
        const double wl = std::tan(kPi * lo / rate), wh = std::tan(kPi * hi / rate);
        const double q = (w * w - wl * wh) / (w * (wh - wl));
        return 1.0 / std::sqrt(1.0 + std::pow(q, 2.0 * order));
    };
    struct Case {
        uint32_t synthOrder;
        bool zeroPhase;
    };
    for (const Case &c : {Case{1, true}, Case{2, true}, Case{1, false}, Case{3, false}}) {
        sim::SimParameters p = parameters({lo, hi});
        p.order = 4;
        p.synthOrder = c.synthOrder;
        p.zeroPhase = c.zeroPhase;
        p.carrier = sim::CarrierKind::kPulse;
        p.pulseRate = 500;
        p.envelope = sim::EnvelopeKind::kHilbert;
        p.envelopeLowPass = false;
        const std::vector<float> x = tone(1250, 0.3, 1.0, rate);
        const SimRun run = simulate(p, rate, x);
        const auto line = [&](double f) {
            // Whole periods of the pulse train in the middle of the signal.
            std::complex<double> sum = 0.0;
            for (size_t n = 9600; n < 38400; ++n)
                sum += double(run.bands[0][n]) * std::polar(1.0, -2 * kPi * f * double(n) / rate);
            return std::abs(sum);
        };
        const double power = c.zeroPhase ? 2.0 : 1.0;
        const double measured = db(line(6000) / line(3000));
        const double expected =
            power * db(butterworth(6000, c.synthOrder) / butterworth(3000, c.synthOrder));
        EXPECT_NEAR(measured, expected, 0.3) << c.synthOrder << (c.zeroPhase ? " zero" : " causal");
        // Near the nominal 6 dB per octave and order a pass (steeper here,
        // short of the asymptote and with the bilinear warping).
        EXPECT_NEAR(measured / -(power * 6.0 * c.synthOrder), 1.15, 0.15)
            << c.synthOrder << (c.zeroPhase ? " zero" : " causal");
    }
}

// With shared noise every band carries band 1's stream: without
// refiltering, each band is its (positive) Hilbert envelope times the same
// noise, so the bands' signs agree sample by sample.
TEST(SharedNoise, EveryBandCarriesTheFirstStream)
{
    sim::SimParameters p =
        parameters(sim::band_edges(sim::Spacing::kGreenwood, 4, 300, 5000, 0.88));
    p.envelope = sim::EnvelopeKind::kHilbert;
    p.envelopeLowPass = false;
    p.refilter = false;
    sim::GaussianNoise source(9, 0);
    std::vector<float> x(8000);
    for (float &v : x)
        v = static_cast<float>(0.1 * source.next());
    for (bool shared : {true, false}) {
        p.sharedNoise = shared;
        const SimRun run = simulate(p, 16000, x);
        sim::GaussianNoise first(p.seed, 0);
        size_t agree = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            const double noise = first.next();
            agree += (run.bands[3][n] > 0) == (noise > 0) ? 1 : 0;
        }
        if (shared)
            EXPECT_EQ(agree, x.size());
        else
            EXPECT_LT(agree, x.size() * 6 / 10);
    }
}

// The stages these settings add (the Hilbert envelope, the low-noise
// carrier's passes, the current spread) are counted in the run's progress:
// it rises to exactly the whole run on one thread, never past it.
TEST(Progress, CountsTheAddedStages)
{
    struct Case {
        const char *name;
        void (*adjust)(sim::SimParameters &);
    };
    const Case cases[] = {
        {"Hilbert", [](sim::SimParameters &p) { p.envelope = sim::EnvelopeKind::kHilbert; }},
        {"low-noise", [](sim::SimParameters &p) { p.carrier = sim::CarrierKind::kLowNoise; }},
        {"spread with n-of-m",
         [](sim::SimParameters &p) {
             p.spreadDbPerMm = 2;
             p.keptBands = 2;
         }},
    };
    sim::GaussianNoise source(4, 0);
    std::vector<float> x(6000);
    for (float &v : x)
        v = static_cast<float>(0.1 * source.next());
    for (const Case &c : cases) {
        sim::SimParameters p =
            parameters(sim::band_edges(sim::Spacing::kGreenwood, 5, 150, 6000, 0.88));
        c.adjust(p);
        for (uint32_t threads : {1u, 3u}) {
            sim::SimRunOptions options;
            options.threads = threads;
            options.blockFrames = 512;
            std::vector<double> told;
            options.progress = [&](double fraction) { told.push_back(fraction); };
            simulate(p, 16000, x, options);
            ASSERT_FALSE(told.empty()) << c.name;
            EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << c.name;
            EXPECT_LE(told.back(), 1.0) << c.name;
            // Not at the whole before the last stage.
            EXPECT_LT(told[told.size() / 2], 1.0) << c.name << ", " << threads << " threads";
            if (threads == 1) {
                EXPECT_EQ(told.back(), 1.0) << c.name;
            }
        }
    }
}

// The toolbox's layout: Greenwood's map with k = 1, edges at equal
// distances from 200 to 7000 Hz, and each band's midpoint the frequency
// of the mean of its edges' places, worked out here from F = 165.4
// (10^(2.1 x) - 1).
TEST(ToolboxLayout, EdgesAndMidpointsOfGreenwoodWithKOne)
{
    for (uint32_t bands : {8u, 16u}) {
        const auto place = [](double hz) { return std::log10(hz / 165.4 + 1.0) / 2.1; };
        const auto frequency = [](double x) { return 165.4 * (std::pow(10.0, 2.1 * x) - 1.0); };
        const double x0 = place(200), x1 = place(7000);
        sim::SimSettings settings;
        settings.bands = bands;
        settings.range = sim::FrequencyRange{200, 7000};
        settings.greenwoodK = 1.0;
        settings.carrier = sim::CarrierKind::kSine;
        settings.midpointCentres = true;
        sim::SimParameters p;
        std::string problem;
        ASSERT_TRUE(sim::resolve_parameters(settings, p, problem)) << problem;
        sim::SimPlan plan;
        ASSERT_TRUE(sim::make_plan(p, 16000, 1.0, plan, problem)) << problem;
        ASSERT_EQ(p.analysisEdges.size(), bands + 1);
        for (uint32_t i = 0; i <= bands; ++i) {
            const double expected = frequency(x0 + (x1 - x0) * i / bands);
            EXPECT_NEAR(p.analysisEdges[i], expected, 1e-9 * expected) << bands << ", edge " << i;
        }
        for (uint32_t i = 0; i < bands; ++i) {
            const double expected = frequency(x0 + (x1 - x0) * (i + 0.5) / bands);
            EXPECT_NEAR(plan.synthesisCentres[i], expected, 1e-9 * expected)
                << bands << ", band " << i + 1;
            // Not the band-pass's peak (which the bilinear warping moves
            // up by several per cent in the top bands at 16 kHz).
            const double apart = plan.analysisCentres[i] / plan.synthesisCentres[i] - 1.0;
            EXPECT_NE(apart, 0.0) << bands << ", band " << i + 1;
            EXPECT_LT(std::fabs(apart), 0.1) << bands << ", band " << i + 1;
        }
    }
}

}  // namespace
