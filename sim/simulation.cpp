#include "sim/simulation.h"

#include "sim/bands.h"
#include "sim/exact_math.h"
#include "sim/noise.h"
#include "sim/signal_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace sim {

namespace {

// Values in forward order: fills [start, start + count) of the stage's
// input, called for consecutive blocks from the first.
using Source = std::function<bool(uint64_t start, uint64_t count, double *values)>;
// The stage's result as stored, block by block (forward order when causal,
// backward when zero phase).
using Sink = std::function<void(uint64_t start, uint64_t count, const float *values)>;

void round_to_float(const double *values, float *out, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(values[i]);
}

// The last `keep` values seen, oldest first.
void push_history(std::vector<double> &history, const double *values, uint64_t count)
{
    const uint64_t keep = history.size();
    if (count >= keep) {
        std::copy(values + (count - keep), values + count, history.begin());
        return;
    }
    std::copy(history.begin() + static_cast<ptrdiff_t>(count), history.end(), history.begin());
    std::copy(values, values + count, history.end() - static_cast<ptrdiff_t>(count));
}

// One stage over one plane: the source's values, filtered through `cascade`
// (none: stored as they come), forward only or forward and backward, into
// plane `plane` of `store` (the source may read that plane: each block is
// read before it is written).
bool filter_plane(const Cascade *cascade, bool zeroPhase, SignalStore &store, uint32_t plane,
                  uint64_t length, uint64_t blockFrames, const Source &source, const Sink &sink)
{
    std::vector<double> values(blockFrames);
    std::vector<float> stored(blockFrames);
    CascadeState state;
    if (cascade == nullptr || !zeroPhase) {
        for (uint64_t start = 0; start < length; start += blockFrames) {
            const uint64_t count = std::min(blockFrames, length - start);
            if (!source(start, count, values.data()))
                return false;
            if (cascade != nullptr)
                run_cascade(*cascade, state, values.data(), count);
            round_to_float(values.data(), stored.data(), count);
            if (!store.write(plane, start, count, stored.data()))
                return false;
            sink(start, count, stored.data());
        }
        return true;
    }

    // Forward over the odd extension 2 x[0] - x[p .. 1], the signal and
    // 2 x[N-1] - x[N-2 .. N-1-p], started in the steady state of its first
    // value; only the signal's part is stored, the right end's is kept.
    const uint32_t pad = pad_length(*cascade);
    std::vector<double> history(pad + 1);
    std::vector<double> end(pad);
    for (uint64_t start = 0; start < length; start += blockFrames) {
        const uint64_t count = std::min(blockFrames, length - start);
        if (!source(start, count, values.data()))
            return false;
        if (start == 0) {
            std::vector<double> left(pad);
            for (uint32_t i = 0; i < pad; ++i)
                left[i] = 2.0 * values[0] - values[pad - i];
            state = steady_state(*cascade, left[0]);
            run_cascade(*cascade, state, left.data(), pad);
        }
        push_history(history, values.data(), count);
        run_cascade(*cascade, state, values.data(), count);
        round_to_float(values.data(), stored.data(), count);
        if (!store.write(plane, start, count, stored.data()))
            return false;
    }
    for (uint32_t i = 1; i <= pad; ++i)
        end[i - 1] = 2.0 * history[pad] - history[pad - i];
    run_cascade(*cascade, state, end.data(), pad);

    // Backward from the extension's last value, started in the steady state
    // of that value; the result over the left extension is not needed.
    state = steady_state(*cascade, end[pad - 1]);
    std::reverse(end.begin(), end.end());
    run_cascade(*cascade, state, end.data(), pad);
    const uint64_t lastStart = (length - 1) / blockFrames * blockFrames;
    for (uint64_t start = lastStart + blockFrames; start > 0;) {
        start -= blockFrames;
        const uint64_t count = std::min(blockFrames, length - start);
        if (!store.read(plane, start, count, stored.data()))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            values[i] = stored[count - 1 - i];
        run_cascade(*cascade, state, values.data(), count);
        for (uint64_t i = 0; i < count; ++i)
            stored[count - 1 - i] = static_cast<float>(values[i]);
        if (!store.write(plane, start, count, stored.data()))
            return false;
        sink(start, count, stored.data());
    }
    return true;
}

// Means of the envelope over the n-of-m frames of one band, from blocks
// that come all in forward or all in backward order; a frame that is zero
// throughout gets -infinity, so that it ranks below every frame with any
// signal.
class FrameMeans {
public:
    FrameMeans(SignalStore &frames, uint32_t plane, uint64_t frameLength, uint64_t length,
               bool descending)
        : frames_(frames), plane_(plane), frameLength_(frameLength), length_(length),
          descending_(descending)
    {
    }

    void add(uint64_t start, uint64_t count, const float *values)
    {
        for (uint64_t j = 0; j < count; ++j) {
            const uint64_t i = descending_ ? count - 1 - j : j;
            const uint64_t frame = (start + i) / frameLength_;
            if (frame != current_) {
                close_frame();
                current_ = frame;
            }
            sum_ += values[i];
            nonzero_ = nonzero_ || values[i] != 0.0f;
        }
    }

    // Closes the last frame and writes what is pending; false on a failed write.
    bool finish()
    {
        close_frame();
        flush();
        return ok_;
    }

private:
    void close_frame()
    {
        if (current_ == kNone)
            return;
        const uint64_t first = current_ * frameLength_;
        const uint64_t samples = std::min(frameLength_, length_ - first);
        pending_.push_back(nonzero_ ? static_cast<float>(sum_ / static_cast<double>(samples))
                                    : -std::numeric_limits<float>::infinity());
        lastClosed_ = current_;
        if (pending_.size() >= 4096)
            flush();
        current_ = kNone;
        sum_ = 0.0;
        nonzero_ = false;
    }

    // Pending frames run up from lastClosed_ - size + 1, or down to lastClosed_.
    void flush()
    {
        if (pending_.empty())
            return;
        uint64_t first = lastClosed_ + 1 - pending_.size();
        if (descending_) {
            std::reverse(pending_.begin(), pending_.end());
            first = lastClosed_;
        }
        ok_ = frames_.write(plane_, first, pending_.size(), pending_.data()) && ok_;
        pending_.clear();
    }

    static constexpr uint64_t kNone = UINT64_MAX;
    SignalStore &frames_;
    uint32_t plane_;
    uint64_t frameLength_;
    uint64_t length_;
    bool descending_;
    uint64_t current_ = kNone;
    uint64_t lastClosed_ = 0;
    double sum_ = 0.0;
    bool nonzero_ = false;
    std::vector<float> pending_;
    bool ok_ = true;
};

// Runs job(index, worker) for every index below `count` on up to `threads`
// threads, worker (0 .. threads - 1) naming the thread that runs it; false
// when any job gave false.
bool for_each_job(uint32_t count, uint32_t threads,
                  const std::function<bool(uint32_t index, uint32_t worker)> &job)
{
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&](uint32_t worker) {
        for (uint32_t index = next++; index < count; index = next++) {
            if (!job(index, worker))
                ok = false;
        }
    };
    const uint32_t workers = std::max<uint32_t>(std::min(threads, count), 1);
    std::vector<std::thread> pool;
    for (uint32_t i = 1; i < workers; ++i)
        pool.emplace_back(work, i);
    work(0);
    for (std::thread &t : pool)
        t.join();
    return ok;
}

bool for_each_band(uint32_t bands, uint32_t threads, const std::function<bool(uint32_t)> &job)
{
    return for_each_job(bands, threads, [&](uint32_t band, uint32_t) { return job(band); });
}

}  // namespace

struct Simulation::Stores {
    SignalStore input;   // 1 plane: the input, later the summed bands
    SignalStore bands;   // a plane a band
    SignalStore frames;  // n-of-m: a plane a band, a value a frame
};

bool make_plan(const SimParameters &parameters, double sampleRate, double greenwoodK, SimPlan &plan,
               std::string &problem)
{
    const SimParameters &p = parameters;
    plan = SimPlan{};
    plan.parameters = p;
    plan.sampleRate = sampleRate;
    if (p.analysisEdges.size() < 2 || p.analysisEdges.size() > kMaxBands + 1) {
        problem = "There must be 1 to 64 analysis bands.";
        return false;
    }
    const size_t bands = p.analysisEdges.size() - 1;
    if (p.synthesisEdges.size() != p.analysisEdges.size()) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "There are %zu synthesis bands for %zu analysis bands; the counts must agree.",
            p.synthesisEdges.size() - 1, bands);
        problem = text;
        return false;
    }
    problem = edge_problem(p.analysisEdges, sampleRate, greenwoodK, "analysis");
    if (problem.empty())
        problem = edge_problem(p.synthesisEdges, sampleRate, greenwoodK, "synthesis");
    if (!problem.empty())
        return false;
    if (!(p.envelopeCutoff < sampleRate / 2.0)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The envelope cutoff %.10g Hz is not below half the sample rate (%.10g Hz).",
                      p.envelopeCutoff, sampleRate / 2.0);
        problem = text;
        return false;
    }
    if (p.keptBands > bands) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "n-of-m keeps %u bands of %zu; N must be at most the bands.", p.keptBands,
                      bands);
        problem = text;
        return false;
    }
    if (p.keptBands > 0) {
        const double frame = std::nearbyint(sampleRate / p.frameRate);
        if (!(frame >= 1.0)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "An n-of-m frame rate of %.10g Hz leaves no sample a frame at %.10g Hz.",
                          p.frameRate, sampleRate);
            problem = text;
            return false;
        }
        plan.frameLength = static_cast<uint64_t>(frame);
    }
    plan.envelope = design_low_pass(p.envelopeOrder, p.envelopeCutoff, sampleRate);
    uint64_t longestPad = pad_length(plan.envelope);
    for (size_t b = 0; b < bands; ++b) {
        const double lo = p.analysisEdges[b], hi = p.analysisEdges[b + 1];
        const double slo = p.synthesisEdges[b], shi = p.synthesisEdges[b + 1];
        plan.analysis.push_back(design_band_pass(p.order, lo, hi, sampleRate));
        plan.synthesis.push_back(design_band_pass(p.order, slo, shi, sampleRate));
        plan.analysisCentres.push_back(band_centre_hz(lo, hi, sampleRate));
        plan.synthesisCentres.push_back(band_centre_hz(slo, shi, sampleRate));
        longestPad = std::max<uint64_t>(longestPad, pad_length(plan.analysis.back()));
    }
    plan.range =
        design_band_pass(p.order, p.analysisEdges.front(), p.analysisEdges.back(), sampleRate);
    plan.minimumLength = p.zeroPhase ? longestPad + 1 : 1;
    return true;
}

bool Simulation::run(const SimPlan &plan, const SimRunOptions &options, uint64_t length,
                     const std::function<bool(float *, uint64_t)> &readInput, std::string &problem)
{
    const SimParameters &p = plan.parameters;
    const uint32_t bands = static_cast<uint32_t>(plan.analysis.size());
    const uint64_t block = std::max<uint64_t>(options.blockFrames, 64);
    const bool zeroPhase = p.zeroPhase;
    const uint64_t frameCount =
        p.keptBands > 0 ? (length + plan.frameLength - 1) / plan.frameLength : 0;
    result_ = SimResult{};
    result_.analysisRms.assign(bands, 0.0);
    result_.bandGain.assign(bands, 0.0);
    result_.keptFrames.assign(bands, 0);
    result_.frameCount = frameCount;
    stores_ = std::make_shared<Stores>();
    Stores &s = *stores_;

    auto scratch_failure = [&](const SignalStore &store) {
        problem = "The scratch file for the passes failed";
        if (store.error() != 0)
            problem += std::string(" (") + std::strerror(store.error()) + ")";
        problem += ".";
        return false;
    };
    // The store that failed: the first one that knows an error.
    const auto failed_store = [&]() -> const SignalStore & {
        if (s.input.error() != 0)
            return s.input;
        return s.frames.error() != 0 ? s.frames : s.bands;
    };
    const uint64_t bytes = 4 * (length * (2 + static_cast<uint64_t>(bands)) +
                                frameCount * static_cast<uint64_t>(bands));
    const uint64_t budget = bytes <= options.memoryBudget ? UINT64_MAX : 0;
    if (!s.input.create(1, length, budget, options.scratchFolder))
        return scratch_failure(s.input);
    if (!s.bands.create(bands + 1, length, budget, options.scratchFolder))
        return scratch_failure(s.bands);
    if (frameCount > 0 && !s.frames.create(bands, frameCount, budget, options.scratchFolder))
        return scratch_failure(s.frames);
    result_.inMemory = s.input.in_memory();

    // The input into its plane.
    {
        std::vector<float> buffer(block);
        for (uint64_t start = 0; start < length; start += block) {
            const uint64_t count = std::min(block, length - start);
            if (!readInput(buffer.data(), count)) {
                problem = "The input could not be read to its end.";
                return false;
            }
            if (!s.input.write(0, start, count, buffer.data()))
                return scratch_failure(s.input);
        }
    }

    // Analysis, and the input within the analysis range: through one
    // band-pass of the same order from the lowest edge to the highest,
    // filtered the same way, into the plane after the bands'.
    std::vector<double> analysisSquares(bands + 1, 0.0);
    const auto analyse = [&](uint32_t b) {
        std::vector<float> in(block);
        const Source source = [&](uint64_t start, uint64_t count, double *values) {
            if (!s.input.read(0, start, count, in.data()))
                return false;
            for (uint64_t i = 0; i < count; ++i)
                values[i] = in[i];
            return true;
        };
        double squares = 0.0;
        const Sink sink = [&](uint64_t, uint64_t count, const float *values) {
            for (uint64_t i = 0; i < count; ++i)
                squares += static_cast<double>(values[i]) * values[i];
        };
        const Cascade &cascade = b < bands ? plan.analysis[b] : plan.range;
        const bool done =
            filter_plane(&cascade, zeroPhase, s.bands, b, length, block, source, sink);
        analysisSquares[b] = squares;
        return done;
    };

    // Envelopes, with their frame means for n-of-m.
    const auto envelope = [&](uint32_t b) {
        std::vector<float> in(block);
        const Source source = [&](uint64_t start, uint64_t count, double *values) {
            if (!s.bands.read(b, start, count, in.data()))
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                const double v = in[i];
                values[i] = p.rectify == Rectify::kFull ? std::fabs(v) : (v > 0.0 ? v : 0.0);
            }
            return true;
        };
        if (frameCount == 0)
            return filter_plane(&plan.envelope, zeroPhase, s.bands, b, length, block, source,
                                [](uint64_t, uint64_t, const float *) {});
        FrameMeans means(s.frames, b, plan.frameLength, length, zeroPhase);
        const Sink sink = [&](uint64_t start, uint64_t count, const float *values) {
            means.add(start, count, values);
        };
        const bool done =
            filter_plane(&plan.envelope, zeroPhase, s.bands, b, length, block, source, sink);
        return means.finish() && done;
    };

    // Carriers, refiltering and each band's RMS.
    std::vector<double> outputSquares(bands, 0.0);
    const auto carry = [&](uint32_t b) {
        std::vector<float> in(block);
        std::vector<float> mask;
        GaussianNoise noise(p.seed, b);
        const double cyclesPerSample = plan.synthesisCentres[b] / plan.sampleRate;
        const Source source = [&](uint64_t start, uint64_t count, double *values) {
            if (!s.bands.read(b, start, count, in.data()))
                return false;
            if (p.carrier == CarrierKind::kNoise) {
                noise.fill(values, count);
            } else {
                for (uint64_t i = 0; i < count; ++i) {
                    const double cycles = static_cast<double>(start + i) * cyclesPerSample;
                    values[i] = sin_cycles(cycles - std::floor(cycles));
                }
            }
            for (uint64_t i = 0; i < count; ++i)
                values[i] *= in[i];
            if (frameCount > 0) {
                const uint64_t firstFrame = start / plan.frameLength;
                const uint64_t lastFrame = (start + count - 1) / plan.frameLength;
                mask.resize(lastFrame - firstFrame + 1);
                if (!s.frames.read(b, firstFrame, mask.size(), mask.data()))
                    return false;
                for (uint64_t i = 0; i < count; ++i) {
                    if (mask[(start + i) / plan.frameLength - firstFrame] == 0.0f)
                        values[i] = 0.0;
                }
            }
            return true;
        };
        double squares = 0.0;
        const Sink sink = [&](uint64_t, uint64_t count, const float *values) {
            for (uint64_t i = 0; i < count; ++i)
                squares += static_cast<double>(values[i]) * values[i];
        };
        const Cascade *refilter = p.refilter ? &plan.synthesis[b] : nullptr;
        const bool done =
            filter_plane(refilter, zeroPhase, s.bands, b, length, block, source, sink);
        outputSquares[b] = squares;
        return done;
    };

    // A band's stages follow each other on one thread, without waiting for
    // the other bands' (the stages of a band depend on that band alone),
    // except that n-of-m needs every band's envelope before any carrier.
    const bool nOfM = frameCount > 0;
    bool ok = for_each_band(bands + 1, options.threads, [&](uint32_t b) {
        if (!analyse(b))
            return false;
        if (b == bands)
            return true;
        return envelope(b) && (nOfM || carry(b));
    });
    if (!ok)
        return scratch_failure(failed_store());
    result_.inputRms = std::sqrt(analysisSquares[bands] / static_cast<double>(length));
    for (uint32_t b = 0; b < bands; ++b)
        result_.analysisRms[b] = std::sqrt(analysisSquares[b] / static_cast<double>(length));

    // n-of-m: in each frame the N largest means become 1, the others 0.
    if (nOfM) {
        const uint64_t chunk = 4096;
        std::vector<std::vector<float>> means(bands, std::vector<float>(chunk));
        std::vector<uint32_t> order(bands);
        for (uint64_t first = 0; first < frameCount; first += chunk) {
            const uint64_t count = std::min(chunk, frameCount - first);
            for (uint32_t b = 0; b < bands; ++b) {
                if (!s.frames.read(b, first, count, means[b].data()))
                    return scratch_failure(s.frames);
            }
            for (uint64_t f = 0; f < count; ++f) {
                for (uint32_t b = 0; b < bands; ++b)
                    order[b] = b;
                // Larger mean first; equal means in band order.
                std::stable_sort(order.begin(), order.end(),
                                 [&](uint32_t x, uint32_t y) { return means[x][f] > means[y][f]; });
                for (uint32_t r = 0; r < bands; ++r) {
                    const uint32_t b = order[r];
                    const bool kept = r < p.keptBands;
                    means[b][f] = kept ? 1.0f : 0.0f;
                    result_.keptFrames[b] += kept ? 1 : 0;
                }
            }
            for (uint32_t b = 0; b < bands; ++b) {
                if (!s.frames.write(b, first, count, means[b].data()))
                    return scratch_failure(s.frames);
            }
        }
        if (!for_each_band(bands, options.threads, carry))
            return scratch_failure(failed_store());
    }

    // Levels: each band to its analysis band's RMS, summed in band order
    // into the input's plane.
    for (uint32_t b = 0; b < bands; ++b) {
        result_.bandGain[b] =
            outputSquares[b] > 0.0 ? std::sqrt(analysisSquares[b] / outputSquares[b]) : 0.0;
    }
    // Blocks are summed on every thread; the squares then in sample order.
    const uint32_t blocks = static_cast<uint32_t>((length + block - 1) / block);
    const uint32_t workers = std::max<uint32_t>(std::min(options.threads, blocks), 1);
    std::vector<std::vector<float>> planes(workers, std::vector<float>(block));
    std::vector<std::vector<double>> sums(workers, std::vector<double>(block));
    std::vector<float> peaks(blocks, 0.0f);
    ok = for_each_job(blocks, workers, [&](uint32_t index, uint32_t worker) {
        const uint64_t start = index * block;
        const uint64_t count = std::min(block, length - start);
        float *plane = planes[worker].data();
        double *sum = sums[worker].data();
        std::fill(sum, sum + count, 0.0);
        for (uint32_t b = 0; b < bands; ++b) {
            if (!s.bands.read(b, start, count, plane))
                return false;
            const double gain = result_.bandGain[b];
            for (uint64_t i = 0; i < count; ++i)
                sum[i] += gain * plane[i];
        }
        float peak = 0.0f;
        for (uint64_t i = 0; i < count; ++i) {
            plane[i] = static_cast<float>(sum[i]);
            peak = std::max(peak, std::fabs(plane[i]));
        }
        peaks[index] = peak;
        return s.input.write(0, start, count, plane);
    });
    if (!ok)
        return scratch_failure(failed_store());
    double squares = 0.0;
    for (uint64_t start = 0; start < length; start += block) {
        const uint64_t count = std::min(block, length - start);
        float *out = planes[0].data();
        if (!s.input.read(0, start, count, out))
            return scratch_failure(s.input);
        for (uint64_t i = 0; i < count; ++i)
            squares += static_cast<double>(out[i]) * out[i];
    }
    result_.outputRms = std::sqrt(squares / static_cast<double>(length));
    result_.outputPeak = *std::max_element(peaks.begin(), peaks.end());
    return true;
}

bool Simulation::read_output(uint64_t start, uint64_t count, float *samples) const
{
    return stores_ != nullptr && stores_->input.read(0, start, count, samples);
}

bool Simulation::read_band(uint32_t band, uint64_t start, uint64_t count, float *samples) const
{
    return stores_ != nullptr && stores_->bands.read(band, start, count, samples);
}

double Simulation::rms_rule_gain() const
{
    return result_.outputRms > 0.0 ? result_.inputRms / result_.outputRms : 1.0;
}

}  // namespace sim
