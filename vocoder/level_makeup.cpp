#include "level_makeup.h"

#include <algorithm>
#include <cmath>

namespace vocoder {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLowest = 20.0;  // Hz, the grid's first edge
// A band's response is summed where its power lies within 50 dB of its
// peak: the rest moves the make-up by less than 0.1 dB (measured against a
// floor of -80 dB over the settings' corners), and the sums of the wide
// bands of one section stop some octaves earlier.
constexpr double kFloor = 1e-5;

// Long-term speech: little below 100 Hz, flat to 500 Hz, -6 dB per octave
// above.
double speech_power(double f)
{
    const double f2 = f * f;
    const double above = f / 500.0;
    return f2 / (f2 + 100.0 * 100.0) / (1.0 + above * above);
}

// Equal power per octave.
double carrier_power(double f)
{
    return 1.0 / f;
}

// The loudness meter's weighting as a power ratio: a high shelf of +4 dB
// turning over at 1681 Hz, and a second-order high-pass at 38 Hz.
double loudness_weight(double f)
{
    const double shelfGain = std::pow(10.0, 0.4);
    const double x = (f / 1681.0) * (f / 1681.0);
    const double f4 = f * f * f * f;
    const double corner4 = 38.0 * 38.0 * 38.0 * 38.0;
    return (1.0 + shelfGain * x) / (1.0 + x) * f4 / (f4 + corner4);
}

bool is_silent(const BiquadSection &s)
{
    return s.b0 == 0.0f && s.b1 == 0.0f && s.b2 == 0.0f && s.a1 == 0.0f && s.a2 == 0.0f;
}

}  // namespace

LevelModel::LevelModel(uint32_t sampleRate) : points_(), sampleRate_(sampleRate)
{
    const double highest = sampleRate / 2.0;
    const double span = std::log(highest / kLowest);
    for (unsigned i = 0; i < kFrequencies; ++i) {
        const double f = kLowest * std::exp(span * (i + 0.5) / kFrequencies);
        const double df = f * span / kFrequencies;
        Point &p = points_[i];
        p.w = 2.0 * kPi * f / sampleRate;
        p.cosine = std::cos(p.w);
        p.sine = std::sin(p.w);
        p.modulatorWeight = speech_power(f) * df;
        p.carrierWeight = carrier_power(f) * loudness_weight(f) * df;
    }
}

namespace {

// One section's response at a grid point.  Every section the engine designs
// has b1 = 0 and b2 = -b0, so with the numerator and denominator multiplied
// by e^(jw):
//     H = 2j b0 sin w / ((1 + a2) cos w + a1 + j (1 - a2) sin w)
//       = N (Q + jP) / (P^2 + Q^2),  N = 2 b0 sin w, P = (1 + a2) cos w + a1,
//                                    Q = (1 - a2) sin w.
inline LevelModel::Response section_response(const BiquadSection &s, double cosine, double sine)
{
    const double n = 2.0 * double(s.b0) * sine;
    const double p = (1.0 + double(s.a2)) * cosine + double(s.a1);
    const double q = (1.0 - double(s.a2)) * sine;
    const double scale = n / (p * p + q * q);
    return LevelModel::Response{scale * q, scale * p};
}

}  // namespace

// The grid point nearest the section's peak: the design's centre w0 from
// a2 = (1 - alpha) / (1 + alpha) and a1 = -2 cos(w0) / (1 + alpha).
unsigned LevelModel::peak_index(const BiquadSection &s) const
{
    const double alpha = (1.0 - s.a2) / (1.0 + s.a2);
    const double c = -s.a1 * (1.0 + alpha) / 2.0;
    const double w0 = std::isfinite(c) ? std::acos(std::min(1.0, std::max(-1.0, c))) : 0.0;
    const Point *end = points_ + kFrequencies;
    const Point *above =
        std::lower_bound(points_, end, w0, [](const Point &p, double w) { return p.w < w; });
    if (above == end)
        return kFrequencies - 1;
    if (above != points_ && w0 - above[-1].w < above->w - w0)
        --above;
    return unsigned(above - points_);
}

// Calls visit(i, h, power) for the grid points about the section's peak,
// outwards, while the cascade's power |h|^(2 sections) stays above the
// floor; h is one section's response.  The response falls monotonically on
// either side of the peak, so the walk ends at the first point below.
template <class Visit>
void LevelModel::walk(const BiquadSection &s, unsigned sections, Visit &&visit) const
{
    const int start = int(peak_index(s));
    for (const int direction : {-1, 1}) {
        for (int i = direction < 0 ? start : start + 1; i >= 0 && i < int(kFrequencies);
             i += direction) {
            const Point &p = points_[i];
            const Response h = section_response(s, p.cosine, p.sine);
            const double one = h.re * h.re + h.im * h.im;
            double power = one;
            for (unsigned n = 1; n < sections; ++n)
                power *= one;
            if (!(power >= kFloor))
                break;
            visit(unsigned(i), h, power);
        }
    }
}

void LevelModel::envelope_levels(const VocoderState &state, double *levels) const
{
    for (unsigned k = 0; k < state.bandCount; ++k) {
        const BiquadSection &m = state.modulatorBands[k].sections[0];
        double power = 0.0;
        if (!is_silent(m))
            walk(m, state.filtersPerBand, [&](unsigned i, const Response &, double cascade) {
                power += points_[i].modulatorWeight * cascade;
            });
        levels[k] = std::sqrt(power);
    }
}

double LevelModel::output_power(const VocoderState &state, const double *levels) const
{
    const unsigned sections = state.filtersPerBand;
    double sumRe[kFrequencies] = {};
    double sumIm[kFrequencies] = {};
    for (unsigned k = 0; k < state.bandCount; ++k) {
        const BiquadSection &c = state.carrierBands[0][k].sections[0];
        if (levels[k] == 0.0 || is_silent(c))
            continue;
        walk(c, sections, [&](unsigned i, const Response &h, double) {
            // h^sections, the whole cascade, with its phase.
            double re = h.re, im = h.im;
            for (unsigned n = 1; n < sections; ++n) {
                const double r = re * h.re - im * h.im;
                im = re * h.im + im * h.re;
                re = r;
            }
            sumRe[i] += levels[k] * re;
            sumIm[i] += levels[k] * im;
        });
    }
    double power = 0.0;
    for (unsigned i = 0; i < kFrequencies; ++i)
        power += points_[i].carrierWeight * (sumRe[i] * sumRe[i] + sumIm[i] * sumIm[i]);
    return power;
}

double LevelModel::output_power(const VocoderState &state) const
{
    double levels[VOCODER_MAX_BANDS];
    envelope_levels(state, levels);
    return output_power(state, levels);
}

double default_layout_power()
{
    // The model's P for 24 bands of 4 filters, shift 1, at 44100 Hz; stored
    // rather than computed so that the engine needs no record of its own
    // for it (a test computes it again and compares the bits).
    return 0x1.3537e72e72a24p+6;
}

double makeup_factor(double reference, double power)
{
    return power > 0.0 ? std::sqrt(reference / power) : 1.0;
}

}  // namespace vocoder

double vocoder_makeup_gain(const VocoderState *state)
{
    if (state == nullptr)
        return 0.0;
    const vocoder::LevelModel model(state->sampleRate);
    return vocoder::makeup_factor(vocoder::default_layout_power(), model.output_power(*state));
}
