// The sound pieces chained as a run chains them, over the engine: a stereo
// modulator at 22050 Hz narrowed to one channel and converted to 44100 Hz,
// a built-in stereo carrier, vocoding, the blend, level and loudness, and
// the 24-bit and float files read back through libsndfile.
#include "test_support.h"

#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"
#include "controls/sound_words.h"
#include "sound/output_level.h"
#include "sound/synth_carrier.h"
#include "sound/wet_mix.h"
#include "vocoder/vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

const double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 44100;

// Two channels at 22050 Hz: a voiced, syllabic left channel and a plain
// low tone on the right.
std::vector<float> stereo_modulator(size_t frames)
{
    // Interleaved, two samples to a frame: frame i has its left sample at 2 * i and its right
    // sample at 2 * i + 1.
    std::vector<float> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 22050.0;
        // A raised cosine that swings between 0 and 1 three times a second: silent at t = 0, full
        // at t = 1/6 s and silent again at t = 1/3 s.
        const double syllables = 0.5 - 0.5 * std::cos(2 * kPi * 3.0 * t);
        s[2 * i] = float(syllables *
                         (0.4 * std::sin(2 * kPi * 140 * t) + 0.2 * std::sin(2 * kPi * 900 * t) +
                          0.1 * std::sin(2 * kPi * 2600 * t)));
        s[2 * i + 1] = float(0.7 * std::sin(2 * kPi * 60 * t));
    }
    return s;
}

// The writer's gain and limit: float(gain * x), limited to -1 .. 1.
float gain_and_limit(float gain, float x)
{
    // The product is taken in double, so a large gain can't overflow before the limit. A gain of 2
    // on 0.75 gives 1.5 and comes back as 1; a NaN fails both comparisons and passes through.
    const double p = double(gain) * double(x);
    return p < -1.0 ? -1.0f : p > 1.0 ? 1.0f : float(p);
}

// Each test gets a fresh fixture, so SetUp runs the chain again for each one. A fatal failure in
// SetUp keeps the test body from running on half-made buffers.
class SoundChain : public testing::Test {
protected:
    void SetUp() override
    {
        const size_t modulatorFrames = 22050;
        std::vector<float> modulator = stereo_modulator(modulatorFrames);
        ModulatorChannel first;
        ASSERT_TRUE(parse_modulator_channel("1", first));
        // Source and destination are the same buffer. The chosen channel ends up packed in the
        // first modulatorFrames samples, and the resize below drops the leftover half.
        take_modulator_channel(modulator.data(), modulator.data(), modulatorFrames, 2, first);
        modulator.resize(modulatorFrames);
        mono_ = resample(modulator, 22050, kRate);
        ASSERT_EQ(mono_.size(), resampled_length(modulatorFrames, 22050, kRate));

        SynthRequest request;
        ASSERT_TRUE(parse_synth_request("saw:110,165,220", request));
        // The carrier is as long in frames as the converted modulator. Being stereo, it holds
        // twice as many samples as mono_.
        carrier_ = synthesize_carrier(request, kRate, true, mono_.size());
        const float carrierPeak = peak_absolute(carrier_.data(), carrier_.size());
        // Exact equality is intended: gain_ below is built on this peak, so the synthesizer has to
        // hit its stated level to the last bit.
        ASSERT_EQ(carrierPeak, synth_peak_level());

        auto state = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(state.get(), 24, 4, kRate, 2), 1);
        vocoded_.resize(carrier_.size());
        ASSERT_EQ(vocoder_process(state.get(), carrier_.data(), mono_.data(), vocoded_.data(),
                                  static_cast<uint32_t>(mono_.size())),
                  1);
        const float outputPeak = peak_absolute(vocoded_.data(), vocoded_.size());
        // A silent output would make the division below divide by zero.
        ASSERT_GT(outputPeak, 0.0f);
        // Brings the vocoded peak to the carrier's peak, so the wet and dry sides of the blend
        // have matching peaks.
        gain_ = carrierPeak / outputPeak;
    }

    // The samples come by value, so whatever the writer does with its buffer, the caller's vector
    // stays as it was. The bytes returned are the whole file, header included.
    std::vector<uint8_t> written16(std::vector<float> samples, float gain) const
    {
        const std::string path = dir_.file("out16.wav");
        EXPECT_TRUE(
            write_output_file(path.c_str(), kRate, 2, samples.data(), samples.size() / 2, gain));
        return test_support::read_file_bytes(path);
    }

    // Gain and limit, then the encoding; the decoded file.
    test_support::DecodedSound written(SampleEncoding encoding, const std::vector<float> &samples,
                                       float gain) const
    {
        std::vector<float> limited(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            limited[i] = gain_and_limit(gain, samples[i]);
        std::vector<uint8_t> file;
        EXPECT_TRUE(build_wave_header(file, encoding, 2, kRate, samples.size() / 2));
        // The header's length is taken from the vector, so the samples start right behind whatever
        // header this encoding needs.
        const size_t start = file.size();
        file.resize(start + samples.size() * bytes_per_sample(encoding));
        encode_samples(file.data() + start, encoding, limited.data(), limited.size());
        // RIFF chunks are aligned to two bytes, so an odd count of sample bytes is followed by one
        // zero byte.
        if ((file.size() - start) % 2 != 0)
            file.push_back(0);
        const std::string path = dir_.file("out.wav");
        EXPECT_TRUE(test_support::write_file_bytes(path, file));
        return test_support::read_sound_file(path);
    }

    TempDir dir_;
    std::vector<float> mono_, carrier_, vocoded_;
    float gain_ = 1.0f;
};

TEST_F(SoundChain, FullyWetIsTheVocodedOutputAndFullyDryTheCarrier)
{
    std::vector<float> blend(vocoded_.size());
    wet_mix(blend.data(), vocoded_.data(), carrier_.data(), blend.size(), gain_, 1.0);
    // The gain is applied once on each side: inside the blend on the left, by the writer on the
    // right. Equal bytes mean both ways round alike.
    EXPECT_EQ(written16(blend, 1.0f), written16(vocoded_, gain_));
    wet_mix(blend.data(), vocoded_.data(), carrier_.data(), blend.size(), gain_, 0.0);
    EXPECT_EQ(written16(blend, 1.0f), written16(carrier_, 1.0f));
}

TEST_F(SoundChain, LevelAfterTheBlendLandsInThe24BitFile)
{
    std::vector<float> blend(vocoded_.size());
    wet_mix(blend.data(), vocoded_.data(), carrier_.data(), blend.size(), gain_, 0.5);
    // The gain is worked out from the blend's own peak, since mixing two signals with matching
    // peaks can give a different one.
    const float gain = gain_for_peak_level(peak_absolute(blend.data(), blend.size()), -6.0);
    const test_support::DecodedSound sound = written(SampleEncoding::kPcm24, blend, gain);
    ASSERT_TRUE(sound.ok);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.frames, blend.size() / 2);
    // libsndfile reads code / 8388608; the code is round(x * 8388607) of a
    // peak within two float roundings of 10^(-6/20).
    const double peak = peak_absolute(sound.samples.data(), sound.samples.size());
    // The target is about 0.5012, a code near 4204263. Rounding to a code costs up to half a step,
    // and the rest of the 1.5 steps leaves room for the float roundings.
    EXPECT_NEAR(peak * 8388608.0 / 8388607.0, std::pow(10.0, -6.0 / 20.0), 1.5 / 8388607.0);
}

TEST_F(SoundChain, LoudnessMeasuredInTheFloatFile)
{
    LoudnessMeter meter(2, kRate);
    ASSERT_TRUE(meter.add(vocoded_.data(), vocoded_.size() / 2));
    const LoudnessGain g =
        gain_for_loudness(meter, peak_absolute(vocoded_.data(), vocoded_.size()), -23.0);
    // If the peak had held the gain back, the file could not reach -23 and the comparison below
    // would mean nothing.
    ASSERT_FALSE(g.stoppedAtPeak);
    // Float samples are not rounded to integer codes, so the loudness read back differs from the
    // target only by float rounding.
    const test_support::DecodedSound sound = written(SampleEncoding::kFloat32, vocoded_, g.gain);
    ASSERT_TRUE(sound.ok);
    // Measured afresh by the library itself.
    ebur128_state *reference = ebur128_init(2, kRate, EBUR128_MODE_I);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(ebur128_add_frames_float(reference, sound.samples.data(), sound.frames),
              EBUR128_SUCCESS);
    double lufs = 0.0;
    ASSERT_EQ(ebur128_loudness_global(reference, &lufs), EBUR128_SUCCESS);
    ebur128_destroy(&reference);
    EXPECT_NEAR(lufs, -23.0, 0.001);
}

}  // namespace
