// The note synth: each held note's pitch by a fitted sinusoid, the
// envelope's silent edges, velocity as gain, the voice limit, group pitch,
// and a signal that comes out the same however it is read.
#include "sound/note_synth.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

NoteEvent on(uint64_t frame, uint32_t note, double frequency, double amplitude = 1.0,
             uint32_t group = 0)
{
    NoteEvent e;
    e.frame = frame;
    e.kind = NoteEvent::Kind::kOn;
    e.note = note;
    e.group = group;
    e.frequency = frequency;
    e.amplitude = amplitude;
    return e;
}

// An off names only its note number, which must be the one given to the matching on; the remaining
// fields keep their defaults.
NoteEvent off(uint64_t frame, uint32_t note)
{
    NoteEvent e;
    e.frame = frame;
    e.kind = NoteEvent::Kind::kOff;
    e.note = note;
    return e;
}

// For this kind the frequency field carries a ratio to the notes' own pitch, not hertz.
NoteEvent group_pitch(uint64_t frame, uint32_t group, double ratio)
{
    NoteEvent e;
    e.frame = frame;
    e.kind = NoteEvent::Kind::kGroupPitch;
    e.group = group;
    e.frequency = ratio;
    return e;
}

// Reads the whole signal in one call, as interleaved samples. This uses the synth up: a second
// render of the same object needs a rewind first.
std::vector<float> render(NoteSynth &synth)
{
    std::vector<float> out(synth.frame_count() * synth.channel_count());
    EXPECT_EQ(synth.read(out.data(), synth.frame_count()), synth.frame_count());
    return out;
}

// Channel `channel` of frames first .. first + count.
std::vector<double> part(const std::vector<float> &signal, uint32_t channels, uint32_t channel,
                         uint64_t first, uint64_t count)
{
    // Nothing checks the range, so first + count must not exceed the frames in the signal.
    std::vector<double> out;
    for (uint64_t i = first; i < first + count; ++i)
        out.push_back(signal[i * channels + channel]);
    return out;
}

// Signed distance in hundredths of a semitone, positive when the measured pitch is sharp: 441
// against 440 Hz gives about 3.9.
double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

TEST(NoteSynth, HeldNotesSoundAtTheirFrequencyWithinOneCent)
{
    struct Case {
        SynthWave wave;
        uint32_t rate;
        double frequency;
        bool stereo;
    };
    // The cases include extremes: at 22050 Hz only the first three harmonics of 3520 Hz lie below
    // half the rate, and 8.1758 Hz is MIDI key 0, with about eight periods in the second measured.
    const Case cases[] = {
        {SynthWave::kSaw, 44100, 110.0, false},
        {SynthWave::kSaw, 44100, 261.6255653, false},
        {SynthWave::kSaw, 48000, 987.7666, false},
        {SynthWave::kPulse, 44100, 220.0, false},
        {SynthWave::kPulse, 22050, 3520.0, false},
        {SynthWave::kSaw, 44100, 440.0, true},
        {SynthWave::kSaw, 8000, 8.175798915643707, false},
    };
    for (const Case &c : cases) {
        VoiceShape shape;
        shape.wave = c.wave;
        shape.width = 0.3;
        // One and a half seconds leave room for the measured second, which starts after a quarter
        // second. There is no off event, so the note is held throughout.
        const uint64_t frames = uint64_t(c.rate) * 3 / 2;
        NoteSynth synth(shape, {on(0, 7, c.frequency)}, c.rate, c.stereo, frames);
        const std::vector<float> out = render(synth);
        for (uint32_t ch = 0; ch < synth.channel_count(); ++ch) {
            // In stereo the left channel is tuned flat and the right one sharp by the same amount,
            // so each is compared with its own shifted pitch.
            const double detune =
                c.stereo ? (ch == 0 ? -kStereoDetuneCents : kStereoDetuneCents) : 0.0;
            const double expected = c.frequency * std::pow(2.0, detune / 1200.0);
            // A held second, after the attack.
            const double measured = test_support::fitted_frequency(
                part(out, synth.channel_count(), ch, c.rate / 4, c.rate), c.rate, expected);
            EXPECT_LT(std::fabs(cents(measured, expected)), 1.0)
                << c.frequency << " Hz at " << c.rate << ", channel " << ch;
        }
    }
}

TEST(NoteSynth, SilentBeforeTheNoteAndAfterItsReleaseNotBetween)
{
    const uint32_t rate = 44100;
    const uint64_t start = 1000;
    const uint64_t end = 20000;
    // The frame on which silence must begin is derived from this rounding, so it has to agree with
    // the synth's own count of release frames.
    const auto release = static_cast<uint64_t>(std::nearbyint(kNoteReleaseSeconds * rate));
    for (SynthWave wave : {SynthWave::kSaw, SynthWave::kPulse, SynthWave::kNoise}) {
        VoiceShape shape;
        shape.wave = wave;
        NoteSynth synth(shape, {on(start, 1, 330.0), off(end, 1)}, rate, false, 30000);
        const std::vector<float> out = render(synth);
        for (uint64_t i = 0; i <= start; ++i)
            ASSERT_EQ(out[i], 0.0f) << "frame " << i;  // the attack's first point is 0
        for (uint64_t i = end + release; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << "frame " << i;
        // The release must last its full length and not stop early. A single sample could be a
        // zero crossing, so 200 frames are searched, more than one period of 330 Hz (about 134
        // frames).
        double last = 0.0;
        for (uint64_t i = end + release - 200; i < end + release; ++i)
            last = std::max(last, double(std::fabs(out[i])));
        EXPECT_GT(last, 0.0);
        // The peak lies on the held part at the built-in carrier's level.
        float peak = 0.0f;
        for (float x : out)
            peak = std::max(peak, std::fabs(x));
        EXPECT_EQ(peak, synth_peak_level());
    }
}

TEST(NoteSynth, AttackRisesOverARaisedCosine)
{
    // A noise voice's envelope times its noise is the signal: the ratio to
    // the same voice held shows the curve point by point.
    const uint32_t rate = 8000;
    // The loop below indexes the 400 rendered frames up to this count, so the attack must not be
    // longer than that.
    const auto attack = static_cast<size_t>(std::nearbyint(kNoteAttackSeconds * rate));
    VoiceShape shape;
    shape.wave = SynthWave::kNoise;
    NoteSynth synth(shape, {on(0, 1, 100.0, 1.0)}, rate, false, 400);
    std::vector<float> raw(400);
    synth.read(raw.data(), 400);
    // The output is the raw mix scaled so that its peak lands on synth_peak_level(); this factor
    // undoes that scaling.
    const double scale = double(synth.raw_peak()) / double(synth_peak_level());
    // Starts at 1 because the curve is 0 at frame 0 and is divided by below.
    for (size_t t = 1; t < attack; ++t) {
        const double curve =
            0.5 - 0.5 * std::cos(3.14159265358979323846 * double(t) / double(attack));
        // The noise of frame t is an odd multiple of 2^-24, never 0.
        const double noise = raw[t] * scale / curve;
        // With the envelope divided out, only noise between -1 and 1 should remain. An envelope
        // well above the curve would push some quotients past 1, and a silenced frame would give
        // 0.
        EXPECT_LT(std::fabs(noise), 1.0) << t;
        EXPECT_GT(std::fabs(noise), 0.0) << t;
    }
}

// Compares the peaks before levelling, since the samples that read returns are scaled to the same
// peak whatever the velocity.
TEST(NoteSynth, VelocityIsALinearGain)
{
    VoiceShape shape;
    NoteSynth loud(shape, {on(0, 1, 200.0, 1.0)}, 44100, false, 10000);
    NoteSynth soft(shape, {on(0, 1, 200.0, 0.5)}, 44100, false, 10000);
    // Halving is exact in double and in float.
    EXPECT_EQ(loud.raw_peak(), 2.0f * soft.raw_peak());
}

TEST(NoteSynth, AtMostSixtyFourVoicesTheOldestGivesWay)
{
    // The notes start one frame apart and are never released, so all of them overlap. With 64 none
    // gives way, with 65 one does, with 70 six do; the notes that gave way still count as started.
    for (size_t count : {size_t(64), size_t(65), size_t(70)}) {
        std::vector<NoteEvent> events;
        for (size_t i = 0; i < count; ++i)
            events.push_back(on(i, uint32_t(i), 100.0 + double(i)));
        NoteSynth synth(VoiceShape{}, events, 44100, false, 4000);
        EXPECT_EQ(synth.notes_started(), count);
        EXPECT_EQ(synth.notes_given_way(), count - std::min(count, kMaxSoundingVoices));
    }
    // A note that gave way is silent: one note, then 64 more at once at
    // frame 1000, of which none sounds before its attack's first point.
    std::vector<NoteEvent> events{on(0, 0, 100.0)};
    for (uint32_t i = 1; i <= 64; ++i)
        events.push_back(on(1000, i, 200.0));
    // 1001 frames make frame 1000 the last one, the very frame on which the 65th voice forces out
    // the first.
    NoteSynth synth(VoiceShape{}, events, 44100, false, 1001);
    std::vector<float> out = render(synth);
    // The old note sounds right up to the frame before; the exact 0 after it shows that it is cut
    // at once, with no release tail.
    EXPECT_NE(out[999], 0.0f);
    EXPECT_EQ(out[1000], 0.0f);
}

TEST(NoteSynth, GroupPitchMovesItsGroupOnly)
{
    const uint32_t rate = 44100;
    const double up = std::pow(2.0, 2.0 / 12.0);
    // The pitch changes at half a second and the fit covers the second from 1 s to 2 s, so only
    // the raised pitch is measured.
    NoteSynth synth(VoiceShape{}, {on(0, 1, 220.0, 1.0, 3), group_pitch(rate / 2, 3, up)}, rate,
                    false, rate * 2);
    const std::vector<float> out = render(synth);
    EXPECT_LT(std::fabs(cents(
                  test_support::fitted_frequency(part(out, 1, 0, rate, rate), rate, 220.0 * up),
                  220.0 * up)),
              1.0);
    // The note is in group 2 and the change is for group 3. Were it applied anyway, the pitch
    // would be 200 cents off, far beyond the limit of 1.
    NoteSynth other(VoiceShape{}, {on(0, 1, 220.0, 1.0, 2), group_pitch(0, 3, up)}, rate, false,
                    rate + rate / 4);
    const std::vector<float> unmoved = render(other);
    EXPECT_LT(std::fabs(cents(
                  test_support::fitted_frequency(part(unmoved, 1, 0, rate / 4, rate), rate, 220.0),
                  220.0)),
              1.0);
}

TEST(NoteSynth, SameSignalInAnyBlocksAgainAfterRewind)
{
    VoiceShape shape;
    shape.wave = SynthWave::kPulse;
    shape.width = 0.25;
    // Frame 2000 holds both an off and an on, so two events on one frame are covered too.
    std::vector<NoteEvent> events{on(0, 1, 110.0, 0.8),      on(333, 2, 164.8, 0.6),
                                  group_pitch(900, 0, 1.05), off(2000, 1),
                                  on(2000, 3, 5000.0, 0.3),  off(7000, 2)};
    for (bool stereo : {false, true}) {
        NoteSynth synth(shape, events, 44100, stereo, 9000);
        const std::vector<float> whole = render(synth);
        synth.rewind();
        // The eight extra samples hold a marker value that shows any write past the end.
        std::vector<float> pieces(whole.size() + 8, 7.0f);
        size_t done = 0;
        // The first four reads take 8196 frames, so the request for 100000 must be cut to the
        // remaining 804; the buffer has no room for more.
        for (size_t n : {1u, 4095u, 4097u, 3u, 100000u}) {
            done += synth.read(pieces.data() + done * synth.channel_count(), n);
        }
        ASSERT_EQ(done, 9000u);
        pieces.resize(whole.size() + 8);
        for (size_t i = whole.size(); i < pieces.size(); ++i)
            EXPECT_EQ(pieces[i], 7.0f);  // nothing written past the end
        pieces.resize(whole.size());
        // Exact equality: neither the block lengths nor the state left by the first pass may
        // change even the last bit.
        EXPECT_EQ(pieces, whole);
        NoteSynth again(shape, events, 44100, stereo, 9000);
        EXPECT_EQ(render(again), whole);
    }
}

TEST(NoteSynth, NothingSoundsAtOrAboveHalfTheRateOrWithoutNotes)
{
    // 30000 Hz lies above half of 44100, so not even the fundamental may sound.
    NoteSynth high(VoiceShape{}, {on(0, 1, 30000.0)}, 44100, false, 1000);
    EXPECT_EQ(high.raw_peak(), 0.0f);
    NoteSynth none(VoiceShape{}, {}, 44100, true, 1000);
    // With no notes the raw peak is 0, and levelling must still give zeros: a NaN from dividing by
    // that peak would fail the comparison.
    const std::vector<float> out = render(none);
    EXPECT_EQ(out, std::vector<float>(2000, 0.0f));
    // Events at or after the end play no part.
    NoteSynth late(VoiceShape{}, {on(1000, 1, 100.0)}, 44100, false, 1000);
    // Frame 1000 is the first one past a signal of 1000 frames, so the note is not even counted as
    // started.
    EXPECT_EQ(late.notes_started(), 0u);
}

TEST(NoteSynth, NoiseNotesAreTheirOwnNoise)
{
    VoiceShape shape;
    shape.wave = SynthWave::kNoise;
    NoteSynth first(shape, {on(0, 1, 100.0)}, 8000, true, 1000);
    // The second note differs from the first only in its number, so that alone must give it
    // different noise.
    NoteSynth second(shape, {on(0, 1, 100.0), on(0, 2, 100.0)}, 8000, true, 1000);
    const std::vector<float> a = render(first);
    const std::vector<float> b = render(second);
    // Two equal noises would sum to exactly twice one: they differ.
    EXPECT_NE(first.raw_peak() * 2.0f, second.raw_peak());
    // The two channels of a single note must differ as well.
    EXPECT_NE(part(a, 2, 0, 100, 100), part(a, 2, 1, 100, 100));
    (void)b;
}

}  // namespace
