// The sound options of the vocoder program, run as a user runs them: a
// table of settings per option and the property of the written sound each
// must show (rise and fall times, energy above 5 kHz, peak, loudness, the
// bytes of the plain run, headers), measured on the files the program
// writes.
#include "sound_fixtures.h"
#include "test_support.h"

#include "audio_out/wave_writer.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace sound_fixtures;
using test_support::ProcessResult;
using test_support::run_vocoder;

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Integrated loudness measured by libebur128 itself, in LUFS.
double loudness_of(const test_support::DecodedSound &d)
{
    ebur128_state *st = ebur128_init(unsigned(d.channels), static_cast<unsigned long>(d.sampleRate),
                                     EBUR128_MODE_I);
    EXPECT_NE(st, nullptr);
    if (st == nullptr)
        return NAN;
    ebur128_add_frames_float(st, d.samples.data(), size_t(d.frames));
    double lufs = NAN;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// The 16-bit samples of the plain run, made by the engine called directly:
// 24 bands of 4 filters, `setup` applied to the record, one call over the
// whole signal, gain carrier peak / output peak, the writer's limit and
// conversion.
std::vector<int16_t> engine_run(std::vector<float> carrier, int channels,
                                const std::vector<float> &modulator, uint32_t rate,
                                const std::function<void(VocoderState *)> &setup)
{
    auto state = std::make_unique<VocoderState>();
    EXPECT_EQ(vocoder_init(state.get(), 24, 4, rate, uint8_t(channels)), 1);
    setup(state.get());
    const uint32_t frames = uint32_t(carrier.size() / size_t(channels));
    const float carrierPeak = peak_of(carrier);
    vocoder_process(state.get(), carrier.data(), modulator.data(), carrier.data(), frames);
    const float outputPeak = peak_of(carrier);
    const float gain = outputPeak > 0.0f ? carrierPeak / outputPeak : 1.0f;
    std::vector<int16_t> codes;
    for (float x : carrier) {
        const double p = double(gain) * double(x);
        codes.push_back(sample_to_s16(p < -1.0 ? -1.0f : p > 1.0 ? 1.0f : float(p)));
    }
    return codes;
}

// ---- Attack and release ----

// The output's amplitude, one value per period of a 1 kHz tone at 48000 Hz
// (48 frames): sqrt(2) x the RMS of the period, which for a steady sine is
// its amplitude, without ripple.
std::vector<double> period_amplitudes(const std::vector<float> &s)
{
    std::vector<double> a;
    for (size_t i = 0; i + 48 <= s.size(); i += 48) {
        double e = 0.0;
        for (size_t k = i; k < i + 48; ++k)
            e += double(s[k]) * double(s[k]);
        a.push_back(std::sqrt(2.0 * e / 48.0));
    }
    return a;
}

// Seconds from `from` (a period index) until the amplitude first crosses
// `level`, upwards when rising, else downwards.
double seconds_to(const std::vector<double> &a, size_t from, double level, bool rising)
{
    for (size_t i = from; i < a.size(); ++i) {
        if (rising ? a[i] >= level : a[i] <= level)
            return double(i - from) * 48.0 / 48000.0;
    }
    return INFINITY;
}

struct TimesCase {
    const char *name;
    std::vector<std::string> words;
    double attack;   // the time the rise must follow, seconds
    double release;  // the time the fall must follow
};
void PrintTo(const TimesCase &c, std::ostream *os)
{
    *os << c.name;
}

class AttackAndRelease : public testing::TestWithParam<TimesCase> {};

// A 1 kHz tone burst (1 s on from 0.1 s, then 1 s off) vocodes a steady
// 1 kHz sine.  Four one-pole stages in series that each move by 40 dB over
// T have a step response of a gamma law of shape 4 and time constant
// T / ln 100: it crosses 10 % after 1.745 and 90 % after 6.681 time
// constants, so the 10-90 % rise, and the 90-10 % fall, take 1.072 T.
// Measured, every time lies between 0.75 x 1.072 T and 1.35 x 1.072 T +
// 6 ms: the band filters' own response adds up to 6 ms (both times at
// 0.002 s give 6 ms), and with unequal times the first stage rides the
// rectified tone's ripple, towards its crests with a slow release (the rise
// ends later, 1.3 x at 0.02 / 0.2) and towards its troughs with a fast one
// (earlier, 0.81 x at 0.5 / 0.002).  The bounds keep every row far from
// the other time's value.
TEST_P(AttackAndRelease, RiseAndFallFollowTheirTimes)
{
    const TimesCase &c = GetParam();
    constexpr uint32_t kRate = 48000;
    const size_t frames = 2 * kRate + kRate / 10;
    std::vector<float> carrier(frames);
    std::vector<float> modulator(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double tone = std::sin(2 * kPi * 1000.0 * double(i) / kRate);
        carrier[i] = float(0.5 * tone);
        modulator[i] = i >= kRate / 10 && i < kRate / 10 + kRate ? float(0.5 * tone) : 0.0f;
    }
    Session session;
    const std::string cPath = session.input("c.wav", 1, kRate, carrier);
    const std::string mPath = session.input("m.wav", 1, kRate, modulator);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--bits", "32"});
    const std::vector<double> a =
        period_amplitudes(session.run(cPath, mPath, "o.wav", words).samples);

    const size_t on = kRate / 10 / 48;
    const size_t off = on + kRate / 48;
    double plateau = 0.0;  // the mean over the burst's last 100 ms
    for (size_t i = off - 100; i < off; ++i)
        plateau += a[i] / 100.0;
    const double rise =
        seconds_to(a, on, 0.9 * plateau, true) - seconds_to(a, on, 0.1 * plateau, true);
    const double fall =
        seconds_to(a, off, 0.1 * plateau, false) - seconds_to(a, off, 0.9 * plateau, false);
    RecordProperty("rise_ms", std::to_string(1000 * rise));
    RecordProperty("fall_ms", std::to_string(1000 * fall));
    const auto low = [](double t) { return 0.75 * 1.072 * t; };
    const auto high = [](double t) { return 1.35 * 1.072 * t + 0.006; };
    EXPECT_GE(rise, low(c.attack)) << "rise " << rise;
    EXPECT_LE(rise, high(c.attack)) << "rise " << rise;
    EXPECT_GE(fall, low(c.release)) << "fall " << fall;
    EXPECT_LE(fall, high(c.release)) << "fall " << fall;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttackAndRelease,
    testing::ValuesIn(std::vector<TimesCase>{
        {"reaction_time_alone", {"-r", "0.05"}, 0.05, 0.05},
        {"fast_attack_slow_release", {"--attack", "0.005", "--release", "0.3"}, 0.005, 0.3},
        {"slow_attack_fast_release", {"--attack", "0.3", "--release", "0.01"}, 0.3, 0.01},
        {"attack_alone_release_from_r", {"--attack", "0.02", "-r", "0.2"}, 0.02, 0.2},
        {"release_alone_attack_from_r", {"-r", "0.15", "--release", "0.04"}, 0.15, 0.04},
        {"attack_at_its_low_bound", {"--attack", "0.002", "--release", "0.5"}, 0.002, 0.5},
        {"release_at_its_low_bound", {"--release", "0.002", "--attack", "0.5"}, 0.5, 0.002},
        {"explicit_times_win_over_r",
         {"--attack", "0.1", "--release", "0.02", "-r", "1"},
         0.1,
         0.02},
    }),
    [](const testing::TestParamInfo<TimesCase> &p) { return std::string(p.param.name); });

// ---- The plain run kept ----

// A stereo pad and a speech-like modulator at 44100 Hz, 0.5 s.
class PlainInputs : public testing::Test {
protected:
    static constexpr uint32_t kRate = 44100;
    static constexpr size_t kFrames = 22050;
    void SetUp() override
    {
        carrier = low_pad(kFrames, kRate, 2);
        modulator = speech_like(kFrames, kRate, 5512);
        cPath = session.input("c.wav", 2, kRate, carrier);
        mPath = session.input("m.wav", 1, kRate, modulator);
    }
    std::vector<uint8_t> run_bytes(const std::string &name, const std::vector<std::string> &words)
    {
        session.run(cPath, mPath, name, words);
        return session.bytes(name);
    }
    Session session;
    std::vector<float> carrier;
    std::vector<float> modulator;
    std::string cPath;
    std::string mPath;
};

struct SameBytesCase {
    const char *name;
    std::vector<std::string> words;
    std::vector<std::string> plainWords;  // the run without sound options it equals
    float reaction = 0.03f;               // that run's engine settings
    float shift = 1.0f;
};
void PrintTo(const SameBytesCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlainBytes : public PlainInputs, public testing::WithParamInterface<SameBytesCase> {};

// Settings that leave the sound as the plain run makes it give its file byte
// for byte, and the plain run is the engine's output at the carrier's peak.
TEST_P(PlainBytes, EqualThePlainRun)
{
    const SameBytesCase &c = GetParam();
    const std::vector<uint8_t> plain = run_bytes("plain.wav", c.plainWords);
    EXPECT_EQ(run_bytes("option.wav", c.words), plain);
    EXPECT_EQ(codes_of(plain), engine_run(carrier, 2, modulator, kRate, [&](VocoderState *st) {
                  vocoder_set_reaction_time(st, c.reaction);
                  vocoder_set_formant_shift(st, c.shift);
              }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainBytes,
    testing::ValuesIn(std::vector<SameBytesCase>{
        {"attack_and_release_equal_to_r",
         {"-r", "0.1", "--attack", "0.1", "--release", "0.1"},
         {"-r", "0.1"},
         0.1f},
        {"attack_and_release_equal_to_the_default", {"--attack", "0.03", "--release=0.03"}, {}},
        {"attack_and_release_before_r",
         {"--attack", "0.5", "--release", "0.5", "-r", "0.5"},
         {"-r", "0.5"},
         0.5f},
        {"noise_0", {"--noise", "0", "-s", "1.5"}, {"-s", "1.5"}, 0.03f, 1.5f},
        {"mix_1", {"--mix", "1"}, {}},
        {"bits_16", {"--bits", "16"}, {}},
        {"channel_1_of_a_mono_modulator", {"--modulator-channel", "1"}, {}},
        {"mix_of_a_mono_modulator", {"--modulator-channel", "mix"}, {}},
        {"resample_at_equal_rates", {"--resample"}, {}},
        {"all_of_them",
         {"--mix", "1", "--bits", "16", "--noise", "0", "--resample", "--modulator-channel", "mix",
          "--attack", "0.01", "--release", "0.01", "-r", "0.01", "-s", "0.5"},
         {"-r", "0.01", "-s", "0.5"},
         0.01f,
         0.5f},
    }),
    [](const testing::TestParamInfo<SameBytesCase> &p) { return std::string(p.param.name); });

// `second` (one second of a signal) repeated to `frames` frames.
std::vector<float> repeated(const std::vector<float> &second, size_t frames, int channels)
{
    std::vector<float> s;
    while (s.size() < frames * size_t(channels))
        s.insert(s.end(), second.begin(), second.end());
    s.resize(frames * size_t(channels));
    return s;
}

// Inputs of more than two vocoding blocks (262144 frames each): 600000
// frames at 16000 Hz, one second of each fixture over and over (making the
// fixtures whole would take seconds), made once for the whole table.
class LongInputs : public testing::Test {
protected:
    static constexpr uint32_t kRate = 16000;
    static constexpr size_t kFrames = 600000;
    static void SetUpTestSuite()
    {
        session = new Session;
        session->input("c.wav", 2, kRate, repeated(low_pad(kRate, kRate, 2), kFrames, 2));
        const std::vector<float> speech = speech_like(kRate, kRate, 4000);
        session->input("m.wav", 1, kRate, repeated(speech, kFrames, 1));
        session->input("s.wav", 2, kRate,
                       repeated(interleave({voiced(kRate, kRate), speech}), kFrames, 2));
        // Half the rate: 300000 frames convert to the carrier's 600000.
        session->input("e.wav", 1, kRate / 2,
                       repeated(speech_like(kRate / 2, kRate / 2, 2000), kFrames / 2, 1));
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    static Session *session;
};
Session *LongInputs::session = nullptr;

struct ThreadsCase {
    const char *name;
    std::vector<std::string> words;  // C, M, S and E stand for the inputs
};
void PrintTo(const ThreadsCase &c, std::ostream *os)
{
    *os << c.name;
}

class ThreadsOverBlocks : public LongInputs, public testing::WithParamInterface<ThreadsCase> {};

// With more than one thread the next block is read and the last one stored
// on a thread beside the engine; with --threads 1 the same steps run in
// turn.  Over more than two blocks every sound option gives the same bytes
// either way.
TEST_P(ThreadsOverBlocks, OneAndTwoThreadsGiveTheSameBytes)
{
    const ThreadsCase &c = GetParam();
    const std::string names[] = {"C", "M", "S", "E"};
    const std::string files[] = {"c.wav", "m.wav", "s.wav", "e.wav"};
    std::vector<std::string> words;
    for (const std::string &word : c.words) {
        const auto at = std::find(std::begin(names), std::end(names), word) - std::begin(names);
        words.push_back(at < 4 ? session->path(files[at]) : word);
    }
    std::vector<std::vector<uint8_t>> outputs;
    for (const char *threads : {"1", "2"}) {
        std::vector<std::string> args = words;
        args.insert(args.end(), {"-o", session->path("o.wav"), "--threads", threads});
        expect_success(run_vocoder(args));
        outputs.push_back(session->bytes("o.wav"));
    }
    ASSERT_GT(outputs[0].size(), 2 * 262144u * 2);  // more than two blocks of 16-bit mono
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ThreadsOverBlocks,
    testing::ValuesIn(std::vector<ThreadsCase>{
        {"attack_and_release", {"-c", "C", "-m", "M", "--attack", "0.005", "--release", "0.3"}},
        {"noise", {"-c", "C", "-m", "M", "--noise", "0.5"}},
        {"mix", {"-c", "C", "-m", "M", "--mix", "0.7"}},
        {"level", {"-c", "C", "-m", "M", "--level", "-3"}},
        {"loudness", {"-c", "C", "-m", "M", "--loudness", "-20"}},
        {"loudness_of_a_blend", {"-c", "C", "-m", "M", "--mix", "0.5", "--loudness", "-20"}},
        {"modulator_channel", {"-c", "C", "-m", "S", "--modulator-channel", "2"}},
        {"modulator_mix", {"-c", "C", "-m", "S", "--modulator-channel", "mix"}},
        {"resample", {"-c", "C", "-m", "E", "--resample"}},
        {"bits_24", {"-c", "C", "-m", "M", "--bits", "24"}},
        {"bits_32", {"-c", "C", "-m", "M", "--bits", "32"}},
        {"synth", {"-m", "M", "--synth", "saw:110,165,220"}},
        {"synth_stereo_noise", {"-m", "M", "--synth", "noise:5", "--stereo"}},
        {"follow_pitch", {"-m", "M", "--follow-pitch", "--chord", "0,7", "--scale", "D:dorian"}},
        {"follow_pitch_pair_of_a_channel",
         {"-m", "S", "--modulator-channel", "1", "--follow-pitch", "--stereo"}},
    }),
    [](const testing::TestParamInfo<ThreadsCase> &p) { return std::string(p.param.name); });

struct PrecedenceCase {
    const char *name;
    std::vector<std::string> words;
    float attack;  // the follower times the run must use
    float release;
};
void PrintTo(const PrecedenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class TimesPrecedence : public PlainInputs, public testing::WithParamInterface<PrecedenceCase> {};

// An explicit --attack or --release wins wherever it stands; -r sets the
// one not given.  The output equals the engine set to the two times alone.
TEST_P(TimesPrecedence, ExplicitTimesWinAndTheReactionTimeFillsIn)
{
    const PrecedenceCase &c = GetParam();
    EXPECT_EQ(codes_of(run_bytes("o.wav", c.words)),
              engine_run(carrier, 2, modulator, kRate, [&](VocoderState *st) {
                  ASSERT_EQ(vocoder_set_attack_time(st, c.attack), 1);
                  ASSERT_EQ(vocoder_set_release_time(st, c.release), 1);
              }));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimesPrecedence,
                         testing::ValuesIn(std::vector<PrecedenceCase>{
                             {"attack_before_r", {"--attack", "0.005", "-r", "0.2"}, 0.005f, 0.2f},
                             {"attack_after_r", {"-r", "0.2", "--attack", "0.005"}, 0.005f, 0.2f},
                             {"release_before_r", {"--release", "0.3", "-r", "0.01"}, 0.01f, 0.3f},
                             {"both_given_r_unused",
                              {"--attack", "0.005", "--release", "0.3", "-r", "0.7"},
                              0.005f,
                              0.3f},
                             {"attack_alone_release_default", {"--attack", "0.01"}, 0.01f, 0.03f},
                             {"repeated_release_keeps_the_later",
                              {"--release", "0.01", "--release", "0.2"},
                              0.03f,
                              0.2f},
                         }),
                         [](const testing::TestParamInfo<PrecedenceCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- Noise for unvoiced sounds ----

// Energy of 4096 frames from `from` at and above `cutoff` Hz (all of it for
// 0), under a Hann window.
double band_energy(const std::vector<float> &x, size_t from, double cutoff, uint32_t rate)
{
    const size_t n = 4096;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = double(x[from + i]) * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n)));
    test_support::fft(a);
    double e = 0.0;
    for (size_t k = 0; k <= n / 2; ++k)
        if (double(k) * rate / double(n) >= cutoff)
            e += std::norm(a[k]);
    return e;
}

struct NoiseCase {
    const char *name;
    const char *amount;
    double minimumRiseDb;  // of the fricatives' energy above 5 kHz
};
void PrintTo(const NoiseCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoiseForFricatives : public testing::TestWithParam<NoiseCase> {};

// A pad with nothing above 4 kHz leaves a fricative nothing to shape up
// there: without noise the output above 5 kHz is only what the 16-bit
// rounding and the filters' skirts leave.  With noise the fricatives' upper
// energy rises by the row's bound or more, while the vowels, whose upper
// envelopes are small, change by less than 1 dB as a whole (the output's
// peak, which sets the level, lies in a vowel).
TEST_P(NoiseForFricatives, FricativesGainUpperEnergyWhileVowelsChangeLittle)
{
    const NoiseCase &c = GetParam();
    constexpr uint32_t kRate = 44100;
    constexpr size_t kSegment = 11025;  // vowel, fricative, vowel, ... 0.25 s each
    constexpr size_t kSegments = 8;
    Session session;
    const std::string cPath =
        session.input("c.wav", 1, kRate, low_pad(kSegment * kSegments, kRate));
    const std::string mPath =
        session.input("m.wav", 1, kRate, speech_like(kSegment * kSegments, kRate, kSegment));
    const std::vector<float> plain = session.run(cPath, mPath, "plain.wav", {}).samples;
    const std::vector<float> noisy =
        session.run(cPath, mPath, "noisy.wav", {"--noise", c.amount}).samples;
    EXPECT_EQ(
        session.bytes("noisy.wav"),
        (session.run(cPath, mPath, "again.wav", {"--noise", c.amount}), session.bytes("again.wav")))
        << "the noise repeats from run to run";

    for (size_t k = 0; k < kSegments; ++k) {
        const size_t middle = k * kSegment + kSegment / 2 - 2048;
        if (k % 2 == 1) {
            const double rise = 10 * std::log10(band_energy(noisy, middle, 5000, kRate) /
                                                band_energy(plain, middle, 5000, kRate));
            EXPECT_GE(rise, c.minimumRiseDb) << "fricative " << k / 2;
            RecordProperty("fricative_rise_db_" + std::to_string(k / 2), std::to_string(rise));
        } else {
            const double change = 10 * std::log10(band_energy(noisy, middle, 0, kRate) /
                                                  band_energy(plain, middle, 0, kRate));
            EXPECT_LT(std::fabs(change), 1.0) << "vowel " << k / 2;
            RecordProperty("vowel_change_db_" + std::to_string(k / 2), std::to_string(change));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoiseForFricatives,
                         testing::ValuesIn(std::vector<NoiseCase>{
                             {"little", "0.05", 20.0},
                             {"half", "0.5", 20.0},
                             {"full", "1", 20.0},
                         }),
                         [](const testing::TestParamInfo<NoiseCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- Blend, level and loudness ----

// A 16-bit file stores x as floor((x + 1) x 32767.5) - 32768, which reads
// back as that / 32768: a positive peak comes back up to 2 steps of 1/32768
// low (half a step of scale, one of the floor), a negative one up to one
// step high.
constexpr double kStoredPeakSlack = 2.0 / 32768;

class LevelInputs : public testing::Test {
protected:
    static constexpr uint32_t kRate = 44100;
    void SetUp() override
    {
        carrier = low_pad(2 * kRate, kRate);
        cPath = session.input("c.wav", 1, kRate, carrier);
        mPath = session.input("m.wav", 1, kRate, speech_like(2 * kRate, kRate, 11025));
    }
    Session session;
    std::vector<float> carrier;
    std::string cPath;
    std::string mPath;
};

class WetMix : public LevelInputs, public testing::WithParamInterface<const char *> {};

// The blend is wet x the vocoded signal at the carrier's peak + (1 - wet) x
// the carrier, written at gain 1: in float files, sample for sample, the
// fully wet file and the carrier blended by hand, to within the rounding of
// the two products and their sum (a few float steps of values below 1).
// Fully dry is the carrier itself, and in 16 bits exactly its conversion.
TEST_P(WetMix, BlendsTheVocodedSignalAtTheCarriersPeakWithTheCarrier)
{
    const double wet = std::stod(GetParam());
    const std::vector<float> vocoded =
        session.run(cPath, mPath, "wet.wav", {"--bits", "32"}).samples;
    const std::vector<float> blend =
        session.run(cPath, mPath, "blend.wav", {"--bits", "32", "--mix", GetParam()}).samples;
    ASSERT_EQ(blend.size(), carrier.size());
    double worst = 0.0;
    for (size_t i = 0; i < blend.size(); ++i)
        worst = std::max(worst,
                         std::fabs(double(blend[i]) - (wet * vocoded[i] + (1 - wet) * carrier[i])));
    EXPECT_LT(worst, 3e-7);
    if (wet == 0.0) {
        EXPECT_EQ(blend, carrier);
        session.run(cPath, mPath, "dry16.wav", {"--mix", "0"});
        std::vector<int16_t> expected;
        for (float x : carrier)
            expected.push_back(sample_to_s16(x));
        EXPECT_EQ(codes_of(session.bytes("dry16.wav")), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Wet, WetMix, testing::Values("0", "0.25", "0.5", "0.9", "1"),
                         [](const testing::TestParamInfo<const char *> &p) {
                             std::string name = std::string("wet_") + p.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

struct LevelCase {
    const char *name;
    std::vector<std::string> words;
    double dbfs;  // the peak the output must have
};
void PrintTo(const LevelCase &c, std::ostream *os)
{
    *os << c.name;
}

class PeakLevel : public LevelInputs, public testing::WithParamInterface<LevelCase> {};

// The measured peak lands on the level: in a float file to within the
// rounding of the gain and of one product (2^-22 relative), in a 16-bit or
// 24-bit file to within kStoredPeakSlack.
TEST_P(PeakLevel, MeasuredPeakIsTheLevel)
{
    const LevelCase &c = GetParam();
    const bool floats = std::find(c.words.begin(), c.words.end(), "32") != c.words.end();
    const float peak = peak_of(session.run(cPath, mPath, "o.wav", c.words).samples);
    const double level = std::pow(10.0, c.dbfs / 20.0);
    EXPECT_NEAR(peak, level, floats ? level * 0x1p-22 : kStoredPeakSlack) << db(peak) << " dBFS";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeakLevel,
    testing::ValuesIn(std::vector<LevelCase>{
        {"full_scale", {"--level", "0", "--bits", "32"}, 0.0},
        {"minus_3", {"--level", "-3", "--bits", "32"}, -3.0},
        {"lowest", {"--level=-60", "--bits", "32"}, -60.0},
        {"after_the_blend", {"--mix", "0.5", "--level", "-20", "--bits", "32"}, -20.0},
        {"in_16_bits", {"--level", "-6"}, -6.0},
        {"in_24_bits", {"--level", "-12.5", "--bits", "24"}, -12.5},
    }),
    [](const testing::TestParamInfo<LevelCase> &p) { return std::string(p.param.name); });

class Loudness : public LevelInputs, public testing::WithParamInterface<LevelCase> {};

// libebur128 measures the written file at the target to within 0.1 LU.
TEST_P(Loudness, MeasuredLoudnessIsTheTarget)
{
    const LevelCase &c = GetParam();
    const test_support::DecodedSound out = session.run(cPath, mPath, "o.wav", c.words);
    EXPECT_NEAR(loudness_of(out), c.dbfs, 0.1);
    EXPECT_LE(peak_of(out.samples), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Loudness,
    testing::ValuesIn(std::vector<LevelCase>{
        {"broadcast", {"--loudness", "-23"}, -23.0},
        {"equals_form", {"--loudness=-19"}, -19.0},
        {"quiet", {"--loudness", "-45", "--bits", "32"}, -45.0},
        {"lowest", {"--loudness", "-70", "--bits", "32"}, -70.0},
        {"after_the_blend", {"--mix", "0.3", "--loudness", "-20", "--bits", "24"}, -20.0},
    }),
    [](const testing::TestParamInfo<LevelCase> &p) { return std::string(p.param.name); });

using LoudnessLimit = LevelInputs;

// A target that would need a peak above 0 dBFS: the gain stops at a full
// scale peak, the result measures below the target, and on a terminal a
// note says so with the loudness reached.
TEST_F(LoudnessLimit, StopsAtAFullScalePeakAndSaysSo)
{
    test_support::RunOptions terminal;
    terminal.stderrTerminal = true;
    const ProcessResult r = run_vocoder(
        {"-c", cPath, "-m", mPath, "-o", session.path("o.wav"), "--loudness", "-5", "--bits", "32"},
        terminal);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, "Success.\n");
    EXPECT_EQ(r.status, 0);
    const test_support::DecodedSound out = decoded(session.path("o.wav"));
    EXPECT_NEAR(peak_of(out.samples), 1.0, 0x1p-22);
    const double reached = loudness_of(out);
    EXPECT_LT(reached, -6.0);
    const std::string note = "note: --loudness: the gain stopped at a 0 dBFS peak; the output "
                             "measures ";
    const size_t at = r.err.find(note);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NEAR(std::stod(r.err.substr(at + note.size())), reached, 0.1) << r.err;

    // Not on a terminal: nothing on standard error.
    const ProcessResult plain =
        run_vocoder({"-c", cPath, "-m", mPath, "-o", session.path("p.wav"), "--loudness", "-5"});
    EXPECT_EQ(plain.out, "Success.\n");
    EXPECT_EQ(plain.err, "");
}

// The loudness of the whole of a result shorter than 400 ms, by
// libebur128's own window over exactly its frames (a whole number of
// milliseconds long), in LUFS.
double whole_length_loudness(const test_support::DecodedSound &d)
{
    const auto ms = static_cast<unsigned long>(d.frames * 1000 / uint64_t(d.sampleRate));
    EXPECT_EQ(uint64_t(ms) * uint64_t(d.sampleRate), d.frames * 1000) << "not whole milliseconds";
    ebur128_state *st = ebur128_init(unsigned(d.channels), static_cast<unsigned long>(d.sampleRate),
                                     EBUR128_MODE_M);
    EXPECT_NE(st, nullptr);
    if (st == nullptr)
        return NAN;
    ebur128_add_frames_float(st, d.samples.data(), size_t(d.frames));
    double lufs = NAN;
    ebur128_loudness_window(st, ms, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

struct ShortLoudnessCase {
    const char *name;
    std::vector<std::string> words;
    double lufs;         // what the output must measure
    bool stoppedAtPeak;  // and the note that says so
};
void PrintTo(const ShortLoudnessCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShortLoudness : public testing::TestWithParam<ShortLoudnessCase> {};

// A result of 0.3 s has no complete 400 ms gating block: it is measured as
// one block over its whole length and brought to the target (it used to be
// written at gain 1, some 30 dB too quiet), with a note on a terminal.
// Measured by libebur128's window over the whole result, to within 0.01 LU
// (float rounding of the gain and the samples); where the target would need
// a peak beyond 0 dBFS the gain stops there and the second note gives what
// the output measures.
TEST_P(ShortLoudness, IsMeasuredAsOneBlockWithANote)
{
    const ShortLoudnessCase &c = GetParam();
    constexpr uint32_t kRate = 48000;
    constexpr size_t kFrames = 14400;  // 0.3 s
    Session session;
    const std::string cPath = session.input("c.wav", 2, kRate, low_pad(kFrames, kRate, 2));
    const std::string mPath = session.input("m.wav", 1, kRate, speech_like(kFrames, kRate, 3600));
    std::vector<std::string> args = {"-c", cPath, "-m", mPath, "-o", session.path("o.wav")};
    args.insert(args.end(), c.words.begin(), c.words.end());
    test_support::RunOptions terminal;
    terminal.stderrTerminal = true;
    const ProcessResult r = run_vocoder(args, terminal);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Success.\n");
    const test_support::DecodedSound out = decoded(session.path("o.wav"));
    ASSERT_EQ(out.frames, kFrames);
    const double measured = whole_length_loudness(out);
    std::string notes =
        "note: --loudness: the result is shorter than 0.4 s and was measured as one block\n";
    if (c.stoppedAtPeak) {
        EXPECT_NEAR(peak_of(out.samples), 1.0, 0x1p-22);
        EXPECT_LT(measured, c.lufs);
        char reached[32];
        std::snprintf(reached, sizeof reached, "%.1f", measured);
        notes += std::string("note: --loudness: the gain stopped at a 0 dBFS peak; the output "
                             "measures ") +
                 reached + " LUFS\n";
    } else {
        EXPECT_NEAR(measured, c.lufs, 0.01);
    }
    EXPECT_EQ(r.err, notes);

    // Not on a terminal: the same file, nothing on standard error.
    args[5] = session.path("p.wav");
    expect_success(run_vocoder(args));
    EXPECT_EQ(session.bytes("p.wav"), session.bytes("o.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortLoudness,
    testing::ValuesIn(std::vector<ShortLoudnessCase>{
        {"vocoded", {"--loudness", "-16", "--bits", "32"}, -16.0, false},
        {"blend", {"--loudness", "-30", "--mix", "0.4", "--bits", "32"}, -30.0, false},
        {"stopped_at_the_peak", {"--loudness", "-5", "--bits", "32"}, -5.0, true},
    }),
    [](const testing::TestParamInfo<ShortLoudnessCase> &p) { return std::string(p.param.name); });

// A silent result stays silent whatever level or loudness is asked of it
// (stored as -1, the 16-bit silence).
TEST(SilentResult, StaysSilentAtAnyLevel)
{
    Session session;
    const std::string cPath = session.input("c.wav", 1, 16000, low_pad(8000, 16000));
    const std::string mPath = session.input("m.wav", 1, 16000, std::vector<float>(8000, 0.0f));
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{"--level", "0"},
                                               {"--loudness", "-5"},
                                               {"--loudness", "-70"},
                                               {"--mix", "1", "--level", "-60"}}) {
        session.run(cPath, mPath, "o.wav", words);
        const std::vector<int16_t> codes = codes_of(session.bytes("o.wav"));
        EXPECT_EQ(codes, std::vector<int16_t>(8000, -1)) << words[0] << " " << words[1];
    }
}

// ---- The modulator's channel ----

struct ChannelCase {
    const char *name;
    int channels;       // of the modulator file
    const char *value;  // of --modulator-channel
    int taken;          // the channel whose mono file the run must equal; -1: the mean
};
void PrintTo(const ChannelCase &c, std::ostream *os)
{
    *os << c.name;
}

class ModulatorChannelChoice : public testing::TestWithParam<ChannelCase> {};

// A modulator of several channels vocodes as the mono file of the chosen
// channel, or of the mean of all (each frame's samples summed in double,
// divided once), byte for byte.
TEST_P(ModulatorChannelChoice, VocodesAsTheMonoFileOfTheChoice)
{
    const ChannelCase &c = GetParam();
    constexpr uint32_t kRate = 16000;
    constexpr size_t kFrames = 8000;
    const std::vector<std::vector<float>> channels = {speech_like(kFrames, kRate, 2000, 7),
                                                      voiced(kFrames, kRate),
                                                      speech_like(kFrames, kRate, 1300, 9)};
    std::vector<std::vector<float>> used(channels.begin(), channels.begin() + c.channels);
    std::vector<float> mono(kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        double sum = 0.0;
        for (const std::vector<float> &channel : used)
            sum += double(channel[i]);
        mono[i] = c.taken >= 0 ? used[size_t(c.taken)][i] : float(sum / double(c.channels));
    }
    Session session;
    const std::string cPath = session.input("c.wav", 2, kRate, low_pad(kFrames, kRate, 2));
    const std::string several = session.input("several.wav", c.channels, kRate, interleave(used));
    const std::string one = session.input("one.wav", 1, kRate, mono);
    session.run(cPath, several, "chosen.wav", {"--modulator-channel", c.value});
    session.run(cPath, one, "mono.wav", {});
    EXPECT_EQ(session.bytes("chosen.wav"), session.bytes("mono.wav"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModulatorChannelChoice,
                         testing::ValuesIn(std::vector<ChannelCase>{
                             {"first_of_two", 2, "1", 0},
                             {"second_of_two", 2, "2", 1},
                             {"mean_of_two", 2, "mix", -1},
                             {"last_of_three", 3, "3", 2},
                             {"mean_of_three", 3, "mix", -1},
                         }),
                         [](const testing::TestParamInfo<ChannelCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- Resampling ----

// A 22050 Hz modulator converted to the carrier's 44100 Hz vocodes nearly
// as the same signal made at 44100 Hz: the two float files differ by a
// residue far below the signal (measured: -89 dB; the bound leaves room for
// another build of the converter).
TEST(Resample, ModulatorAtHalfTheRateGivesNearlyTheSameOutput)
{
    Session session;
    const std::string cPath = session.input("c.wav", 2, 44100, low_pad(44100, 44100, 2));
    const std::string half = session.input("m22.wav", 1, 22050, voiced(22050, 22050));
    const std::string full = session.input("m44.wav", 1, 44100, voiced(44100, 44100));
    const std::vector<float> converted =
        session.run(cPath, half, "a.wav", {"--resample", "--bits", "32"}).samples;
    const std::vector<float> direct = session.run(cPath, full, "b.wav", {"--bits", "32"}).samples;
    ASSERT_EQ(converted.size(), direct.size());
    double signal = 0.0;
    double residue = 0.0;
    for (size_t i = 0; i < direct.size(); ++i) {
        signal += double(direct[i]) * direct[i];
        residue += (double(converted[i]) - direct[i]) * (double(converted[i]) - direct[i]);
    }
    const double differenceDb = 10 * std::log10(residue / signal);
    RecordProperty("difference_db", std::to_string(differenceDb));
    EXPECT_LT(differenceDb, -60.0);
}

struct LengthCase {
    const char *name;
    uint32_t rate;       // of the modulator; the carrier has 44100 frames at 44100 Hz
    size_t frames;       // of the modulator, before conversion
    const char *notice;  // before "Success."
    uint64_t outputFrames;
};
void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class ResampledLength : public testing::TestWithParam<LengthCase> {};

// The lengths are compared, and the notices given, in converted frames:
// round(frames x 44100 / rate).
TEST_P(ResampledLength, CountsConvertedFrames)
{
    const LengthCase &c = GetParam();
    Session session;
    const std::string cPath = session.input("c.wav", 1, 44100, low_pad(44100, 44100));
    const std::string mPath = session.input("m.wav", 1, c.rate, voiced(c.frames, c.rate));
    const test_support::DecodedSound out =
        session.run(cPath, mPath, "o.wav", {"--resample"}, c.notice);
    EXPECT_EQ(out.frames, c.outputFrames);
    EXPECT_EQ(out.sampleRate, 44100);
}

const char kCarrierLonger[] = "Info: The carrier is longer than the modulator.\n"
                              "The output will only be as long as the modulator.\n";
const char kModulatorLonger[] = "Info: The modulator is longer than the carrier.\n"
                                "The output will only be as long as the carrier.\n";

INSTANTIATE_TEST_SUITE_P(Cases, ResampledLength,
                         testing::ValuesIn(std::vector<LengthCase>{
                             {"equal_after_conversion", 22050, 22050, "", 44100},
                             {"a_frame_more_is_two", 22050, 22051, kModulatorLonger, 44100},
                             {"a_frame_less_is_two", 22050, 22049, kCarrierLonger, 44098},
                             {"down_from_48000", 48000, 48000, "", 44100},
                             {"up_from_8000", 8000, 7000, kCarrierLonger, 38588},
                         }),
                         [](const testing::TestParamInfo<LengthCase> &p) {
                             return std::string(p.param.name);
                         });

struct NonFiniteCase {
    const char *name;
    uint32_t rate;   // of the modulator; the carrier has 44100 frames at 44100 Hz
    size_t frames;   // of the modulator
    size_t spoiled;  // its frame that is not a finite number
    float value;
    const char *notice;  // of the lengths, before the last line
    bool refused;
};
void PrintTo(const NonFiniteCase &c, std::ostream *os)
{
    *os << c.name;
}

class ResampledNonFinite : public testing::TestWithParam<NonFiniteCase> {};

// The converter spreads every input sample over the output frames around
// it, so with --resample a NaN or infinity anywhere in the modulator is
// refused, also where the output, cut to the carrier, will never reach
// (22050 Hz: frame n lands near 2n, so 25000 lands near 50000 and 99999,
// in the second block of the first pass, near 199998, both past 44100).
// At equal rates nothing is converted and the cut-off tail is ignored, as
// without the option.
TEST_P(ResampledNonFinite, IsRefusedAnywhereInAConvertedModulator)
{
    const NonFiniteCase &c = GetParam();
    Session session;
    const std::string cPath = session.input("c.wav", 1, 44100, low_pad(44100, 44100));
    std::vector<float> modulator = voiced(c.frames, c.rate);
    modulator[c.spoiled] = c.value;
    const std::string mPath = session.input("m.wav", 1, c.rate, modulator);
    const ProcessResult r =
        run_vocoder({"-c", cPath, "-m", mPath, "-o", session.path("o.wav"), "--resample"});
    ASSERT_TRUE(r.exited);
    const std::string notice = c.notice;
    if (c.refused) {
        EXPECT_EQ(r.out, notice + "Error: The modulator file \"" + mPath +
                             "\" contains samples that are not finite numbers.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(test_support::file_exists(session.path("o.wav")));
    } else {
        EXPECT_EQ(r.out, notice + "Success.\n");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(r.err, "");
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampledNonFinite,
    testing::ValuesIn(std::vector<NonFiniteCase>{
        {"first_frame", 48000, 48000, 0, -kInfinity, "", true},
        {"within_the_output", 22050, 22050, 1000, kNan, "", true},
        {"past_the_output", 22050, 30000, 25000, kNan, kModulatorLonger, true},
        {"last_frame_in_a_later_block", 22050, 100000, 99999, kInfinity, kModulatorLonger, true},
        {"equal_rates_in_the_cut_off_tail", 44100, 50000, 45000, kNan, kModulatorLonger, false},
    }),
    [](const testing::TestParamInfo<NonFiniteCase> &p) { return std::string(p.param.name); });

// A 1 Hz modulator of 3000 frames under a 192000 Hz carrier is 576 million
// converted frames, of which the run needs the carrier's 400000 (two
// blocks and more): the converter is pulled a block at a time, so the run
// fits in 256 MB of address space (it took 2 GB when the converted blocks
// were kept whole), with two threads and the thread beside them.
TEST(Resample, ExtremeRatioRunsInBoundedMemory)
{
    if (!kAddressSpaceLimits)
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    Session session;
    const std::string cPath = session.input("c.wav", 2, 192000, low_pad(400000, 192000, 2));
    std::vector<float> slow(3000);
    for (size_t i = 0; i < slow.size(); ++i)
        slow[i] = float(0.5 * std::sin(0.1 * double(i)));
    const std::string mPath = session.input("m.wav", 1, 1, slow);
    const ProcessResult r =
        run_vocoder_within(256 * 1024, {"-c", cPath, "-m", mPath, "-o", session.path("o.wav"),
                                        "--resample", "--threads", "2"});
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.out, std::string(kModulatorLonger) + "Success.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const test_support::DecodedSound out = decoded(session.path("o.wav"));
    EXPECT_EQ(out.frames, 400000u);
    EXPECT_EQ(out.sampleRate, 192000);
}

// Memory that runs out anywhere in a run (the blocks, the converter, the
// meter, the writer, a thread) ends it with one message and status 1 and
// leaves no file, temporary or not.  Each run is tried under address-space
// limits from 4 MB up in steps of 1 MB until it succeeds: below some limit
// the program cannot even start (the loader's or the C library's message,
// status 127), above it every run ends in one of the two ways, and some in
// the message.  The converter at 1 Hz to 192000 Hz grows by megabytes in
// its first calls, where a failed allocation inside libsoxr is a crash.
TEST(OutOfMemory, EndsTheRunWithOneMessageAndLeavesNoFile)
{
    if (!kAddressSpaceLimits)
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    Session session;
    session.input("c.wav", 2, 44100, low_pad(44100, 44100, 2));
    session.input("m.wav", 1, 22050, speech_like(22050, 22050, 2205));
    session.input("c192.wav", 1, 192000, low_pad(300000, 192000));
    std::vector<float> slow(3000);
    for (size_t i = 0; i < slow.size(); ++i)
        slow[i] = float(0.5 * std::sin(0.1 * double(i)));
    session.input("m1.wav", 1, 1, slow);
    const std::vector<std::string> inputs = {"c.wav", "c192.wav", "m.wav", "m1.wav"};
    const struct {
        std::vector<std::string> words;
        std::string notice;
    } runs[] = {
        {{"-c", "c.wav", "-m", "m.wav", "--resample", "--loudness", "-20", "--mix", "0.8"}, ""},
        {{"-c", "c192.wav", "-m", "m1.wav", "--resample", "--threads", "1"}, kModulatorLonger},
    };
    for (const auto &run : runs) {
        std::vector<std::string> args = {"-o", session.path("o.wav")};
        for (const std::string &word : run.words)
            args.push_back(word.find(".wav") != std::string::npos ? session.path(word) : word);
        int refusals = 0;
        bool succeeded = false;
        for (uint64_t megabytes = 4; megabytes <= 256 && !succeeded; ++megabytes) {
            SCOPED_TRACE(args[3] + ", " + std::to_string(megabytes) + " MB");
            const ProcessResult r = run_vocoder_within(megabytes * 1024, args);
            ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << "; " << r.out << r.err;
            // The loader or the C library's start-up, before main: status
            // 127 and their own message.
            if (r.status == 127 && r.out.empty())
                continue;
            EXPECT_EQ(r.err, "");
            if (r.status == 0) {
                EXPECT_EQ(r.out, run.notice + "Success.\n");
                ASSERT_EQ(0, std::remove(session.path("o.wav").c_str()));
                succeeded = true;
                continue;
            }
            // The message comes after the notice of the lengths, or alone
            // when memory runs out before it.
            const std::string outOfMemory = "Error: Out of memory.\n";
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.out == outOfMemory || r.out == run.notice + outOfMemory) << r.out;
            EXPECT_EQ(test_support::names_in(session.folder()), inputs);
            ++refusals;
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GT(refusals, 0);
    }
}

// ---- Output encodings ----

// Little-endian header fields, in file order.
class HeaderBytes {
public:
    HeaderBytes &tag(const char (&id)[5])
    {
        bytes_.insert(bytes_.end(), id, id + 4);
        return *this;
    }
    HeaderBytes &u16(uint32_t v) { return put(v, 2); }
    HeaderBytes &u32(uint32_t v) { return put(v, 4); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    HeaderBytes &put(uint32_t v, int n)
    {
        for (int k = 0; k < n; ++k)
            bytes_.push_back(uint8_t(v >> (8 * k)));
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

// 24-bit: RIFF size 4 + 24 (fmt ) + 8 + data + pad.
std::vector<uint8_t> pcm24_header(uint32_t channels, uint32_t rate, uint32_t frames)
{
    const uint32_t data = frames * channels * 3;
    return HeaderBytes()
        .tag("RIFF")
        .u32(36 + data + data % 2)
        .tag("WAVE")
        .tag("fmt ")
        .u32(16)
        .u16(1)
        .u16(channels)
        .u32(rate)
        .u32(rate * channels * 3)
        .u16(channels * 3)
        .u16(24)
        .tag("data")
        .u32(data)
        .bytes();
}

// Float: RIFF size 4 + 26 (fmt  with extra size 0) + 12 (fact) + 8 + data.
std::vector<uint8_t> float_header(uint32_t channels, uint32_t rate, uint32_t frames)
{
    const uint32_t data = frames * channels * 4;
    return HeaderBytes()
        .tag("RIFF")
        .u32(50 + data)
        .tag("WAVE")
        .tag("fmt ")
        .u32(18)
        .u16(3)
        .u16(channels)
        .u32(rate)
        .u32(rate * channels * 4)
        .u16(channels * 4)
        .u16(32)
        .u16(0)
        .tag("fact")
        .u32(4)
        .u32(frames)
        .tag("data")
        .u32(data)
        .bytes();
}

int sndfile_format(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return 0;
    sf_close(file);
    return info.format;
}

struct BitsCase {
    const char *name;
    int channels;
    uint32_t rate;
    uint32_t frames;
};
void PrintTo(const BitsCase &c, std::ostream *os)
{
    *os << c.name;
}

class OutputBits : public testing::TestWithParam<BitsCase> {};

// The three encodings of one result: the float file holds the limited
// samples as they are; the 24-bit file each as round(x x 8388607), halves
// away from zero, and the 16-bit file each as the plain writer stores it.
// Headers byte for byte, a pad byte after an odd number of sample bytes, and
// libsndfile reads both files back with their layout.
TEST_P(OutputBits, HeadersByteForByteAndOneSignalInEveryEncoding)
{
    const BitsCase &c = GetParam();
    Session session;
    const std::string cPath =
        session.input("c.wav", c.channels, c.rate, low_pad(c.frames, c.rate, c.channels));
    const std::string mPath = session.input("m.wav", 1, c.rate, speech_like(c.frames, c.rate, 700));
    const std::vector<float> limited = session.run(cPath, mPath, "f.wav", {"--bits", "32"}).samples;
    session.run(cPath, mPath, "p24.wav", {"--bits", "24"});
    session.run(cPath, mPath, "p16.wav", {});
    const size_t samples = size_t(c.frames) * size_t(c.channels);
    ASSERT_EQ(limited.size(), samples);

    const std::vector<uint8_t> f = session.bytes("f.wav");
    const std::vector<uint8_t> fHeader = float_header(uint32_t(c.channels), c.rate, c.frames);
    ASSERT_EQ(f.size(), fHeader.size() + 4 * samples);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + long(fHeader.size())), fHeader);

    const std::vector<uint8_t> p = session.bytes("p24.wav");
    const std::vector<uint8_t> pHeader = pcm24_header(uint32_t(c.channels), c.rate, c.frames);
    ASSERT_EQ(p.size(), pHeader.size() + 3 * samples + (3 * samples) % 2);
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + long(pHeader.size())), pHeader);
    if ((3 * samples) % 2 == 1) {
        EXPECT_EQ(p.back(), 0u) << "pad byte";
    }

    const std::vector<int16_t> p16 = codes_of(session.bytes("p16.wav"));
    size_t differing = 0;
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t *b = &p[pHeader.size() + 3 * i];
        const int32_t code =
            int32_t(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) >> 8;
        const double scaled = double(limited[i]) * 8388607.0;
        const auto expected =
            int32_t(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
        differing += code != expected || p16[i] != sample_to_s16(limited[i]);
    }
    EXPECT_EQ(differing, 0u);

    EXPECT_EQ(sndfile_format(session.path("f.wav")), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(sndfile_format(session.path("p24.wav")), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const test_support::DecodedSound back24 = decoded(session.path("p24.wav"));
    EXPECT_EQ(back24.channels, c.channels);
    EXPECT_EQ(back24.sampleRate, int(c.rate));
    EXPECT_EQ(back24.frames, c.frames);
    double worst = 0.0;
    for (size_t i = 0; i < samples; ++i)
        worst = std::max(worst, std::fabs(double(back24.samples[i]) - limited[i]));
    EXPECT_LT(worst, 2.0 / 8388608);  // half a step of rounding, plus 1/8388608 of scale
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputBits,
                         testing::ValuesIn(std::vector<BitsCase>{
                             {"mono_odd_frames", 1, 44100, 4411},
                             {"stereo", 2, 48000, 4800},
                             {"mono_low_rate", 1, 8000, 800},
                         }),
                         [](const testing::TestParamInfo<BitsCase> &p) {
                             return std::string(p.param.name);
                         });

// ---- The built-in carrier ----

struct SynthCase {
    const char *name;
    std::vector<std::string> words;
    int channels;   // of the carrier and the output
    uint32_t rate;  // of the modulator
    size_t frames;  // of the modulator
};
void PrintTo(const SynthCase &c, std::ostream *os)
{
    *os << c.name;
}

class BuiltInCarrier : public testing::TestWithParam<SynthCase> {};

// The carrier has the modulator's length and rate and its peak at -1 dBFS
// (fully dry, in a float file, it is float(10^(-1/20)) exactly); so the
// vocoded output, brought to the carrier's peak, has the same peak, to
// within the 16-bit conversion (kStoredPeakSlack).  Without a notice: the lengths are equal.
// A stereo pair has two different channels.
TEST_P(BuiltInCarrier, HasTheModulatorsLengthAndRateAndPeaksAtMinusOneDbfs)
{
    const SynthCase &c = GetParam();
    Session session;
    const std::string mPath =
        session.input("m.wav", 1, c.rate, speech_like(c.frames, c.rate, 2000));
    const test_support::DecodedSound out = session.run("", mPath, "o.wav", c.words);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.sampleRate, int(c.rate));
    EXPECT_EQ(out.frames, c.frames);
    const float minusOneDb = float(std::pow(10.0, -1.0 / 20.0));
    EXPECT_NEAR(peak_of(out.samples), minusOneDb, kStoredPeakSlack);

    std::vector<std::string> dry = c.words;
    dry.insert(dry.end(), {"--mix", "0", "--bits", "32"});
    const std::vector<float> carrier = session.run("", mPath, "dry.wav", dry).samples;
    EXPECT_EQ(peak_of(carrier), minusOneDb);
    if (c.channels == 2) {
        size_t differing = 0;
        for (size_t i = 0; i < c.frames; ++i)
            differing += carrier[2 * i] != carrier[2 * i + 1];
        EXPECT_GT(differing, c.frames * 9 / 10);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltInCarrier,
    testing::ValuesIn(std::vector<SynthCase>{
        {"saw_chord_at_22050", {"--synth", "saw:110,165,220"}, 1, 22050, 11025},
        {"saw_chord_resample_does_nothing",
         {"--synth", "saw:110,165,220", "--resample"},
         1,
         22050,
         11025},
        {"detuned_saw_pair", {"--synth=saw:98", "--stereo"}, 2, 44100, 8820},
        {"pulses_at_16000", {"--synth", "pulse:80,120:0.3"}, 1, 16000, 8000},
        {"pulse_pair_at_its_widest", {"--stereo", "--synth", "pulse:200:0.95"}, 2, 48000, 4800},
        {"noise", {"--synth", "noise"}, 1, 44100, 4410},
        {"noise_pair", {"--synth", "noise:7", "--stereo"}, 2, 8000, 4000},
        {"follow_pitch_at_22050", {"--follow-pitch"}, 1, 22050, 11025},
        {"follow_pitch_pair_with_a_chord",
         {"--follow-pitch", "--stereo", "--chord", "-12,0,7"},
         2,
         44100,
         8820},
        {"follow_pitch_on_a_scale_with_a_glide",
         {"--follow-pitch", "--scale", "f#:pentatonic-minor", "--glide", "0.3"},
         1,
         16000,
         8000},
        {"follow_pitch_shorter_than_a_window", {"--follow-pitch"}, 1, 44100, 1000},
    }),
    [](const testing::TestParamInfo<SynthCase> &p) { return std::string(p.param.name); });

// Noise repeats from its seed: the default is seed 1, one seed gives the
// same file twice, another seed another file.
TEST(BuiltInCarrier, NoiseRepeatsFromItsSeed)
{
    Session session;
    const std::string mPath = session.input("m.wav", 1, 16000, speech_like(4000, 16000, 1000));
    const auto bytes = [&](const std::string &what) {
        session.run("", mPath, "o.wav", {"--synth", what});
        return session.bytes("o.wav");
    };
    EXPECT_EQ(bytes("noise"), bytes("noise:1"));
    EXPECT_EQ(bytes("noise:7"), bytes("noise:7"));
    EXPECT_NE(bytes("noise:7"), bytes("noise:8"));
}

}  // namespace
