#include "sound/note_synth.h"

#include "sound/harmonic_table.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kBlockFrames = 4096;
constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

// SplitMix64's output function (as the built-in carrier's noise).
uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// 24 random bits to the odd multiples of 2^-24 in (-1, 1).
float noise_value(uint64_t z)
{
    const auto k = static_cast<int64_t>(z >> 40);
    return float(double(2 * k + 1 - (int64_t(1) << 24)) * 0x1p-24);
}

// The next rung above `count`: a quarter octave up, at least one more.
uint32_t next_rung(uint32_t count)
{
    const auto up = static_cast<uint32_t>(std::floor(double(count) * std::pow(2.0, 0.25)));
    return std::max(count + 1, up);
}

// The richest rung of the ladder that holds at most `count` harmonics (0
// for none).
uint32_t rung_at_most(uint32_t count)
{
    uint32_t rung = 0;
    for (uint32_t r = 1; r <= count; r = next_rung(r))
        rung = r;
    return rung;
}

double detuned(double frequency, uint32_t channel, bool stereo)
{
    const double cents = stereo ? (channel == 0 ? -kStereoDetuneCents : kStereoDetuneCents) : 0.0;
    return frequency * std::pow(2.0, cents / 1200.0);
}

// A raised cosine over `frames` points: rising from 0 (attack) or falling
// from 1 (release).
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

// The tables and curves every pass over the signal shares.
struct NoteSynth::Tables {
    SynthWave wave = SynthWave::kSaw;
    uint32_t seed = 1;
    uint32_t sampleRate = 0;
    bool stereo = false;
    double width = 0.5;
    double limit = 0.0;  // Hz: every harmonic lies below it
    std::vector<double> attack;
    std::vector<double> release;
    std::vector<NoteEvent> events;

    // The table for the detuned frequency `f`, or null when nothing of it
    // lies below the limit (and for noise, which reads none).  A table is built on first use, on
    // top of the richest one below it: adding harmonics in rising order gives the same sums as
    // building it from nothing, so the order the notes come in changes no value.
    const double *table_for(double f)
    {
        if (wave == SynthWave::kNoise || !(f > 0.0))
            return nullptr;
        const uint32_t rung = rung_at_most(harmonics_below(f, limit));
        if (rung == 0)
            return nullptr;
        auto found = byRung.find(rung);
        if (found != byRung.end())
            return found->second.data();
        if (sine.empty())
            sine = sine_table();
        std::vector<double> table(kHarmonicTableSize + 1, 0.0);
        uint32_t built = 0;
        auto below = byRung.lower_bound(rung);
        if (below != byRung.begin()) {
            --below;
            table = below->second;
            built = below->first;
        }
        add_harmonics(table, sine, wave, width, built + 1, rung);
        table[kHarmonicTableSize] = table[0];  // the guard point for the interpolation
        return byRung.emplace(rung, std::move(table)).first->second.data();
    }

private:
    std::map<uint32_t, std::vector<double>> byRung;  // harmonic count -> one period
    std::vector<double> sine;
};

// One pass over the signal: the sounding voices and the next event.
struct NoteSynth::Player {
    struct Voice {
        uint32_t note = 0;
        uint32_t group = 0;
        double frequency = 0.0;  // before the group's ratio
        uint64_t serial = 0;     // the order of the notes' starts
        double amplitude = 0.0;
        bool releasing = false;
        uint64_t age = 0;            // frames since the start, or since the release began
        double releaseFrom = 0.0;    // the envelope when the release began
        uint64_t phase[2] = {0, 0};  // 2^64 a period
        uint64_t increment[2] = {0, 0};
        const double *table[2] = {nullptr, nullptr};
        uint64_t noiseKey[2] = {0, 0};
        uint64_t played = 0;  // frames since the start: the noise's index
    };

    Tables &tables;
    uint32_t channels;
    uint64_t frameCount;
    uint64_t frame = 0;
    size_t nextEvent = 0;
    uint64_t serials = 0;
    uint64_t givenWay = 0;
    std::vector<Voice> voices;  // in the order they started
    std::map<uint32_t, double> groupRatio;
    std::vector<double> sum[2];

    Player(Tables &t, uint32_t channelCount, uint64_t frames)
        : tables(t), channels(channelCount), frameCount(frames)
    {
        voices.reserve(kMaxSoundingVoices);
        sum[0].resize(kBlockFrames);
        sum[1].resize(kBlockFrames);
    }

    double ratio_of(uint32_t group) const
    {
        const auto found = groupRatio.find(group);
        return found == groupRatio.end() ? 1.0 : found->second;
    }

    void tune(Voice &v)
    {
        for (uint32_t c = 0; c < channels; ++c) {
            const double f = detuned(v.frequency * ratio_of(v.group), c, tables.stereo);
            v.table[c] = tables.table_for(f);
            // Below the limit, so f / rate < 1/2 and the increment is below 2^63.
            v.increment[c] = v.table[c] == nullptr
                                 ? 0
                                 : static_cast<uint64_t>(std::nearbyint(
                                       std::ldexp(f / double(tables.sampleRate), 64)));
        }
    }

    double envelope(const Voice &v) const
    {
        if (v.releasing)
            return v.releaseFrom * tables.release[static_cast<size_t>(v.age)];
        return v.age < tables.attack.size() ? tables.attack[static_cast<size_t>(v.age)] : 1.0;
    }

    Voice *find(uint32_t note, bool sounding)
    {
        for (Voice &v : voices) {
            if (v.note == note && !(sounding && v.releasing))
                return &v;
        }
        return nullptr;
    }

    void apply(const NoteEvent &e)
    {
        if (e.kind == NoteEvent::Kind::kOn) {
            if (voices.size() == kMaxSoundingVoices) {
                voices.erase(voices.begin());
                ++givenWay;
            }
            Voice v;
            v.note = e.note;
            v.serial = serials++;
            v.amplitude = e.amplitude;
            v.group = e.group;
            v.frequency = e.frequency;
            tune(v);
            for (uint32_t c = 0; c < channels; ++c)
                v.noiseKey[c] = mix64(mix64((uint64_t(tables.seed) << 1 | c) * kGamma) + v.serial);
            voices.push_back(v);
        } else if (e.kind == NoteEvent::Kind::kOff) {
            if (Voice *v = find(e.note, true)) {
                v->releaseFrom = envelope(*v);
                v->releasing = true;
                v->age = 0;
            }
        } else if (e.kind == NoteEvent::Kind::kGroupPitch) {
            groupRatio[e.group] = e.frequency;
            for (Voice &v : voices) {
                if (v.group == e.group)
                    tune(v);
            }
        } else if (Voice *v = find(e.note, false)) {
            v->frequency = e.frequency;
            tune(*v);
        }
    }

    // Adds voice v's next `frames` frames to the sums from `offset` on;
    // false when its release ended within them.
    bool play(Voice &v, size_t offset, size_t frames)
    {
        size_t n = frames;
        bool ends = false;
        if (v.releasing && v.age + n >= tables.release.size()) {
            n = static_cast<size_t>(tables.release.size() - v.age);
            ends = true;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            double *out = sum[c].data() + offset;
            Voice w = v;  // every channel from the same envelope position
            if (tables.wave == SynthWave::kNoise) {
                for (size_t i = 0; i < n; ++i, ++w.age, ++w.played)
                    out[i] += double(noise_value(mix64(w.noiseKey[c] + (w.played + 1) * kGamma))) *
                              (w.amplitude * envelope(w));
            } else if (w.table[c] != nullptr) {
                for (size_t i = 0; i < n; ++i, ++w.age) {
                    out[i] +=
                        read_harmonic_table(w.table[c], w.phase[c]) * (w.amplitude * envelope(w));
                    w.phase[c] += w.increment[c];  // modulo 2^64: whole cycles drop
                }
            }
            v.phase[c] = w.phase[c];
        }
        v.age += n;
        v.played += n;
        return !ends;
    }

    // The next `frames` frames (at most kBlockFrames), before scaling.
    void render(float *out, size_t frames)
    {
        for (uint32_t c = 0; c < channels; ++c)
            std::fill(sum[c].begin(), sum[c].begin() + frames, 0.0);
        size_t done = 0;
        while (done < frames) {
            while (nextEvent < tables.events.size() && tables.events[nextEvent].frame <= frame)
                apply(tables.events[nextEvent++]);
            uint64_t until = frame + (frames - done);
            if (nextEvent < tables.events.size())
                until = std::min(until, tables.events[nextEvent].frame);
            const auto n = static_cast<size_t>(until - frame);
            size_t kept = 0;
            for (size_t i = 0; i < voices.size(); ++i) {
                if (play(voices[i], done, n))
                    voices[kept++] = voices[i];
            }
            voices.resize(kept);
            frame += n;
            done += n;
        }
        for (size_t i = 0; i < frames; ++i) {
            for (uint32_t c = 0; c < channels; ++c)
                out[i * channels + c] = float(sum[c][i]);
        }
    }
};

NoteSynth::NoteSynth(const VoiceShape &shape, std::vector<NoteEvent> events, uint32_t sampleRate,
                     bool stereo, uint64_t frameCount)
    : channelCount_(stereo ? 2 : 1), frameCount_(frameCount)
{
    auto tables = std::make_shared<Tables>();
    tables->wave = shape.wave;
    tables->seed = shape.seed;
    tables->sampleRate = sampleRate;
    tables->stereo = stereo;
    tables->width = shape.width;
    tables->limit = std::min(double(sampleRate) / 2.0, kNoteTopHarmonic);
    tables->attack = raised_cosine(frames_of(kNoteAttackSeconds, sampleRate), true);
    tables->release = raised_cosine(frames_of(kNoteReleaseSeconds, sampleRate), false);
    while (!events.empty() && events.back().frame >= frameCount)
        events.pop_back();
    for (const NoteEvent &e : events)
        notesStarted_ += e.kind == NoteEvent::Kind::kOn;

    tables->events = std::move(events);
    tables_ = tables;

    Player measure(*tables_, channelCount_, frameCount_);
    float block[kBlockFrames * 2];
    for (uint64_t frame = 0; frame < frameCount_; frame += kBlockFrames) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(kBlockFrames, frameCount_ - frame));
        measure.render(block, n);
        for (size_t i = 0; i < n * channelCount_; ++i)
            rawPeak_ = std::max(rawPeak_, std::fabs(block[i]));
    }
    notesGivenWay_ = measure.givenWay;
    player_ = std::make_unique<Player>(*tables_, channelCount_, frameCount_);
}

NoteSynth::~NoteSynth() = default;

size_t NoteSynth::read(float *out, size_t frameCount)
{
    const auto n =
        static_cast<size_t>(std::min<uint64_t>(frameCount, frameCount_ - player_->frame));
    for (size_t done = 0; done < n;) {
        const size_t part = std::min(kBlockFrames, n - done);
        player_->render(out + done * channelCount_, part);
        done += part;
    }
    if (rawPeak_ > 0.0f) {
        // x * level / peak: for x = +-peak the product is exact in double
        // (24 by 24 bits), so the peak lands exactly on the level.
        const double level = double(synth_peak_level());
        for (size_t i = 0; i < n * channelCount_; ++i)
            out[i] = float(double(out[i]) * level / double(rawPeak_));
    }
    return n;
}

void NoteSynth::rewind()
{
    player_ = std::make_unique<Player>(*tables_, channelCount_, frameCount_);
}
