#include "sim/butterworth.h"

#include "sim/exact_math.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {

namespace {

struct Complex {
    double re = 0.0;
    double im = 0.0;
};

Complex operator+(Complex a, Complex b)
{
    return {a.re + b.re, a.im + b.im};
}
Complex operator-(Complex a, Complex b)
{
    return {a.re - b.re, a.im - b.im};
}
Complex operator*(Complex a, Complex b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Complex operator/(Complex a, Complex b)
{
    const double d = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
Complex scaled(Complex a, double s)
{
    return {a.re * s, a.im * s};
}

// The principal square root, without cancellation in either part.
Complex square_root(Complex a)
{
    const double r = std::sqrt(a.re * a.re + a.im * a.im);
    if (r == 0.0)
        return {};
    if (a.re >= 0.0) {
        const double re = std::sqrt(0.5 * (r + a.re));
        return {re, a.im / (2.0 * re)};
    }
    double im = std::sqrt(0.5 * (r - a.re));
    if (a.im < 0.0)
        im = -im;
    return {a.im / (2.0 * im), im};
}

// The left-half-plane poles of the analog Butterworth prototype of order N
// (cutoff 1 rad/s): -exp(i pi m / (2N)) for m = -N+1, -N+3, ..., N-1.
std::vector<Complex> prototype_poles(uint32_t order)
{
    std::vector<Complex> poles;
    for (int m = 1 - static_cast<int>(order); m < static_cast<int>(order); m += 2) {
        const double cycles = m / (4.0 * order);
        poles.push_back({-cos_cycles(cycles), -sin_cycles(cycles)});
    }
    return poles;
}

// Analog frequency of f Hz after prewarping, at the normalised rate 2.
double prewarped(double f, double sampleRate)
{
    return 4.0 * tan_half_cycles(f / sampleRate);
}

// Digital poles (4 + s) / (4 - s) grouped into sections: conjugate pairs
// (the one of positive imaginary part kept), then the real poles in pairs,
// an odd one left alone; sorted by radius.  `gain` divides by the product
// of (4 - s) over every analog pole.
struct PoleGroup {
    Complex first;
    Complex second;
    bool pair;    // a conjugate pair (first and its conjugate)
    bool single;  // one real pole alone
    double radius;
};

std::vector<PoleGroup> group_digital_poles(const std::vector<Complex> &analog, double &gainDivisor)
{
    Complex product{1.0, 0.0};
    std::vector<Complex> complexPoles;
    std::vector<double> realPoles;
    // A pole whose imaginary part is below this fraction of its size is real
    // (the prototype's real pole gives an exactly real analog pole; the
    // band-pass transform can give a pair of real poles).
    constexpr double kRealTolerance = 1e-12;
    for (const Complex &s : analog) {
        product = product * (Complex{4.0, 0.0} - s);
        const Complex z = (Complex{4.0, 0.0} + s) / (Complex{4.0, 0.0} - s);
        const double size = std::sqrt(z.re * z.re + z.im * z.im);
        if (std::fabs(z.im) <= kRealTolerance * size)
            realPoles.push_back(z.re);
        else if (z.im > 0.0)
            complexPoles.push_back(z);
    }
    gainDivisor = product.re;
    std::vector<PoleGroup> groups;
    for (const Complex &z : complexPoles)
        groups.push_back({z, z, true, false, std::sqrt(z.re * z.re + z.im * z.im)});
    std::sort(realPoles.begin(), realPoles.end(),
              [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    size_t i = 0;
    for (; i + 1 < realPoles.size(); i += 2) {
        groups.push_back({{realPoles[i], 0.0},
                          {realPoles[i + 1], 0.0},
                          false,
                          false,
                          std::max(std::fabs(realPoles[i]), std::fabs(realPoles[i + 1]))});
    }
    if (i < realPoles.size())
        groups.push_back({{realPoles[i], 0.0}, {}, false, true, std::fabs(realPoles[i])});
    std::stable_sort(groups.begin(), groups.end(),
                     [](const PoleGroup &a, const PoleGroup &b) { return a.radius < b.radius; });
    return groups;
}

void set_denominator(Section &section, const PoleGroup &group)
{
    if (group.pair) {
        section.a1 = -2.0 * group.first.re;
        section.a2 = group.first.re * group.first.re + group.first.im * group.first.im;
    } else if (group.single) {
        section.a1 = -group.first.re;
        section.a2 = 0.0;
    } else {
        section.a1 = -(group.first.re + group.second.re);
        section.a2 = group.first.re * group.second.re;
    }
}

}  // namespace

Cascade design_band_pass(uint32_t order, double lo, double hi, double sampleRate)
{
    const double w1 = prewarped(lo, sampleRate);
    const double w2 = prewarped(hi, sampleRate);
    const double bandwidth = w2 - w1;
    const double centreSquared = w1 * w2;
    std::vector<Complex> analog;
    std::vector<Complex> second;
    for (const Complex &p : prototype_poles(order)) {
        const Complex half = scaled(p, bandwidth / 2.0);
        const Complex root = square_root(half * half - Complex{centreSquared, 0.0});
        analog.push_back(half + root);
        second.push_back(half - root);
    }
    analog.insert(analog.end(), second.begin(), second.end());
    double divisor = 1.0;
    const std::vector<PoleGroup> groups = group_digital_poles(analog, divisor);
    // k = bandwidth^N 4^N / prod(4 - s): N zeros at s = 0 map to z = 1, and N
    // at infinity to z = -1.
    double gain = 1.0;
    for (uint32_t i = 0; i < order; ++i)
        gain *= bandwidth * 4.0;
    gain /= divisor;
    Cascade cascade;
    cascade.count = static_cast<uint32_t>(groups.size());
    for (uint32_t s = 0; s < cascade.count; ++s) {
        Section &section = cascade.sections[s];
        section.b0 = 1.0;
        section.b1 = 0.0;
        section.b2 = -1.0;
        set_denominator(section, groups[s]);
    }
    cascade.sections[0].b0 = gain;
    cascade.sections[0].b2 = -gain;
    return cascade;
}

Cascade design_low_pass(uint32_t order, double cutoff, double sampleRate)
{
    const double wc = prewarped(cutoff, sampleRate);
    std::vector<Complex> analog;
    for (const Complex &p : prototype_poles(order))
        analog.push_back(scaled(p, wc));
    double divisor = 1.0;
    const std::vector<PoleGroup> groups = group_digital_poles(analog, divisor);
    double gain = 1.0;
    for (uint32_t i = 0; i < order; ++i)
        gain *= wc;
    gain /= divisor;
    Cascade cascade;
    cascade.count = static_cast<uint32_t>(groups.size());
    for (uint32_t s = 0; s < cascade.count; ++s) {
        Section &section = cascade.sections[s];
        if (groups[s].single) {
            section.b0 = 1.0;
            section.b1 = 1.0;
            section.b2 = 0.0;
        } else {
            section.b0 = 1.0;
            section.b1 = 2.0;
            section.b2 = 1.0;
        }
        set_denominator(section, groups[s]);
    }
    Section &first = cascade.sections[0];
    first.b0 *= gain;
    first.b1 *= gain;
    first.b2 *= gain;
    return cascade;
}

void run_cascade(const Cascade &cascade, CascadeState &state, double *samples, size_t count)
{
    run_cascade_with(
        cascade, state, count, [samples](size_t i) { return samples[i]; },
        [samples](size_t i, double y) { samples[i] = y; });
}

CascadeState steady_state(const Cascade &cascade, double x0)
{
    CascadeState state;
    double scale = x0;
    for (uint32_t s = 0; s < cascade.count; ++s) {
        const Section &q = cascade.sections[s];
        // Constant input 1 gives the constant output g = B(1) / A(1); then
        // y = b0 + z0 and z1 = b2 - a2 g.
        const double g = (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
        state.z[s][0] = scale * (g - q.b0);
        state.z[s][1] = scale * (q.b2 - q.a2 * g);
        scale *= g;
    }
    return state;
}

uint32_t pad_length(const Cascade &cascade)
{
    uint32_t firstOrder = 0;
    for (uint32_t s = 0; s < cascade.count; ++s) {
        if (cascade.sections[s].b2 == 0.0 && cascade.sections[s].a2 == 0.0)
            ++firstOrder;
    }
    return 3 * (2 * cascade.count + 1 - firstOrder);
}

}  // namespace sim
