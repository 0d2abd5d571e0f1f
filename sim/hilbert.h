// The Hilbert envelope sqrt(x^2 + H{x}^2) of a band, H an FIR Hilbert
// transformer: the ideal response h[k] = 2 / (pi k) for odd k (0 for even
// k) under a Hamming window 0.54 + 0.46 cos(2 pi k / (L - 1)), k = -M .. M,
// L = 2M + 1 taps.  Its magnitude 2 sum h[k] w[k] sin(2 pi f k / fs) is
// symmetric about a quarter of the rate and falls toward 0 Hz and half the
// rate, so a band gets the shortest length that passes its lower edge (and
// its upper edge, which matters above a quarter of the rate, and a quarter
// of the rate, where a short window overshoots) within 0.1 dB.
//
// The transformer runs over the band with M zero samples before the first
// sample and after the last, so that H{x}[n] lines up with x[n].  Sums are
// taken in a fixed order (k = 1, 3, 5, ...) in double, and the taps come
// from this library's own sine (exact_math.h): the envelope is the same
// bit for bit on every machine.
#ifndef SIM_HILBERT_H
#define SIM_HILBERT_H

#include "sim/signal_store.h"

#include <cstdint>
#include <vector>

namespace sim {

// The longest transformer a band may have: a band that needs more is
// refused (it needs about 1.57 fs / f taps, f the edge's distance from 0
// or half the rate: under 2.3 Hz at 96 kHz).
constexpr uint32_t kMaxHilbertLength = 65537;

struct HilbertFir {
    uint32_t half = 0;        // M: the taps run from -M to M
    std::vector<double> odd;  // h[1], h[3], ... h[k] for odd k <= M; h[-k] = -h[k]
    uint32_t length() const { return 2 * half + 1; }
};

// The windowed transformer of length 2 half + 1.
HilbertFir hilbert_fir(uint32_t half);

// Its magnitude at `hz`.
double hilbert_gain(const HilbertFir &fir, double hz, double sampleRate);

// The shortest transformer whose magnitude at `lowHz` and at `highHz` (and
// at a quarter of the rate when the band holds it) is within 0.1 dB of 1; false when none of at
// most kMaxHilbertLength taps is. Precondition: 0 < lowHz < highHz < sampleRate / 2.
bool design_hilbert(double lowHz, double highHz, double sampleRate, HilbertFir &fir);

// H{x}[n] for n in [0, count) of `x`, whose x[-M .. count + M) are given
// (x points at x[0]; the caller puts zeros beyond the signal's ends).
void hilbert_transform(const HilbertFir &fir, const double *x, uint64_t count, double *out);

// A plane of interleaved lanes read from a store in order, block after
// block, with the M samples on either side of each block that the lanes'
// transformers need: the samples before the block are kept from earlier
// reads (the pass that reads them may have overwritten them), those after
// it read ahead (not yet written).  Beyond the signal's ends, zeros.
class HilbertWindow {
public:
    // `firs` holds the transformer of each of the plane's `width` lanes.
    HilbertWindow(const SignalStore &store, uint32_t plane, uint32_t width, uint64_t length,
                  const std::vector<const HilbertFir *> &firs);

    // Reads what the block [start, start + count) needs, dropping what no
    // later block does; blocks come in order from the first.  False when the
    // store cannot be read.
    bool advance(uint64_t start, uint64_t count);

    // After advance(start, count): lane l's x[start - M_l .. start + count +
    // M_l) as doubles into `x` (x[M_l + i] is the block's sample i) and its
    // transform over the block into `transformed`.
    void lane(uint64_t start, uint64_t count, uint32_t l, std::vector<double> &x,
              std::vector<double> &transformed) const;

    // The bytes a window of blocks of `block` samples keeps for `width`
    // lanes whose longest transformer has half-length `half`.
    static uint64_t buffer_bytes(uint64_t block, uint32_t width, uint32_t half);

private:
    const SignalStore &store_;
    uint32_t plane_;
    uint32_t width_;
    uint64_t length_;
    std::vector<const HilbertFir *> firs_;
    uint32_t half_ = 0;           // the longest M
    uint64_t first_ = 0;          // the window's first sample
    std::vector<float> samples_;  // frames [first_, first_ + size / width)
};

}  // namespace sim

#endif
