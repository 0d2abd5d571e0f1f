#include "sound/pitch_detector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// a * b written out: std::complex's product tests every result for NaN
// (a call per product), which no finite input here needs.
std::complex<double> times(std::complex<double> a, std::complex<double> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

size_t power_of_two_at_least(size_t n)
{
    size_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// In-place radix-2 transform of data.size() points (a power of two),
// unscaled.  `twiddles` holds, stage after stage (lengths 2, 4, ...,
// size), the factors e^(-+2 pi i k / length) for k < length / 2: the sign
// chooses the direction.
void transform(std::vector<std::complex<double>> &data,
               const std::vector<std::complex<double>> &twiddles)
{
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    const std::complex<double> *stage = twiddles.data();
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> *low = data.data() + start;
            std::complex<double> *high = low + half;
            for (size_t k = 0; k < half; ++k) {
                const std::complex<double> odd = times(high[k], stage[k]);
                high[k] = low[k] - odd;
                low[k] += odd;
            }
        }
        stage += half;
    }
}

// The factors of transform for `size` points, forward (sign -1) or
// inverse (+1).
std::vector<std::complex<double>> stage_twiddles(size_t size, double sign)
{
    std::vector<std::complex<double>> twiddles;
    for (size_t length = 2; length <= size; length <<= 1) {
        for (size_t k = 0; k < length / 2; ++k) {
            // The same angles as the full table's k * (size / length).
            const double angle = sign * 2.0 * kPi * double(k * (size / length)) / double(size);
            twiddles.emplace_back(std::cos(angle), std::sin(angle));
        }
    }
    return twiddles;
}

}  // namespace

uint32_t pitch_window_frames(uint32_t sampleRate)
{
    const double scaled = double(kPitchWindowAt44k) * double(sampleRate) / 44100.0;
    auto window = static_cast<uint32_t>(std::lround(scaled / 2.0)) * 2;
    const auto longest = static_cast<uint32_t>(std::ceil(double(sampleRate) / kPitchLowestHz));
    return std::max(window, 2 * longest + 4);
}

PitchDetector::PitchDetector(uint32_t sampleRate)
    : rate_(sampleRate), window_(pitch_window_frames(sampleRate)),
      shortestLag_(std::max<uint32_t>(
          2, static_cast<uint32_t>(std::floor(double(sampleRate) / kPitchHighestHz)))),
      longestLag_(static_cast<uint32_t>(std::ceil(double(sampleRate) / kPitchLowestHz))),
      fftSize_(power_of_two_at_least(window_))
{
    forward_ = stage_twiddles(fftSize_, -1.0);
    inverse_ = stage_twiddles(fftSize_, 1.0);
    a_.resize(fftSize_);
    b_.resize(fftSize_);
    difference_.resize(longestLag_ + 2);
    pending_.reserve(window_ + kPitchHop);
}

void PitchDetector::normalise_difference(const float *x) const
{
    const size_t half = window_ / 2;
    // r(tau) = sum over j < half of x[j] x[j + tau], as the inverse
    // transform of conj(A) B: A of the first half, B of the whole window,
    // both transformed at once as the real and imaginary parts.
    std::vector<std::complex<double>> &z = a_;
    for (size_t j = 0; j < fftSize_; ++j)
        z[j] = {j < half ? double(x[j]) : 0.0, j < window_ ? double(x[j]) : 0.0};
    transform(z, forward_);
    std::vector<std::complex<double>> &product = b_;
    for (size_t k = 0; k < fftSize_; ++k) {
        const std::complex<double> mirrored = std::conj(z[(fftSize_ - k) & (fftSize_ - 1)]);
        const std::complex<double> a = (z[k] + mirrored) * 0.5;
        const std::complex<double> d = z[k] - mirrored;
        const std::complex<double> b(0.5 * d.imag(), -0.5 * d.real());  // d / 2i
        product[k] = times(std::conj(a), b);
    }
    transform(product, inverse_);
    const double scale = 1.0 / double(fftSize_);

    // d(tau) = sum of (x[j] - x[j + tau])^2 = e(0) + e(tau) - 2 r(tau), with
    // e(tau) the energy of x[tau .. tau + half).
    double shifted = 0.0;
    for (size_t j = 0; j < half; ++j)
        shifted += double(x[j]) * double(x[j]);
    const double first = shifted;
    const size_t lags = difference_.size();
    difference_[0] = 1.0;
    double running = 0.0;
    for (size_t tau = 1; tau < lags; ++tau) {
        shifted += double(x[tau + half - 1]) * double(x[tau + half - 1]) -
                   double(x[tau - 1]) * double(x[tau - 1]);
        const double d = std::max(0.0, first + shifted - 2.0 * product[tau].real() * scale);
        running += d;
        difference_[tau] = running > 0.0 ? d * double(tau) / running : 1.0;
    }
}

PitchCandidate PitchDetector::analyse(const float *x) const
{
    double energy = 0.0;
    for (size_t j = 0; j < window_; ++j)
        energy += double(x[j]) * double(x[j]);
    const double floor = std::pow(10.0, kPitchFloorDbfs / 10.0);  // mean square at the floor
    if (!(energy / double(window_) > floor))
        return PitchCandidate{};
    normalise_difference(x);

    // The first dip below the threshold; failing one, the deepest dip,
    // which only continues a voiced stretch beside it.
    const std::vector<double> &dn = difference_;
    size_t tau = shortestLag_;
    while (tau <= longestLag_ && !(dn[tau] < kPitchThreshold))
        ++tau;
    if (tau > longestLag_) {
        tau = shortestLag_;
        for (size_t t = shortestLag_ + 1; t <= longestLag_; ++t) {
            if (dn[t] < dn[tau])
                tau = t;
        }
    }
    while (tau + 1 <= longestLag_ && dn[tau + 1] < dn[tau])
        ++tau;
    // The parabola through the minimum and its neighbours.
    double period = double(tau);
    const double left = dn[tau - 1], middle = dn[tau], right = dn[tau + 1];
    const double curvature = left - 2.0 * middle + right;
    if (curvature > 0.0)
        period += std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
    const double frequency = double(rate_) / period;
    if (!(frequency >= kPitchLowestHz && frequency <= kPitchHighestHz))
        return PitchCandidate{};
    return PitchCandidate{float(frequency), float(dn[tau])};
}

void PitchDetector::frames_while_full()
{
    size_t start = 0;
    while (pending_.size() - start >= window_) {
        candidates_.push_back(analyse(pending_.data() + start));
        start += kPitchHop;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void PitchDetector::push(const float *samples, size_t count)
{
    pushed_ += count;
    while (count > 0) {
        const size_t n = std::min(count, size_t(window_) + kPitchHop - pending_.size());
        pending_.insert(pending_.end(), samples, samples + n);
        samples += n;
        count -= n;
        frames_while_full();
    }
}

std::vector<PitchFrame> PitchDetector::finish()
{
    // Frame k starts at k * hop: every start before the end makes one.
    const uint64_t frameCount = (pushed_ + kPitchHop - 1) / kPitchHop;
    pending_.resize(window_, 0.0f);
    while (candidates_.size() < frameCount) {
        candidates_.push_back(analyse(pending_.data()));
        std::copy(pending_.begin() + kPitchHop, pending_.end(), pending_.begin());
        std::fill(pending_.end() - kPitchHop, pending_.end(), 0.0f);
    }
    pending_.clear();
    std::vector<PitchFrame> decided = decide_voicing(candidates_);
    std::vector<PitchCandidate>().swap(candidates_);
    return retime_pitch(decided, rate_, window_);
}

std::vector<PitchFrame> retime_pitch(const std::vector<PitchFrame> &frames, uint32_t sampleRate,
                                     uint32_t window)
{
    // A window's period compares its first half with the samples one period
    // on: the estimate belongs to the middle of the samples it compares.
    const size_t n = frames.size();
    const auto time_of = [&](size_t k) {
        return double(k) * kPitchHop +
               (double(window / 2) + double(sampleRate) / double(frames[k].frequency)) / 2.0;
    };
    const auto close = [&](size_t a, size_t b) {
        return std::fabs(std::log2(double(frames[a].frequency) / double(frames[b].frequency))) <=
               kPitchContinueSemitones / 12.0;
    };
    std::vector<PitchFrame> retimed(n);
    for (size_t k = 0; k < n; ++k) {
        if (!frames[k].voiced())
            continue;
        const double middle = double(k) * kPitchHop + double(window / 2);
        size_t j = k;
        while (j + 1 < n && frames[j + 1].voiced() && close(j, j + 1) && time_of(j + 1) <= middle)
            ++j;
        double frequency = frames[j].frequency;
        if (j + 1 < n && frames[j + 1].voiced() && close(j, j + 1)) {
            const double t0 = time_of(j), t1 = time_of(j + 1);
            const double along = std::clamp((middle - t0) / (t1 - t0), 0.0, 1.0);
            const double l0 = std::log2(double(frames[j].frequency));
            const double l1 = std::log2(double(frames[j + 1].frequency));
            frequency = std::exp2(l0 + (l1 - l0) * along);
        }
        retimed[k].frequency = float(frequency);
    }
    return retimed;
}

std::vector<PitchFrame> decide_voicing(const std::vector<PitchCandidate> &candidates)
{
    const size_t n = candidates.size();
    std::vector<PitchFrame> frames(n);
    for (size_t k = 0; k < n; ++k) {
        if (candidates[k].frequency > 0.0f && candidates[k].aperiodicity < kPitchThreshold)
            frames[k].frequency = candidates[k].frequency;
    }
    // A frame that continues its neighbour's pitch stays voiced at the
    // looser threshold: forward through the signal, then backward.
    const auto continues = [&](size_t k, size_t from) {
        const PitchCandidate &c = candidates[k];
        return !frames[k].voiced() && frames[from].voiced() && c.frequency > 0.0f &&
               c.aperiodicity < kPitchContinueThreshold &&
               std::fabs(std::log2(double(c.frequency) / double(frames[from].frequency))) <=
                   kPitchContinueSemitones / 12.0;
    };
    for (size_t k = 1; k < n; ++k) {
        if (continues(k, k - 1))
            frames[k].frequency = candidates[k].frequency;
    }
    for (size_t k = n; k-- > 1;) {
        if (continues(k - 1, k))
            frames[k - 1].frequency = candidates[k - 1].frequency;
    }
    return frames;
}

std::vector<PitchFrame> detect_pitch(const float *samples, size_t count, uint32_t sampleRate)
{
    PitchDetector detector(sampleRate);
    detector.push(samples, count);
    return detector.finish();
}
