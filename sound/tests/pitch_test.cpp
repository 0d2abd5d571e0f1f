// The pitch detector (known pitches at several rates, what counts as
// unvoiced, the voicing that carries on through a voiced stretch, a sweep
// read at the window's middle, the same frames block by block) and the
// carrier that plays its track: the played frequency measured by a fitted
// sinusoid, the scale's snap, the chord's voices, the noise of unvoiced
// frames, the glide, and the same signal block by block.
#include "sound/pitch_carrier.h"
#include "sound/pitch_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// Signed distance in cents: 1200 to the octave, 100 to the semitone, so cents(440, 220) is 1200. A
// frequency of 0 would give minus infinity, so the detector tests assert voiced() before they call
// this.
double cents(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

// The phase comes from n afresh for each sample, so no rounding error builds up over a long
// signal. The saw maps the fraction of a cycle from [0, 1) to [-1, 1): phase 0.25 gives -0.5,
// before the amplitude.
std::vector<float> tone(double frequency, uint32_t rate, size_t frames, bool saw,
                        double amplitude = 0.5)
{
    std::vector<float> x(frames);
    for (size_t n = 0; n < frames; ++n) {
        const double phase = frequency * double(n) / double(rate);
        x[n] = float(amplitude *
                     (saw ? 2.0 * (phase - std::floor(phase)) - 1.0 : std::sin(2.0 * kPi * phase)));
    }
    return x;
}

// The frames whose windows lie wholly inside a signal of `frames` samples.
size_t inner_frames(size_t frames, uint32_t rate)
{
    const size_t window = pitch_window_frames(rate);
    // The last inner frame k satisfies k * kPitchHop + window <= frames, so a signal exactly one
    // window long has one. The test for a shorter signal comes first because the unsigned
    // subtraction would wrap round to a huge count.
    return frames < window ? 0 : (frames - window) / kPitchHop + 1;
}

TEST(PitchDetector, FindsAKnownPitchAtEveryRate)
{
    struct Case {
        uint32_t rate;
        double frequency;
        bool saw;
    };
    // The rates run from 8000 to 96000 Hz and the pitches from 61 Hz, close to the 60 Hz below
    // which the next test expects no voicing, up to 987 Hz.
    const Case cases[] = {
        {44100, 61.0, false},   {44100, 110.0, true}, {44100, 220.5, false}, {44100, 440.0, true},
        {44100, 987.0, false},  {22050, 98.0, true},  {22050, 800.0, false}, {48000, 150.0, true},
        {48000, 523.25, false}, {96000, 70.0, false}, {96000, 330.0, true},  {8000, 200.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.frequency << " Hz" << (c.saw ? " saw" : " sine"));
        const std::vector<float> x = tone(c.frequency, c.rate, c.rate / 2, c.saw);
        const std::vector<PitchFrame> frames = detect_pitch(x.data(), x.size(), c.rate);
        // One frame for each hop begun, hence the division rounded up. The frames near the end
        // have windows that run past the signal; they count here, but the loop below leaves them
        // out.
        ASSERT_EQ(frames.size(), (x.size() + kPitchHop - 1) / kPitchHop);
        for (size_t k = 0; k < inner_frames(x.size(), c.rate); ++k) {
            ASSERT_TRUE(frames[k].voiced()) << "frame " << k;
            // (The saw is not band-limited: its aliases move the estimate a little.)
            ASSERT_NEAR(cents(frames[k].frequency, c.frequency), 0.0, c.saw ? 3.0 : 1.0)
                << "frame " << k;
        }
    }
}

TEST(PitchDetector, SilenceQuietTonesNoiseAndLowTonesAreUnvoiced)
{
    const uint32_t rate = 44100;
    const size_t n = rate / 2;
    // A fixed seed keeps the noise the same from run to run, so a failure can be repeated.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(n);
    for (float &v : noise)
        v = uniform(random);
    struct Case {
        const char *name;
        std::vector<float> signal;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(n, 0.0f)},
        // An RMS of -53 dBFS: a clear period, below the level floor.
        {"quiet sine", tone(200.0, rate, n, false, 0.00316)},
        {"white noise", noise},
        {"below 60 Hz", tone(40.0, rate, n, false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PitchFrame> frames = detect_pitch(c.signal.data(), n, rate);
        // Unlike the test of known pitches, this checks the frames whose windows run past the end
        // as well: running out of signal must not make a frame voiced.
        for (size_t k = 0; k < frames.size(); ++k)
            ASSERT_FALSE(frames[k].voiced()) << "frame " << k << ": " << frames[k].frequency;
    }
    // Just above the floor, the same tone is voiced.
    const std::vector<float> loud = tone(200.0, rate, n, false, 0.00500);
    // A sine's RMS is its amplitude / sqrt(2): 0.00500 gives -49 dBFS, where 0.00316 gave -53. The
    // two tones differ in amplitude alone, so together they pin the level floor between those
    // values.
    EXPECT_TRUE(detect_pitch(loud.data(), n, rate)[10].voiced());
}

// Feeds decide_voicing() hand-made candidates, so the rule is tested apart from any signal. A
// candidate's second number is lower the clearer its period. A frame under the strict threshold is
// voiced by itself; its neighbours join, in both directions, while they stay under the looser
// threshold and within a semitone of the frame they join from.
TEST(PitchDetector, VoicingCarriesOnThroughItsStretchAtTheLooserThreshold)
{
    struct Case {
        const char *name;
        std::vector<PitchCandidate> candidates;
        std::vector<float> expected;
    };
    const auto looser = float(kPitchContinueThreshold);
    // A semitone above 200 Hz is 211.9 Hz, so 211 (93 cents) joins and 213 (109 cents) does not.
    // The values put the strict threshold between 0.14, voiced alone, and 0.2, which is not enough
    // after the jump. Where a frame breaks the chain, a later 0.3 stays unvoiced although it would
    // pass the looser threshold: it has no voiced neighbour to join.
    const Case cases[] = {
        {"forward", {{200, 0.1f}, {201, 0.3f}, {202, 0.45f}}, {200, 201, 202}},
        {"backward", {{200, 0.3f}, {201, 0.3f}, {202, 0.1f}}, {200, 201, 202}},
        {"both ways from the middle", {{200, 0.4f}, {200, 0.05f}, {200, 0.4f}}, {200, 200, 200}},
        {"no frame below the threshold", {{200, 0.3f}, {200, 0.3f}}, {0, 0}},
        {"a jump of more than a semitone", {{200, 0.1f}, {213, 0.2f}, {213, 0.2f}}, {200, 0, 0}},
        {"within a semitone", {{200, 0.1f}, {211, 0.2f}}, {200, 211}},
        {"just below the looser threshold", {{200, 0.1f}, {200, looser - 0.02f}}, {200, 200}},
        {"above the looser threshold",
         {{200, 0.1f}, {200, looser + 0.02f}, {200, 0.3f}},
         {200, 0, 0}},
        {"a frame with nothing breaks it", {{200, 0.1f}, {0, 1.0f}, {200, 0.3f}}, {200, 0, 0}},
        {"a strict frame needs no neighbour", {{0, 1.0f}, {300, 0.14f}, {0, 1.0f}}, {0, 300, 0}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PitchFrame> frames = decide_voicing(c.candidates);
        // Has to be an ASSERT: the loop below indexes c.expected by the number of frames returned.
        ASSERT_EQ(frames.size(), c.expected.size());
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_EQ(frames[k].frequency, c.expected[k]) << "frame " << k;
    }
}

// An exponential sweep: each frame's pitch is the sweep's at the middle of
// its window, not at the middle of the samples its period compares.
TEST(PitchDetector, ASweepIsReadAtTheWindowsMiddle)
{
    const uint32_t rate = 44100;
    const size_t n = rate;
    // Over the one second of signal the pitch climbs from 120 Hz to 120 * 2^1.5 = 339.4 Hz.
    const double start = 120.0, octavesPerSecond = 1.5;
    std::vector<float> x(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = float(0.5 * std::sin(2.0 * kPi * phase));
        // The phase is summed from each sample's own frequency. Multiplying the current frequency
        // by the time instead would give a sine whose actual pitch rises faster than the formula
        // says.
        phase += start * std::exp2(octavesPerSecond * double(i) / rate) / rate;
    }
    const std::vector<PitchFrame> frames = detect_pitch(x.data(), n, rate);
    const size_t window = pitch_window_frames(rate);
    for (size_t k = 0; k + 8 < inner_frames(n, rate); ++k) {
        const double middle = double(k * kPitchHop + window / 2);
        const double expected = start * std::exp2(octavesPerSecond * middle / rate);
        ASSERT_TRUE(frames[k].voiced()) << "frame " << k;
        // The sweep moves 1800 cents a second, so 3 cents are 1.7 ms, or about 74 samples. A pitch
        // read further than that from the window's middle fails.
        ASSERT_NEAR(cents(frames[k].frequency, expected), 0.0, 3.0) << "frame " << k;
    }
}

// Compares for exact equality, not within a tolerance: the detector's result may not depend on how
// push() calls divide the signal. The silent gap makes the voicing stop and start again inside the
// signal.
TEST(PitchDetector, GivesTheSameFramesWhateverTheBlocks)
{
    const uint32_t rate = 22050;
    std::vector<float> x = tone(180.0, rate, 9000, true);
    for (size_t i = 3000; i < 5000; ++i)
        x[i] = 0.0f;  // a gap of silence
    const std::vector<PitchFrame> whole = detect_pitch(x.data(), x.size(), rate);
    // Blocks of one sample, of a length that does not divide the signal, of 256, and one so long
    // that the second push() gets just the remaining 4000 samples.
    for (const size_t block : {size_t(1), size_t(37), size_t(256), size_t(5000)}) {
        PitchDetector detector(rate);
        for (size_t at = 0; at < x.size(); at += block)
            detector.push(x.data() + at, std::min(block, x.size() - at));
        const std::vector<PitchFrame> frames = detector.finish();
        ASSERT_EQ(frames.size(), whole.size()) << block;
        for (size_t k = 0; k < frames.size(); ++k)
            ASSERT_EQ(frames[k].frequency, whole[k].frequency) << block << ", frame " << k;
    }
    // Every start before the end makes a frame.
    for (const size_t length : {size_t(0), size_t(1), size_t(256), size_t(257), size_t(2048)}) {
        PitchDetector detector(44100);
        const std::vector<float> some(length, 0.25f);
        detector.push(some.data(), some.size());
        // The count is length / 256 rounded up: 0 samples give 0 frames, 1 and 256 give 1, 257
        // give 2 and 2048 give 8. Signals shorter than a window thus still get their frames.
        EXPECT_EQ(detector.finish().size(), (length + 255) / 256) << length;
    }
}

TEST(SnapToScale, TakesTheNearestNoteOfTheScaleAndTheLowerOfTwo)
{
    // A scale is a root and a 12-bit mask in which bit i stands for the note i semitones above the
    // root. 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11, the major scale, so the same mask serves for C
    // and, with root 10, for B flat.
    const PitchScale cMajor{0, 0xAB5};  // C D E F G A B
    const PitchScale chromatic{0, 0xFFF};
    const PitchScale bFlatMajor{10, 0xAB5};       // Bb C D Eb F G A
    const PitchScale aMinorPentatonic{9, 0x4A9};  // A C D E G
    struct Case {
        PitchScale scale;
        double note, expected;
    };
    // In C major 66.0 lies midway between F (65) and G (67) and goes to the lower, while 66.01
    // goes to 67. 71.6 must cross the octave to reach 72, and -0.7 checks that notes below 0 find
    // their place in the mask: -1 is a B. An empty mask leaves the note as it is.
    const Case cases[] = {
        {cMajor, 60.4, 60},           {cMajor, 60.5, 60},           {cMajor, 61.0, 60},
        {cMajor, 61.2, 62},           {cMajor, 66.0, 65},           {cMajor, 66.01, 67},
        {cMajor, 71.6, 72},           {cMajor, -0.7, -1},           {chromatic, 60.49, 60},
        {chromatic, 60.5, 60},        {chromatic, 60.51, 61},       {bFlatMajor, 70.4, 70},
        {bFlatMajor, 63.4, 63},       {bFlatMajor, 64.0, 63},       {aMinorPentatonic, 58.4, 57},
        {aMinorPentatonic, 58.6, 60}, {aMinorPentatonic, 65.5, 64}, {PitchScale{0, 0}, 61.3, 61.3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(snap_to_scale(c.note, c.scale), c.expected) << c.note;
}

// The frequency of the sinusoid near `guess` in x[from, from + 2 length):
// the phase advance of a Hann-windowed fit from one block to the next.
double fitted_frequency(const std::vector<float> &x, uint32_t channels, uint32_t channel,
                        uint32_t rate, double guess, size_t from, size_t length)
{
    std::complex<double> fit[2];
    for (int b = 0; b < 2; ++b) {
        for (size_t i = 0; i < length; ++i) {
            // n counts from the start of the signal in both blocks, so both fits share one phase
            // origin. The phase between them then comes from the difference between the true
            // frequency and the guess alone.
            const size_t n = from + size_t(b) * length + i;
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(length));
            fit[b] += w * double(x[n * channels + channel]) *
                      std::polar(1.0, -2.0 * kPi * guess * double(n) / rate);
        }
    }
    // arg() gives an angle within half a turn, so the guess must lie within rate / (2 * length) of
    // the true frequency or the result wraps. Blocks of 22050 frames at 44100 Hz allow 1 Hz either
    // way; blocks of 220 frames allow 100 Hz.
    const double advance = std::arg(fit[1] * std::conj(fit[0]));
    // Turns radians per block into Hz: a quarter turn over 22050 frames at 44100 Hz is a quarter
    // cycle in half a second, 0.5 Hz.
    return guess + advance * rate / (2.0 * kPi * double(length));
}

// Size of the Hann-windowed Fourier sum of a mono signal at one frequency. It is not normalised (a
// sinusoid of amplitude A gives about A * length / 4), so compare results of the same length. The
// caller keeps from + length within the signal.
double magnitude_at(const std::vector<float> &x, uint32_t rate, double f, size_t from,
                    size_t length)
{
    std::complex<double> sum;
    for (size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(length));
        sum += w * double(x[from + i]) * std::polar(1.0, -2.0 * kPi * f * double(from + i) / rate);
    }
    return std::abs(sum);
}

std::vector<float> render(const PitchCarrier &made, size_t block)
{
    // Plays a copy, so the caller's carrier keeps its position and can be rendered again with
    // another block size.
    PitchCarrier carrier = made;
    std::vector<float> out(carrier.frame_count() * carrier.channel_count());
    // The last block is cut to the frames that remain. A block of 0 would never advance, so
    // callers pass at least 1.
    for (size_t at = 0; at < carrier.frame_count(); at += block)
        carrier.read(out.data() + at * carrier.channel_count(),
                     std::min<size_t>(block, carrier.frame_count() - at));
    return out;
}

// A track as long as the detector would return for that many samples, with the same pitch
// throughout; a frequency of 0 makes it unvoiced throughout.
std::vector<PitchFrame> steady_frames(size_t frames, float frequency)
{
    return std::vector<PitchFrame>((frames + kPitchHop - 1) / kPitchHop, PitchFrame{frequency});
}

TEST(PitchCarrier, PlaysTheTracksNoteSnappedToTheScale)
{
    const uint32_t rate = 44100;
    const size_t n = 2 * rate;
    struct Case {
        const char *name;
        float detected;
        std::optional<PitchScale> scale;
        bool stereo;
        double expected;  // Hz, of the lowest voice (left: 5 cents down, right up)
    };
    // 226 Hz is note 57.47: in C major the nearest is A (57), 220 Hz. 229 Hz is note 57.69, which
    // the chromatic scale takes to 58, 233.08 Hz.
    const Case cases[] = {
        {"the pitch itself", 220.0f, std::nullopt, false, 220.0},
        {"between semitones", 226.0f, std::nullopt, false, 226.0},
        {"C major: A3", 226.0f, PitchScale{0, 0xAB5}, false, 220.0},
        {"chromatic: A#3", 229.0f, PitchScale{0, 0xFFF}, false, 233.0819},
        {"a stereo pair", 150.0f, std::nullopt, true, 150.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FollowPitchRequest request;
        request.scale = c.scale;
        PitchCarrier carrier(request, steady_frames(n, c.detected), rate, pitch_window_frames(rate),
                             c.stereo, n);
        const std::vector<float> out = render(carrier, n);
        for (uint32_t ch = 0; ch < carrier.channel_count(); ++ch) {
            const double detune = c.stereo ? (ch == 0 ? -5.0 : 5.0) : 0.0;
            // The two blocks cover 0.25 s to 1.25 s of the two seconds, away from both ends. The
            // guess must be within 1 Hz at this length; the stereo detune of 5 cents at 150 Hz is
            // 0.43 Hz.
            const double f = fitted_frequency(out, carrier.channel_count(), ch, rate, c.expected,
                                              rate / 4, rate / 2);
            EXPECT_NEAR(cents(f, c.expected), detune, 1.0) << "channel " << ch;
        }
        float peak = 0.0f;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        // Exact equality: the peak is taken over both channels together and has to hit the level
        // to the last bit.
        EXPECT_EQ(peak, synth_peak_level());
    }
}

TEST(PitchCarrier, ChordVoicesSoundAtTheirOffsetsOnTheScale)
{
    const uint32_t rate = 44100;
    const size_t n = 2 * rate;
    struct Case {
        const char *name;
        std::vector<int> chord;
        std::optional<PitchScale> scale;
        std::vector<double> voices;  // Hz
    };
    // The tracked note sounds even when the chord leaves out 0, and an offset given twice adds one
    // voice, not two: otherwise 146.8 Hz would come out stronger than 220 Hz and fail the
    // comparison below.
    const Case cases[] = {
        {"major triad", {0, 4, 7}, std::nullopt, {220.0, 277.1826, 329.6276}},
        {"a fourth below, given twice", {-7, -7}, std::nullopt, {146.8324, 220.0}},
        // A3 with a major third (C#4) snapped in C major: C4 (halfway: the lower).
        {"third snapped", {4}, PitchScale{0, 0xAB5}, {220.0, 261.6256}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FollowPitchRequest request;
        request.chord = c.chord;
        request.scale = c.scale;
        const std::vector<float> out = render(PitchCarrier(request, steady_frames(n, 220.0f), rate,
                                                           pitch_window_frames(rate), false, n),
                                              n);
        const double first = magnitude_at(out, rate, c.voices[0], rate / 2, rate);
        for (double f : c.voices) {
            // Each voice's fundamental as strong as the others', and a
            // quarter tone away, nothing.
            EXPECT_NEAR(magnitude_at(out, rate, f, rate / 2, rate) / first, 1.0, 0.1) << f;
            // Over one second the Hann window's main lobe reaches 2 Hz either side. The closest
            // quarter tone here, above 146.8 Hz, is 4.3 Hz away, so a voice does not leak into
            // this reading.
            EXPECT_LT(magnitude_at(out, rate, f * std::exp2(0.5 / 12.0), rate / 2, rate),
                      first * 0.01)
                << f;
        }
    }
}

TEST(PitchCarrier, UnvoicedFramesAreTheNoiseCarrier)
{
    const uint32_t rate = 16000;
    const size_t n = 8000;
    FollowPitchRequest request;
    request.seed = 9;
    const std::vector<float> out = render(
        PitchCarrier(request, steady_frames(n, 0.0f), rate, pitch_window_frames(rate), true, n), n);
    // Every sample is the noise of seed 9, scaled by one factor.
    const double scale = double(out[0]) / double(synth_noise_value(9, 0, 0));
    for (size_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_NEAR(double(out[i * 2 + c]) / double(synth_noise_value(9, c, i)), scale,
                        1e-5 * std::fabs(scale))
                << i << ", " << c;
    }
}

TEST(PitchCarrier, ToneAndNoiseCrossfadeInTenMilliseconds)
{
    const uint32_t rate = 48000;
    const size_t n = rate;
    const uint32_t window = pitch_window_frames(rate);
    std::vector<PitchFrame> frames = steady_frames(n, 200.0f);
    for (size_t k = frames.size() / 2; k < frames.size(); ++k)
        frames[k].frequency = 0.0f;
    const std::vector<float> out =
        render(PitchCarrier(FollowPitchRequest{}, frames, rate, window, false, n), n);
    // Where the voicing flips: halfway between the middles of the last
    // voiced frame and the first unvoiced one, less the lead.
    const double flip = double(frames.size() / 2) * kPitchHop - kPitchHop / 2.0 + window / 2.0 -
                        kPitchLeadSeconds * rate;
    const size_t fade = size_t(kPitchCrossfadeSeconds * rate);
    const size_t probe = 2400;  // 50 ms: ten periods
    const auto tone_part = [&](size_t from) { return magnitude_at(out, rate, 200.0, from, probe); };
    // The reference probe ends two probe lengths before the flip, where the tone is still at full
    // strength.
    const double full = tone_part(size_t(flip) - 3 * probe);
    // This probe ends 10 samples before the flip and the next begins 10 samples after the fade, so
    // the crossfade must start at the flip, not be centred on it. The 10 samples absorb the
    // rounding of the positions.
    EXPECT_GT(tone_part(size_t(flip) - probe - 10), 0.95 * full);
    EXPECT_LT(tone_part(size_t(flip) + fade + 10), 0.1 * full);  // the noise's share alone
}

TEST(PitchCarrier, ChangesOfNoteGlide)
{
    const uint32_t rate = 44100;
    const size_t n = rate;
    const uint32_t window = pitch_window_frames(rate);
    std::vector<PitchFrame> frames = steady_frames(n, 220.0f);
    const size_t half = frames.size() / 2;
    for (size_t k = half; k < frames.size(); ++k)
        frames[k].frequency = 440.0f;
    // The middles of frames half - 1 and half lie at their starts plus window / 2, so halfway
    // between them is half * kPitchHop - kPitchHop / 2 + window / 2. The carrier moves to the new
    // note kPitchLeadSeconds ahead of that.
    const double change =
        double(half) * kPitchHop - kPitchHop / 2.0 + window / 2.0 - kPitchLeadSeconds * rate;
    struct Case {
        double glide;
        double after;      // seconds after the change: the end of the fit
        size_t length;     // frames of each of the fit's two blocks
        double low, high;  // Hz
    };
    // The fit reads the pitch around the middle of its two blocks, 5 ms before `after` when they
    // have 220 frames, so the bounds leave room below the stated value: for the first glide, 248.4
    // Hz at 35 ms against 252.7 Hz at 40 ms. The case at 0.300 s fits 100 ms that begin just as
    // the 0.2 s glide ends.
    const Case cases[] = {
        {0.0, 0.030, 441, 439.9, 440.1},
        {0.2, 0.040, 220, 240.0, 265.0},   // a fifth of the octave: 252.7 Hz
        {0.2, 0.100, 220, 300.0, 322.0},   // halfway: 311.1 Hz
        {0.2, 0.300, 2205, 439.9, 440.1},  // arrived
        {1.0, 0.400, 220, 280.0, 302.0},   // two fifths: 290.3 Hz
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "glide " << c.glide << ", " << c.after << " s after");
        FollowPitchRequest request;
        request.glide = c.glide;
        const std::vector<float> out =
            render(PitchCarrier(request, frames, rate, window, false, n), n);
        const auto from = size_t(change + c.after * rate) - 2 * c.length;
        // The glide is even in pitch, not in Hz, hence the power of two; it is held at one octave
        // once the glide is over. A glide of 0 takes the full octave at once and avoids dividing
        // by zero.
        const double guess = 220.0 * std::exp2(c.glide > 0 ? std::min(1.0, c.after / c.glide) : 1);
        const double f = fitted_frequency(out, 1, 0, rate, guess, from, c.length);
        EXPECT_GE(f, c.low);
        EXPECT_LE(f, c.high);
    }
}

TEST(PitchCarrier, GivesTheSameSignalWhateverTheBlocks)
{
    const uint32_t rate = 22050;
    const size_t n = 30000;
    std::vector<PitchFrame> frames((n + kPitchHop - 1) / kPitchHop);
    // 25 voiced frames and then 15 unvoiced, with pitches stepping between 150 and 198 Hz, so
    // block borders meet changes of note as well as crossfades in both directions.
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k].frequency = k % 40 < 25 ? float(150.0 + 3.0 * double(k % 17)) : 0.0f;
    FollowPitchRequest request;
    request.chord = {0, 7, -5};
    request.scale = PitchScale{2, 0x6AD};
    const PitchCarrier carrier(request, frames, rate, pitch_window_frames(rate), true, n);
    const std::vector<float> whole = render(carrier, n);
    // Each rendering starts afresh from the same unplayed carrier and must match bit for bit. 999
    // and 4096 do not divide 30000, so their last reads are short ones, of 30 and 1328 frames.
    for (const size_t block : {size_t(1), size_t(999), size_t(4096)})
        EXPECT_EQ(render(carrier, block), whole) << block;
}

}  // namespace
