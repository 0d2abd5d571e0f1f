/*
 * Builds the odd taps of a windowed FIR transformer, finds the shortest one whose gain stays near
 * 1 at the checked frequencies, and applies it to blocks of samples. The gain, the search and the
 * transform all use the positive odd taps alone, the negative ones being their mirror with the
 * sign turned. HilbertWindow feeds the transform from a store: advance must succeed for a block
 * before lane is called for it, and both rely on samples_ starting at frame first_.
 */
#include "sim/hilbert.h"

#include "sim/exact_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Within 0.1 dB of 1: 10^(-0.1 / 20) .. 10^(0.1 / 20).
bool within_tenth_db(double gain)
{
    static const double low = exact_pow10(-0.1 / 20.0);
    static const double high = exact_pow10(0.1 / 20.0);
    return gain >= low && gain <= high;
}

double ideal_tap(uint32_t k)
{
    return 2.0 / (kPi * static_cast<double>(k));
}

double window(uint32_t k, uint32_t half)
{
    // The angle is in cycles: k = half gives half a cycle, so the outermost weight is 0.54 - 0.46
    // = 0.08. half must not be 0.
    return 0.54 + 0.46 * cos_cycles(static_cast<double>(k) / (2.0 * half));
}

}  // namespace

HilbertFir hilbert_fir(uint32_t half)
{
    HilbertFir fir;
    fir.half = half;
    // half 3 and half 4 both give taps 1 and 3, but under windows of different width.
    for (uint32_t k = 1; k <= half; k += 2)
        fir.odd.push_back(ideal_tap(k) * window(k, half));
    return fir;
}

double hilbert_gain(const HilbertFir &fir, double hz, double sampleRate)
{
    const double cycles = hz / sampleRate;
    double sum = 0.0;
    for (size_t j = 0; j < fir.odd.size(); ++j) {
        const double c = cycles * static_cast<double>(2 * j + 1);
        // Taps k and -k contribute equally, hence the 2. Dropping whole cycles leaves the sine
        // unchanged and keeps its argument in [0, 1).
        sum += 2.0 * fir.odd[j] * sin_cycles(c - std::floor(c));
    }
    return std::fabs(sum);
}

bool design_hilbert(double lowHz, double highHz, double sampleRate, HilbertFir &fir)
{
    const uint32_t most = (kMaxHilbertLength - 1) / 2;
    // The frequencies checked: the edges, and a quarter of the rate (where
    // a short transformer's window overshoots most) when the band holds it.
    std::vector<double> checked = {lowHz, highHz};
    if (lowHz < sampleRate / 4.0 && sampleRate / 4.0 < highHz)
        checked.push_back(sampleRate / 4.0);
    // A band that even the longest transformer does not pass is refused at
    // once (the magnitude near an edge only grows with the length, beyond
    // the window's ripple of about 0.02 dB).
    const HilbertFir longest = hilbert_fir(most);
    for (double hz : checked) {
        if (!within_tenth_db(hilbert_gain(longest, hz, sampleRate)))
            return false;
    }
    // The sine of each odd tap at each frequency, computed once for every
    // length.
    std::vector<std::vector<double>> sines(checked.size());
    // Lengths are tried upward, so the first that passes is the shortest.
    for (uint32_t half = 1; half <= most; ++half) {
        bool passes = true;
        for (size_t e = 0; e < checked.size() && passes; ++e) {
            std::vector<double> &at = sines[e];
            // Adds only the sines not yet held: half 5 needs those of k = 1, 3, 5. A frequency
            // skipped because an earlier one failed catches up here.
            while (2 * at.size() + 1 <= half) {
                const double c = checked[e] / sampleRate * static_cast<double>(2 * at.size() + 1);
                at.push_back(sin_cycles(c - std::floor(c)));
            }
            double sum = 0.0;
            for (size_t j = 0; j < at.size(); ++j) {
                const uint32_t k = static_cast<uint32_t>(2 * j + 1);
                // The window changes with half, so only the sines can be reused between lengths.
                sum += 2.0 * (ideal_tap(k) * window(k, half)) * at[j];
            }
            passes = within_tenth_db(std::fabs(sum));
        }
        if (passes) {
            fir = hilbert_fir(half);
            return true;
        }
    }
    return false;
}

void hilbert_transform(const HilbertFir &fir, const double *x, uint64_t count, double *out)
{
    std::fill(out, out + count, 0.0);
    // x points at the first of the half samples before the block, so x must hold count + 2 * half
    // values. out must not overlap them, since every tap reads x again.
    const double *at = x + fir.half;
    for (size_t j = 0; j < fir.odd.size(); ++j) {
        const double h = fir.odd[j];
        const uint64_t k = 2 * j + 1;
        const double *before = at - k;
        const double *after = at + k;
        for (uint64_t i = 0; i < count; ++i)
            out[i] += h * (before[i] - after[i]);
    }
}

HilbertWindow::HilbertWindow(const SignalStore &store, uint32_t plane, uint32_t width,
                             uint64_t length, const std::vector<const HilbertFir *> &firs)
    : store_(store), plane_(plane), width_(width), length_(length), firs_(firs)
{
    for (const HilbertFir *fir : firs_)
        half_ = std::max(half_, fir->half);
}

uint64_t HilbertWindow::buffer_bytes(uint64_t block, uint32_t width, uint32_t half)
{
    // The window's floats, and a lane's x and transform as doubles.
    const uint64_t frames = block + 2 * uint64_t(half);
    return frames * width * 4 + frames * 8 + block * 8;
}

bool HilbertWindow::advance(uint64_t start, uint64_t count)
{
    // With half_ 3 and blocks of 50, the first block reads frames 0 to 52; the second drops those
    // before 47 and reads on from 53 to 102.
    const uint64_t keepFrom = start > half_ ? start - half_ : 0;
    const uint64_t end = std::min(length_, start + count + half_);
    const uint64_t held = samples_.size() / width_;
    if (keepFrom > first_) {
        const uint64_t drop = std::min(keepFrom - first_, held);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(drop * width_));
        first_ += drop;
    }
    const uint64_t have = first_ + samples_.size() / width_;
    if (end <= have)
        return true;
    const size_t old = samples_.size();
    samples_.resize(old + (end - have) * width_);
    // The buffer has already grown by now, so after a failed read its tail counts as held and the
    // window must not be used further.
    return store_.read(plane_, have * width_, (end - have) * width_, samples_.data() + old);
}

void HilbertWindow::lane(uint64_t start, uint64_t count, uint32_t l, std::vector<double> &x,
                         std::vector<double> &transformed) const
{
    const HilbertFir &fir = *firs_[l];
    const uint64_t half = fir.half;
    x.resize(count + 2 * half);
    transformed.resize(count);
    const uint64_t held = samples_.size() / width_;
    // With half 3 and start 0, x[0] to x[2] are zeros and x[3] is sample 0. There n would wrap
    // below zero, which is why before is tested first.
    for (uint64_t i = 0; i < count + 2 * half; ++i) {
        // Sample start - half + i, zero beyond the signal.
        const bool before = start + i < half;
        const uint64_t n = start + i - half;
        x[i] = before || n >= length_ || n < first_ || n - first_ >= held
                   ? 0.0
                   : static_cast<double>(samples_[(n - first_) * width_ + l]);
    }
    hilbert_transform(fir, x.data(), count, transformed.data());
}

}  // namespace sim
