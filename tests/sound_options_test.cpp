// The sound options of the vocoder program, run as a user runs them: each
// option's words and their errors, then a table of settings per option and
// the property of the written sound each must show.  Inputs are 32-bit float
// WAVE files, so the program reads exactly the samples the test made.
#include "test_support.h"

#include "app/settings.h"
#include "audio_out/wave_writer.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::TempDir;

constexpr double kPi = 3.14159265358979323846;

// --- Signals ---------------------------------------------------------------

// A small linear congruential generator (Numerical Recipes constants), so
// the noise of the fixtures is the same on every platform: uniform in
// [-1, 1).
class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    double next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return double(state_ >> 8) / double(1u << 23) - 1.0;
    }

private:
    uint32_t state_;
};

// A pad with nothing above 4 kHz: three notes of a minor chord, each with
// its harmonics below 3.5 kHz at 1/h, at about half scale.  Channel 1 of a
// stereo pad is a fifth higher.
std::vector<float> low_pad(size_t frames, uint32_t rate, int channels = 1)
{
    std::vector<float> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double x = 0.0;
            for (double f : {110.0, 130.81, 164.81}) {
                const double note = f * (c == 0 ? 1.0 : 1.5);
                for (int h = 1; h * note < 3500.0; ++h)
                    x += std::sin(2 * kPi * h * note * t) / h;
            }
            s[i * size_t(channels) + size_t(c)] = float(0.12 * x);
        }
    }
    return s;
}

// Speech-like: vowels and fricatives in turn, `segment` frames each under a
// raised cosine.  A vowel is a 140 Hz harmonic tone with its harmonics up to
// 5 kHz falling at 1/h; a fricative is differenced white noise (its energy
// rising with frequency, as an "s" does), some 10 dB below the vowels.
std::vector<float> speech_like(size_t frames, uint32_t rate, size_t segment, uint32_t seed = 7)
{
    std::vector<float> s(frames);
    Lcg noise(seed);
    double previous = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i % segment) / double(segment));
        double x = 0.0;
        if ((i / segment) % 2 == 0) {
            for (int h = 1; h * 140.0 < 5000.0; ++h)
                x += std::sin(2 * kPi * h * 140.0 * t) / h;
            x *= 0.3;
        } else {
            const double n = noise.next();
            x = 0.1 * (n - previous);
            previous = n;
        }
        s[i] = float(w * x);
    }
    return s;
}

// Voiced only, made the same at any rate: a 120 Hz harmonic tone (up to
// 4 kHz) whose harmonics swell and fade with a 3 Hz syllable rhythm.
std::vector<float> voiced(size_t frames, uint32_t rate)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double x = 0.0;
        for (int h = 1; h * 120.0 < 4000.0; ++h)
            x += std::sin(2 * kPi * h * 120.0 * t + h) / h *
                 (0.55 + 0.45 * std::sin(2 * kPi * 3.0 * t + 0.7 * h));
        s[i] = float(0.25 * x);
    }
    return s;
}

// Interleaves channels of equal length.
std::vector<float> interleave(const std::vector<std::vector<float>> &channels)
{
    std::vector<float> s;
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const std::vector<float> &c : channels)
            s.push_back(c[i]);
    return s;
}

void write_float_wave(const std::string &path, int channels, uint32_t rate,
                      const std::vector<float> &samples)
{
    ASSERT_TRUE(test_support::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels,
                                               int(rate), samples));
}

// --- Reading results -------------------------------------------------------

test_support::DecodedSound decoded(const std::string &path)
{
    test_support::DecodedSound d = test_support::read_sound_file(path);
    EXPECT_TRUE(d.ok) << path << " does not read back through libsndfile";
    return d;
}

float peak_of(const std::vector<float> &samples)
{
    return peak_absolute(samples.data(), samples.size());
}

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

void expect_success(const ProcessResult &r, const std::string &out = "Success.\n")
{
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

std::vector<std::string> joined(std::vector<std::string> words,
                                const std::vector<std::string> &more)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// --- The words -------------------------------------------------------------

// Input files for the command-line cases, made once.
class Inputs {
public:
    static const Inputs &get()
    {
        static const Inputs inputs;
        return inputs;
    }
    TempDir dir;
    std::string carrier = dir.file("carrier.wav");      // mono, 16000 Hz
    std::string modulator = dir.file("modulator.wav");  // mono, 16000 Hz
    std::string stereoModulator = dir.file("stereo.wav");
    std::string modulator8k = dir.file("modulator8k.wav");

private:
    Inputs()
    {
        write_float_wave(carrier, 1, 16000, low_pad(1600, 16000));
        write_float_wave(modulator, 1, 16000, speech_like(1600, 16000, 400));
        write_float_wave(stereoModulator, 2, 16000,
                         interleave({speech_like(1600, 16000, 400), voiced(1600, 16000)}));
        write_float_wave(modulator8k, 1, 8000, speech_like(800, 8000, 200));
    }
};

const std::string kMissingCarrier =
    "Error: Missing carrier file (use the -c option followed by a filename).\n";
const std::string kMissingModulator =
    "Error: Missing modulator file (use the -m option followed by a filename).\n";
const std::string kMissingOutput =
    "Error: Missing output file (use the -o option followed by a filename).\n";
const std::string kBothCarriers = "Error: Use either -c or --synth, not both.\n";
const std::string kBothLevels = "Error: Use either --level or --loudness, not both.\n";
const std::string kStereoAlone =
    "Error: --stereo makes the --synth carrier a stereo pair; use it with --synth.\n";

const char kTimes[] = "The allowed range is between 0.002 and 2.0 (inclusive).";
const char kUnit[] = "The allowed range is between 0 and 1 (inclusive).";
const char kLevels[] = "The allowed range is between -60 and 0 (inclusive).";
const char kLoudness[] = "The allowed range is between -70 and -5 (inclusive).";
const char kChannels[] = "The value is a channel number from 1 to 65535, or mix.";
const char kBits[] = "The accepted values are 16, 24 and 32.";
const char kSynthForms[] =
    "The value is saw:F[,F...], pulse:F[,F...]:WIDTH or noise[:SEED], with up to 16 "
    "frequencies F from 20 to 20000 (Hz), WIDTH from 0.05 to 0.95 and SEED from 0 to "
    "4294967295.";

std::string bad(const std::string &value, const std::string &name, const char *accepted)
{
    return "Error: Bad value \"" + value + "\" for --" + name + ".\n" + accepted + "\n";
}
std::string bad_flag(const std::string &value, const std::string &name)
{
    return "Error: Bad value \"" + value + "\" for --" + name + ".\nThe option --" + name +
           " takes no value.\n";
}
std::string missing(const std::string &name)
{
    return "Error: Missing value for --" + name + ".\n";
}

enum class Words {
    kAll,        // -c carrier -m modulator -o output, then the case's words
    kNoCarrier,  // -m modulator -o output, then the case's words
    kOwn,        // the case's words alone; C, M and O stand for the files
};

struct WordsCase {
    const char *name;
    Words words;
    std::vector<std::string> args;
    std::string out;
};
void PrintTo(const WordsCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<WordsCase> kWordsCases = {
    // Each value read whole and strictly, in range.
    {"attack_below", Words::kAll, {"--attack", "0.0019"}, bad("0.0019", "attack", kTimes)},
    {"attack_above", Words::kAll, {"--attack", "2.01"}, bad("2.01", "attack", kTimes)},
    {"attack_word", Words::kAll, {"--attack", "fast"}, bad("fast", "attack", kTimes)},
    {"attack_unit", Words::kAll, {"--attack=0.01s"}, bad("0.01s", "attack", kTimes)},
    {"attack_leading_space", Words::kAll, {"--attack", " 0.01"}, bad(" 0.01", "attack", kTimes)},
    {"attack_nan", Words::kAll, {"--attack", "nan"}, bad("nan", "attack", kTimes)},
    {"attack_overflow", Words::kAll, {"--attack", "1e999"}, bad("1e999", "attack", kTimes)},
    {"attack_empty", Words::kAll, {"--attack="}, bad("", "attack", kTimes)},
    {"release_zero", Words::kAll, {"--release", "0"}, bad("0", "release", kTimes)},
    {"release_negative", Words::kAll, {"--release", "-0.03"}, bad("-0.03", "release", kTimes)},
    {"noise_above", Words::kAll, {"--noise", "1.01"}, bad("1.01", "noise", kUnit)},
    {"noise_negative", Words::kAll, {"--noise", "-0.1"}, bad("-0.1", "noise", kUnit)},
    {"noise_decimal_comma", Words::kAll, {"--noise", "0,5"}, bad("0,5", "noise", kUnit)},
    {"mix_above", Words::kAll, {"--mix", "1.5"}, bad("1.5", "mix", kUnit)},
    {"mix_word", Words::kAll, {"--mix=wet"}, bad("wet", "mix", kUnit)},
    {"level_above", Words::kAll, {"--level", "0.1"}, bad("0.1", "level", kLevels)},
    {"level_below", Words::kAll, {"--level", "-60.1"}, bad("-60.1", "level", kLevels)},
    {"level_unit", Words::kAll, {"--level", "-3dB"}, bad("-3dB", "level", kLevels)},
    {"loudness_above", Words::kAll, {"--loudness", "-4.9"}, bad("-4.9", "loudness", kLoudness)},
    {"loudness_below", Words::kAll, {"--loudness", "-70.5"}, bad("-70.5", "loudness", kLoudness)},
    {"loudness_positive", Words::kAll, {"--loudness", "16"}, bad("16", "loudness", kLoudness)},
    {"channel_zero",
     Words::kAll,
     {"--modulator-channel", "0"},
     bad("0", "modulator-channel", kChannels)},
    {"channel_above",
     Words::kAll,
     {"--modulator-channel", "65536"},
     bad("65536", "modulator-channel", kChannels)},
    {"channel_sign",
     Words::kAll,
     {"--modulator-channel", "+1"},
     bad("+1", "modulator-channel", kChannels)},
    {"channel_decimal",
     Words::kAll,
     {"--modulator-channel", "1.0"},
     bad("1.0", "modulator-channel", kChannels)},
    {"channel_upper_case_mix",
     Words::kAll,
     {"--modulator-channel=MIX"},
     bad("MIX", "modulator-channel", kChannels)},
    {"channel_name",
     Words::kAll,
     {"--modulator-channel", "left"},
     bad("left", "modulator-channel", kChannels)},
    {"bits_8", Words::kAll, {"--bits", "8"}, bad("8", "bits", kBits)},
    {"bits_decimal", Words::kAll, {"--bits", "24.0"}, bad("24.0", "bits", kBits)},
    {"bits_leading_zero", Words::kAll, {"--bits", "016"}, bad("016", "bits", kBits)},
    {"bits_word", Words::kAll, {"--bits=float"}, bad("float", "bits", kBits)},
    {"synth_no_frequency", Words::kNoCarrier, {"--synth", "saw"}, bad("saw", "synth", kSynthForms)},
    {"synth_below_20_hz",
     Words::kNoCarrier,
     {"--synth", "saw:19.9"},
     bad("saw:19.9", "synth", kSynthForms)},
    {"synth_above_20_khz",
     Words::kNoCarrier,
     {"--synth", "saw:20001"},
     bad("saw:20001", "synth", kSynthForms)},
    {"synth_trailing_comma",
     Words::kNoCarrier,
     {"--synth", "saw:110,"},
     bad("saw:110,", "synth", kSynthForms)},
    {"synth_pulse_without_width",
     Words::kNoCarrier,
     {"--synth", "pulse:110"},
     bad("pulse:110", "synth", kSynthForms)},
    {"synth_pulse_too_narrow",
     Words::kNoCarrier,
     {"--synth", "pulse:110:0.04"},
     bad("pulse:110:0.04", "synth", kSynthForms)},
    {"synth_pulse_too_wide",
     Words::kNoCarrier,
     {"--synth", "pulse:110:0.96"},
     bad("pulse:110:0.96", "synth", kSynthForms)},
    {"synth_noise_seed_word",
     Words::kNoCarrier,
     {"--synth", "noise:x"},
     bad("noise:x", "synth", kSynthForms)},
    {"synth_noise_seed_too_big",
     Words::kNoCarrier,
     {"--synth=noise:4294967296"},
     bad("noise:4294967296", "synth", kSynthForms)},
    {"synth_unknown_wave",
     Words::kNoCarrier,
     {"--synth", "sine:440"},
     bad("sine:440", "synth", kSynthForms)},
    {"resample_given_a_value", Words::kAll, {"--resample=yes"}, bad_flag("yes", "resample")},
    {"stereo_given_a_value",
     Words::kNoCarrier,
     {"--synth", "noise", "--stereo="},
     bad_flag("", "stereo")},
    {"attack_last_word", Words::kAll, {"--attack"}, missing("attack")},
    {"synth_last_word", Words::kNoCarrier, {"--synth"}, missing("synth")},
    {"bits_last_word", Words::kAll, {"--bits"}, missing("bits")},

    // The walk stops at the first error, before any test after it.
    {"bad_value_before_both_levels",
     Words::kAll,
     {"--level", "-3", "--loudness", "-16", "--mix", "2"},
     bad("2", "mix", kUnit)},
    {"bad_value_before_missing_carrier", Words::kOwn, {"--noise", "2"}, bad("2", "noise", kUnit)},
    {"value_is_not_read_as_an_option",
     Words::kAll,
     {"--mix", "--resample"},
     bad("--resample", "mix", kUnit)},

    // The tests after the walk.
    {"both_levels", Words::kAll, {"--level", "-3", "--loudness", "-16"}, kBothLevels},
    {"both_levels_after_missing_output",
     Words::kOwn,
     {"-c", "C", "-m", "M", "--level", "-3", "--loudness", "-16"},
     kMissingOutput},
    {"both_levels_after_missing_carrier",
     Words::kOwn,
     {"--loudness", "-16", "--level", "-3"},
     kMissingCarrier},
    {"both_carriers", Words::kAll, {"--synth", "saw:110"}, kBothCarriers},
    {"both_carriers_before_missing_modulator",
     Words::kOwn,
     {"--synth", "saw:110", "-c", "C"},
     kBothCarriers},
    {"synth_skips_the_missing_carrier_test",
     Words::kOwn,
     {"--synth", "saw:110"},
     kMissingModulator},
    {"synth_then_missing_output", Words::kOwn, {"--synth", "saw:110", "-m", "M"}, kMissingOutput},
    {"stereo_without_synth", Words::kAll, {"--stereo"}, kStereoAlone},
    {"help_still_gives_missing_carrier", Words::kOwn, {"--help", "--stereo"}, kMissingCarrier},

    // Where the modulator's channel test stands.
    {"channel_beyond_a_stereo_modulator",
     Words::kOwn,
     {"-c", "C", "-m", "S", "-o", "O", "--modulator-channel", "3"},
     "Error: The modulator has 2 channels; there is no channel 3.\n"},
    {"channel_beyond_a_mono_modulator",
     Words::kAll,
     {"--modulator-channel=2"},
     "Error: The modulator has 1 channels; there is no channel 2.\n"},
    {"stereo_modulator_without_the_option",
     Words::kOwn,
     {"-c", "C", "-m", "S", "-o", "O"},
     "Error: The modulator has 2 channels.\nThe maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n"},
    {"stereo_modulator_with_synth_and_no_channel",
     Words::kOwn,
     {"--synth", "saw:110", "-m", "S", "-o", "O"},
     "Error: The modulator has 2 channels.\nThe maximum allowed number of channels is 1.\n"
     "This restriction may be lifted in a future version.\n"},
    {"other_rate_without_resample",
     Words::kOwn,
     {"-c", "C", "-m", "E", "-o", "O"},
     "Error: The carrier has a sample rate of 16000 and the modulator has 8000.\n"
     "The carrier and modulator currently need to have the same sample rate.\n"
     "This restriction may be lifted in a future version.\n"},
};

class SoundOptionWords : public testing::TestWithParam<WordsCase> {};

TEST_P(SoundOptionWords, OneMessageStatusOneAndNoOutputFile)
{
    const WordsCase &c = GetParam();
    const Inputs &in = Inputs::get();
    TempDir out;
    const std::string output = out.file("out.wav");
    std::vector<std::string> args;
    if (c.words == Words::kAll)
        args = {"-c", in.carrier, "-m", in.modulator, "-o", output};
    if (c.words == Words::kNoCarrier)
        args = {"-m", in.modulator, "-o", output};
    for (const std::string &word : c.args) {
        if (c.words != Words::kOwn)
            args.push_back(word);
        else if (word == "C")
            args.push_back(in.carrier);
        else if (word == "M")
            args.push_back(in.modulator);
        else if (word == "S")
            args.push_back(in.stereoModulator);
        else if (word == "E")
            args.push_back(in.modulator8k);
        else if (word == "O")
            args.push_back(output);
        else
            args.push_back(word);
    }
    const ProcessResult r = run_vocoder(args);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(test_support::file_exists(output));
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundOptionWords, testing::ValuesIn(kWordsCases),
                         [](const testing::TestParamInfo<WordsCase> &p) {
                             return std::string(p.param.name);
                         });

// What the accepted words leave in the settings record; the bounds of every
// range are accepted.
struct SettingsCase {
    const char *name;
    std::vector<std::string> args;
    std::function<void(const Settings &)> check;
};
void PrintTo(const SettingsCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<SettingsCase> kSettingsCases = {
    {"none_given",
     {"-c", "c", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         EXPECT_FALSE(s.attackTime || s.releaseTime || s.noiseAmount || s.wetMix || s.levelDbfs ||
                      s.loudnessLufs || s.modulatorChannel || s.synth);
         EXPECT_FALSE(s.resample || s.stereo);
         EXPECT_EQ(s.outputBits, 16u);
     }},
    {"times_at_their_bounds",
     {"--attack", "0.002", "--release=2", "-c", "c", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         EXPECT_EQ(s.attackTime, 0.002);
         EXPECT_EQ(s.releaseTime, 2.0);
         EXPECT_EQ(s.reactionTime, 0.03);
     }},
    {"noise_and_mix_at_their_bounds",
     {"-c", "c", "-m", "m", "-o", "o", "--noise", "1", "--mix", "0"},
     [](const Settings &s) {
         EXPECT_EQ(s.noiseAmount, 1.0);
         EXPECT_EQ(s.wetMix, 0.0);
     }},
    {"level_at_its_low_bound",
     {"-c", "c", "-m", "m", "-o", "o", "--level", "-60"},
     [](const Settings &s) { EXPECT_EQ(s.levelDbfs, -60.0); }},
    {"level_at_its_high_bound",
     {"-c", "c", "-m", "m", "-o", "o", "--level=0"},
     [](const Settings &s) { EXPECT_EQ(s.levelDbfs, 0.0); }},
    {"loudness_bounds_the_later_kept",
     {"-c", "c", "-m", "m", "-o", "o", "--loudness", "-70", "--loudness", "-5"},
     [](const Settings &s) { EXPECT_EQ(s.loudnessLufs, -5.0); }},
    {"channel_at_its_high_bound",
     {"-c", "c", "-m", "m", "-o", "o", "--modulator-channel", "65535"},
     [](const Settings &s) {
         ASSERT_TRUE(s.modulatorChannel);
         EXPECT_FALSE(s.modulatorChannel->mix);
         EXPECT_EQ(s.modulatorChannel->number, 65535u);
     }},
    {"channel_with_leading_zeros",
     {"-c", "c", "-m", "m", "-o", "o", "--modulator-channel", "007"},
     [](const Settings &s) { EXPECT_EQ(s.modulatorChannel->number, 7u); }},
    {"channel_mix",
     {"-c", "c", "-m", "m", "-o", "o", "--modulator-channel=mix"},
     [](const Settings &s) { EXPECT_TRUE(s.modulatorChannel->mix); }},
    {"bits_24_and_resample",
     {"-c", "c", "-m", "m", "-o", "o", "--bits", "24", "--resample"},
     [](const Settings &s) {
         EXPECT_EQ(s.outputBits, 24u);
         EXPECT_TRUE(s.resample);
     }},
    {"bits_32",
     {"-c", "c", "-m", "m", "-o", "o", "--bits=32"},
     [](const Settings &s) { EXPECT_EQ(s.outputBits, 32u); }},
    {"synth_pulse_stereo_without_carrier",
     {"--synth", "pulse:110,220:0.25", "--stereo", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         EXPECT_EQ(s.carrierPath, nullptr);
         ASSERT_TRUE(s.synth);
         EXPECT_EQ(s.synth->wave, SynthWave::kPulse);
         EXPECT_EQ(s.synth->frequencies, (std::vector<double>{110.0, 220.0}));
         EXPECT_EQ(s.synth->width, 0.25);
         EXPECT_TRUE(s.stereo);
     }},
    {"synth_noise_seed_default",
     {"--synth", "noise", "-m", "m", "-o", "o"},
     [](const Settings &s) {
         EXPECT_EQ(s.synth->wave, SynthWave::kNoise);
         EXPECT_EQ(s.synth->seed, 1u);
     }},
    {"a_path_named_like_an_option",
     {"-c", "c", "-m", "m", "-o", "--bits", "--mix", "0.25"},
     [](const Settings &s) {
         EXPECT_STREQ(s.outputPath, "--bits");
         EXPECT_EQ(s.outputBits, 16u);
         EXPECT_EQ(s.wetMix, 0.25);
     }},
};

class SoundOptionSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(SoundOptionSettings, AcceptedSilently)
{
    SettingsCase c = GetParam();
    std::vector<char *> argv = {const_cast<char *>("vocoder")};
    for (std::string &a : c.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ParseOutcome outcome{};
    const std::string out = test_support::capture_stdout(
        [&] { outcome = parse_command_line(int(argv.size() - 1), argv.data()); });
    ASSERT_TRUE(outcome.haveSettings) << out;
    EXPECT_EQ(out, "");
    c.check(outcome.settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundOptionSettings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase> &p) {
                             return std::string(p.param.name);
                         });

// --- The sound ---------------------------------------------------------------

// Input files of one case and the outputs of its runs, in a folder of their
// own.
class Session {
public:
    std::string input(const std::string &name, int channels, uint32_t rate,
                      const std::vector<float> &samples)
    {
        const std::string path = dir_.file(name);
        write_float_wave(path, channels, rate, samples);
        return path;
    }
    std::string path(const std::string &name) const { return dir_.file(name); }
    // Runs -c carrier -m modulator -o `output` and the extra words; expects
    // "Success." (after `notices`) and gives the output read back.
    test_support::DecodedSound run(const std::string &carrier, const std::string &modulator,
                                   const std::string &output, const std::vector<std::string> &extra,
                                   const std::string &notices = "")
    {
        std::vector<std::string> args = {"-m", modulator, "-o", dir_.file(output)};
        if (!carrier.empty())
            args.insert(args.begin(), {"-c", carrier});
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = run_vocoder(args);
        expect_success(r, notices + "Success.\n");
        return decoded(dir_.file(output));
    }
    std::vector<uint8_t> bytes(const std::string &output) const
    {
        return test_support::read_file_bytes(dir_.file(output));
    }

private:
    TempDir dir_;
};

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

std::vector<int16_t> codes_of(const std::vector<uint8_t> &file)
{
    const test_support::Pcm16Wave wave = test_support::decode_pcm16_wave(file);
    EXPECT_TRUE(wave.ok);
    return wave.samples;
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
        {"attack_and_release_equal_to_r", {"-r", "0.1", "--attack", "0.1", "--release", "0.1"},
         {"-r", "0.1"}, 0.1f},
        {"attack_and_release_equal_to_the_default", {"--attack", "0.03", "--release=0.03"}, {}},
        {"attack_and_release_before_r", {"--attack", "0.5", "--release", "0.5", "-r", "0.5"},
         {"-r", "0.5"}, 0.5f},
        {"noise_0", {"--noise", "0", "-s", "1.5"}, {"-s", "1.5"}, 0.03f, 1.5f},
        {"mix_1", {"--mix", "1"}, {}},
        {"bits_16", {"--bits", "16"}, {}},
        {"channel_1_of_a_mono_modulator", {"--modulator-channel", "1"}, {}},
        {"mix_of_a_mono_modulator", {"--modulator-channel", "mix"}, {}},
        {"resample_at_equal_rates", {"--resample"}, {}},
        {"all_of_them",
         {"--mix", "1", "--bits", "16", "--noise", "0", "--resample", "--modulator-channel",
          "mix", "--attack", "0.01", "--release", "0.01", "-r", "0.01", "-s", "0.5"},
         {"-r", "0.01", "-s", "0.5"},
         0.01f,
         0.5f},
    }),
    [](const testing::TestParamInfo<SameBytesCase> &p) { return std::string(p.param.name); });

struct PrecedenceCase {
    const char *name;
    std::vector<std::string> words;
    float attack;   // the follower times the run must use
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

INSTANTIATE_TEST_SUITE_P(
    Cases, TimesPrecedence,
    testing::ValuesIn(std::vector<PrecedenceCase>{
        {"attack_before_r", {"--attack", "0.005", "-r", "0.2"}, 0.005f, 0.2f},
        {"attack_after_r", {"-r", "0.2", "--attack", "0.005"}, 0.005f, 0.2f},
        {"release_before_r", {"--release", "0.3", "-r", "0.01"}, 0.01f, 0.3f},
        {"both_given_r_unused", {"--attack", "0.005", "--release", "0.3", "-r", "0.7"}, 0.005f,
         0.3f},
        {"attack_alone_release_default", {"--attack", "0.01"}, 0.01f, 0.03f},
        {"repeated_release_keeps_the_later", {"--release", "0.01", "--release", "0.2"}, 0.03f,
         0.2f},
    }),
    [](const testing::TestParamInfo<PrecedenceCase> &p) { return std::string(p.param.name); });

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
    EXPECT_EQ(session.bytes("noisy.wav"),
              (session.run(cPath, mPath, "again.wav", {"--noise", c.amount}),
               session.bytes("again.wav")))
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

}  // namespace
