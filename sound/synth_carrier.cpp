#include "sound/synth_carrier.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr size_t kBlockFrames = 4096;

// SplitMix64's output function: a counter-based generator, so sample n of a
// noise channel is mix(key + n * gamma) with no state carried from n - 1.
uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

// Harmonics strictly below half the rate.
uint32_t harmonic_count(double frequency, double sampleRate)
{
    return harmonics_below(frequency, sampleRate / 2.0);
}

// The frequency of a note's voice in `channel`: the stereo pair detunes
// the left voice down and the right one up.
double voice_frequency(double note, uint32_t channel, bool stereo)
{
    const double cents = stereo ? (channel == 0 ? -kStereoDetuneCents : kStereoDetuneCents) : 0.0;
    return note * std::pow(2.0, cents / 1200.0);
}

}  // namespace

bool synth_carrier_sounds(const SynthRequest &request, uint32_t sampleRate, bool stereo)
{
    if (request.wave == SynthWave::kNoise)
        return true;
    for (uint32_t c = 0; c < (stereo ? 2u : 1u); ++c) {
        for (double note : request.frequencies) {
            if (harmonic_count(voice_frequency(note, c, stereo), double(sampleRate)) > 0)
                return true;
        }
    }
    return false;
}

uint64_t synth_copy_phase(uint32_t seed, size_t index)
{
    return mix64(mix64((uint64_t(seed) << 1 | 1) * kGamma ^ 0x5EEDull) + (index + 1) * kGamma);
}

float synth_peak_level()
{
    return float(std::pow(10.0, -1.0 / 20.0));
}

SynthCarrier::SynthCarrier(const SynthRequest &request, uint32_t sampleRate, bool stereo,
                           uint64_t frameCount)
    : wave_(request.wave), seed_(request.seed), channelCount_(stereo ? 2 : 1),
      frameCount_(frameCount)
{
    if (wave_ != SynthWave::kNoise) {
        // Every voice with its harmonic count; one table per distinct count.
        std::map<uint32_t, size_t> tableOfCount;
        std::vector<uint32_t> countOfVoice[2];
        for (uint32_t c = 0; c < channelCount_; ++c) {
            for (size_t n = 0; n < request.frequencies.size(); ++n) {
                const double f = voice_frequency(request.frequencies[n], c, stereo);
                const uint32_t harmonics = harmonic_count(f, double(sampleRate));
                if (harmonics == 0)
                    continue;  // nothing of it below half the rate
                tableOfCount.emplace(harmonics, 0);
                // f / rate < 1/2 here, so the increment is below 2^63.
                const double increment = std::nearbyint(std::ldexp(f / double(sampleRate), 64));
                const uint64_t start = n < request.phases.size() ? request.phases[n] : 0;
                voices_[c].push_back(Voice{static_cast<uint64_t>(increment), 0, start});
                countOfVoice[c].push_back(harmonics);
            }
        }
        // The tables in rising harmonic count, each built on the one before:
        // the work is that of the richest table alone.
        const std::vector<double> sine = sine_table();
        std::vector<double> running(kHarmonicTableSize + 1, 0.0);
        uint32_t built = 0;
        for (auto &[count, table] : tableOfCount) {
            add_harmonics(running, sine, wave_, request.width, built + 1, count);
            built = count;
            running[kHarmonicTableSize] = running[0];  // the guard point for the interpolation
            table = tables_.size();
            tables_.push_back(running);
        }
        for (uint32_t c = 0; c < channelCount_; ++c) {
            for (size_t v = 0; v < voices_[c].size(); ++v)
                voices_[c][v].table = tableOfCount[countOfVoice[c][v]];
        }
    }

    float block[kBlockFrames * 2];
    for (uint64_t frame = 0; frame < frameCount_; frame += kBlockFrames) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(kBlockFrames, frameCount_ - frame));
        render_raw(block, frame, n);
        for (size_t i = 0; i < n * channelCount_; ++i) {
            const float a = std::fabs(block[i]);
            if (a > rawPeak_)
                rawPeak_ = a;
        }
    }
}

float SynthCarrier::noise_sample(uint32_t channel, uint64_t frame) const
{
    return synth_noise_value(seed_, channel, frame);
}

float synth_noise_value(uint32_t seed, uint32_t channel, uint64_t frame)
{
    // Each channel is its own stream, keyed by the seed and the channel.
    const uint64_t key = mix64((uint64_t(seed) << 1 | channel) * kGamma);
    const uint64_t z = mix64(key + (frame + 1) * kGamma);
    // 24 random bits to the odd multiples of 2^-24 in (-1, 1): uniform,
    // symmetric, exact in float.
    const auto k = static_cast<int64_t>(z >> 40);
    return float(double(2 * k + 1 - (int64_t(1) << 24)) * 0x1p-24);
}

void SynthCarrier::render_raw(float *out, uint64_t firstFrame, size_t frameCount) const
{
    for (size_t i = 0; i < frameCount; ++i) {
        const uint64_t frame = firstFrame + i;
        for (uint32_t c = 0; c < channelCount_; ++c) {
            if (wave_ == SynthWave::kNoise) {
                out[i * channelCount_ + c] = noise_sample(c, frame);
                continue;
            }
            double sum = 0.0;
            for (const Voice &v : voices_[c]) {
                // modulo 2^64: whole cycles drop
                sum += read_harmonic_table(tables_[v.table].data(), v.start + frame * v.increment);
            }
            out[i * channelCount_ + c] = float(sum);
        }
    }
}

size_t SynthCarrier::read(float *out, size_t frameCount)
{
    const auto n = static_cast<size_t>(std::min<uint64_t>(frameCount, frameCount_ - position_));
    render_raw(out, position_, n);
    position_ += n;
    if (rawPeak_ > 0.0f) {
        // x * level / peak: for x = +-peak the product is exact in double
        // (24 by 24 bits), so the peak lands exactly on the level.
        const double level = double(synth_peak_level());
        for (size_t i = 0; i < n * channelCount_; ++i)
            out[i] = float(double(out[i]) * level / double(rawPeak_));
    }
    return n;
}

void SynthCarrier::seek(uint64_t frame)
{
    position_ = std::min(frame, frameCount_);
}

std::vector<float> synthesize_carrier(const SynthRequest &request, uint32_t sampleRate, bool stereo,
                                      uint64_t frameCount)
{
    SynthCarrier carrier(request, sampleRate, stereo, frameCount);
    std::vector<float> out(static_cast<size_t>(frameCount) * carrier.channel_count());
    carrier.read(out.data(), static_cast<size_t>(frameCount));
    return out;
}

uint32_t synth_harmonic_count(double frequency, double sampleRate)
{
    return harmonic_count(frequency, sampleRate);
}

std::vector<std::vector<double>> synth_wave_tables(SynthWave wave, double width,
                                                   const std::vector<uint32_t> &counts)
{
    const std::vector<double> sine = sine_table();
    std::vector<std::vector<double>> tables;
    std::vector<double> running(kHarmonicTableSize + 1, 0.0);
    uint32_t built = 0;
    for (uint32_t count : counts) {
        add_harmonics(running, sine, wave, width, built + 1, count);
        built = count;
        running[kHarmonicTableSize] = running[0];
        tables.push_back(running);
    }
    return tables;
}

double synth_table_value(const std::vector<double> &table, uint64_t phase)
{
    return read_harmonic_table(table.data(), phase);
}
