// make_example <dir>: writes the built-in example pair into <dir>.
//
//   modulator.wav  mono, 44100 Hz, 16-bit: synthetic speech.  A glottal
//                  pulse train (pitch rising 110 -> 140 Hz, then falling to
//                  100 Hz; jitter and shimmer) through a cascade of formant
//                  resonators that glide from vowel to vowel, shaped into
//                  syllables, with noise fricatives ("s", "sh") between them.
//   carrier.wav    stereo, 44100 Hz, 16-bit, same length: a band-limited saw
//                  chord, the right channel detuned against the left.
//
// Everything is computed from fixed numbers and one fixed-seed generator, so
// every run writes the same bytes.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr double kRate = kSampleRate;
constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kNoiseSeed = 0x5EED2024ull;

// xorshift64*: the same sequence on every platform and standard library,
// which the <random> distributions do not promise.
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed) {}

    // Uniform in [-1, 1).
    double next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
        return double(r >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    uint64_t state_;
};

// ---------------------------------------------------------------------------
// The utterance

enum class Fricative { None, S, Sh };

struct Vowel {
    double f1, f2, f3;  // Hz, adult male averages
};

constexpr Vowel kA{730, 1090, 2440};
constexpr Vowel kE{530, 1840, 2480};
constexpr Vowel kI{280, 2250, 2890};
constexpr Vowel kO{570, 840, 2410};
constexpr Vowel kU{310, 870, 2250};

// One syllable: an optional fricative, then a voiced nucleus that moves from
// `from` to `to` (the same vowel for a plain one), then silence.
struct Syllable {
    Fricative onset;
    Vowel from;
    Vowel to;
    double fricativeSeconds;
    double voicedSeconds;
    double pauseSeconds;  // after the syllable; long ones separate words
    double stress;        // peak level of the nucleus, 0..1
};

// "sa-i shu-e-so, a-i she-o-si-u": vowels with "s" and "sh" onsets; a-i and
// e-o glide.
const Syllable kUtterance[] = {
    {Fricative::S, kA, kA, 0.12, 0.22, 0.00, 1.00},     // sa
    {Fricative::None, kI, kI, 0.00, 0.16, 0.12, 0.70},  // i
    {Fricative::Sh, kU, kU, 0.13, 0.18, 0.03, 0.85},    // shu
    {Fricative::None, kE, kE, 0.00, 0.17, 0.04, 0.75},  // e
    {Fricative::S, kO, kO, 0.10, 0.30, 0.25, 0.90},     // so
    {Fricative::None, kA, kI, 0.00, 0.32, 0.10, 1.00},  // a-i
    {Fricative::Sh, kE, kO, 0.12, 0.26, 0.05, 0.80},    // she-o
    {Fricative::S, kI, kI, 0.09, 0.14, 0.02, 0.70},     // si
    {Fricative::None, kU, kU, 0.00, 0.34, 0.00, 0.65},  // u
};

constexpr double kLeadIn = 0.15;             // s of silence before the first syllable
constexpr double kTail = 0.25;               // s of silence after the last one
constexpr double kAttack = 0.025;            // s, rise of a voiced nucleus
constexpr double kRelease = 0.07;            // s, decay at its end
constexpr double kFricativeEdge = 0.02;      // s, rise and fall of a fricative
constexpr double kFricativeOverlap = 0.015;  // s the voicing starts before a fricative ends

// Per-sample control tracks, laid out from the syllable list before any
// sound is made.
struct Controls {
    std::vector<double> voicing;    // level of the glottal source
    std::vector<double> fricative;  // level of the fricative noise
    std::vector<Fricative> kind;    // which fricative noise
    std::vector<Vowel> target;      // formant targets, held through pauses
};

// 0 at x <= 0, 1 at x >= 1, a half cosine between.
double smooth_step(double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return 0.5 - 0.5 * std::cos(kPi * x);
}

// Level of a segment of `length` seconds at time t into it, with raised-cosine
// edges of `rise` and `fall` seconds.
double segment_level(double t, double length, double rise, double fall)
{
    if (t < 0.0 || t >= length)
        return 0.0;
    return smooth_step(t / rise) * smooth_step((length - t) / fall);
}

size_t to_frames(double seconds)
{
    return size_t(std::lround(seconds * kRate));
}

double utterance_seconds()
{
    double total = kLeadIn + kTail;
    for (const Syllable &s : kUtterance)
        total += s.fricativeSeconds + s.voicedSeconds + s.pauseSeconds;
    return total;
}

Controls lay_out_controls(size_t frames)
{
    Controls c;
    c.voicing.assign(frames, 0.0);
    c.fricative.assign(frames, 0.0);
    c.kind.assign(frames, Fricative::None);
    c.target.assign(frames, kUtterance[0].from);

    double start = kLeadIn;
    for (const Syllable &s : kUtterance) {
        const double voiceStart =
            s.onset == Fricative::None ? start : start + s.fricativeSeconds - kFricativeOverlap;
        const double voiceEnd = start + s.fricativeSeconds + s.voicedSeconds;
        const double voiceLength = voiceEnd - voiceStart;
        for (size_t n = to_frames(start); n < frames; ++n) {
            const double t = double(n) / kRate;
            if (s.onset != Fricative::None && t < start + s.fricativeSeconds) {
                c.fricative[n] =
                    segment_level(t - start, s.fricativeSeconds, kFricativeEdge, kFricativeEdge);
                c.kind[n] = s.onset;
            }
            if (t >= voiceStart && t < voiceEnd) {
                const double u = (t - voiceStart) / voiceLength;
                // A nucleus swells a little before it decays, as a stressed
                // vowel does.
                const double swell = 0.85 + 0.15 * std::sin(kPi * u);
                c.voicing[n] = s.stress * swell *
                               segment_level(t - voiceStart, voiceLength, kAttack, kRelease);
                // A glide holds `from` for a third of the nucleus, then moves to `to`
                // over the next half.
                const double g = smooth_step((u - 0.33) / 0.5);
                c.target[n] = Vowel{s.from.f1 + g * (s.to.f1 - s.from.f1),
                                    s.from.f2 + g * (s.to.f2 - s.from.f2),
                                    s.from.f3 + g * (s.to.f3 - s.from.f3)};
            } else if (t >= voiceEnd) {
                c.target[n] = s.to;
            } else {
                // During the fricative the tract already heads for the vowel.
                c.target[n] = s.from;
            }
        }
        start = voiceEnd + s.pauseSeconds;
    }
    return c;
}

// Fundamental frequency in Hz at fraction x (0..1) of the utterance: 110 Hz
// rising to 140 Hz at 35 %, then falling to 100 Hz at the end.
double pitch_contour(double x)
{
    if (x < 0.35)
        return 110.0 + 30.0 * smooth_step(x / 0.35);
    return 140.0 - 40.0 * smooth_step((x - 0.35) / 0.65);
}

// ---------------------------------------------------------------------------
// Sound sources and filters

// Rosenberg glottal flow over one period, phase p in [0, 1): a half-cosine
// opening over 40 % of the period, a quarter-cosine closing over 16 %, then
// closed.
double glottal_flow(double p)
{
    constexpr double kOpen = 0.40;
    constexpr double kClose = 0.16;
    if (p < kOpen)
        return 0.5 - 0.5 * std::cos(kPi * p / kOpen);
    if (p < kOpen + kClose)
        return std::cos(0.5 * kPi * (p - kOpen) / kClose);
    return 0.0;
}

// Two-pole resonator with unity gain at 0 Hz (Klatt's form):
//   y = a*x + b*y1 + c*y2,  c = -exp(-2 pi B T),  b = 2 exp(-pi B T) cos(2 pi F T),
//   a = 1 - b - c.
struct Resonator {
    double a = 0.0, b = 0.0, c = 0.0;
    double y1 = 0.0, y2 = 0.0;

    void tune(double frequency, double bandwidth)
    {
        const double r = std::exp(-kPi * bandwidth / kRate);
        c = -r * r;
        b = 2.0 * r * std::cos(2.0 * kPi * frequency / kRate);
        a = 1.0 - b - c;
    }

    double step(double x)
    {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Band-pass biquad, 0 dB at the centre, direct form I.
struct BandPass {
    double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    BandPass(double centre, double q)
    {
        const double w = 2.0 * kPi * centre / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double step(double x)
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Scales the signal so that its peak is `peak`.
void normalise(std::vector<double> &signal, double peak)
{
    double largest = 0.0;
    for (double v : signal)
        largest = std::fmax(largest, std::fabs(v));
    if (largest == 0.0)
        return;
    for (double &v : signal)
        v *= peak / largest;
}

// The glottal source: a flow pulse each period, with jitter of +-1.5 % on
// the period and shimmer of +-6 % on its level, differentiated by the
// radiation at the lips.
struct Glottis {
    double phase = 0.0;        // position in the current glottal period, 0..1
    double periodStep = 0.0;   // phase increment per sample in this period
    double periodLevel = 1.0;  // shimmer: level of this period
    double previousFlow = 0.0;

    // The pulse of sample n of `frames`.
    double step(size_t n, size_t frames, Noise &noise)
    {
        if (n == 0 || phase >= 1.0) {
            phase = n == 0 ? 0.0 : phase - 1.0;
            const double f0 = pitch_contour(double(n) / double(frames));
            periodStep = f0 * (1.0 + 0.015 * noise.next()) / kRate;
            periodLevel = 1.0 + 0.06 * noise.next();
        }
        const double flow = glottal_flow(phase) * periodLevel;
        phase += periodStep;
        // The factor only sets the balance against the breath noise.
        const double pulse = (flow - previousFlow) * 20.0;
        previousFlow = flow;
        return pulse;
    }
};

// The vocal tract: six resonators in cascade and two emphasis stages.
struct Tract {
    // Formant frequencies follow their targets through a one-pole glide
    // (time constant 30 ms), so vowels run smoothly into one another.
    const double glide = 1.0 - std::exp(-1.0 / (0.030 * kRate));
    Vowel formants;
    // F4 to F6 stay put; without them the tract would fall silent above
    // 4 kHz, as an all-pole cascade cut short does.
    Resonator f1, f2, f3, f4, f5, f6;
    // Each resonator falls 12 dB/octave above its formant; two first-order
    // emphasis stages (zero at 0.86: +6 dB/octave each above about 1 kHz)
    // give back the presence of a real voice.
    double emphasis1 = 0.0, emphasis2 = 0.0;

    explicit Tract(const Vowel &start) : formants(start)
    {
        f4.tune(3500.0, 250.0);
        f5.tune(4500.0, 300.0);
        f6.tune(5500.0, 400.0);
    }

    // Sample n of the voiced sound, the formants moving towards `t`.
    double step(const Vowel &t, size_t n, double source)
    {
        formants.f1 += glide * (t.f1 - formants.f1);
        formants.f2 += glide * (t.f2 - formants.f2);
        formants.f3 += glide * (t.f3 - formants.f3);
        // Retuning every 32 samples (0.7 ms) is far quicker than the glide.
        if (n % 32 == 0) {
            f1.tune(formants.f1, 70.0);
            f2.tune(formants.f2, 100.0);
            f3.tune(formants.f3, 140.0);
        }
        const double tract = f6.step(f5.step(f4.step(f3.step(f2.step(f1.step(source))))));
        const double once = tract - 0.86 * emphasis1;
        emphasis1 = tract;
        const double voiced = once - 0.86 * emphasis2;
        emphasis2 = once;
        return voiced;
    }
};

// Each fricative is white noise through two band-passes in series: "s"
// high and bright, "sh" lower and darker.
struct Fricatives {
    static constexpr double kHissLevel = 0.025;
    BandPass s1{6200.0, 1.4}, s2{7600.0, 1.4};
    BandPass sh1{2700.0, 2.0}, sh2{3400.0, 1.6};

    // The hiss of one sample at `amount` (0 for none, drawing no noise).
    double step(Fricative kind, double amount, Noise &noise)
    {
        if (!(amount > 0.0))
            return 0.0;
        const double white = noise.next();
        double hiss;
        if (kind == Fricative::S)
            hiss = s2.step(s1.step(white));
        else
            hiss = sh2.step(sh1.step(white));
        return hiss * (kHissLevel * amount);
    }
};

std::vector<double> synthesise_speech()
{
    const size_t frames = to_frames(utterance_seconds());
    const Controls controls = lay_out_controls(frames);
    Noise noise(kNoiseSeed);
    Glottis glottis;
    Tract tract(controls.target[0]);
    Fricatives fricatives;

    std::vector<double> out(frames, 0.0);
    for (size_t n = 0; n < frames; ++n) {
        const double pulse = glottis.step(n, frames, noise);
        const double breath = 0.02 * noise.next();
        const double source = controls.voicing[n] * (pulse + breath);
        const double voiced = tract.step(controls.target[n], n, source);
        const double hiss = fricatives.step(controls.kind[n], controls.fricative[n], noise);
        out[n] = voiced + hiss;
    }
    normalise(out, 0.7);
    return out;
}

// Saw with its discontinuity smoothed by a polynomial band-limited step
// (PolyBLEP): phase in [0, 1), step = frequency / rate.
double blep_saw(double phase, double step)
{
    double v = 2.0 * phase - 1.0;
    if (phase < step) {
        const double t = phase / step;
        v -= t + t - t * t - 1.0;
    } else if (phase > 1.0 - step) {
        const double t = (phase - 1.0) / step;
        v -= t * t + t + t + 1.0;
    }
    return v;
}

// Interleaved stereo, `frames` long: A minor (A2 E3 A3 C4 E4) for the first
// half, F major (F2 C3 F3 A3 C4) for the second; the left channel is 4 cents
// flat and the right 4 cents sharp.
std::vector<double> synthesise_chord(size_t frames)
{
    constexpr int kNotes = 5;
    const double chords[2][kNotes] = {{110.00, 164.81, 220.00, 261.63, 329.63},
                                      {87.31, 130.81, 174.61, 220.00, 261.63}};
    const double detune[2] = {std::pow(2.0, -4.0 / 1200.0), std::pow(2.0, 4.0 / 1200.0)};
    // Start phases spread out so that the notes' edges do not line up.
    double phases[2][kNotes];
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < kNotes; ++k)
            phases[ch][k] = std::fmod(0.137 * (k + 1) + 0.29 * ch, 1.0);

    const size_t change = frames / 2;
    const size_t fade = to_frames(0.01);
    std::vector<double> out(2 * frames, 0.0);
    for (size_t n = 0; n < frames; ++n) {
        const double *notes = chords[n < change ? 0 : 1];
        const double edge =
            smooth_step(double(n) / double(fade)) * smooth_step(double(frames - n) / double(fade));
        for (int ch = 0; ch < 2; ++ch) {
            double sum = 0.0;
            for (int k = 0; k < kNotes; ++k) {
                const double step = notes[k] * detune[ch] / kRate;
                sum += blep_saw(phases[ch][k], step);
                phases[ch][k] += step;
                if (phases[ch][k] >= 1.0)
                    phases[ch][k] -= 1.0;
            }
            out[2 * n + size_t(ch)] = edge * sum;
        }
    }
    normalise(out, 0.8);
    return out;
}

// Stores interleaved samples in [-1, 1] as 16-bit PCM, rounding each to the
// nearest step of 1/32767.
bool write_pcm16(const std::string &path, const std::vector<double> &samples, int channels)
{
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<short> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = short(std::lround(std::fmax(-1.0, std::fmin(1.0, samples[i])) * 32767.0));
    const auto count = sf_count_t(pcm.size());
    const bool written = sf_write_short(file, pcm.data(), count) == count;
    return sf_close(file) == 0 && written;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::puts("Usage: make_example <dir>");
        return 1;
    }
    const std::string dir = argv[1];
    const std::string modulatorPath = dir + "/modulator.wav";
    const std::string carrierPath = dir + "/carrier.wav";

    const std::vector<double> speech = synthesise_speech();
    const size_t frames = speech.size();
    const std::vector<double> chord = synthesise_chord(frames);

    if (!write_pcm16(modulatorPath, speech, 1)) {
        std::printf("Error: Could not write \"%s\".\n", modulatorPath.c_str());
        return 1;
    }
    if (!write_pcm16(carrierPath, chord, 2)) {
        std::printf("Error: Could not write \"%s\".\n", carrierPath.c_str());
        return 1;
    }
    std::printf("Wrote %s (mono speech) and %s (stereo saw chord): %zu frames, %.2f s at %d Hz.\n",
                modulatorPath.c_str(), carrierPath.c_str(), frames, double(frames) / kRate,
                kSampleRate);
    return 0;
}
