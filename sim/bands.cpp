/*
 * Converts between frequency and relative place on the cochlea, and builds, moves and checks lists
 * of band edges. Shifting and Greenwood spacing both go from Hz to place, do plain arithmetic
 * there and return to Hz with the same k. Shifted edges are not clamped, so it is edge_problem
 * that reports one that has left the cochlea or reached half the sample rate.
 */
#include "sim/bands.h"

#include "sim/exact_math.h"

#include <cmath>
#include <cstdio>

namespace sim {

double greenwood_hz(double x, double k)
{
    return kGreenwoodA * (exact_pow10(kGreenwoodAlpha * x) - k);
}

double greenwood_place(double hz, double k)
{
    return exact_log10(hz / kGreenwoodA + k) / kGreenwoodAlpha;
}

double greenwood_mm(double hz, double k)
{
    return kCochleaMm * greenwood_place(hz, k);
}

double greenwood_hz_at_mm(double mm, double k)
{
    return greenwood_hz(mm / kCochleaMm, k);
}

std::vector<double> band_edges(Spacing spacing, uint32_t bandCount, double low, double high,
                               double k)
{
    std::vector<double> edges(bandCount + 1);
    const double n = bandCount;
    switch (spacing) {
    case Spacing::kGreenwood: {
        const double lo = greenwood_place(low, k);
        const double hi = greenwood_place(high, k);
        for (uint32_t i = 1; i < bandCount; ++i)
            edges[i] = greenwood_hz(lo + (hi - lo) * (i / n), k);
        break;
    }
    case Spacing::kLog: {
        const double lo = exact_log(low);
        const double hi = exact_log(high);
        for (uint32_t i = 1; i < bandCount; ++i)
            edges[i] = exact_exp(lo + (hi - lo) * (i / n));
        break;
    }
    case Spacing::kLinear:
        for (uint32_t i = 1; i < bandCount; ++i)
            edges[i] = low + (high - low) * (i / n);
        break;
    }
    // The ends are stored as given instead of going through place or log and back, where rounding
    // could move them.
    edges[0] = low;
    edges[bandCount] = high;
    return edges;
}

std::vector<double> shifted_edges(const std::vector<double> &edges, double shiftMm, double k)
{
    std::vector<double> moved(edges.size());
    // A shift multiplies F + A k by 10^(a shift / 35): with k = 0.88, 3.5 mm takes 1000 Hz to
    // about 1712 Hz.
    for (size_t i = 0; i < edges.size(); ++i)
        moved[i] = greenwood_hz(greenwood_place(edges[i], k) + shiftMm / kCochleaMm, k);
    return moved;
}

double band_centre_hz(double lo, double hi, double sampleRate)
{
    // design_band_pass scales both tangents by 4, which cancels here, so this is the centre its w1
    // w2 gives.
    const double t = std::sqrt(tan_half_cycles(lo / sampleRate) * tan_half_cycles(hi / sampleRate));
    return atan_half_cycles(t) * sampleRate;
}

std::string edge_problem(const std::vector<double> &edges, double sampleRate, double k,
                         const char *what)
{
    char text[256];
    const double bottom = greenwood_hz(0.0, k);
    const double top = greenwood_hz(1.0, k);
    for (size_t i = 0; i < edges.size(); ++i) {
        const size_t band = i == 0 ? 1 : i;  // the band an edge bounds from below or above
        const double f = edges[i];
        // The negated comparison also rejects an edge equal to the one before it.
        if (!std::isfinite(f) || (i > 0 && !(f > edges[i - 1]))) {
            std::snprintf(text, sizeof text,
                          "The %s band edges must increase (edge %zu: %.10g Hz).", what, i, f);
            return text;
        }
        // With k = 0.88 the range is about 19.85 to 20677 Hz; with k = 1 it starts at 0 Hz, which
        // the first test still rejects.
        if (!(f > 0.0) || f < bottom || f > top) {
            std::snprintf(text, sizeof text,
                          "%s band %zu lies off the cochlea: its edge %.2f Hz is outside %.2f to "
                          "%.2f Hz (0 to 35 mm).",
                          what, band, f, bottom, top);
            // Capitalises the message, which requires `what` to begin with a lower-case ASCII
            // letter.
            text[0] = static_cast<char>(text[0] - ('a' - 'A'));
            return text;
        }
        if (!(f < sampleRate / 2.0)) {
            std::snprintf(text, sizeof text,
                          "%s band %zu reaches %.2f Hz, not below half the sample rate (%.10g Hz).",
                          what, band, f, sampleRate / 2.0);
            text[0] = static_cast<char>(text[0] - ('a' - 'A'));
            return text;
        }
    }
    return std::string();
}

}  // namespace sim
