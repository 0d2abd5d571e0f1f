/*
 * Turns MIDI messages into sound with a small array of voices that read shared wavetables or
 * hashed noise. message() starts, releases, retunes or drops voices; render() has play() add each
 * voice into a double buffer per channel, drops the voices whose release has run out and writes
 * interleaved floats. tune() joins the two sides: it derives a voice's table and phase step from
 * its key, its channel's bend and the wave, so it runs again when the bend or the wave changes.
 * init() has to succeed first, since the rest uses its tables, curves and buffer unchecked.
 */
#include "plugin/note_player.h"

#include "sound/note_synth.h"
#include "sound/synth_carrier.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace vocoder_plugin {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;
constexpr uint32_t kNoiseSeed = 1;

// Every step can be undone (a shift with exclusive or, an odd factor), so distinct inputs give
// distinct outputs; 0 gives 0.
uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// 24 random bits to the odd multiples of 2^-24 in (-1, 1).
double noise_value(uint64_t z)
{
    const auto k = static_cast<int64_t>(z >> 40);
    return double(2 * k + 1 - (int64_t(1) << 24)) * 0x1p-24;
}

// A quarter octave up, at least one more: the ladder of harmonic counts.
uint32_t next_rung(uint32_t count)
{
    // Small counts round back to themselves (1 * 1.189 floors to 1), and without the count + 1 the
    // loop in build_tables() would never end. The ladder goes 1, 2, 3 and so on to 11, then 13.
    const auto up = static_cast<uint32_t>(std::floor(double(count) * std::pow(2.0, 0.25)));
    return std::max(count + 1, up);
}

// A table's points: 8192 hold the 2444 harmonics of the lowest key without
// folding any, at an eighth of the program's tables' cost to build and keep
// (about 3 MB for every rung of both waves, built in some 30 ms when the
// first instance of a process is made).
constexpr int kTableBits = 13;
constexpr size_t kTableSize = size_t(1) << kTableBits;
static_assert(64 - kTableBits == 51, "the fraction's scale below is 2^-51");

// The saw's and the square's tables of every rung up to the harmonics that
// MIDI key 0 (8.18 Hz) has below 20 kHz, for any rate: a table's values do
// not depend on the rate, only which one a voice reads.  Stored as floats.
struct WaveTables {
    std::vector<uint32_t> rungs;
    std::vector<std::vector<float>> saw;
    std::vector<std::vector<float>> square;
};

std::unique_ptr<WaveTables> build_tables()
{
    auto tables = std::make_unique<WaveTables>();
    const uint32_t top = harmonics_below(440.0 * std::pow(2.0, -69.0 / 12.0), kNoteTopHarmonic);
    for (uint32_t r = 1; r <= top; r = next_rung(r))
        tables->rungs.push_back(r);
    std::vector<double> sine(kTableSize);
    for (size_t j = 0; j < kTableSize; ++j)
        sine[j] = std::sin(2.0 * kPi * double(j) / double(kTableSize));
    constexpr size_t kMask = kTableSize - 1;
    std::vector<double> saw(kTableSize, 0.0), square(kTableSize, 0.0);
    uint32_t built = 0;
    auto stored = [](const std::vector<double> &table) {
        std::vector<float> out(kTableSize + 1);
        for (size_t j = 0; j < kTableSize; ++j)
            out[j] = float(table[j]);
        out[kTableSize] = out[0];  // the guard point for the interpolation
        return out;
    };
    // The sums carry over from rung to rung: each adds just the harmonics above the last one and
    // stores a copy, so no harmonic is summed twice.
    for (uint32_t rung : tables->rungs) {
        for (uint32_t k = built + 1; k <= rung; ++k) {
            const double sawWeight = 1.0 / k;
            // A square of +-0.5: the odd harmonics at 2 / (pi k).
            const double squareWeight = k % 2 == 1 ? 2.0 / (kPi * k) : 0.0;
            size_t index = 0;
            // Harmonic k at point j is the sine at j * k, wrapped by the mask because the size is
            // a power of two: for k = 3, point 3000 reads 9000 - 8192 = 808.
            for (size_t j = 0; j < kTableSize; ++j, index = (index + k) & kMask) {
                saw[j] += sawWeight * sine[index];
                if (squareWeight != 0.0)
                    square[j] += squareWeight * sine[index];
            }
        }
        built = rung;
        tables->saw.push_back(stored(saw));
        tables->square.push_back(stored(square));
    }
    return tables;
}

// Built by the first instance of the process; null when memory ran out.
const WaveTables *wave_tables()
{
    // The language runs this initialiser once, and threads that arrive meanwhile wait for it. A
    // null is kept too, so the build is not tried again.
    static const std::unique_ptr<WaveTables> tables = []() -> std::unique_ptr<WaveTables> {
        try {
            return build_tables();
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }();
    return tables.get();
}

double read_table(const float *table, uint64_t phase)
{
    // The top 13 bits pick the point and the other 51 the fraction: phase 2^63, half a cycle,
    // gives point 4096 and fraction 0. Point 8191 has the guard as its right neighbour.
    const auto point = static_cast<size_t>(phase >> (64 - kTableBits));
    const double fraction = double(phase & ((uint64_t(1) << (64 - kTableBits)) - 1)) * 0x1p-51;
    const float *t = table + point;
    return double(t[0]) + fraction * (double(t[1]) - double(t[0]));
}

// The end value is left out, as t stops short of frames: 4 rising frames are 0, 0.146, 0.5 and
// 0.854. envelope() supplies the 1 after a rise, and play() ends the voice after a fall.
std::vector<double> raised_cosine(size_t frames, bool rising)
{
    std::vector<double> curve(frames);
    for (size_t t = 0; t < frames; ++t) {
        const double c = std::cos(kPi * double(t) / double(frames));
        curve[t] = rising ? 0.5 - 0.5 * c : 0.5 + 0.5 * c;
    }
    return curve;
}

size_t frames_of(double seconds, uint32_t sampleRate)
{
    return std::max<size_t>(1, static_cast<size_t>(std::nearbyint(seconds * sampleRate)));
}

}  // namespace

bool NotePlayer::init(uint32_t sampleRate, unsigned channels)
{
    // Building here keeps the cost out of message() and render(); tune() dereferences the tables
    // without a test because of this check.
    if (wave_tables() == nullptr)
        return false;
    try {
        attack_ = raised_cosine(frames_of(kNoteAttackSeconds, sampleRate), true);
        release_ = raised_cosine(frames_of(kNoteReleaseSeconds, sampleRate), false);
        sum_.assign(size_t(kRenderFrames) * 2, 0.0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    limit_ = std::min(double(sampleRate) / 2.0, kNoteTopHarmonic);
    reset();
    return true;
}

void NotePlayer::reset()
{
    voiceCount_ = 0;
    for (Channel &c : midiChannels_)
        c = Channel();
    serials_ = 0;
    givenWay_ = 0;
}

void NotePlayer::set_voice_count(unsigned count)
{
    voiceLimit_ = std::min(std::max(count, 1u), kMaxPlayerVoices);
}

void NotePlayer::set_wave(SynthWave wave)
{
    if (wave == wave_)
        return;
    wave_ = wave;
    for (unsigned i = 0; i < voiceCount_; ++i)
        tune(voices_[i]);
}

double NotePlayer::envelope(const Voice &v) const
{
    // The index stays inside the curve because play() stops a releasing voice at its last frame.
    if (v.releasing)
        return v.releaseFrom * release_[static_cast<size_t>(v.age)];
    return v.age < attack_.size() ? attack_[static_cast<size_t>(v.age)] : 1.0;
}

void NotePlayer::tune(Voice &v)
{
    const WaveTables &tables = *wave_tables();
    const double f = v.frequency * midiChannels_[v.channel].bend;
    for (unsigned c = 0; c < channels_; ++c) {
        const double cents =
            channels_ == 2 ? (c == 0 ? -kStereoDetuneCents : kStereoDetuneCents) : 0.0;
        const double detuned = f * std::pow(2.0, cents / 1200.0);
        v.table[c] = nullptr;
        v.increment[c] = 0;
        if (wave_ == SynthWave::kNoise || !(detuned > 0.0))
            continue;
        const uint32_t count = harmonics_below(detuned, limit_);
        if (count == 0)
            continue;
        // The richest rung with at most `count` harmonics (the top one below
        // MIDI key 0).
        const auto above = std::upper_bound(tables.rungs.begin(), tables.rungs.end(), count);
        // count is at least 1 and the first rung is 1, so above is never begin() and the index
        // cannot wrap. A count of 12 reads the rung of 11, the next being 13.
        const auto rung = size_t(above - tables.rungs.begin()) - 1;
        v.table[c] = (wave_ == SynthWave::kSaw ? tables.saw : tables.square)[rung].data();
        // Below half the rate, so the increment is below 2^63.
        v.increment[c] =
            static_cast<uint64_t>(std::nearbyint(std::ldexp(detuned / double(sampleRate_), 64)));
    }
}

void NotePlayer::remove(unsigned index)
{
    for (unsigned i = index; i + 1 < voiceCount_; ++i)
        voices_[i] = voices_[i + 1];
    --voiceCount_;
}

void NotePlayer::start(uint8_t channel, uint8_t key, uint8_t velocity)
{
    // A loop, since set_voice_count() ends no voices itself and may have put the limit well below
    // the number sounding.
    while (voiceCount_ >= voiceLimit_) {
        remove(0);
        ++givenWay_;
    }
    Voice &v = voices_[voiceCount_++];
    v = Voice();
    v.key = key;
    v.channel = channel;
    v.frequency = 440.0 * std::pow(2.0, (double(key) - 69.0) / 12.0);
    v.amplitude = double(velocity) / 127.0;
    v.serial = serials_++;
    for (unsigned c = 0; c < channels_; ++c)
        v.noiseKey[c] = mix64(mix64((uint64_t(kNoiseSeed) << 1 | c) * kGamma) + v.serial);
    tune(v);
}

void NotePlayer::release(uint8_t channel, uint8_t key)
{
    for (unsigned i = 0; i < voiceCount_; ++i) {
        Voice &v = voices_[i];
        if (v.key == key && v.channel == channel && !v.releasing) {
            // The level has to be read before the next two lines, since envelope() depends on both
            // fields they change. A note let go at frame 120 of a 240-frame attack falls from 0.5.
            v.releaseFrom = envelope(v);
            v.releasing = true;
            v.age = 0;
            return;
        }
    }
}

void NotePlayer::control(uint8_t channel, uint8_t number, uint8_t value)
{
    Channel &state = midiChannels_[channel];
    if (number == 101) {
        state.parameterHigh = value;
    } else if (number == 100) {
        state.parameterLow = value;
    } else if (number == 6 || number == 38) {
        // Both halves start at 127, so data entry does nothing until controls 101 and 100 have
        // both sent 0. Each control then replaces its own part: at a range of 2.5, control 6 with
        // value 12 gives 12.5.
        if (state.parameterHigh != 0 || state.parameterLow != 0)
            return;
        // Registered parameter 0, the bend range: semitones and cents.
        if (number == 6)
            state.range = double(value) + std::fmod(state.range, 1.0);
        else
            state.range = std::floor(state.range) + double(value) / 100.0;
    } else if (number == 123) {
        // Going oldest first, the held voice release() finds is voice i itself, as earlier ones of
        // its key are already releasing.
        for (unsigned i = 0; i < voiceCount_; ++i)
            if (voices_[i].channel == channel && !voices_[i].releasing)
                release(channel, voices_[i].key);
    } else if (number == 120) {
        unsigned kept = 0;
        for (unsigned i = 0; i < voiceCount_; ++i)
            if (voices_[i].channel != channel)
                voices_[kept++] = voices_[i];
        voiceCount_ = kept;
    }
}

void NotePlayer::message(const uint8_t *bytes, uint32_t size)
{
    if (size < 3 || bytes[0] < 0x80 || bytes[0] >= 0xF0 || bytes[1] >= 0x80 || bytes[2] >= 0x80)
        return;
    const uint8_t channel = bytes[0] & 0x0F;
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind == 0x90 && bytes[2] > 0) {
        start(channel, bytes[1], bytes[2]);
    } else if (kind == 0x80 || kind == 0x90) {
        release(channel, bytes[1]);
    } else if (kind == 0xB0) {
        control(channel, bytes[1], bytes[2]);
    } else if (kind == 0xE0) {
        Channel &state = midiChannels_[channel];
        // The low 7 bits come first: 0x00 0x60 is 96 * 128 = 12288, half the way up, so a range of
        // 2 gives 1 semitone, a ratio of 1.0595.
        const int value = bytes[1] | bytes[2] << 7;
        state.bend = std::pow(2.0, double(value - 8192) / 8192.0 * state.range / 12.0);
        for (unsigned i = 0; i < voiceCount_; ++i)
            if (voices_[i].channel == channel)
                tune(voices_[i]);
    }
}

bool NotePlayer::play(Voice &v, uint32_t frames)
{
    uint32_t n = frames;
    bool ends = false;
    // With a 1440-frame release and age 1400, a block of 256 plays 40 frames and the voice ends.
    if (v.releasing && v.age + n >= release_.size()) {
        n = static_cast<uint32_t>(release_.size() - v.age);
        ends = true;
    }
    for (unsigned c = 0; c < channels_; ++c) {
        double *out = sum_.data() + size_t(c) * kRenderFrames;
        Voice w = v;  // every channel from the same envelope position
        if (wave_ == SynthWave::kNoise) {
            // The value depends on the key and played alone, so block sizes do not matter. played
            // runs on through the release, where age restarts and would repeat earlier noise.
            for (uint32_t i = 0; i < n; ++i, ++w.age, ++w.played)
                out[i] += noise_value(mix64(w.noiseKey[c] + (w.played + 1) * kGamma)) *
                          (w.amplitude * envelope(w));
        } else if (w.table[c] != nullptr) {
            for (uint32_t i = 0; i < n; ++i, ++w.age) {
                out[i] += read_table(w.table[c], w.phase[c]) * (w.amplitude * envelope(w));
                w.phase[c] += w.increment[c];  // modulo 2^64: whole cycles drop
            }
        }
        v.phase[c] = w.phase[c];
    }
    v.age += n;
    v.played += n;
    return !ends;
}

void NotePlayer::render(float *out, uint32_t frames)
{
    for (unsigned c = 0; c < channels_; ++c)
        std::fill_n(sum_.data() + size_t(c) * kRenderFrames, frames, 0.0);
    unsigned kept = 0;
    // play() also advances the voice, so it runs once for each; survivors move down in order,
    // which keeps the array oldest first.
    for (unsigned i = 0; i < voiceCount_; ++i)
        if (play(voices_[i], frames))
            voices_[kept++] = voices_[i];
    voiceCount_ = kept;
    for (uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels_; ++c)
            out[i * channels_ + c] = float(sum_[size_t(c) * kRenderFrames + i] * kPlayerVoiceGain);
}

}  // namespace vocoder_plugin
