// The staged bundle run by lv2apply (lilv's command-line host) over a sound
// file whose channels are the carrier's, then the modulator: its output file
// holds the engine's output on the same signal, times the gain.
#include "plugin_fixtures.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using plugin_fixtures::Settings;
using plugin_fixtures::Signal;
using plugin_fixtures::Variant;

// Goes into the input file's header and to the reference engine alike, and is expected back in the
// output file, so both sides process at one rate.
constexpr uint32_t kRate = 44100;

struct ApplyCase {
    const char *name;
    Variant variant;
    Settings settings;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ApplyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Fields not set here keep the defaults of Settings, which StereoBaseSound uses throughout.
Settings shifted()
{
    Settings s;
    s.bands = 16;
    s.filters = 3;
    s.formantShift = 1.25f;
    s.gainDb = 12;
    return s;
}

class Lv2apply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(Lv2apply, OutputIsTheEnginesTimesTheGain)
{
    if (std::system("command -v lv2apply >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lv2apply (Debian lilv-utils) is not installed";
    const ApplyCase &c = GetParam();
    const unsigned channels = c.variant.channels;
    const auto inputs = plugin_fixtures::make_inputs(channels, 30000);
    const size_t frames = inputs[0].size();

    // One frame holds the carrier channels, then the modulator. In stereo that is 3 floats a
    // frame, so the modulator of frame 1 lands at 1 * 3 + 2 = 5.
    std::vector<float> interleaved(frames * (channels + 1));
    for (size_t i = 0; i < frames; ++i)
        for (size_t k = 0; k <= channels; ++k)
            interleaved[i * (channels + 1) + k] = inputs[k][i];
    test_support::TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.wav");
    ASSERT_TRUE(test_support::write_sound_file(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                               int(channels + 1), int(kRate), interleaved));

    std::vector<std::string> args = {"-i", in, "-o", out};
    // Values travel as text with six decimals, 1.25 as "1.250000". The exact comparison below
    // needs each to read back as the same float the engine gets.
    for (const auto &[symbol, value] : plugin_fixtures::control_values(c.settings)) {
        args.insert(args.end(), {"-c", symbol, std::to_string(value)});
    }
    args.push_back(c.variant.uri);
    // lv2apply looks on LV2_PATH: the staged folder alone.
    ASSERT_EQ(setenv("LV2_PATH", VOCODER_LV2_STAGE, 1), 0);
    const auto run = test_support::run_program("/usr/bin/lv2apply", args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The channel and frame counts are asserted before the samples are indexed, since a shorter
    // file would be read past its end.
    const auto decoded = test_support::read_sound_file(out);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.channels, int(channels));
    ASSERT_EQ(decoded.sampleRate, int(kRate));
    ASSERT_EQ(decoded.frames, frames);
    // The reference is kept per channel, the file interleaved without a modulator: in stereo,
    // frame 2 of channel 1 is sample 2 * 2 + 1 = 5.
    const auto expected = plugin_fixtures::engine_output(inputs, c.settings, kRate);
    // lv2apply writes the input's format (32-bit float): no rounding between.
    for (size_t i = 0; i < frames; ++i)
        for (unsigned ch = 0; ch < channels; ++ch)
            ASSERT_EQ(decoded.samples[i * channels + ch], expected[ch][i])
                << "frame " << i << ", channel " << ch;
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lv2apply,
    ::testing::Values(ApplyCase{"StereoBaseSound", plugin_fixtures::kStereo, {}},
                      ApplyCase{"StereoShifted", plugin_fixtures::kStereo, shifted()},
                      ApplyCase{"MonoShifted", plugin_fixtures::kMono, shifted()}),
    [](const ::testing::TestParamInfo<ApplyCase> &p) { return std::string(p.param.name); });

}  // namespace
