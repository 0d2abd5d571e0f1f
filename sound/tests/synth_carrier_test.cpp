// The built-in carrier: the strict parser, no aliasing (measured with an
// FFT), the exact -1 dBFS peak, and a signal that comes out the same block
// by block, again after a seek, and from the same seed.
#include "audio_out/wave_writer.h"
#include "controls/sound_words.h"
#include "sound/synth_carrier.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

TEST(ParseSynthRequest, AcceptedForms)
{
    struct Case {
        const char *text;
        SynthWave wave;
        std::vector<double> frequencies;
        double width;
        uint32_t seed;
    };
    const Case cases[] = {
        {"saw:110", SynthWave::kSaw, {110.0}, 0.5, 1},
        {"saw:110,165.5,220", SynthWave::kSaw, {110.0, 165.5, 220.0}, 0.5, 1},
        {"saw:20,20000", SynthWave::kSaw, {20.0, 20000.0}, 0.5, 1},
        {"saw:1e2", SynthWave::kSaw, {100.0}, 0.5, 1},
        {"pulse:100,200:0.05", SynthWave::kPulse, {100.0, 200.0}, 0.05, 1},
        {"pulse:55:0.95", SynthWave::kPulse, {55.0}, 0.95, 1},
        {"noise", SynthWave::kNoise, {}, 0.5, 1},
        {"noise:0", SynthWave::kNoise, {}, 0.5, 0},
        {"noise:4294967295", SynthWave::kNoise, {}, 0.5, 4294967295u},
    };
    for (const Case &c : cases) {
        SynthRequest request;
        ASSERT_TRUE(parse_synth_request(c.text, request)) << c.text;
        EXPECT_EQ(request.wave, c.wave) << c.text;
        EXPECT_EQ(request.frequencies, c.frequencies) << c.text;
        if (c.wave == SynthWave::kPulse) {
            EXPECT_EQ(request.width, c.width) << c.text;
        }
        if (c.wave == SynthWave::kNoise) {
            EXPECT_EQ(request.seed, c.seed) << c.text;
        }
    }
    SynthRequest chord;
    std::string sixteen = "saw:20";
    for (int i = 1; i < 16; ++i)
        sixteen += ",20";
    ASSERT_TRUE(parse_synth_request(sixteen.c_str(), chord));
    EXPECT_EQ(chord.frequencies.size(), 16u);
}

TEST(ParseSynthRequest, RefusesEverythingElseAndKeepsTheRequest)
{
    std::string seventeen = "saw:20";
    for (int i = 1; i < 17; ++i)
        seventeen += ",20";
    const std::string bad[] = {
        "",
        "saw",
        "saw:",
        "saw:19.99",
        "saw:20001",
        "saw:110,",
        "saw:,110",
        "saw: 110",
        "saw:110 ",
        "saw:nan",
        "saw:inf",
        "saw:110x",
        "saw:-110",
        "saw:0x1p7x",
        "Saw:110",
        "sine:440",
        "pulse:110",
        "pulse:110:",
        "pulse:110:0.04",
        "pulse:110:0.96",
        "pulse::0.5",
        "pulse:110:0.5:0.5",
        "noise:",
        "noise:-1",
        "noise:4294967296",
        "noise:1.5",
        "noise:+1",
        "noise: 1",
        "noise:1:2",
        "noises",
        seventeen,
        "saw:110:0.5",
    };
    for (const std::string &text : bad) {
        SynthRequest request;
        request.frequencies.assign(1, 440.0);
        EXPECT_FALSE(parse_synth_request(text.c_str(), request)) << '"' << text << '"';
        EXPECT_EQ(request.wave, SynthWave::kSaw) << text;
        EXPECT_EQ(request.frequencies, std::vector<double>{440.0}) << text;
    }
}

using test_support::fft;

constexpr size_t kFftSize = 65536;

// Level in dB of each bin up to half the rate, of channel `channel` of an
// interleaved signal, under a 4-term Blackman-Harris window (side lobes
// below -92 dB, main lobe 4 bins either side).
std::vector<double> spectrum_db(const std::vector<float> &signal, uint32_t channels,
                                uint32_t channel)
{
    std::vector<std::complex<double>> data(kFftSize);
    for (size_t i = 0; i < kFftSize; ++i) {
        const double x = 2.0 * kPi * double(i) / double(kFftSize);
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        data[i] = w * double(signal[i * channels + channel]);
    }
    fft(data);
    std::vector<double> db(kFftSize / 2);
    for (size_t i = 0; i < db.size(); ++i)
        db[i] = 20.0 * std::log10(std::abs(data[i]) + 1e-300);
    return db;
}

// The loudest bin that lies more than 6 bins from DC and from every
// harmonic of `fundamental` below half the rate, in dB relative to the
// fundamental's bin: how far above the harmonics anything else rises.
double worst_stray_db(const std::vector<double> &db, double fundamental, uint32_t rate)
{
    const double binHz = double(rate) / double(kFftSize);
    double fundamentalDb = -1e300;
    const auto f0 = static_cast<size_t>(std::lround(fundamental / binHz));
    for (size_t i = f0 - 2; i <= f0 + 2; ++i)
        fundamentalDb = std::max(fundamentalDb, db[i]);
    double worst = -1e300;
    for (size_t i = 7; i < db.size(); ++i) {
        const double f = double(i) * binHz;
        const double k = std::round(f / fundamental);
        const bool nearHarmonic =
            k >= 1 && k * fundamental < rate / 2.0 && std::fabs(f - k * fundamental) <= 6 * binHz;
        if (!nearHarmonic)
            worst = std::max(worst, db[i]);
    }
    return worst - fundamentalDb;
}

struct AliasCase {
    const char *name;
    const char *request;
    uint32_t rate;
    bool stereo;
};

class SynthAliasing : public testing::TestWithParam<AliasCase> {};

TEST_P(SynthAliasing, EverythingButTheHarmonicsStaysBelowMinus60dB)
{
    const AliasCase &c = GetParam();
    SynthRequest request;
    ASSERT_TRUE(parse_synth_request(c.request, request));
    const std::vector<float> s = synthesize_carrier(request, c.rate, c.stereo, kFftSize);
    const uint32_t channels = c.stereo ? 2 : 1;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const double cents =
            c.stereo ? (channel == 0 ? -kStereoDetuneCents : kStereoDetuneCents) : 0.0;
        const double f = request.frequencies[0] * std::pow(2.0, cents / 1200.0);
        const double stray = worst_stray_db(spectrum_db(s, channels, channel), f, c.rate);
        EXPECT_LT(stray, -60.0) << "channel " << channel;
        RecordProperty(std::string("stray_db_channel_") + std::to_string(channel),
                       std::to_string(stray));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waves, SynthAliasing,
    testing::Values(AliasCase{"Saw2000At44100", "saw:2000", 44100, false},
                    AliasCase{"Pulse2000At44100", "pulse:2000:0.3", 44100, false},
                    AliasCase{"StereoSaw2000At44100", "saw:2000", 44100, true},
                    AliasCase{"Saw3100At48000", "saw:3100", 48000, false},
                    AliasCase{"Saw110At44100", "saw:110", 44100, false},
                    AliasCase{"Pulse7000At22050", "pulse:7000:0.5", 22050, false}),
    [](const testing::TestParamInfo<AliasCase> &p) { return p.param.name; });

struct HarmonicCase {
    const char *name;
    SynthWave wave;
    double width;
};

class SynthHarmonics : public testing::TestWithParam<HarmonicCase> {};

// Every harmonic below half the rate at the waveform's level: a saw's
// k-th at 1/k, a pulse's at |sin(pi k w)| / k, both relative to the
// fundamental.  The fundamental sits on an FFT bin (2972 bins of
// 44100 / 65536 Hz, 1999.9 Hz) so that no harmonic loses level between
// bins; 0.01 dB is far above the interpolation's error (-100 dB) and the
// window's leakage from the neighbours (-92 dB).
TEST_P(SynthHarmonics, HarmonicsHaveTheWaveformsLevels)
{
    const HarmonicCase &c = GetParam();
    SynthRequest request;
    request.wave = c.wave;
    request.width = c.width;
    constexpr size_t kBin = 2972;
    request.frequencies.assign(1, double(kBin) * 44100.0 / double(kFftSize));
    const std::vector<double> db =
        spectrum_db(synthesize_carrier(request, 44100, false, kFftSize), 1, 0);
    const double kPiWidth = kPi * c.width;
    auto level = [&](double k) {
        return c.wave == SynthWave::kSaw ? 1.0 / k : std::fabs(std::sin(kPiWidth * k)) / k;
    };
    for (size_t k = 2; k * kBin < kFftSize / 2; ++k) {
        const double expected = 20.0 * std::log10(level(double(k)) / level(1.0));
        if (expected < -80.0)  // a zero of the pulse's spectrum
            EXPECT_LT(db[k * kBin] - db[kBin], -80.0) << "harmonic " << k;
        else
            EXPECT_NEAR(db[k * kBin] - db[kBin], expected, 0.01) << "harmonic " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Waves, SynthHarmonics,
                         testing::Values(HarmonicCase{"Saw", SynthWave::kSaw, 0.5},
                                         HarmonicCase{"Pulse30", SynthWave::kPulse, 0.3},
                                         HarmonicCase{"Pulse05", SynthWave::kPulse, 0.05}),
                         [](const testing::TestParamInfo<HarmonicCase> &p) {
                             return p.param.name;
                         });

TEST(SynthAliasing, MeasureSeesTheAliasesOfAPlainSaw)
{
    // The sawtooth drawn point by point: its partials above half the rate
    // fold back to about -30 dB.  The measure has to catch that.
    std::vector<float> naive(kFftSize);
    for (size_t i = 0; i < kFftSize; ++i) {
        const double phase = std::fmod(2000.0 * double(i) / 44100.0, 1.0);
        naive[i] = float(1.0 - 2.0 * phase);
    }
    const double naiveStray = worst_stray_db(spectrum_db(naive, 1, 0), 2000.0, 44100);
    RecordProperty("stray_db", std::to_string(naiveStray));
    EXPECT_GT(naiveStray, -40.0);
}

struct PeakCase {
    const char *name;
    const char *request;
    uint32_t rate;
    bool stereo;
    uint64_t frames;
};

class SynthSignal : public testing::TestWithParam<PeakCase> {};

TEST_P(SynthSignal, PeakIsExactlyMinusOneDbfs)
{
    const PeakCase &c = GetParam();
    SynthRequest request;
    ASSERT_TRUE(parse_synth_request(c.request, request));
    const std::vector<float> s = synthesize_carrier(request, c.rate, c.stereo, c.frames);
    ASSERT_EQ(s.size(), c.frames * (c.stereo ? 2 : 1));
    EXPECT_EQ(peak_absolute(s.data(), s.size()), synth_peak_level());
    EXPECT_EQ(synth_peak_level(), 0.891250938f);
}

TEST_P(SynthSignal, BlocksSeekAndRestartGiveTheSameSamples)
{
    const PeakCase &c = GetParam();
    SynthRequest request;
    ASSERT_TRUE(parse_synth_request(c.request, request));
    const std::vector<float> whole = synthesize_carrier(request, c.rate, c.stereo, c.frames);
    SynthCarrier carrier(request, c.rate, c.stereo, c.frames);
    const uint32_t channels = carrier.channel_count();
    std::mt19937 random(20261222);  // block lengths 0 .. 9999
    for (int pass = 0; pass < 2; ++pass) {
        carrier.seek(0);
        std::vector<float> blocks(whole.size() + 1, 7.0f);  // a guard after the end
        size_t frame = 0;
        for (;;) {
            const size_t want = random() % 10000;
            const size_t got = carrier.read(blocks.data() + frame * channels, want);
            ASSERT_LE(got, want);
            frame += got;
            if (frame == c.frames)
                break;
            ASSERT_EQ(got, want);
        }
        EXPECT_EQ(carrier.read(blocks.data(), 10), 0u);  // at the end
        EXPECT_EQ(blocks.back(), 7.0f);
        blocks.pop_back();
        ASSERT_EQ(0, std::memcmp(blocks.data(), whole.data(), whole.size() * sizeof(float)))
            << "pass " << pass;
    }
    const uint64_t middle = c.frames / 3;
    carrier.seek(middle);
    std::vector<float> tail((c.frames - middle) * channels);
    EXPECT_EQ(carrier.read(tail.data(), c.frames), c.frames - middle);
    EXPECT_EQ(
        0, std::memcmp(tail.data(), whole.data() + middle * channels, tail.size() * sizeof(float)));
}

INSTANTIATE_TEST_SUITE_P(
    Carriers, SynthSignal,
    testing::Values(PeakCase{"SawChord", "saw:110,138.6,164.8", 44100, false, 100000},
                    PeakCase{"StereoSawChord", "saw:55,82.5", 48000, true, 50001},
                    PeakCase{"PulseChord", "pulse:98,147:0.2", 44100, false, 44100},
                    PeakCase{"LowSawAt192000", "saw:20", 192000, false, 20000},
                    PeakCase{"Noise", "noise", 44100, false, 30000},
                    PeakCase{"StereoNoise", "noise:77", 22050, true, 30000}),
    [](const testing::TestParamInfo<PeakCase> &p) { return p.param.name; });

TEST(SynthNoise, SeedDecidesAndStereoChannelsAreIndependent)
{
    SynthRequest one, same, other;
    ASSERT_TRUE(parse_synth_request("noise", one));
    ASSERT_TRUE(parse_synth_request("noise:1", same));
    ASSERT_TRUE(parse_synth_request("noise:2", other));
    const size_t frames = 44100;
    const std::vector<float> a = synthesize_carrier(one, 44100, true, frames);
    EXPECT_EQ(a, synthesize_carrier(same, 44100, true, frames));
    EXPECT_NE(a, synthesize_carrier(other, 44100, true, frames));

    // Correlations near 0: between the channels, and of each channel with
    // itself one frame later (white).  0.03 is six standard errors
    // (1 / sqrt(44100)) of a truly independent pair.
    auto correlation = [&](size_t i0, size_t step0, size_t i1, size_t step1, size_t n) {
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t k = 0; k < n; ++k) {
            const double x = a[i0 + k * step0], y = a[i1 + k * step1];
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        return sxy / std::sqrt(sxx * syy);
    };
    EXPECT_LT(std::fabs(correlation(0, 2, 1, 2, frames)), 0.03);
    EXPECT_LT(std::fabs(correlation(0, 2, 2, 2, frames - 1)), 0.03);
    EXPECT_LT(std::fabs(correlation(1, 2, 3, 2, frames - 1)), 0.03);
}

struct SoundsCase {
    const char *what;
    bool stereo;
    bool sounds;
};

// At 8000 Hz a voice sounds when its fundamental lies strictly below
// 4000 Hz.  The stereo pair's left voice is 5 cents flat, x 2^(-5/1200) =
// x 0.997116: 4000 -> 3988.5 and 4011 -> 3999.4 sound on the left, 4012 ->
// 4000.4 does not.  The answer agrees with the carrier actually made.
TEST(SynthCarrier, SoundsUnlessEveryVoiceIsAtOrAboveHalfTheRate)
{
    const SoundsCase cases[] = {
        {"saw:3999", false, true},
        {"saw:4000", false, false},
        {"saw:5000,9000", false, false},
        {"saw:9000,3000", false, true},
        {"pulse:4000,20000:0.5", false, false},
        {"saw:4000", true, true},
        {"saw:4011", true, true},
        {"saw:4012", true, false},
        {"noise", false, true},
        {"noise:3", true, true},
    };
    for (const SoundsCase &c : cases) {
        SynthRequest request;
        ASSERT_TRUE(parse_synth_request(c.what, request)) << c.what;
        EXPECT_EQ(synth_carrier_sounds(request, 8000, c.stereo), c.sounds)
            << c.what << (c.stereo ? " stereo" : "");
        EXPECT_EQ(SynthCarrier(request, 8000, c.stereo, 800).raw_peak() > 0.0f, c.sounds)
            << c.what << (c.stereo ? " stereo" : "");
    }
}

TEST(SynthCarrier, NotesAboveHalfTheRateAreSilent)
{
    SynthRequest request;
    ASSERT_TRUE(parse_synth_request("saw:5000,9000", request));
    SynthCarrier carrier(request, 8000, true, 1000);
    EXPECT_EQ(carrier.raw_peak(), 0.0f);
    std::vector<float> s(2000, 1.0f);
    EXPECT_EQ(carrier.read(s.data(), 1000), 1000u);
    EXPECT_EQ(s, std::vector<float>(2000, 0.0f));
}

}  // namespace

namespace {

// An ensemble's copies start at phases of their own, from the seed; plain
// notes start at phase 0, where every saw and the sum of them is 0.  The
// copies hold their pitch apart: each note name at its frequency, in a
// chord the copies stay spread.
TEST(SynthEnsemble, CopiesStartAtPhasesOfTheirOwnPlainNotesAtZero)
{
    struct Case {
        const char *word;
        bool silentFirstFrame;
    };
    const Case cases[] = {{"saw:220,221.27,222.55", true},
                          {"saw:A3,C#4,E4", true},
                          {"saw:220*3@10", false},
                          {"saw:A3*2@0", false},
                          {"pulse:110*8@100:0.5", false}};
    for (const Case &c : cases) {
        SynthRequest request;
        ASSERT_TRUE(parse_synth_request(c.word, request)) << c.word;
        SynthCarrier synth(request, 44100, false, 64);
        float first = 0.0f;
        synth.read(&first, 1);
        EXPECT_EQ(first == 0.0f, c.silentFirstFrame) << c.word;
        SynthRequest again;
        ASSERT_TRUE(parse_synth_request(c.word, again));
        EXPECT_EQ(again.phases, request.phases) << c.word << ": the same phases every time";
    }
}

TEST(SynthEnsemble, NoteNamesSoundAtTheirPitch)
{
    struct Case {
        const char *word;
        double hz;
    };
    const Case cases[] = {
        {"saw:A2", 110.0}, {"saw:c4", 261.6255653005986}, {"saw:Gb5", 739.9888454232688}};
    for (const Case &c : cases) {
        SynthRequest request;
        ASSERT_TRUE(parse_synth_request(c.word, request)) << c.word;
        const std::vector<float> out = synthesize_carrier(request, 44100, false, 44100);
        const std::vector<double> samples(out.begin(), out.end());
        const double measured = test_support::fitted_frequency(samples, 44100, c.hz);
        EXPECT_LT(std::fabs(1200.0 * std::log2(measured / c.hz)), 1.0) << c.word;
    }
}

}  // namespace
