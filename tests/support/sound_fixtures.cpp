/*
 * Synthesises repeatable test signals, writes them as float WAVE files and runs the vocoder
 * program on them. A Session keeps inputs and outputs in its own temporary folder, so the paths it
 * gives hold only while it lives. Its run builds the command line, checks the exit and printed
 * text, then decodes the output for the test to measure.
 */
#include "sound_fixtures.h"

#include "audio_out/wave_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

namespace sound_fixtures {

std::vector<float> low_pad(size_t frames, uint32_t rate, int channels)
{
    std::vector<float> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double x = 0.0;
            for (double f : {110.0, 130.81, 164.81}) {
                const double note = f * (c == 0 ? 1.0 : 1.5);
                // The limit is on the frequency, not on h, so higher notes get fewer harmonics:
                // 110 Hz stops at h = 31 (3410 Hz), and 247.2 Hz, the top note of channel 1, at h
                // = 14.
                for (int h = 1; h * note < 3500.0; ++h)
                    x += std::sin(2 * kPi * h * note * t) / h;
            }
            s[i * size_t(channels) + size_t(c)] = float(0.12 * x);
        }
    }
    return s;
}

std::vector<float> speech_like(size_t frames, uint32_t rate, size_t segment, uint32_t seed)
{
    std::vector<float> s(frames);
    Lcg noise(seed);
    double previous = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The window is 0 at the first frame of a segment and 1 at its middle, so the change
        // between tone and noise falls in silence. segment must not be 0, since it divides here.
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

std::vector<float> voiced(size_t frames, uint32_t rate)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double x = 0.0;
        // The swell factor stays between 0.1 and 1, so no harmonic ever vanishes, and the 0.7 * h
        // offset makes them peak at different times.
        for (int h = 1; h * 120.0 < 4000.0; ++h)
            x += std::sin(2 * kPi * h * 120.0 * t + h) / h *
                 (0.55 + 0.45 * std::sin(2 * kPi * 3.0 * t + 0.7 * h));
        s[i] = float(0.25 * x);
    }
    return s;
}

std::vector<float> interleave(const std::vector<std::vector<float>> &channels)
{
    std::vector<float> s;
    // The first channel sets the length, so there must be one and none may be shorter: {1, 2} and
    // {3, 4} give 1, 3, 2, 4.
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const std::vector<float> &c : channels)
            s.push_back(c[i]);
    return s;
}

void write_float_wave(const std::string &path, int channels, uint32_t rate,
                      const std::vector<float> &samples)
{
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(test_support::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels,
                                               int(rate), samples));
}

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

std::vector<int16_t> codes_of(const std::vector<uint8_t> &file)
{
    const test_support::Pcm16Wave wave = test_support::decode_pcm16_wave(file);
    EXPECT_TRUE(wave.ok);
    return wave.samples;
}

void expect_success(const test_support::ProcessResult &r, const std::string &out)
{
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

test_support::ProcessResult run_vocoder_within(uint64_t kilobytes,
                                               const std::vector<std::string> &args)
{
    // After -c and the script, sh takes the next word as $0, here the limit, and the rest as $@,
    // the program and its arguments. With exec the program replaces the shell, so its own exit or
    // signal is what the caller sees.
    std::vector<std::string> words = {"-c", "ulimit -v \"$0\" && exec \"$@\"",
                                      std::to_string(kilobytes), VOCODER_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", words);
}

std::string Session::input(const std::string &name, int channels, uint32_t rate,
                           const std::vector<float> &samples)
{
    const std::string path = dir_.file(name);
    write_float_wave(path, channels, rate, samples);
    return path;
}

test_support::DecodedSound Session::run(const std::string &carrier, const std::string &modulator,
                                        const std::string &output,
                                        const std::vector<std::string> &extra,
                                        const std::string &notices)
{
    std::vector<std::string> args = {"-m", modulator, "-o", dir_.file(output)};
    if (!carrier.empty())
        args.insert(args.begin(), {"-c", carrier});
    args.insert(args.end(), extra.begin(), extra.end());
    expect_success(test_support::run_vocoder(args), notices + "Success.\n");
    return decoded(dir_.file(output));
}

}  // namespace sound_fixtures
