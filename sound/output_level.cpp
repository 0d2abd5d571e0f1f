#include "sound/output_level.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

namespace {

constexpr double kAbsoluteGate = -70.0;   // LUFS
constexpr double kRelativeGate = -10.0;   // LU below the mean of the blocks above the absolute gate
constexpr double kGateClearance = 0.001;  // dB
constexpr double kOffset = -0.691;  // BS.1770: loudness = -0.691 + 10 log10(weighted mean square)

double energy_of(double lufs)
{
    return std::pow(10.0, (lufs - kOffset) / 10.0);
}

double loudness_of(double energy)
{
    return kOffset + 10.0 * std::log10(energy);
}

// The gated loudness of the `count` loudest blocks (`sorted` descending,
// `sums[m]` the energy of the first m) when they alone pass the absolute
// gate.  The relative gate compares loudness with loudness, so it does not
// depend on a gain.
double gated_loudness(const std::vector<double> &sorted, const std::vector<double> &sums,
                      size_t count)
{
    const double relativeGate = loudness_of(sums[count] / double(count)) + kRelativeGate;
    // The blocks at or above the relative gate: a leading run of `sorted`.
    const auto end = std::partition_point(sorted.begin(), sorted.begin() + long(count),
                                          [&](double l) { return l >= relativeGate; });
    const auto passing = static_cast<size_t>(end - sorted.begin());
    return loudness_of(sums[passing] / double(passing));
}

}  // namespace

float gain_for_peak_level(float peak, double levelDbfs)
{
    if (!(peak > 0.0f))
        return 1.0f;
    return float(std::pow(10.0, levelDbfs / 20.0) / double(peak));
}

LoudnessMeter::LoudnessMeter(uint32_t channelCount, uint32_t sampleRate)
    : state_(channelCount == 0 || sampleRate == 0
                 ? nullptr
                 : ebur128_init(channelCount, sampleRate, EBUR128_MODE_M)),
      hopFrames_((size_t(sampleRate) + 5) / 10)
{
    // With a channel count and rate it takes, the library fails only for
    // want of memory.
    if (state_ == nullptr && channelCount != 0 && sampleRate != 0)
        throw std::bad_alloc();
    // The library's default map makes channels 0 and 1 left and right and
    // a third the centre; every channel beyond the first two counts as a
    // front channel of weight 1 here too.
    if (state_ != nullptr) {
        for (unsigned c = 2; c < channelCount; ++c)
            ebur128_set_channel(state_, c, EBUR128_CENTER);
    }
}

LoudnessMeter::~LoudnessMeter()
{
    if (state_ != nullptr)
        ebur128_destroy(&state_);
}

bool LoudnessMeter::add(const float *interleaved, size_t frameCount)
{
    if (state_ == nullptr)
        return false;
    // Blocks that end on the 100 ms hops: after each, once 400 ms are in,
    // the momentary loudness is exactly the gating block that ends there.
    const size_t channels = state_->channels;
    while (frameCount > 0) {
        const size_t block = std::min(frameCount, hopFrames_ - framesInHop_);
        if (ebur128_add_frames_float(state_, interleaved, block) != EBUR128_SUCCESS)
            return false;
        interleaved += block * channels;
        frameCount -= block;
        framesInHop_ += block;
        if (framesInHop_ == hopFrames_) {
            framesInHop_ = 0;
            if (++hops_ >= 4) {
                double lufs = -HUGE_VAL;
                if (ebur128_loudness_momentary(state_, &lufs) != EBUR128_SUCCESS)
                    return false;
                blockLoudness_.push_back(lufs);
            }
        }
    }
    return true;
}

bool LoudnessMeter::measurable() const
{
    return std::any_of(blockLoudness_.begin(), blockLoudness_.end(),
                       [](double l) { return std::isfinite(l); });
}

double LoudnessMeter::whole_loudness() const
{
    const uint64_t frames = hops_ * hopFrames_ + framesInHop_;
    double window = -HUGE_VAL;
    if (state_ == nullptr || frames == 0 ||
        ebur128_loudness_momentary(state_, &window) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    // The momentary loudness is the mean over the last four hops, which the
    // library starts as zeros: the sum over the window is all the signal
    // there is, and its mean over the whole length follows.
    const double windowFrames = 4.0 * double(hopFrames_);
    return loudness_of(energy_of(window) * windowFrames / double(frames));
}

double LoudnessMeter::loudness_with_gain(double gainDb) const
{
    std::vector<double> sorted;
    for (double l : blockLoudness_) {
        if (l + gainDb >= kAbsoluteGate)
            sorted.push_back(l);
    }
    if (sorted.empty())
        return -HUGE_VAL;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    std::vector<double> sums(sorted.size() + 1, 0.0);
    for (size_t i = 0; i < sorted.size(); ++i)
        sums[i + 1] = sums[i] + energy_of(sorted[i]);
    return gated_loudness(sorted, sums, sorted.size()) + gainDb;
}

double LoudnessMeter::gain_db_for(double targetLufs) const
{
    std::vector<double> sorted;
    for (double l : blockLoudness_) {
        if (std::isfinite(l))
            sorted.push_back(l);
    }
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    std::vector<double> sums(sorted.size() + 1, 0.0);
    for (size_t i = 0; i < sorted.size(); ++i)
        sums[i + 1] = sums[i] + energy_of(sorted[i]);

    // Under a gain G exactly the m loudest blocks pass the absolute gate
    // when G lies in [gate - sorted[m-1], gate - sorted[m]); there the
    // result is G + gated_loudness(m).  Each m offers the G of that range
    // nearest to the target; the nearest of all wins, the largest m among
    // equals (the natural answer, every block in, comes first).
    double best = 0.0;
    double bestError = HUGE_VAL;
    for (size_t m = sorted.size(); m >= 1; --m) {
        const double low = kAbsoluteGate - sorted[m - 1] + kGateClearance;
        const double high =
            m == sorted.size() ? HUGE_VAL : kAbsoluteGate - sorted[m] - kGateClearance;
        if (low > high)
            continue;  // equal blocks: they pass together or not at all
        const double loudness = gated_loudness(sorted, sums, m);
        const double gain = std::clamp(targetLufs - loudness, low, high);
        const double error = std::fabs(gain + loudness - targetLufs);
        if (error < bestError) {
            best = gain;
            bestError = error;
        }
    }
    return best;
}

LoudnessGain gain_for_loudness(const LoudnessMeter &meter, float peak, double targetLufs)
{
    LoudnessGain result;
    if (!(peak > 0.0f))
        return result;
    const bool gated = meter.measurable();
    const double whole = gated ? -HUGE_VAL : meter.whole_loudness();
    if (!gated && !std::isfinite(whole))
        return result;
    double gain =
        std::pow(10.0, (gated ? meter.gain_db_for(targetLufs) : targetLufs - whole) / 20.0);
    const double peakLimit = 1.0 / double(peak);
    if (gain > peakLimit) {
        gain = peakLimit;
        result.stoppedAtPeak = true;
    }
    result.gain = float(gain);
    result.measuredAsOneBlock = !gated && meter.shorter_than_a_block();
    const double gainDb = 20.0 * std::log10(double(result.gain));
    result.reachedLufs = gated ? meter.loudness_with_gain(gainDb) : whole + gainDb;
    return result;
}
