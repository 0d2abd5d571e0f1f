/*
 * Makes repeatable test signals and computes, by driving the engine directly, the output that the
 * plugin's own is compared with. Settings become a band range, then a configured VocoderState,
 * which is run over the signal; its output is then blended with the carrier and the dry modulator.
 * Signals are passed around as one buffer per channel with the modulator last, while the engine
 * takes the carrier interleaved, so the code converts on the way in and out. Each call builds its
 * own records and generators, so no result depends on an earlier call.
 */
#include "plugin_fixtures.h"

#include "vocoder/band_range.h"

#include "plugin/vocoder_plugin.h"
#include "sound/wet_mix.h"
#include "test_support.h"
#include "vocoder/vocoder.h"

#include <ebur128.h>

#include <cmath>
#include <memory>

namespace plugin_fixtures {

const Variant kStereo{"Stereo", VOCODER_LV2_URI, 2};
const Variant kMono{"Mono", VOCODER_LV2_MONO_URI, 1};

namespace {

// The rate make_inputs generates at; functions with a sampleRate parameter use that instead, apart
// from the 44100 written out in control_values.
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// xorshift64*, uniform in [-1, 1).
class Noise {
public:
    // The seed must not be 0: shifts and exclusive-ors keep a zero state at zero, and next() would
    // then return -1 for ever.
    explicit Noise(uint64_t seed = 0x1234ABCDull) : state_(seed) {}
    double next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The shift keeps the top 53 bits, which a double holds exactly. Dividing 0 .. 2^53 - 1 by
        // 2^52 gives [0, 2), and subtracting 1 gives [-1, 1).
        return double((state_ * 0x2545F4914F6CDD1Dull) >> 11) / double(1ull << 52) - 1.0;
    }

private:
    uint64_t state_;
};

}  // namespace

std::vector<Signal> example_inputs()
{
    test_support::TempDir dir;
    const auto made = test_support::run_program(MAKE_EXAMPLE_EXECUTABLE, {dir.path()});
    // A failed run, an unreadable file or an unexpected channel count gives an empty vector, so
    // callers must check for that before indexing channels.
    if (made.status != 0)
        return {};
    const auto carrier = test_support::read_sound_file(dir.file("carrier.wav"));
    const auto modulator = test_support::read_sound_file(dir.file("modulator.wav"));
    if (!carrier.ok || !modulator.ok || carrier.channels != 2 || modulator.channels != 1)
        return {};
    std::vector<Signal> inputs(3, Signal(modulator.frames));
    for (size_t i = 0; i < modulator.frames; ++i) {
        inputs[0][i] = carrier.samples[2 * i];
        inputs[1][i] = carrier.samples[2 * i + 1];
        inputs[2][i] = modulator.samples[i];
    }
    return inputs;
}

Signal white_noise(uint32_t frames, float amplitude, uint64_t seed)
{
    Noise noise(seed);
    Signal s(frames);
    for (float &x : s)
        x = float(amplitude * noise.next());
    return s;
}

// Returns NaN when the meter can't be created or measuring fails. Channel 0 sets the length, so
// all channels must be equally long.
double loudness(const std::vector<Signal> &channels, uint32_t sampleRate)
{
    const auto count = unsigned(channels.size());
    ebur128_state *meter = ebur128_init(count, sampleRate, EBUR128_MODE_I);
    if (meter == nullptr)
        return NAN;
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved(frames * count);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned ch = 0; ch < count; ++ch)
            interleaved[i * count + ch] = channels[ch][i];
    double lufs = NAN;
    if (ebur128_add_frames_float(meter, interleaved.data(), frames) != EBUR128_SUCCESS ||
        ebur128_loudness_global(meter, &lufs) != EBUR128_SUCCESS)
        lufs = NAN;
    ebur128_destroy(&meter);
    return lufs;
}

// Every sample follows from its frame index and the generator's progress, so a shorter signal is
// the start of a longer one, and the modulator is the same for any number of carrier channels.
std::vector<Signal> make_inputs(unsigned carrierChannels, uint32_t frames)
{
    std::vector<Signal> signals(carrierChannels + 1, Signal(frames));
    const double chord[] = {110.0, 138.59, 164.81};
    // One generator serves the whole signal, so each hiss continues the sequence and no two
    // syllables repeat the same noise.
    Noise noise;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / kRate;
        for (unsigned ch = 0; ch < carrierChannels; ++ch) {
            double saw = 0.0;
            for (double f : chord) {
                const double phase = std::fmod(t * f * (ch == 0 ? 1.0 : 1.003), 1.0);
                // Maps a phase in [0, 1) to [-1, 1). Three such saws sum to at least -3, reached
                // at frame 0, so the 0.25 below keeps the carrier within 0.75 of zero.
                saw += 2.0 * phase - 1.0;
            }
            signals[ch][i] = float(0.25 * saw);
        }
        // Syllables of 0.15 s: voiced (harmonics of 120 Hz under a moving
        // formant) for the first two thirds, hiss for the last third.
        const double syllable = std::fmod(t, 0.15) / 0.15;
        double m;
        if (syllable < 0.66) {
            // The formant glides from 500 Hz to 1490 Hz at syllable 0.66. A harmonic 400 Hz away
            // from it is weighted by exp(-1), about 0.37.
            const double formant = 500.0 + 1500.0 * syllable;
            m = 0.0;
            for (int h = 1; h <= 30; ++h) {
                const double f = 120.0 * h;
                const double d = (f - formant) / 400.0;
                m += std::exp(-d * d) * std::sin(2 * kPi * f * t) / std::sqrt(double(h));
            }
            // Half a sine over the voiced part: it starts at zero, peaks at syllable 0.33 and is
            // back near zero at 0.66, so the voice fades in and out.
            m *= 0.3 * std::sin(kPi * syllable / 0.66);
        } else {
            m = 0.2 * noise.next();
        }
        signals[carrierChannels][i] = float(m);
    }
    return signals;
}

double layout_makeup(unsigned bands, unsigned filters, float formantShift, uint32_t sampleRate)
{
    auto state = std::make_unique<VocoderState>();
    if (vocoder_init_checked(state.get(), bands, filters, sampleRate, 1) != VOCODER_OK ||
        !vocoder_set_formant_shift(state.get(), formantShift))
        return 0.0;
    return vocoder_makeup_gain(state.get());
}

float vocoded_factor(const Settings &settings, uint32_t sampleRate)
{
    double makeup = 1.0;
    // With the make-up off the factor is the gain alone: 24 dB gives about 15.85. A refused set-up
    // counts as a make-up of 0.
    if (settings.makeup > 0) {
        auto state = std::make_unique<VocoderState>();
        makeup = set_up_record(state.get(), settings, 1, sampleRate)
                     ? vocoder_makeup_gain(state.get())
                     : 0.0;
    }
    return vocoder_plugin::vocoded_gain(settings.gainDb, makeup);
}

BandRange band_range(const Settings &settings, uint32_t sampleRate)
{
    const auto bands = unsigned(std::lround(settings.bands));
    const float ownTop = vocoder_plugin::layout_top_centre(bands, sampleRate);
    const float asked = settings.highBand > 0.0f ? settings.highBand : ownTop;
    // Only the highest centre is capped; the test for the engine's own layout below takes the
    // frequency asked for, before the cap.
    const double highest = std::min(double(asked), vocoder::kMaxRangeTop * sampleRate);
    return {settings.lowBand, highest,
            vocoder_plugin::own_layout_range(settings.lowBand, asked, bands, sampleRate)};
}

namespace {

void apply_record_controls(VocoderState *state, const Settings &settings, const BandRange &range)
{
    vocoder_set_attack_time(state, settings.attack);
    vocoder_set_release_time(state, settings.release);
    vocoder_set_formant_shift(state, settings.formantShift);
    vocoder_set_noise_amount(state, settings.noise);
    // A custom range is designed again here, after the shift is set; the engine's own layout skips
    // this.
    if (!range.own)
        vocoder::design_band_range(state, range.lowest, range.highest, true);
}

}  // namespace

bool set_up_record(VocoderState *state, const Settings &settings, unsigned channels,
                   uint32_t sampleRate)
{
    const BandRange range = band_range(settings, sampleRate);
    const auto bands = unsigned(std::lround(settings.bands));
    const auto filters = unsigned(std::lround(settings.filters));
    const VocoderStatus status =
        range.own ? vocoder_init_checked(state, bands, filters, sampleRate, channels)
                  : vocoder::init_band_range(state, bands, filters, sampleRate, channels,
                                             range.lowest, range.highest);
    // Returns before the setters, so they only run on a record whose layout was accepted.
    if (status != VOCODER_OK)
        return false;
    apply_record_controls(state, settings, range);
    return true;
}

// Needs the modulator as the last input, inputs of equal length, and change no greater than that
// length, since the first call processes change frames.
std::vector<Signal> engine_output_changing(const std::vector<Signal> &inputs,
                                           const Settings &before, const Settings &after,
                                           size_t change, uint32_t sampleRate)
{
    const auto channels = unsigned(inputs.size() - 1);
    const size_t frames = inputs[0].size();
    auto state = std::make_unique<VocoderState>();
    set_up_record(state.get(), before, channels, sampleRate);

    std::vector<float> carrier(frames * channels), output(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned ch = 0; ch < channels; ++ch)
            carrier[i * channels + ch] = inputs[ch][i];
    const float *modulator = inputs[channels].data();
    if (change > 0)
        vocoder_process(state.get(), carrier.data(), modulator, output.data(), uint32_t(change));
    // Keeps the range of the settings the record was set up with; only the record controls come
    // from the later ones.
    apply_record_controls(state.get(), after, band_range(before, sampleRate));
    // Carrier and output offsets count interleaved samples, the modulator's counts frames: a
    // change at 1000 in stereo skips 2000 and 1000 values.
    if (change < frames)
        vocoder_process(state.get(), carrier.data() + change * channels, modulator + change,
                        output.data() + change * channels, uint32_t(frames - change));

    // Worked out once, outside the loop, as each may set up a whole record; later (false or true)
    // picks the entry.
    const float factors[2] = {vocoded_factor(before, sampleRate),
                              vocoded_factor(after, sampleRate)};
    std::vector<Signal> result(channels, Signal(frames));
    for (size_t i = 0; i < frames; ++i) {
        const bool later = i >= change;
        const Settings &now = later ? after : before;
        for (unsigned ch = 0; ch < channels; ++ch) {
            float out = wet_mix_sample(output[i * channels + ch], carrier[i * channels + ch],
                                       factors[later], now.mix);
            // Skipped at zero because even adding 0.0 can turn -0.0 into +0.0, which a bitwise
            // comparison would notice.
            if (now.dry != 0.0f)
                out = float(double(out) + double(now.dry) * double(modulator[i]));
            result[ch][i] = out;
        }
    }
    return result;
}

std::vector<Signal> engine_output(const std::vector<Signal> &inputs, const Settings &settings,
                                  uint32_t sampleRate, size_t from)
{
    std::vector<Signal> tail(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k)
        tail[k].assign(inputs[k].begin() + long(from), inputs[k].end());
    // A change at frame 0 leaves the whole tail to the second engine call. Result index 0 is input
    // frame from.
    return engine_output_changing(tail, settings, settings, 0, sampleRate);
}

std::vector<std::pair<std::string, float>> control_values(const Settings &s)
{
    return {{"bands", s.bands},
            {"filters", s.filters},
            {"attack", s.attack},
            {"release", s.release},
            {"formant_shift", s.formantShift},
            {"noise", s.noise},
            {"mix", s.mix},
            {"gain", s.gainDb},
            {"makeup", s.makeup},
            {"level_follow", s.levelFollow},
            {"bypass", s.bypass},
            {"dry", s.dry},
            {"carrier_source", s.carrierSource},
            {"low_band", s.lowBand},
            {"high_band", s.highBand > 0.0f ? s.highBand
                                            : vocoder_plugin::layout_top_centre(
                                                  unsigned(std::lround(s.bands)), 44100)}};
}

float peak(const std::vector<Signal> &signals)
{
    // Gives 0 for no samples. A NaN is passed over, since p < NaN is false and std::max then keeps
    // p.
    float p = 0.0f;
    for (const Signal &s : signals)
        for (float v : s)
            p = std::max(p, std::fabs(v));
    return p;
}

}  // namespace plugin_fixtures
