// Whole runs of the built executable on small WAVE fixtures, checked against
// the engine and the 16-bit conversion called directly on the same samples;
// plus inputs in the other formats libsndfile reads, and the block-wise
// vocoding of long signals.
#include "test_support.h"

#include "audio_out/wave_writer.h"
#include "run/vocoding_pass.h"
#include "run/vocoding_run.h"
#include "run/whole_signal.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::Pcm16Wave;
using test_support::ProcessResult;
using test_support::run_vocoder;
using test_support::TempDir;

// The last line of each successful run in this file. Length notices go in front of it, so the
// expected text is built as notice + kSuccess.
const std::string kSuccess = "Success.\n";
// The two length notices are information, not errors: the runs that expect them also expect exit
// status 0 and a written output file. The notice names the longer input, and equal lengths give
// none.
const std::string kCarrierLonger = "Info: The carrier is longer than the modulator.\n"
                                   "The output will only be as long as the modulator.\n";
const std::string kModulatorLonger = "Info: The modulator is longer than the carrier.\n"
                                     "The output will only be as long as the carrier.\n";

// The expected message for an input that cannot be opened or is no sound file. `which` is the word
// "carrier" or "modulator", and the path must appear exactly as it was given on the command line.
std::string unreadable(const char *which, const std::string &path)
{
    return std::string("Error: Could not read ") + which + " file \"" + path + "\".\n";
}
// The same text is expected whether the output file cannot be created or creating it works and
// writing fails; OutputThatCannotBeWrittenIsReported runs both.
std::string unwritable(const std::string &path)
{
    return "Error: Could not write output file \"" + path + "\".\n";
}
// `allowed` differs by input: the cases below expect 2 for the carrier and 1 for the modulator,
// even when the carrier itself is stereo.
std::string too_many_channels(const char *which, unsigned channels, unsigned allowed)
{
    return std::string("Error: The ") + which + " has " + std::to_string(channels) +
           " channels.\nThe maximum allowed number of channels is " + std::to_string(allowed) +
           ".\nThis restriction may be lifted in a future version.\n";
}
// The carrier's rate comes first whichever of the two is higher, so swapped rates give a different
// text.
std::string rate_mismatch(unsigned carrier, unsigned modulator)
{
    return "Error: The carrier has a sample rate of " + std::to_string(carrier) +
           " and the modulator has " + std::to_string(modulator) +
           ".\nThe carrier and modulator currently need to have the same sample rate.\n"
           "This restriction may be lifted in a future version.\n";
}
// The bounds are written out here as plain text. The lowest_rate and highest_rate cases of
// GoldenRun run at exactly 8000 and 192000 Hz, and RefusedRun steps one hertz outside each.
std::string rate_unsupported(unsigned rate)
{
    return "Error: The sample rate of " + std::to_string(rate) +
           " Hz is not supported.\nThe allowed range is between 8000 and 192000 Hz (inclusive).\n";
}

// --- Fixture signals, as exact 16-bit codes --------------------------------

// A carrier rich in harmonics: a saw wave and a sine an octave and a fifth
// apart, at about half scale, a little different on the right channel.
std::vector<int16_t> carrier_codes(uint64_t frames, int channels, double amplitude = 0.5)
{
    // The codes are interleaved, one per channel for each frame, so the result holds frames *
    // channels values and frame i of a stereo signal lies at 2 * i and 2 * i + 1.
    std::vector<int16_t> codes;
    for (uint64_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // A saw in -1 to 1 at 110 Hz on the first channel and 165 Hz on the second, for a rate
            // of 16000 Hz. The divisor is fixed, so at other rates the codes stay the same and
            // just the pitch moves. Different channels make swapped or mixed channels visible in
            // the output.
            const double saw =
                std::fmod(double(i) * (110.0 + 55.0 * ch) / 16000.0, 1.0) * 2.0 - 1.0;
            const double sine = std::sin(double(i) * 0.27);
            // The weights 0.6 and 0.4 add up to 1, so the sum stays within -1 to 1 and the code
            // within amplitude * 32767: at most 16384 for the default 0.5. An amplitude above 1
            // could leave the 16-bit range.
            codes.push_back(
                static_cast<int16_t>(std::lround(amplitude * 32767.0 * (0.6 * saw + 0.4 * sine))));
        }
    }
    return codes;
}

// A modulator: noise from a linear congruential generator (seed 12345) under
// a slowly rising and falling envelope, so the band envelopes move.
std::vector<int16_t> modulator_codes(uint64_t frames)
{
    uint32_t seed = 12345;
    std::vector<int16_t> codes;
    for (uint64_t i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform and each call starts it again. Two calls with different lengths therefore
        // agree over the shorter one.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed, divided by 2^24, give a value from 0 up to but not
        // including 1, which is then stretched to -1 to 1.
        const double noise = double(seed >> 8) / double(1u << 24) * 2.0 - 1.0;
        // The envelope moves between 0.2 and 0.8, so the codes stay within about 26214 of zero and
        // need no clipping.
        const double envelope = 0.2 + 0.6 * std::fabs(std::sin(double(i) * 0.004));
        codes.push_back(static_cast<int16_t>(std::lround(32767.0 * envelope * noise)));
    }
    return codes;
}

// The reader's value of a 16-bit code.
std::vector<float> as_floats(const std::vector<int16_t> &codes)
{
    std::vector<float> out;
    // Dividing by a power of two is exact in a float for any 16-bit code: -32768 becomes -1.0 and
    // 16384 becomes 0.5. The comparisons below can therefore ask for equality instead of a
    // tolerance.
    for (int16_t c : codes)
        out.push_back(float(c) / 32768.0f);
    return out;
}

// A 16-bit PCM WAVE file holding exactly `codes`.
void write_pcm16(const std::string &path, int channels, int rate, const std::vector<int16_t> &codes,
                 int major = SF_FORMAT_WAV)
{
    std::vector<int32_t> wide;
    // Each code moves to the upper 16 bits of a 32-bit sample, the full-scale form libsndfile
    // takes for integers, so storing it as 16-bit PCM gives back the same code. The lowest code,
    // -32768, becomes -2^31, which still fits.
    for (int16_t c : codes)
        wide.push_back(int32_t(c) * 65536);
    // A failed ASSERT leaves just this helper, not the test that called it. The test is marked as
    // failed but goes on to its next statement.
    ASSERT_TRUE(
        test_support::write_sound_file_int(path, major | SF_FORMAT_PCM_16, channels, rate, wide));
}

// --- What a run must write, computed from the library --------------------

struct EngineSettings {
    // These defaults stand for a run without options: cases that pass no -b, -f, -r or -s expect
    // the program to use exactly these values. A changed default in the program has to be changed
    // here too.
    uint32_t bands = 24;
    uint32_t filters = 4;
    double reaction = 0.03;
    double shift = 1.0;
};

// The 16-bit samples of the output of a run over the first `frames` frames
// of both signals, as one whole-signal pass gives them: one engine call in
// place, gain carrier peak / output peak (1 for a silent result), and the
// writer storing the whole buffer.
std::vector<int16_t> expected_output(const std::vector<float> &carrier, int channels,
                                     const std::vector<float> &modulator, uint64_t frames,
                                     uint32_t rate, const EngineSettings &s = {})
{
    // Counts samples, not frames: 2000 stereo frames are 4000 samples. The peaks below take this
    // count, while the engine and the writer take frames.
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // Just the first `frames` frames are copied, so a longer carrier's tail can reach neither the
    // engine nor the carrier peak. Both signals must hold at least that many frames.
    std::vector<float> buffer(carrier.begin(),
                              carrier.begin() + static_cast<std::ptrdiff_t>(count));
    auto state = std::make_unique<VocoderState>();
    // EXPECT and not ASSERT, because this function returns a value and GoogleTest allows ASSERT
    // only where the function returns void.
    EXPECT_EQ(
        vocoder_init(state.get(), uint8_t(s.bands), uint8_t(s.filters), rate, uint8_t(channels)),
        1);
    EXPECT_EQ(vocoder_set_reaction_time(state.get(), float(s.reaction)), 1);
    EXPECT_EQ(vocoder_set_formant_shift(state.get(), float(s.shift)), 1);
    // The carrier peak has to be taken before the engine runs, since the call below writes its
    // output over the carrier in the same buffer.
    const float carrierPeak = peak_absolute(buffer.data(), count);
    if (frames > 0)
        vocoder_process(state.get(), buffer.data(), modulator.data(), buffer.data(),
                        uint32_t(frames));
    const float outputPeak = peak_absolute(buffer.data(), count);
    // A silent result has peak 0, and dividing by it would give an infinite or undefined gain. In
    // other cases the gain brings the output to the carrier's peak: a carrier peak of 0.5 and an
    // output peak of 0.25 give a gain of 2.
    const float gain = outputPeak > 0.0f ? carrierPeak / outputPeak : 1.0f;
    // The writer's own rule (gain, limit, 16 bits) on the whole buffer at once.
    test_support::TempDir dir;
    const std::string path = dir.file("whole.wav");
    EXPECT_TRUE(
        write_output_file(path.c_str(), rate, uint32_t(channels), buffer.data(), frames, gain));
    // The file is read back with the same function the tests use on the program's output, so both
    // sides of a comparison are 16-bit codes taken from a file.
    return test_support::read_pcm16_wave(path).samples;
}

// Checks an output file's format fields and its samples, naming the first
// sample that differs rather than printing both vectors whole.
void expect_output(const Pcm16Wave &wave, unsigned channels, unsigned rate,
                   const std::vector<int16_t> &expected)
{
    // Stops at once when the file could not be parsed, since the fields below would then say
    // nothing about the run.
    ASSERT_TRUE(wave.ok) << "output is no 16-bit PCM WAVE file of " << wave.fileSize << " bytes";
    EXPECT_EQ(wave.channels, channels);
    EXPECT_EQ(wave.sampleRate, rate);
    EXPECT_EQ(wave.bitsPerSample, 16u);
    // The sizes are those of a plain 44-byte header followed by 2 bytes a sample; the RIFF size
    // leaves out the first 8 bytes of the file. For 2000 stereo frames that is 8000 bytes of data,
    // a RIFF size of 8036 and a file of 8044. An empty output still has its header, with 0, 36 and
    // 44.
    EXPECT_EQ(wave.dataSize, expected.size() * 2);
    EXPECT_EQ(wave.riffSize, 36 + expected.size() * 2);
    EXPECT_EQ(wave.fileSize, 44 + expected.size() * 2);
    // Must be an ASSERT: the loop below indexes both vectors up to the expected length.
    ASSERT_EQ(wave.samples.size(), expected.size());
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The count goes up only for a sample that differs, because && skips the right side
        // otherwise. The old value is 0 just once, so `first` keeps the earliest position.
        if (wave.samples[i] != expected[i] && differing++ == 0)
            first = i;
    }
    // GoogleTest evaluates the streamed message only when the check fails, so `first` is not used
    // as an index on two empty vectors.
    EXPECT_EQ(differing, 0u) << "first at sample " << first << ": " << wave.samples[first]
                             << " instead of " << expected[first];
}

// Checks how a run ended and all it printed. A process ended by a signal has no exit status of its
// own, so that case is caught first and reported with the signal's number. Standard error must
// stay empty for failing runs too, as their messages are expected on standard output.
void expect_clean_run(const ProcessResult &r, const std::string &out, int status)
{
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, "");
}

// Builds the command line of a run. The extra words go last, so an option repeated there comes
// after the one given here; RepeatedOutputOptionWritesTheLaterPath depends on that order.
std::vector<std::string> paths(const std::string &c, const std::string &m, const std::string &o,
                               std::vector<std::string> extra = {})
{
    std::vector<std::string> words = {"-c", c, "-m", m, "-o", o};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

// The rate and length for tests that do not vary them. 2000 frames at 16000 Hz are an eighth of a
// second, which keeps the runs short; lengths that span several blocks are left to LengthRun.
constexpr int kRate = 16000;
constexpr uint64_t kFrames = 2000;

// --- Successful runs -----------------------------------------------------

struct GoldenCase {
    // A case states its settings twice: `options` as words for the command line and `engine` as
    // numbers for expected_output. The two must agree, or the test compares runs with different
    // settings.
    const char *name;
    int channels;
    uint32_t rate;
    std::vector<std::string> options;
    EngineSettings engine;
};
// GoogleTest finds this function by its name and the argument's type when it prints a parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const GoldenCase &c, std::ostream *os)
{
    *os << c.name;
}

// Ties the program to the engine: the same codes go into the input files of a run and, as floats,
// into expected_output, and the two results must be equal sample for sample.
class GoldenRun : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRun, OutputEqualsEngineOnTheSameSamples)
{
    const GoldenCase &c = GetParam();
    TempDir dir;
    // The codes stay in memory, so the expected output is computed from them and does not depend
    // on reading the input files back.
    const std::vector<int16_t> carrier = carrier_codes(kFrames, c.channels);
    const std::vector<int16_t> modulator = modulator_codes(kFrames);
    write_pcm16(dir.file("c.wav"), c.channels, int(c.rate), carrier);
    write_pcm16(dir.file("m.wav"), 1, int(c.rate), modulator);

    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), dir.file("o.wav"), c.options));
    expect_clean_run(r, kSuccess, 0);
    expect_output(test_support::read_pcm16_wave(dir.file("o.wav")), unsigned(c.channels), c.rate,
                  expected_output(as_floats(carrier), c.channels, as_floats(modulator), kFrames,
                                  c.rate, c.engine));
}

// The engine values follow the order of EngineSettings: bands, filters, reaction, shift. An empty
// list there means the defaults. The low and high cases put all four options at one end of their
// ranges together, and the two rate cases do the same for the sample rate.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenRun,
                         testing::ValuesIn(std::vector<GoldenCase>{
                             {"mono_defaults", 1, kRate, {}, {}},
                             {"stereo_defaults", 2, kRate, {}, {}},
                             {"stereo_every_option",
                              2,
                              22050,
                              {"-b", "8", "-f", "2", "-r", "0.01", "-s", "1.5"},
                              {8, 2, 0.01, 1.5}},
                             {"mono_low_bounds",
                              1,
                              kRate,
                              {"-b", "4", "-f", "1", "-r", "0.002", "-s", "0.25"},
                              {4, 1, 0.002, 0.25}},
                             {"stereo_high_bounds",
                              2,
                              44100,
                              {"-b", "96", "-f", "8", "-r", "2", "-s", "4"},
                              {96, 8, 2.0, 4.0}},
                             {"lowest_rate", 1, 8000, {}, {}},
                             {"highest_rate", 1, 192000, {}, {}},
                         }),
                         [](const testing::TestParamInfo<GoldenCase> &p) {
                             // The case name becomes part of the test's name, so it must be unique
                             // within the suite and hold only letters, digits and underscores.
                             return std::string(p.param.name);
                         });

// Lengths in frames of the two inputs, and the notice they give.
struct LengthCase {
    // `notice` is the text expected before "Success.", and is empty when the lengths are equal.
    const char *name;
    uint64_t carrierFrames;
    uint64_t modulatorFrames;
    std::string notice;
};
void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class LengthRun : public testing::TestWithParam<LengthCase> {};

// The longer input's tail is loud (full scale on the carrier), so a run that
// read past N frames, or let the tail count towards the carrier peak, would
// write different samples.
TEST_P(LengthRun, CutsToTheShorterInput)
{
    // The carrier is stereo and the modulator mono, so a cut that mixed up frames and samples
    // would give a wrong length.
    const LengthCase &c = GetParam();
    TempDir dir;
    std::vector<int16_t> carrier = carrier_codes(c.carrierFrames, 2);
    std::vector<int16_t> modulator = modulator_codes(c.modulatorFrames);
    const uint64_t n = std::min(c.carrierFrames, c.modulatorFrames);
    // Since n is the smaller length, at most one of these two loops does anything. For 1500
    // carrier and 1000 modulator frames it overwrites carrier frames 1000 to 1499, which are codes
    // 2000 to 2999.
    for (uint64_t i = n; i < c.carrierFrames; ++i)
        carrier[2 * i] = carrier[2 * i + 1] = (i % 2 == 0) ? 32767 : -32768;
    for (uint64_t i = n; i < c.modulatorFrames; ++i)
        modulator[i] = (i % 2 == 0) ? 32767 : -32768;
    write_pcm16(dir.file("c.wav"), 2, kRate, carrier);
    write_pcm16(dir.file("m.wav"), 1, kRate, modulator);

    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), dir.file("o.wav")));
    expect_clean_run(r, c.notice + kSuccess, 0);
    // The expected output gets the same buffers, tail included, but is told to use n frames, so it
    // is what a run with no tail at all would write.
    expect_output(test_support::read_pcm16_wave(dir.file("o.wav")), 2, kRate,
                  expected_output(as_floats(carrier), 2, as_floats(modulator), n, kRate));
}

// An empty input is no error: the run succeeds and writes a header without samples, and the other
// input counts as the longer one. For the long cases, 300001 is 262144 + 37857, and 524289 is 2 *
// 262144 + 1, which leaves a last block of a single frame.
INSTANTIATE_TEST_SUITE_P(Cases, LengthRun,
                         testing::ValuesIn(std::vector<LengthCase>{
                             {"equal", 1500, 1500, ""},
                             {"carrier_longer", 1500, 1000, kCarrierLonger},
                             {"modulator_longer", 1000, 1500, kModulatorLonger},
                             {"both_empty", 0, 0, ""},
                             {"carrier_empty", 0, 700, kModulatorLonger},
                             {"modulator_empty", 700, 0, kCarrierLonger},
                             // The run reads 65536 frames at a time and
                             // vocodes 262144: the cut and the peaks across
                             // both kinds of block, N one vocoding block
                             // and a bit, and two blocks and a frame.
                             {"carrier_longer_over_blocks", 600000, 300001, kCarrierLonger},
                             {"modulator_longer_over_blocks", 524289, 560000, kModulatorLonger},
                         }),
                         [](const testing::TestParamInfo<LengthCase> &p) {
                             return std::string(p.param.name);
                         });

// The carrier has a peak but the output has none, so carrier peak / output peak would divide by
// zero. The expected codes are written out here instead of coming from expected_output, so the
// result does not depend on the engine call made there.
TEST(Run, SilentModulatorGivesSilenceAtGainOne)
{
    TempDir dir;
    write_pcm16(dir.file("c.wav"), 2, kRate, carrier_codes(kFrames, 2));
    write_pcm16(dir.file("m.wav"), 1, kRate, std::vector<int16_t>(kFrames, 0));
    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), dir.file("o.wav")));
    expect_clean_run(r, kSuccess, 0);
    // 0.0 is stored as -1.
    expect_output(test_support::read_pcm16_wave(dir.file("o.wav")), 2, kRate,
                  std::vector<int16_t>(kFrames * 2, -1));
}

// The opposite of the test above: here the carrier peak is 0 as well, so the gain would be 0 / 0.
// The output must still be the code for 0.0 throughout.
TEST(Run, SilentCarrierGivesSilence)
{
    TempDir dir;
    write_pcm16(dir.file("c.wav"), 1, kRate, std::vector<int16_t>(kFrames, 0));
    write_pcm16(dir.file("m.wav"), 1, kRate, modulator_codes(kFrames));
    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), dir.file("o.wav")));
    expect_clean_run(r, kSuccess, 0);
    expect_output(test_support::read_pcm16_wave(dir.file("o.wav")), 1, kRate,
                  std::vector<int16_t>(kFrames, -1));
}

// The gain brings the output back to the carrier's peak, even where that lies above full scale,
// and the limit comes after the gain. The carrier is written as float because 16-bit PCM cannot
// hold values beyond 1.0.
TEST(Run, FloatCarrierBeyondFullScaleIsScaledToItsPeakThenLimited)
{
    TempDir dir;
    std::vector<float> carrier = as_floats(carrier_codes(kFrames, 1, 0.5));
    for (float &x : carrier)
        x *= 3.0f;  // peak about 1.5
    const std::vector<int16_t> modulator = modulator_codes(kFrames);
    ASSERT_TRUE(test_support::write_sound_file(dir.file("c.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                               1, kRate, carrier));
    write_pcm16(dir.file("m.wav"), 1, kRate, modulator);
    // Makes sure of the premise: with a carrier peak below 1.0 the output would not reach the
    // limit and the count at the end would mean nothing.
    ASSERT_GT(peak_absolute(carrier.data(), carrier.size()), 1.4f);

    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), dir.file("o.wav")));
    expect_clean_run(r, kSuccess, 0);
    const Pcm16Wave wave = test_support::read_pcm16_wave(dir.file("o.wav"));
    expect_output(wave, 1, kRate,
                  expected_output(carrier, 1, as_floats(modulator), kFrames, kRate));
    // Counts samples at either end of the 16-bit range. The comparison above already fixes their
    // values; this shows that the fixture really drives the output into the limit.
    size_t limited = 0;
    for (int16_t s : wave.samples)
        limited += (s == 32767 || s == -32768) ? 1 : 0;
    EXPECT_GT(limited, 0u) << "a peak of 1.5 must reach the limit";
}

// The carrier must be read to its end before the output replaces it, as opening the same path for
// writing first would destroy samples still to be read. The expected output comes from the codes
// in memory, because the file no longer holds the carrier after the run.
TEST(Run, OutputMayReplaceTheCarrierFile)
{
    TempDir dir;
    const std::vector<int16_t> carrier = carrier_codes(kFrames, 1);
    const std::vector<int16_t> modulator = modulator_codes(kFrames);
    write_pcm16(dir.file("c.wav"), 1, kRate, carrier);
    write_pcm16(dir.file("m.wav"), 1, kRate, modulator);
    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), dir.file("c.wav")));
    expect_clean_run(r, kSuccess, 0);
    expect_output(test_support::read_pcm16_wave(dir.file("c.wav")), 1, kRate,
                  expected_output(as_floats(carrier), 1, as_floats(modulator), kFrames, kRate));
}

TEST(Run, RepeatedOutputOptionWritesTheLaterPath)
{
    TempDir dir;
    write_pcm16(dir.file("c.wav"), 1, kRate, carrier_codes(500, 1));
    write_pcm16(dir.file("m.wav"), 1, kRate, modulator_codes(500));
    const std::string first = dir.file("first.wav");
    const std::string later = dir.file("later.wav");
    const ProcessResult r =
        run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), first, {"-o", later}));
    expect_clean_run(r, kSuccess, 0);
    // The earlier path must not even be created as an empty file. The later file is checked only
    // for being a valid WAVE file, as its samples are covered by other tests.
    EXPECT_FALSE(test_support::file_exists(first));
    EXPECT_TRUE(test_support::read_pcm16_wave(later).ok);
}

// --- Every input encoding the reader takes --------------------------------

struct EncodingCase {
    // `format` is libsndfile's container and sample encoding joined in one number, as its writing
    // functions take it.
    const char *name;
    int format;
};
void PrintTo(const EncodingCase &c, std::ostream *os)
{
    *os << c.name;
}

// The two Wave64 entries are also written to files named .wav, so the run must tell the container
// from the file's contents and not from its extension.
const std::vector<EncodingCase> kEncodings = {
    {"pcm_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
    {"pcm_16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"pcm_24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"pcm_32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
    {"a_law", SF_FORMAT_WAV | SF_FORMAT_ALAW},
    {"mu_law", SF_FORMAT_WAV | SF_FORMAT_ULAW},
    {"ima_adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
    {"ms_adpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
    {"wave64_pcm_16", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"wave64_float", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
};

// The encoded file is the carrier (true) or the modulator (false); the other
// input is 16-bit PCM.  The expected output comes from libsndfile's own
// decoding of both files, which for block codecs may pad the last block, so
// the notice is derived from the decoded lengths.
class EncodingRun : public testing::TestWithParam<std::tuple<EncodingCase, bool>> {};

TEST_P(EncodingRun, DecodesAndVocodes)
{
    // Both inputs are decoded with libsndfile before the run, and that decoding is the source of
    // the expected samples, of the notice and of the length. The original codes would not do,
    // since encodings such as A-law or ADPCM change the values.
    const EncodingCase &encoding = std::get<0>(GetParam());
    const bool asCarrier = std::get<1>(GetParam());
    TempDir dir;
    const std::string carrierPath = dir.file("c.wav");
    const std::string modulatorPath = dir.file("m.wav");
    if (asCarrier) {
        ASSERT_TRUE(test_support::write_sound_file(carrierPath, encoding.format, 1, kRate,
                                                   as_floats(carrier_codes(kFrames, 1))));
        write_pcm16(modulatorPath, 1, kRate, modulator_codes(kFrames));
    } else {
        write_pcm16(carrierPath, 1, kRate, carrier_codes(kFrames, 1));
        ASSERT_TRUE(test_support::write_sound_file(modulatorPath, encoding.format, 1, kRate,
                                                   as_floats(modulator_codes(kFrames))));
    }
    const test_support::DecodedSound carrier = test_support::read_sound_file(carrierPath);
    const test_support::DecodedSound modulator = test_support::read_sound_file(modulatorPath);
    ASSERT_TRUE(carrier.ok && modulator.ok);
    // A codec may add frames but must not lose some. The exact number is left open: a carrier
    // decoded to 2040 frames against a modulator of 2000 would give n = 2000 and the notice that
    // the carrier is longer.
    ASSERT_GE(carrier.frames, kFrames);
    ASSERT_GE(modulator.frames, kFrames);
    const std::string notice = carrier.frames > modulator.frames   ? kCarrierLonger
                               : carrier.frames < modulator.frames ? kModulatorLonger
                                                                   : "";
    const uint64_t n = std::min(carrier.frames, modulator.frames);

    const ProcessResult r = run_vocoder(paths(carrierPath, modulatorPath, dir.file("o.wav")));
    expect_clean_run(r, notice + kSuccess, 0);
    expect_output(test_support::read_pcm16_wave(dir.file("o.wav")), 1, kRate,
                  expected_output(carrier.samples, 1, modulator.samples, n, kRate));
}

// Combines each of the 12 encodings with both roles, which makes 24 tests.
INSTANTIATE_TEST_SUITE_P(Cases, EncodingRun,
                         testing::Combine(testing::ValuesIn(kEncodings), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<EncodingCase, bool>> &p) {
                             // The role is added to the name because each encoding appears twice,
                             // and GoogleTest needs unique names: pcm_u8_carrier and
                             // pcm_u8_modulator.
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_carrier" : "_modulator");
                         });

// --- Other containers and codecs ----------------------------------------

// Inputs in the other formats libsndfile reads.  The lossless ones must give
// the very bytes of the same samples in a WAVE file; every one must give the
// engine's output on libsndfile's own decoding of the file.
struct FormatCase {
    // `lossless` turns on two further checks: the decoded samples must equal the source, and the
    // output must match that of a WAVE file byte for byte. Set it only where the encoding holds
    // any 16-bit code exactly.
    const char *name;
    const char *extension;
    int format;
    bool lossless;
};
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

// 24-bit PCM and float belong to the lossless entries because the fixtures are 16-bit codes, which
// both can hold without rounding.
const std::vector<FormatCase> kFormats = {
    {"flac_16", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
    {"flac_24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
    {"aiff_16", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
    {"aiff_float", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
    {"ogg_vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    {"ogg_opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
};

// Asks libsndfile whether it can write this format with this channel count at kRate. Some codecs
// are optional when the library is built, so the answer can differ between machines.
bool libsndfile_writes(int format, int channels)
{
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = kRate;
    return sf_format_check(&info) != 0;
}

// PCM as exact codes; float and the lossy codecs take the codes' values.
void write_codes(const std::string &path, int format, int channels,
                 const std::vector<int16_t> &codes)
{
    // The mask removes the container, so FLAC and AIFF files with the same PCM encoding take the
    // same branch.
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24) {
        std::vector<int32_t> wide;
        for (int16_t c : codes)
            wide.push_back(int32_t(c) * 65536);
        ASSERT_TRUE(test_support::write_sound_file_int(path, format, channels, kRate, wide));
    } else {
        ASSERT_TRUE(
            test_support::write_sound_file(path, format, channels, kRate, as_floats(codes)));
    }
}

// `count` is in samples over all channels. It must be above 0, because the sum is divided by it,
// and no larger than the vector.
double rms(const std::vector<float> &samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(count));
}

// The file in the format is the stereo carrier (true) or the modulator
// (false); the other input is a 16-bit WAVE file.
class FormatRun : public testing::TestWithParam<std::tuple<FormatCase, bool>> {};

TEST_P(FormatRun, VocodesLikeItsDecodedSamples)
{
    const FormatCase &format = std::get<0>(GetParam());
    const bool asCarrier = std::get<1>(GetParam());
    const int channels = asCarrier ? 2 : 1;
    // Skips instead of failing, so a library without the codec does not break the suite. The check
    // needs the channel count of the role, so it comes after the role is known.
    if (!libsndfile_writes(format.format, channels))
        GTEST_SKIP() << "this libsndfile cannot write " << format.name
                     << " files, so there is no fixture";
    TempDir dir;
    const std::vector<int16_t> carrierCodes = carrier_codes(kFrames, 2);
    const std::vector<int16_t> modulatorCodes = modulator_codes(kFrames);
    const std::vector<int16_t> &codes = asCarrier ? carrierCodes : modulatorCodes;
    const std::string encoded = dir.file(std::string("encoded") + format.extension);
    write_codes(encoded, format.format, channels, codes);
    // Both plain WAVE files are written in either role. One serves as the other input, and the one
    // in the encoded file's role is not used by the run.
    write_pcm16(dir.file("c.wav"), 2, kRate, carrierCodes);
    write_pcm16(dir.file("m.wav"), 1, kRate, modulatorCodes);
    const std::string other = asCarrier ? dir.file("m.wav") : dir.file("c.wav");

    const test_support::DecodedSound decoded = test_support::read_sound_file(encoded);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.channels, channels);
    // Needed before the comparisons below, which read the first source.size() decoded samples.
    // Frames a codec added behind them are ignored there but still count for the notice and the
    // length.
    ASSERT_GE(decoded.frames, kFrames);
    const std::vector<float> source = as_floats(codes);
    if (format.lossless) {
        EXPECT_EQ(std::vector<float>(decoded.samples.begin(),
                                     decoded.samples.begin() + std::ptrdiff_t(source.size())),
                  source);
    } else {
        // A lossy codec changes the samples but keeps the level: within a
        // factor of two (6 dB) is a sound, not silence or noise.
        const double ratio = rms(decoded.samples, source.size()) / rms(source, source.size());
        EXPECT_GT(ratio, 0.5);
        EXPECT_LT(ratio, 2.0);
    }

    // The encoded input is represented by its decoded samples and the other one by its exact
    // codes, so the expected output follows what libsndfile reads and not what was meant to be
    // stored.
    const std::vector<float> carrier = asCarrier ? decoded.samples : as_floats(carrierCodes);
    const std::vector<float> modulator = asCarrier ? as_floats(modulatorCodes) : decoded.samples;
    const uint64_t carrierFrames = asCarrier ? decoded.frames : kFrames;
    const uint64_t modulatorFrames = asCarrier ? kFrames : decoded.frames;
    const std::string notice = carrierFrames > modulatorFrames   ? kCarrierLonger
                               : carrierFrames < modulatorFrames ? kModulatorLonger
                                                                 : "";
    const std::string out = dir.file("out.wav");
    const ProcessResult r =
        run_vocoder(asCarrier ? paths(encoded, other, out) : paths(other, encoded, out));
    expect_clean_run(r, notice + kSuccess, 0);
    expect_output(
        test_support::read_pcm16_wave(out), 2, kRate,
        expected_output(carrier, 2, modulator, std::min(carrierFrames, modulatorFrames), kRate));

    // The twin holds the same codes in the same sample encoding, with just the container changed,
    // so the output files must match byte for byte. It has exactly kFrames frames, like the other
    // input, so no notice is expected.
    if (format.lossless) {
        const std::string wave = dir.file("twin.wav");
        write_codes(wave, SF_FORMAT_WAV | (format.format & SF_FORMAT_SUBMASK), channels, codes);
        const std::string waveOut = dir.file("wave_out.wav");
        expect_clean_run(
            run_vocoder(asCarrier ? paths(wave, other, waveOut) : paths(other, wave, waveOut)),
            kSuccess, 0);
        EXPECT_EQ(test_support::read_file_bytes(out), test_support::read_file_bytes(waveOut));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatRun,
                         testing::Combine(testing::ValuesIn(kFormats), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<FormatCase, bool>> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_carrier" : "_modulator");
                         });

// --- Runs that end with an error -------------------------------------------

struct InputFile {
    // With 0 channels the rate is not used, as no file is written.
    int channels;  // 0: the path names no file
    int rate;
};

// The cases are built before a test has its temporary directory, so their texts cannot hold real
// paths. The test fills them in through with_paths once the directory exists.
struct RefusalCase {
    const char *name;
    InputFile carrier;
    InputFile modulator;
    std::string out;  // with {C} and {M} standing for the two paths
};
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string with_paths(std::string text, const std::string &c, const std::string &m)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"{C}", c}, {"{M}", m}}) {
        // The search starts from the beginning after each replacement and ends when the key is
        // gone. A path must therefore not contain its own key, or the loop would not end.
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

// Covers inputs the program must turn down: one message, exit status 1 and no output file, not
// even an empty one.
class RefusedRun : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRun, PrintsOneMessageAndWritesNothing)
{
    const RefusalCase &c = GetParam();
    TempDir dir;
    const std::string carrierPath = dir.file("c.wav");
    const std::string modulatorPath = dir.file("m.wav");
    if (c.carrier.channels > 0)
        write_pcm16(carrierPath, c.carrier.channels, c.carrier.rate,
                    carrier_codes(300, c.carrier.channels));
    if (c.modulator.channels > 0) {
        // Repeats each mono code once per channel, so a stereo modulator has two equal channels:
        // codes 5, 9 become 5, 5, 9, 9.
        std::vector<int16_t> codes;
        for (int16_t v : modulator_codes(300))
            codes.insert(codes.end(), size_t(c.modulator.channels), v);
        write_pcm16(modulatorPath, c.modulator.channels, c.modulator.rate, codes);
    }
    const ProcessResult r = run_vocoder(paths(carrierPath, modulatorPath, dir.file("o.wav")));
    expect_clean_run(r, with_paths(c.out, carrierPath, modulatorPath), 1);
    EXPECT_FALSE(test_support::file_exists(dir.file("o.wav")));
}

// Cases with two faults at once fix the order of the checks, since just the first may be reported:
// carrier readable, modulator readable, carrier channels, modulator channels, then the rates. A
// three-channel carrier with a missing modulator, for example, must give the message about the
// modulator. The rates 7999 and 192001 lie one hertz outside the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRun,
    testing::ValuesIn(std::vector<RefusalCase>{
        {"carrier_missing", {0, kRate}, {1, kRate}, unreadable("carrier", "{C}")},
        {"both_missing_names_the_carrier", {0, kRate}, {0, kRate}, unreadable("carrier", "{C}")},
        {"modulator_missing", {1, kRate}, {0, kRate}, unreadable("modulator", "{M}")},
        {"three_channel_carrier", {3, kRate}, {1, kRate}, too_many_channels("carrier", 3, 2)},
        {"modulator_read_before_carrier_channels",
         {3, kRate},
         {0, kRate},
         unreadable("modulator", "{M}")},
        {"carrier_channels_before_modulator_channels",
         {3, kRate},
         {2, kRate},
         too_many_channels("carrier", 3, 2)},
        {"stereo_modulator_mono_carrier",
         {1, kRate},
         {2, kRate},
         too_many_channels("modulator", 2, 1)},
        {"stereo_modulator_stereo_carrier",
         {2, kRate},
         {2, kRate},
         too_many_channels("modulator", 2, 1)},
        {"channels_before_rates", {1, 44100}, {2, 48000}, too_many_channels("modulator", 2, 1)},
        {"rates_differ", {1, 44100}, {1, 48000}, rate_mismatch(44100, 48000)},
        {"rates_differ_other_way", {2, 48000}, {1, 44100}, rate_mismatch(48000, 44100)},
        {"rate_below_engine_range", {1, 7999}, {1, 7999}, rate_unsupported(7999)},
        {"rate_above_engine_range", {2, 192001}, {1, 192001}, rate_unsupported(192001)},
    }),
    [](const testing::TestParamInfo<RefusalCase> &p) { return std::string(p.param.name); });

// The path exists in each of these runs, unlike in the missing-file cases above, yet the message
// is the same. The text file is tried in both roles, to check that its .wav name is not enough,
// and a directory is tried as the carrier.
TEST(Run, FilesThatAreNoSoundAreUnreadable)
{
    TempDir dir;
    const std::string text = dir.file("notes.wav");
    ASSERT_TRUE(test_support::write_file_bytes(text, {'h', 'e', 'l', 'l', 'o', '\n'}));
    write_pcm16(dir.file("good.wav"), 1, kRate, modulator_codes(300));

    expect_clean_run(run_vocoder(paths(text, dir.file("good.wav"), dir.file("o.wav"))),
                     unreadable("carrier", text), 1);
    expect_clean_run(run_vocoder(paths(dir.file("good.wav"), text, dir.file("o.wav"))),
                     unreadable("modulator", text), 1);
    expect_clean_run(run_vocoder(paths(dir.path(), dir.file("good.wav"), dir.file("o.wav"))),
                     unreadable("carrier", dir.path()), 1);
    EXPECT_FALSE(test_support::file_exists(dir.file("o.wav")));
}

TEST(Run, OutputThatCannotBeWrittenIsReported)
{
    TempDir dir;
    write_pcm16(dir.file("c.wav"), 1, kRate, carrier_codes(500, 1));
    write_pcm16(dir.file("m.wav"), 1, kRate, modulator_codes(500));
    // The two paths fail at different moments. A file in a missing directory cannot be created,
    // while /dev/full, a Linux device, opens normally and then refuses the data as if the disk
    // were full. The second catches a program that checks only the opening.
    const std::string missingDir = dir.file("no-such-dir") + "/o.wav";
    for (const std::string &out : {missingDir, std::string("/dev/full")}) {
        SCOPED_TRACE(out);
        expect_clean_run(run_vocoder(paths(dir.file("c.wav"), dir.file("m.wav"), out)),
                         unwritable(out), 1);
    }
    // The run must not create the missing directory to make its output fit.
    EXPECT_FALSE(test_support::file_exists(dir.file("no-such-dir")));
}

// --- Vocoding in blocks -------------------------------------------------

TEST(VocodeInBlocks, EqualsOneEngineCall)
{
    constexpr uint64_t kBlockFrames = 2500;
    // Runs with both channel counts, because offsets into the carrier and output must advance by
    // frames times channels but those into the modulator by frames alone. With one channel a
    // mix-up of the two would not show.
    for (int channels : {1, 2}) {
        const std::vector<float> carrier = as_floats(carrier_codes(kBlockFrames, channels));
        const std::vector<float> modulator = as_floats(modulator_codes(kBlockFrames));
        auto reference = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(reference.get(), 24, 4, kRate, uint8_t(channels)), 1);
        std::vector<float> whole = carrier;
        // The reference is a single call over all 2500 frames, in place, as the calls under test
        // are.
        vocoder_process(reference.get(), whole.data(), modulator.data(), whole.data(),
                        uint32_t(kBlockFrames));

        // One driver for every split: its workers stay across the calls.
        vocoder::ThreadedVocoder threads;
        // The sizes cover a block of one frame, sizes that leave a remainder (2500 is 357 * 7 + 1,
        // and 2 * 1000 + 500), the exact length, one frame more, and the largest 32-bit count,
        // which shows an overflow in the block arithmetic.
        for (uint64_t maxBlock : {uint64_t(1), uint64_t(7), uint64_t(1000), kBlockFrames,
                                  kBlockFrames + 1, uint64_t(UINT32_MAX)}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, blocks of " << maxBlock);
            // A new state for each split, so that it starts from the same point as the reference
            // and carries nothing over from the split before.
            auto state = std::make_unique<VocoderState>();
            ASSERT_EQ(vocoder_init(state.get(), 24, 4, kRate, uint8_t(channels)), 1);
            // Guard samples on both sides show a write outside the signal.
            std::vector<float> buffer(carrier.size() + 8, 7.0f);
            // The buffer is 8 samples longer than the signal, which starts at index 4 and so
            // leaves 4 guards on either side.
            std::copy(carrier.begin(), carrier.end(), buffer.begin() + 4);
            vocode_whole(threads, state.get(), buffer.data() + 4, modulator.data(),
                         buffer.data() + 4, kBlockFrames, maxBlock);
            // Exact equality is meant: splitting the signal may not change even the last bit of a
            // sample.
            EXPECT_EQ(std::vector<float>(buffer.begin() + 4, buffer.end() - 4), whole);
            EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 4),
                      std::vector<float>(4, 7.0f));
            EXPECT_EQ(std::vector<float>(buffer.end() - 4, buffer.end()),
                      std::vector<float>(4, 7.0f));
        }
    }
}

// An empty signal with a block size of 7. The pointers lead to single floats, so the call must
// take its length from the frame count and not from the block size; the carrier, which is also the
// output, must keep its value.
TEST(VocodeInBlocks, NoFramesTouchesNothing)
{
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, kRate, 1), 1);
    float carrier = 0.5f;
    const float modulator = 0.25f;
    vocoder::ThreadedVocoder threads;
    vocode_whole(threads, state.get(), &carrier, &modulator, &carrier, 0, 7);
    EXPECT_EQ(carrier, 0.5f);
}

}  // namespace
