/*
 * Plays a wavetable tone along a track of pitch frames and crossfades it into noise where the
 * track is unvoiced. The constructor turns the frames into held notes, snaps them if there is a
 * scale, builds the tables for their range, and renders the whole signal once to find rawPeak_.
 * read() then renders it again from state_ and scales by that peak, so both passes must perform
 * the same operations. Within a frame, follow_track() sets the note that sound_voice() plays. What
 * changes from frame to frame lives in State, so render() can be const and serve both passes.
 */
#include "sound/pitch_carrier.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kBlockFrames = 4096;
// The note before any voiced frame of a signal that has none: A3.
constexpr double kRestingNote = 57.0;

// The tables: four bands to the octave from kLowestBandHz up; a voice in a
// band plays the harmonics below half the rate of the band's upper edge,
// so no voice in it reaches half the rate.
constexpr double kLowestBandHz = 8.0;
constexpr double kBandsPerOctave = 4.0;

int band_of(double frequency)
{
    return std::max(0, int(std::floor(kBandsPerOctave * std::log2(frequency / kLowestBandHz))));
}

// band_of(note_frequency(note)), in the notes' own terms.
int band_of_note(double note)
{
    const double octavesAbove = (note - 69.0) / 12.0 + std::log2(440.0 / kLowestBandHz);
    return std::max(0, int(std::floor(kBandsPerOctave * octavesAbove)));
}

double band_top(int band)
{
    return kLowestBandHz * std::exp2(double(band + 1) / kBandsPerOctave);
}

double note_frequency(double note)
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// In cents, so a caller working in semitones divides by 100.
double stereo_cents(uint32_t channel, bool stereo)
{
    return stereo ? (channel == 0 ? -kStereoDetuneCents : kStereoDetuneCents) : 0.0;
}

}  // namespace

double snap_to_scale(double note, const PitchScale &scale)
{
    if ((scale.intervals & 0xFFF) == 0)
        return note;
    // The candidates run from 12 below the note's floor to 13 above it, so even a scale of a
    // single pitch class has its nearest note among them.
    const double lowest = std::floor(note) - 12.0;
    double best = note;
    double bestDistance = INFINITY;
    for (int i = 0; i <= 25; ++i) {
        const double m = lowest + i;
        // % keeps the sign of a negative left side, hence the second + 12 and % 12: m = 2 with key
        // 5 gives -3, then 9.
        const int pitchClass = ((int(m) - scale.key) % 12 + 12) % 12;
        if (!(scale.intervals & (1u << pitchClass)))
            continue;
        const double distance = std::fabs(note - m);
        if (distance < bestDistance) {  // the lower of two at the same distance
            best = m;
            bestDistance = distance;
        }
    }
    return best;
}

// At 44100 Hz lead_ is 396.9 rounded to 397 frames, and a crossfade takes 441 steps of 1/441. The
// inner max keeps a step from exceeding 1 at very low rates.
PitchCarrier::PitchCarrier(const FollowPitchRequest &request, std::vector<PitchFrame> frames,
                           uint32_t sampleRate, uint32_t window, bool stereo, uint64_t frameCount)
    : request_(request), rate_(sampleRate), window_(window), channelCount_(stereo ? 2 : 1),
      frameCount_(frameCount),
      lead_(static_cast<uint64_t>(std::lround(kPitchLeadSeconds * double(sampleRate)))),
      crossfadeStep_(1.0 / std::max(1.0, kPitchCrossfadeSeconds * double(sampleRate))),
      glideFrames_(request.glide * double(sampleRate))
{
    // Adding 0 makes the followed note itself a voice and keeps offsets_ from being empty. A chord
    // of {7, 0, 7} becomes {0, 7}; build_tables() relies on the order when it takes front() and
    // back() as the extremes.
    offsets_ = request.chord;
    offsets_.push_back(0);
    std::sort(offsets_.begin(), offsets_.end());
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
    double lowest = 0.0, highest = 0.0;
    hold_notes(frames, lowest, highest);
    std::vector<PitchFrame>().swap(frames);  // held as notes now
    if (request_.scale)
        snap_voices();
    build_tables(lowest, highest);

    // A local State, so that state_ is still at frame 0 when read() first runs.
    State state;
    float block[kBlockFrames * 2];
    for (uint64_t done = 0; done < frameCount_; done += kBlockFrames) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(kBlockFrames, frameCount_ - done));
        render(state, block, n);
        for (size_t i = 0; i < n * channelCount_; ++i)
            rawPeak_ = std::max(rawPeak_, std::fabs(block[i]));
    }
}

void PitchCarrier::hold_notes(const std::vector<PitchFrame> &frames, double &lowest,
                              double &highest)
{
    // Each frame's note, unvoiced frames holding the one before (the first
    // voiced one before any).
    notes_.resize(frames.size());
    voiced_.resize(frames.size());
    double held = kRestingNote;
    for (const PitchFrame &f : frames) {
        if (f.voiced()) {
            held = 69.0 + 12.0 * std::log2(double(f.frequency) / 440.0);
            break;
        }
    }
    // With no frames at all, both bounds stay at kRestingNote, the note follow_track() then plays.
    lowest = highest = held;
    for (size_t k = 0; k < frames.size(); ++k) {
        voiced_[k] = frames[k].voiced();
        if (voiced_[k])
            held = 69.0 + 12.0 * std::log2(double(frames[k].frequency) / 440.0);
        // The bounds below are taken from the value after rounding to float, since that is what
        // voice_note() reads back.
        notes_[k] = float(held);
        lowest = std::min(lowest, double(notes_[k]));
        highest = std::max(highest, double(notes_[k]));
    }
}

void PitchCarrier::snap_voices()
{
    // Each voice's note frame by frame; a voice leaves its note for the
    // next one only once the pitch lies kScaleHysteresis past the point
    // halfway between them.
    const size_t voices = offsets_.size();
    snapped_.resize(notes_.size() * voices);
    for (size_t v = 0; v < voices; ++v) {
        // Comparisons with NaN are false, so the negated test below takes the nearest note on the
        // first frame.
        double current = NAN;
        for (size_t k = 0; k < notes_.size(); ++k) {
            const double note = double(notes_[k]) + offsets_[v];
            const double nearest = snap_to_scale(note, *request_.scale);
            // The difference of the distances grows by two for each semitone past halfway, hence
            // the factor 2. With 60 held and 62 nearest, a pitch of 61.1 gives 1.1 - 0.9 = 0.2 and
            // stays; 61.3 gives 1.3 - 0.7 = 0.6, above 0.4, and changes.
            if (!(std::fabs(note - current) - std::fabs(note - nearest) <= 2.0 * kScaleHysteresis))
                current = nearest;
            // Detected pitches (60 to 1000 Hz) and offsets keep to 10 .. 108.
            snapped_[k * voices + v] = static_cast<int8_t>(std::clamp(current, -128.0, 127.0));
        }
    }
}

void PitchCarrier::build_tables(double lowest, double highest)
{
    // A table for every band a voice can reach: the notes' range, the
    // offsets, a snap to the scale and the stereo detune.
    const double margin = 2.0 + kStereoDetuneCents / 100.0;
    firstBand_ = band_of(note_frequency(lowest + offsets_.front() - margin));
    const int lastBand = band_of(note_frequency(highest + offsets_.back() + margin));
    std::vector<uint32_t> counts;
    for (int band = firstBand_; band <= lastBand; ++band) {
        const uint32_t count = synth_harmonic_count(band_top(band), double(rate_));
        if (count > 0)
            counts.push_back(count);
    }
    // Neighbouring bands can share a harmonic count, so each distinct count is built once. The
    // rising order serves lower_bound below and puts the table with the most harmonics last. A
    // band with count 0 keeps an empty table, which sound_voice() skips.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    const std::vector<std::vector<double>> built =
        synth_wave_tables(request_.wave, request_.width, counts);
    tables_.resize(size_t(lastBand - firstBand_ + 1));
    for (int band = firstBand_; band <= lastBand; ++band) {
        const uint32_t count = synth_harmonic_count(band_top(band), double(rate_));
        if (count > 0) {
            const size_t at =
                size_t(std::lower_bound(counts.begin(), counts.end(), count) - counts.begin());
            tables_[size_t(band - firstBand_)] = built[at];
        }
    }
    // The noise (uniform, mean square 1/3) at the tone's mean power: the
    // voices' powers add.
    if (!built.empty()) {
        const std::vector<double> &richest = built.back();
        double power = 0.0;
        for (size_t j = 0; j + 1 < richest.size(); ++j)
            power += richest[j] * richest[j];
        power /= double(richest.size() - 1);
        // Solves noiseGain_^2 / 3 = power * voices. Two voices of power 0.5 give sqrt(3) = 1.73,
        // and noise of power 1.
        noiseGain_ = std::sqrt(3.0 * power * double(offsets_.size()));
    }
}

double PitchCarrier::voice_note(size_t frame, size_t voice) const
{
    if (request_.scale)
        return double(snapped_[frame * offsets_.size() + voice]);  // a whole note
    return double(notes_[frame]) + offsets_[voice];
}

void PitchCarrier::follow_track(State &s, size_t v, const TrackPoint &at, bool silentBefore) const
{
    double target = kRestingNote + offsets_[v];
    bool moving = false;
    if (!notes_.empty()) {
        // k1 follows from k0, so k0 alone tells whether the cached notes are current. render()
        // updates notesOf after the loop over the voices; doing it sooner would leave later voices
        // with stale notes.
        if (s.notesOf != at.k0) {
            s.noteA[v] = voice_note(at.k0, v);
            s.noteB[v] = voice_note(at.k1, v);
        }
        const double a = s.noteA[v], b = s.noteB[v];
        // From 60 to 60.5 at fraction 0.25 the target is 60.125. Without `moving` the target jumps
        // at fraction 0.5, and that jump is what starts a glide.
        moving = !request_.scale && voiced_[at.k0] && voiced_[at.k1] && std::fabs(a - b) <= 1.0;
        target = moving ? a + (b - a) * at.fraction : (at.fraction < 0.5 ? a : b);
    }
    if (s.started && !moving && target != s.target[v]) {
        // A change of note: glide from the note sounding.
        if (silentBefore || glideFrames_ < 1.0) {
            s.glide[v] = 0.0;
        } else {
            // Measured from the note sounding, so a change in the middle of a glide continues
            // without a jump. From 57 to 60 the glide starts at -3, and over 882 frames shrinks by
            // 0.0034 a frame.
            s.glide[v] = s.played[v] - target;
            s.glideStep[v] = std::fabs(s.glide[v]) / glideFrames_;
        }
    }
    s.target[v] = target;
    s.played[v] = target + s.glide[v];
    // Stepped after `played` is set, so the first frame of a glide still sounds the old note. The
    // max and min stop it at 0 instead of overshooting.
    s.glide[v] = s.glide[v] > 0.0 ? std::max(0.0, s.glide[v] - s.glideStep[v])
                                  : std::min(0.0, s.glide[v] + s.glideStep[v]);
}

void PitchCarrier::sound_voice(State &s, size_t v, double *sums) const
{
    for (uint32_t c = 0; c < channelCount_; ++c) {
        const double note = s.played[v] + stereo_cents(c, channelCount_ == 2) / 100.0;
        const int band = std::clamp(band_of_note(note) - firstBand_, 0, int(tables_.size()) - 1);
        const std::vector<double> &table = tables_[size_t(band)];
        if (table.empty())
            continue;  // nothing of it below half the rate
        uint64_t &phase = s.phase[v * channelCount_ + c];
        sums[c] += synth_table_value(table, phase);
        const double f = note_frequency(note);
        // The phase is a fraction of a turn in units of 2^-64, so unsigned overflow drops whole
        // turns and the wave wraps without a test.
        phase += static_cast<uint64_t>(std::nearbyint(std::ldexp(f / double(rate_), 64)));
    }
}

void PitchCarrier::render(State &s, float *out, size_t frames) const
{
    const size_t voices = offsets_.size();
    // A fresh State has empty vectors. `started` is set only after the first frame's voices have
    // run, which keeps them from gliding up from the zeros assigned here.
    if (!s.started) {
        for (std::vector<double> *v :
             {&s.played, &s.target, &s.glide, &s.glideStep, &s.noteA, &s.noteB})
            v->assign(voices, 0.0);
        s.phase.assign(voices * channelCount_, 0);
    }
    const size_t last = notes_.empty() ? 0 : notes_.size() - 1;
    const uint64_t middle = window_ / 2;
    for (size_t i = 0; i < frames; ++i, ++s.frame) {
        // The pitch frames whose middles are on either side of the point of
        // the track this frame plays.
        TrackPoint at;
        const uint64_t point = s.frame + lead_;
        // Points before the middle of pitch frame 0 keep k0 = k1 = 0 and so hold its note; the
        // test also guards the unsigned subtraction. A point 2.25 hops past that middle lies
        // between frames 2 and 3 at fraction 0.25. Past the last frame both indices stay on it.
        if (point >= middle) {
            const uint64_t past = point - middle;
            at.k0 = static_cast<size_t>(std::min<uint64_t>(past / kPitchHop, last));
            at.k1 = std::min(at.k0 + 1, last);
            at.fraction = double(past % kPitchHop) / double(kPitchHop);
        }
        const bool voiced = !notes_.empty() && voiced_[at.fraction < 0.5 ? at.k0 : at.k1];
        // Read before voicing moves: on the first voiced frame after a full fade the tone was
        // still silent, so a new note starts there without a glide.
        const bool silentBefore = s.voicing <= 0.0;
        s.voicing = voiced ? std::min(1.0, s.voicing + crossfadeStep_)
                           : std::max(0.0, s.voicing - crossfadeStep_);
        double sums[2] = {0.0, 0.0};
        for (size_t v = 0; v < voices; ++v) {
            follow_track(s, v, at, silentBefore);
            sound_voice(s, v, sums);
        }
        s.started = true;
        s.notesOf = at.k0;
        const double tone = std::sin(s.voicing * kPi / 2.0);
        // cos(kPi / 2) is not exactly 0 in double, so full voicing is set to 0 explicitly and the
        // noise is skipped. The noise is looked up by frame number, so skipping it shifts nothing
        // later.
        const double noise = s.voicing >= 1.0 ? 0.0 : std::cos(s.voicing * kPi / 2.0);
        for (uint32_t c = 0; c < channelCount_; ++c) {
            double sample = tone * sums[c];
            if (noise > 0.0)
                sample += noise * noiseGain_ * double(synth_noise_value(request_.seed, c, s.frame));
            out[i * channelCount_ + c] = float(sample);
        }
    }
}

size_t PitchCarrier::read(float *out, size_t frames)
{
    // Returns 0 once frameCount_ frames have been read. `out` needs room for n * channelCount_
    // floats.
    const auto n = static_cast<size_t>(std::min<uint64_t>(frames, frameCount_ - state_.frame));
    render(state_, out, n);
    // A peak of 0 means the signal is silent or empty; it is left as it is instead of being
    // divided by 0.
    if (rawPeak_ > 0.0f) {
        const double level = double(synth_peak_level());
        for (size_t i = 0; i < n * channelCount_; ++i)
            out[i] = float(double(out[i]) * level / double(rawPeak_));
    }
    return n;
}
