/*
 * Filters, measures and recombines the bands of a run, a group at a time as interleaved lanes,
 * with the stores holding what one stage leaves for the next. A stage over a group builds a source
 * that fills blocks of doubles and a sink that sees the filtered floats, and hands both to
 * filter_group, which works on the group's plane. The planes of the groups' store hold in turn the
 * analysed bands, their envelopes, the spread envelopes and the modulated carriers, so the stages
 * depend on being run in that order. The spread and the final sum work across all bands instead,
 * as jobs over stretches of samples. A false return means that the run was stopped or that a read,
 * write or pass failed.
 */
#include "sim/stages.h"

#include "sim/carriers.h"
#include "sim/exact_math.h"
#include "sim/frame_means.h"
#include "sim/job_threads.h"
#include "sim/noise.h"

#include <cmath>
#include <thread>

namespace sim {

namespace {

// Each lane's sum of squares in sample order within a block, as the one-band
// pass sums them.
struct LaneSquares {
    double sums[kGroupLanes] = {};
    // `count` frames of `width` lanes, the first `used` summed.
    void add(uint64_t count, const float *values, uint32_t width, uint32_t used)
    {
        // A single lane gathers in a local variable, with the additions in the same order as in
        // the general loop below. The sum goes on from the block before, since it starts from
        // sums[0] and not from zero.
        if (width == 1) {
            double sum = sums[0];
            for (uint64_t i = 0; i < count; ++i)
                sum += static_cast<double>(values[i]) * values[i];
            sums[0] = sum;
            return;
        }
        // Lanes from `used` up to `width` are stepped over, not summed, so their totals stay zero.
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < used; ++l)
                sums[l] += static_cast<double>(values[i * width + l]) * values[i * width + l];
    }
};

// Lane l's carrier over [start, start + count): the noise of its band's
// stream (band 1's when shared), the sine at its synthesis band's centre
// (from its stream's phase when random), the pulses or GETs at its band's
// instants, or the low-noise carrier made beforehand into the carriers'
// store.
struct Carriers {
    const StageRun &r;
    uint32_t group;
    std::vector<GaussianNoise> noise;  // a lane
    std::vector<double> phase;         // a lane: the sine's at sample 0, in cycles
    std::vector<float> stored;         // low-noise: the group's block
    // A value that no block starts at, so the first low-noise request finds no match and reads the
    // store.
    uint64_t storedStart = UINT64_MAX;

    Carriers(const StageRun &run, uint32_t g) : r(run), group(g)
    {
        // Lanes past the group's bands get no generator and no phase, so make() may be called just
        // for l below lanes_used(g). With shared noise the lanes still have a generator apiece,
        // all on stream 0, and they agree because fill_carriers draws the same count from each of
        // them.
        for (uint32_t l = 0; l < r.lanes_used(g); ++l) {
            const uint32_t band = g * r.width + l;
            const uint32_t stream = r.p.sharedNoise ? 0 : band;
            if (r.p.carrier == CarrierKind::kNoise)
                noise.emplace_back(r.p.seed, stream);
            phase.push_back(r.p.randomPhase ? stream_phase_cycles(r.p.seed, stream) : 0.0);
        }
    }

    // Pulse and GET carriers: band b of N starts b / (N rate) later when
    // staggered.
    double offset(uint32_t band) const
    {
        // The bands' starts are spread evenly over one pulse period. With 4 bands at 100 pulses a
        // second, band 1 starts 1 / 400 s = 2.5 ms late and band 3 starts 7.5 ms late.
        return r.p.stagger
                   ? static_cast<double>(band) / (static_cast<double>(r.bands) * r.p.pulseRate)
                   : 0.0;
    }

    // Writes `count` values of lane l from sample `start`. The noise takes no start: it goes on
    // from where the last call left its generator, so blocks must be asked for in order from
    // sample 0, once each. The other kinds work from the sample position. False comes only from a
    // failed read of the low-noise store.
    bool make(uint32_t l, uint64_t start, uint64_t count, double *values)
    {
        const uint32_t band = group * r.width + l;
        const double centre = r.plan.synthesisCentres[band];
        switch (r.p.carrier) {
        case CarrierKind::kNoise: noise[l].fill(values, count); return true;
        case CarrierKind::kPulse:
            pulse_carrier(r.p.pulseRate, offset(band), r.plan.sampleRate, start, count, values);
            return true;
        case CarrierKind::kGet:
            get_carrier(r.p.pulseRate, r.p.erdSeconds, offset(band), centre, r.plan.sampleRate,
                        start, count, values);
            return true;
        case CarrierKind::kLowNoise:
            // The store keeps the group's lanes interleaved, so the first lane asked for reads the
            // block of all of them and the others pick theirs out of it. Only the start is
            // compared, so the calls for one block must share the same count.
            if (storedStart != start) {
                stored.resize(count * r.width);
                if (!r.s.carriers.read(group, start * r.width, count * r.width, stored.data()))
                    return false;
                // Set after the read has succeeded, so that a failed read is not taken for a block
                // at hand.
                storedStart = start;
            }
            for (uint64_t i = 0; i < count; ++i)
                values[i] = stored[i * r.width + l];
            return true;
        case CarrierKind::kSine: break;
        }
        // Here the centre is divided by the sample rate: 1000 Hz at 48000 Hz is 1/48 cycle a
        // sample, so sample 60 lies at 1.25 cycles and the sine is taken at 0.25.
        const double cyclesPerSample = centre / r.plan.sampleRate;
        if (!r.p.randomPhase) {
            for (uint64_t i = 0; i < count; ++i) {
                // The phase comes from the absolute sample number and not from a running sum, so
                // rounding does not build up over a long run and the values do not depend on where
                // blocks begin. Taking off the whole cycles keeps the argument within one turn.
                const double cycles = static_cast<double>(start + i) * cyclesPerSample;
                values[i] = sin_cycles(cycles - std::floor(cycles));
            }
            return true;
        }
        const double first = phase[l];
        for (uint64_t i = 0; i < count; ++i) {
            const double cycles = static_cast<double>(start + i) * cyclesPerSample + first;
            values[i] = sin_cycles(cycles - std::floor(cycles));
        }
        return true;
    }
};

// The carriers of a group's lanes, a block at a time, interleaved; the
// lanes past its bands hold zeros.
bool fill_carriers(Carriers &carriers, uint32_t used, uint32_t stride, uint64_t start,
                   uint64_t count, double *values, double *lane)
{
    // With a stride of 1 the carrier goes straight into `values` and `lane` is not touched.
    // Otherwise each lane is made in a row in `lane`, which must hold `count` values, and is then
    // dealt out kGroupLanes apart.
    if (stride == 1)
        return carriers.make(0, start, count, values);
    for (uint32_t l = 0; l < used; ++l) {
        if (!carriers.make(l, start, count, lane))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            values[i * kGroupLanes + l] = lane[i];
    }
    for (uint64_t i = 0; i < count; ++i)
        for (uint32_t l = used; l < kGroupLanes; ++l)
            values[i * kGroupLanes + l] = 0.0;
    return true;
}

// The transformers of a group's lanes (the last band's past its bands).
std::vector<const HilbertFir *> lane_firs(const StageRun &r, const std::vector<HilbertFir> &firs,
                                          uint32_t g)
{
    std::vector<const HilbertFir *> lanes;
    // The clamp keeps the index inside `firs` when the last group is not full. With 10 bands in
    // groups of 4, group 2 has two bands, and its lanes 2 and 3 both point to entry 9. The
    // pointers refer to the plan's own vector, which must outlive them.
    for (uint32_t l = 0; l < r.width; ++l)
        lanes.push_back(&firs[g * r.width + std::min(l, r.lanes_used(g) - 1)]);
    return lanes;
}

// A source that gives, for each block, f(x, envelope) of every lane of
// plane g of `store`, x its value and envelope its Hilbert envelope
// sqrt(x^2 + H{x}^2), with zeros in the lanes past the group's bands.
template <class F>
GroupSource hilbert_source(const StageRun &r, uint32_t g, HilbertWindow &window, F f)
{
    // The run and the window are held by reference, so both must outlive the returned source; g
    // and f are copied into it. The window is moved on once a block, before its lanes are read,
    // and a stopped run does not move it.
    return [&r, g, &window, f](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !window.advance(start, count))
            return false;
        const uint32_t used = r.lanes_used(g);
        r.advance(count, used);
        std::vector<double> x;
        std::vector<double> transformed;
        for (uint32_t l = 0; l < r.stride; ++l) {
            // The kernels take full frames of lanes, so the unused ones must be written too;
            // otherwise they would hold whatever the buffer held before.
            if (l >= used) {
                for (uint64_t i = 0; i < count; ++i)
                    values[i * r.stride + l] = 0.0;
                continue;
            }
            window.lane(start, count, l, x, transformed);
            // The window may give more samples of x than the block has, with equal margins on both
            // sides, while `transformed` is read from its first value. With 1100 samples for a
            // block of 1000, the block begins at x[50].
            const double *at = x.data() + (x.size() - count) / 2;
            for (uint64_t i = 0; i < count; ++i) {
                const double v = at[i];
                const double h = transformed[i];
                // A value of 3 whose transform is 4 has the envelope sqrt(9 + 16) = 5, and f gets
                // both 3 and 5.
                values[i * r.stride + l] = f(v, std::sqrt(v * v + h * h));
            }
        }
        return true;
    };
}

}  // namespace

// Runs the input as a group of one band into plane 0 of the range store. The squares are taken
// from the filtered floats in the sink, so they measure the signal after the band-pass.
bool analyse_range(StageRun &r)
{
    std::vector<float> in(r.block);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.input.read(0, start, count, in.data()))
            return false;
        r.advance(count, 1);
        for (uint64_t i = 0; i < count; ++i)
            values[i] = in[i];
        return true;
    };
    double squares = 0.0;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        for (uint64_t i = 0; i < count; ++i)
            squares += static_cast<double>(values[i]) * values[i];
        r.advance(count, 1);
        return !r.stopped();
    };
    // A group filter wants a cascade for all kGroupLanes lanes even though one is in use here, so
    // the whole array points to the same one.
    const Cascade *lanes[kGroupLanes];
    std::fill(lanes, lanes + kGroupLanes, &r.plan.range);
    const GroupFilter filter = group_filter(lanes);
    const bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.range, 0, 1, r.length,
                                   r.block, source, sink);
    // The entry after the last band's. It is reached by index without any resizing, so
    // analysisSquares must have bands + 1 entries before the stage runs.
    r.analysisSquares[r.bands] = squares;
    return done;
}

// Feeds the same input samples to all the group's lanes, and each lane's cascade takes its own
// band out of them. The result goes to plane g, and the squares to this group's own entries of
// analysisSquares.
bool analyse_group(StageRun &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const uint32_t stride = r.stride;
    const GroupFilter filter = r.filter_of(r.plan.analysis, g);
    std::vector<float> in(r.block);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.input.read(0, start, count, in.data()))
            return false;
        r.advance(count, used);
        if (stride == 1) {
            for (uint64_t i = 0; i < count; ++i)
                values[i] = in[i];
            return true;
        }
        // The one input sample is copied across the lanes in use, and the rest get zero so that
        // their filters have nothing to pass on.
        for (uint64_t i = 0; i < count; ++i) {
            const double v = in[i];
            for (uint32_t l = 0; l < kGroupLanes; ++l)
                values[i * kGroupLanes + l] = l < used ? v : 0.0;
        }
        return true;
    };
    LaneSquares squares;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        squares.add(count, values, r.width, used);
        r.advance(count, used);
        return !r.stopped();
    };
    const bool done = filter_group(&filter, r.p.zeroPhase, r.isa, r.s.groups, g, r.width, r.length,
                                   r.block, source, sink);
    for (uint32_t l = 0; l < used; ++l)
        r.analysisSquares[g * r.width + l] = squares.sums[l];
    return done;
}

// Replaces the bands in plane g by their envelopes: the pass reads and writes the same plane, so
// the analysed bands are gone afterwards. The source is either the rectified band or its Hilbert
// envelope, and the low-pass after it is optional for both.
bool envelope_group(StageRun &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const Cascade *lanes[kGroupLanes];
    std::fill(lanes, lanes + kGroupLanes, &r.plan.envelope);
    const GroupFilter filter = group_filter(lanes);
    const bool full = r.p.rectify == Rectify::kFull;
    const uint32_t width = r.width;
    const uint32_t stride = r.stride;
    const bool hilbert = r.p.envelope == EnvelopeKind::kHilbert;
    // The Hilbert source reads through its window instead, so this buffer stays empty then. In the
    // other case the window is still made, with no transformers, and is not used.
    std::vector<float> in(hilbert ? 0 : r.block * width);
    HilbertWindow window(r.s.groups, g, width, r.length,
                         hilbert ? lane_firs(r, r.plan.analysisHilbert, g)
                                 : std::vector<const HilbertFir *>());
    const GroupSource rectifiedSource = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.groups.read(g, start * width, count * width, in.data()))
            return false;
        r.advance(count, used);
        // Full-wave turns -0.5 into 0.5, half-wave turns it into 0; positive values pass unchanged
        // in both.
        const auto rectified = [full](double v) {
            return full ? std::fabs(v) : (v > 0.0 ? v : 0.0);
        };
        if (stride == 1) {
            for (uint64_t i = 0; i < count; ++i)
                values[i] = rectified(in[i]);
            return true;
        }
        for (uint64_t i = 0; i < count; ++i)
            for (uint32_t l = 0; l < kGroupLanes; ++l)
                values[i * kGroupLanes + l] = l < width ? rectified(in[i * width + l]) : 0.0;
        return true;
    };
    // The pass hands its blocks over backward only when it filters in zero
    // phase: the Hilbert envelope without a low-pass comes forward.
    std::vector<FrameMeans> means;
    // Without n-of-m no means are made, so the sink's loop over them does nothing.
    if (r.frameCount > 0) {
        for (uint32_t l = 0; l < used; ++l)
            means.emplace_back(r.s.frames, g * width + l, r.plan.frameLength, r.length,
                               r.p.zeroPhase && r.p.envelopeLowPass);
    }
    const GroupSink sink = [&](uint64_t start, uint64_t count, const float *values) {
        for (uint32_t l = 0; l < means.size(); ++l)
            means[l].add(start, count, values + l, width);
        r.advance(count, used);
        return !r.stopped();
    };
    const GroupSource source =
        hilbert ? hilbert_source(r, g, window, [](double, double envelope) { return envelope; })
                : rectifiedSource;
    // A null filter stores the source's values without a low-pass. The means are gathered in the
    // sink, and so from the envelope as it is stored, after any low-pass.
    bool done = filter_group(r.p.envelopeLowPass ? &filter : nullptr, r.p.zeroPhase, r.isa,
                             r.s.groups, g, width, r.length, r.block, source, sink);
    // finish() stands before `done` in the expression so that it is called for each band's means
    // even after the pass or an earlier finish has failed; the other way round, && would skip it.
    for (FrameMeans &m : means)
        done = m.finish() && done;
    return done;
}

// Makes the carriers before they are needed: carry_group calls this first and then reads the
// finished plane back through Carriers. One pass shapes the noise to the band; the later ones each
// work on the plane the pass before has left.
bool low_noise_group(StageRun &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const uint32_t stride = r.stride;
    const GroupFilter filter = r.filter_of(r.plan.synthesis, g);
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *) {
        r.advance(count, used);
        return !r.stopped();
    };
    std::vector<GaussianNoise> noise;
    // The same choice of stream as in Carriers: band b's own, or stream 0 for all of them when the
    // noise is shared.
    for (uint32_t l = 0; l < used; ++l)
        noise.emplace_back(r.p.seed, r.p.sharedNoise ? 0 : g * r.width + l);
    std::vector<double> lane(r.block);
    // The block's start is ignored, as the generators simply run on. The values are therefore
    // right only when the pass asks for its blocks forward from the first sample.
    const GroupSource noiseSource = [&](uint64_t, uint64_t count, double *values) {
        if (r.stopped())
            return false;
        r.advance(count, used);
        for (uint32_t l = 0; l < stride; ++l) {
            if (l < used)
                noise[l].fill(lane.data(), count);
            for (uint64_t i = 0; i < count; ++i)
                values[i * stride + l] = l < used ? lane[i] : 0.0;
        }
        return true;
    };
    if (!filter_group(&filter, r.p.zeroPhase, r.isa, r.s.carriers, g, r.width, r.length, r.block,
                      noiseSource, sink))
        return false;
    const std::vector<const HilbertFir *> firs = lane_firs(r, r.plan.synthesisHilbert, g);
    for (uint32_t round = 0; round < kLowNoiseRounds; ++round) {
        // A new window for each round, because the pass has rewritten the plane and samples held
        // from the round before would be out of date.
        HilbertWindow window(r.s.carriers, g, r.width, r.length, firs);
        // Dividing by the envelope leaves only the fine structure: 3 with an envelope of 5 becomes
        // 0.6, and no result exceeds 1 in size. Where the envelope is 0 the value is 0 too, and 0
        // / 0 would put a NaN into the filter. The division widens the band again, which is why
        // the band-pass follows.
        const GroupSource flattened = hilbert_source(r, g, window, [](double v, double envelope) {
            return envelope > 0.0 ? v / envelope : 0.0;
        });
        if (!filter_group(&filter, r.p.zeroPhase, r.isa, r.s.carriers, g, r.width, r.length,
                          r.block, flattened, sink))
            return false;
    }
    return true;
}

namespace {

// One worker's buffers for the current spread: a chunk of every band's
// envelopes as stored and as spread (a group's plane after another), the
// frames' mask and a channel's sums.
class SpreadChunk {
public:
    // The lanes are rounded up to whole groups because planes are read and written whole: 10 bands
    // in groups of 4 take 12 lanes. The mask's two extra entries cover partly met frames at both
    // ends: 1024 samples from sample 99, with frames of 100, meet frames 0 to 11, which is 1024 /
    // 100 + 2 = 12.
    SpreadChunk(const StageRun &r, uint64_t chunk)
        : r_(r), width_(r.width), chunk_(chunk),
          lanes_(uint64_t((r.bands + r.width - 1) / r.width) * r.width), stored_(lanes_ * chunk),
          spread_(lanes_ * chunk),
          // Room for the frames a chunk meets, so that no job allocates.
          mask_(r.frameCount > 0 ? chunk / r.plan.frameLength + 2 : 0),
          bandMajor_(uint64_t(r.bands) * chunk), sums_(chunk)
    {
    }

    // The chunk at `start`: read, masked by n-of-m, spread and written.
    bool spread(uint64_t start, uint64_t count)
    {
        // All the groups are read before any is written, since a channel draws on bands of every
        // group. A chunk depends on no samples but its own, so chunks can be replaced in place by
        // different workers.
        const uint32_t groups = static_cast<uint32_t>(lanes_ / width_);
        for (uint32_t g = 0; g < groups; ++g) {
            if (!r_.s.groups.read(g, start * width_, count * width_, plane(stored_, g)))
                return false;
        }
        // The mask comes before the sum; once the bands are mixed, a dropped band could no longer
        // be taken out of the channels.
        if (r_.frameCount > 0 && !mask(start, count))
            return false;
        // Each band's envelopes in a row of their own, then each channel's
        // sum, the bands taken in band order, rounded to float.
        for (uint32_t j = 0; j < r_.bands; ++j) {
            double *row = bandMajor_.data() + uint64_t(j) * chunk_;
            for (uint64_t n = 0; n < count; ++n)
                row[n] = stored_[at(j, n)];
        }
        double *sum = sums_.data();
        for (uint32_t i = 0; i < r_.bands; ++i) {
            std::fill(sum, sum + count, 0.0);
            for (uint32_t j = 0; j < r_.bands; ++j) {
                // Row i of the weights belongs to the channel and column j to the band it draws
                // from. With 3 bands, what channel 1 takes from band 2 is weight 1 * 3 + 2 = 5.
                const double w = r_.plan.spreadWeights[uint64_t(i) * r_.bands + j];
                const double *row = bandMajor_.data() + uint64_t(j) * chunk_;
                for (uint64_t n = 0; n < count; ++n)
                    sum[n] += w * row[n];
            }
            for (uint64_t n = 0; n < count; ++n)
                spread_[at(i, n)] = static_cast<float>(sum[n]);
        }
        // Lanes past the last band were zeroed when the buffer was made and are not written since,
        // so they go back to the store as zeros.
        for (uint32_t g = 0; g < groups; ++g) {
            if (!r_.s.groups.write(g, start * width_, count * width_, plane(spread_, g)))
                return false;
        }
        return true;
    }

    // The chunk's squares before and after, added in sample order.
    void add_squares(uint64_t count, std::vector<double> &before, std::vector<double> &after) const
    {
        // Uses what spread() left in the buffers, so it must follow it with the same count and
        // before the worker's next chunk. "Before" is measured after the mask, without the dropped
        // frames. The totals are shared by the workers, and the caller must let one in at a time.
        for (uint32_t b = 0; b < r_.bands; ++b) {
            double own = before[b];
            double spread = after[b];
            for (uint64_t n = 0; n < count; ++n) {
                own += static_cast<double>(stored_[at(b, n)]) * stored_[at(b, n)];
                spread += static_cast<double>(spread_[at(b, n)]) * spread_[at(b, n)];
            }
            before[b] = own;
            after[b] = spread;
        }
    }

private:
    // Band b's sample i in a buffer of planes.
    uint64_t at(uint32_t band, uint64_t i) const
    {
        // The band's group picks the plane, then the sample its frame, then the lane. With width 4
        // and a chunk of 1024, band 5's sample 2 is at 1 * 4 * 1024 + 2 * 4 + 1 = 4105. Planes are
        // spaced by the full chunk, even when the last chunk is shorter.
        return uint64_t(band / width_) * width_ * chunk_ + i * width_ + band % width_;
    }
    float *plane(std::vector<float> &buffer, uint32_t g)
    {
        return buffer.data() + g * width_ * chunk_;
    }

    // The bands a frame does not keep carry no current.
    bool mask(uint64_t start, uint64_t count)
    {
        // The frames that the chunk's first and last samples fall in; the count must be at least
        // 1. With frames of 100, samples 1024 to 2047 meet frames 10 to 20, so 11 values are read
        // and indexed from frame 10.
        const uint64_t firstFrame = start / r_.plan.frameLength;
        const uint64_t lastFrame = (start + count - 1) / r_.plan.frameLength;
        for (uint32_t b = 0; b < r_.bands; ++b) {
            if (!r_.s.frames.read(b, firstFrame, lastFrame - firstFrame + 1, mask_.data()))
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                // An exact comparison is enough because select_bands writes exactly 0 or 1 over
                // the means. It must have run before this.
                if (mask_[(start + i) / r_.plan.frameLength - firstFrame] == 0.0f)
                    stored_[at(b, i)] = 0.0f;
            }
        }
        return true;
    }

    const StageRun &r_;
    uint32_t width_;
    uint64_t chunk_;
    // Members are initialised in the order they are declared, and the sizes of the buffers below
    // are computed from this one and chunk_, so these must stay above them.
    uint64_t lanes_;
    std::vector<float> stored_;
    std::vector<float> spread_;
    std::vector<float> mask_;
    std::vector<double> bandMajor_;  // band j's sample n at [j * chunk + n]
    std::vector<double> sums_;
};

}  // namespace

bool spread_bands(StageRun &r, uint32_t threads)
{
    const uint64_t chunk = std::min<uint64_t>(r.block, kSpreadChunk);
    // Rounded up so that the tail gets a chunk of its own: 2500 samples make three chunks of 1024,
    // 1024 and 452.
    const uint32_t chunks = static_cast<uint32_t>((r.length + chunk - 1) / chunk);
    const uint32_t workers = std::max<uint32_t>(std::min(threads, chunks), 1);
    // A buffer set for each worker, picked by the worker's number, so the jobs share nothing but
    // the stores and the totals.
    std::vector<SpreadChunk> buffers;
    for (uint32_t w = 0; w < workers; ++w)
        buffers.emplace_back(r, chunk);
    r.envelopeSquares.assign(r.bands, 0.0);
    r.spreadSquares.assign(r.bands, 0.0);
    // Adding in chunk order matters because a floating-point sum depends on its order; this way
    // the totals come out the same for any number of threads.
    std::atomic<uint32_t> turn{0};  // the chunk whose squares are added next
    return for_each_job(chunks, workers, [&](uint32_t index, uint32_t worker) {
        const uint64_t start = uint64_t(index) * chunk;
        const uint64_t count = std::min(chunk, r.length - start);
        const bool done = !r.stopped() && buffers[worker].spread(start, count);
        if (r.progress != nullptr)
            r.progress->advance(kSumUnits * count * r.bands);
        // Chunks are taken in order, so the one before is being spread; a
        // chunk that failed still takes its turn, so that none waits for it.
        while (turn.load(std::memory_order_acquire) != index)
            std::this_thread::yield();
        if (done)
            buffers[worker].add_squares(count, r.envelopeSquares, r.spreadSquares);
        // The release pairs with the acquire in the wait, so the next chunk's thread sees the
        // totals this one has written. That handover is what lets the plain vectors be shared
        // without a lock.
        turn.store(index + 1, std::memory_order_release);
        return done;
    });
}

// Turns plane g from envelopes into modulated carriers in place. For each block the source makes
// the carriers, multiplies them by the envelopes and zeroes dropped frames; the pass then
// refilters if asked, and the sink measures what is stored.
bool carry_group(StageRun &r, uint32_t g)
{
    const uint32_t used = r.lanes_used(g);
    const uint32_t width = r.width;
    const uint32_t stride = r.stride;
    std::vector<float> in(r.block * width);
    std::vector<double> lane(r.block);
    std::vector<float> mask;
    // The whole plane of low-noise carriers must be finished before the source below asks for its
    // first block.
    if (r.p.carrier == CarrierKind::kLowNoise && !low_noise_group(r, g))
        return false;
    Carriers carriers(r, g);
    const GroupSource source = [&](uint64_t start, uint64_t count, double *values) {
        if (r.stopped() || !r.s.groups.read(g, start * width, count * width, in.data()))
            return false;
        r.advance(count, used);
        if (!fill_carriers(carriers, used, stride, start, count, values, lane.data()))
            return false;
        if (stride == 1) {
            for (uint64_t i = 0; i < count; ++i)
                values[i] *= in[i];
        } else {
            for (uint64_t i = 0; i < count; ++i)
                for (uint32_t l = 0; l < used; ++l)
                    values[i * kGroupLanes + l] *= in[i * width + l];
        }
        // With current spread the frames' choice is in the envelopes already.
        if (r.frameCount == 0 || !r.plan.spreadWeights.empty())
            return true;
        // The division is by the frame's length in samples, so a block may begin and end inside a
        // frame. The mask holds the frames from firstFrame on, and its index is taken from there.
        const uint64_t firstFrame = start / r.plan.frameLength;
        const uint64_t lastFrame = (start + count - 1) / r.plan.frameLength;
        mask.resize(lastFrame - firstFrame + 1);
        // The zeroing precedes the synthesis filter, so with refiltering a band's response can
        // still run on past the edge of a dropped frame.
        for (uint32_t l = 0; l < used; ++l) {
            if (!r.s.frames.read(g * width + l, firstFrame, mask.size(), mask.data()))
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                if (mask[(start + i) / r.plan.frameLength - firstFrame] == 0.0f)
                    values[i * stride + l] = 0.0;
            }
        }
        return true;
    };
    LaneSquares squares;
    const GroupSink sink = [&](uint64_t, uint64_t count, const float *values) {
        squares.add(count, values, width, used);
        r.advance(count, used);
        return !r.stopped();
    };
    const GroupFilter filter = r.filter_of(r.plan.synthesis, g);
    const bool done = filter_group(r.p.refilter ? &filter : nullptr, r.p.zeroPhase, r.isa,
                                   r.s.groups, g, width, r.length, r.block, source, sink);
    for (uint32_t l = 0; l < used; ++l)
        r.outputSquares[g * width + l] = squares.sums[l];
    return done;
}

// Overwrites the frame means with the choice itself, so it must run once, after all the envelopes
// and before the stages that read the mask. It also needs all the bands' means of a frame
// together, which is why it is not done a group at a time.
bool select_bands(StageRun &r, std::vector<uint64_t> &keptFrames)
{
    // Frames are taken in pieces so that memory is bounded by the number of bands and not by the
    // length of the run.
    const uint64_t chunk = 4096;
    std::vector<std::vector<float>> means(r.bands, std::vector<float>(chunk));
    std::vector<uint32_t> order(r.bands);
    for (uint64_t first = 0; first < r.frameCount; first += chunk) {
        if (r.stopped())
            return false;
        const uint64_t count = std::min(chunk, r.frameCount - first);
        for (uint32_t b = 0; b < r.bands; ++b) {
            if (!r.s.frames.read(b, first, count, means[b].data()))
                return false;
        }
        for (uint64_t f = 0; f < count; ++f) {
            // Put back to band order for each frame, because the stable sort keeps equal means as
            // it finds them; left from the last frame, the order would make ties depend on that
            // frame.
            for (uint32_t b = 0; b < r.bands; ++b)
                order[b] = b;
            // Larger mean first; equal means in band order.
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t x, uint32_t y) { return means[x][f] > means[y][f]; });
            // With means 0.2, 0.5, 0.5, 0.1 and two bands kept, the order is 1, 2, 0, 3, so bands
            // 1 and 2 become 1 and the others 0. If keptBands is at least the number of bands, all
            // are kept.
            for (uint32_t k = 0; k < r.bands; ++k) {
                const uint32_t b = order[k];
                const bool kept = k < r.p.keptBands;
                means[b][f] = kept ? 1.0f : 0.0f;
                // Counts are added to what is there, so the caller must pass one zeroed entry for
                // each band.
                keptFrames[b] += kept ? 1 : 0;
            }
        }
        for (uint32_t b = 0; b < r.bands; ++b) {
            if (!r.s.frames.write(b, first, count, means[b].data()))
                return false;
        }
    }
    return true;
}

// Writes the sum over the input's plane, so any stage that reads the input must be done by then.
// The result is filled in only on success.
bool sum_bands(StageRun &r, const std::vector<double> &gains, uint32_t threads, BandSum &result)
{
    const uint32_t width = r.width;
    const uint32_t groups = (r.bands + width - 1) / width;
    const uint32_t blocks = static_cast<uint32_t>((r.length + r.block - 1) / r.block);
    const uint32_t workers = std::max<uint32_t>(std::min(threads, blocks), 1);
    std::vector<std::vector<float>> planes(workers, std::vector<float>(r.block * width));
    std::vector<std::vector<double>> sums(workers, std::vector<double>(r.block));
    std::vector<float> peaks(blocks, 0.0f);
    // Bytes and not bool, because std::vector<bool> packs its elements into shared words and
    // threads writing neighbouring blocks' flags would then race.
    std::vector<char> finite(blocks, 1);
    double squares = 0.0;
    std::atomic<uint32_t> turn{0};  // the block whose squares are added next
    const bool ok = for_each_job(blocks, workers, [&](uint32_t index, uint32_t worker) {
        const uint64_t start = index * r.block;
        const uint64_t count = std::min(r.block, r.length - start);
        float *plane = planes[worker].data();
        double *sum = sums[worker].data();
        std::fill(sum, sum + count, 0.0);
        bool done = !r.stopped();
        // Groups and lanes are gone through in band order in every block, so the rounding of a
        // sample's sum does not depend on which worker makes it.
        for (uint32_t g = 0; g < groups && done; ++g) {
            done = r.s.groups.read(g, start * width, count * width, plane);
            for (uint32_t l = 0; done && l < r.lanes_used(g); ++l) {
                const double gain = gains[g * width + l];
                for (uint64_t i = 0; i < count; ++i)
                    sum[i] += gain * plane[i * width + l];
            }
        }
        float peak = 0.0f;
        bool allFinite = true;
        for (uint64_t i = 0; i < count; ++i) {
            // The bands' values have been added by now, so the front of the plane buffer is reused
            // for the output. Peak, finiteness and squares are taken from the rounded floats, the
            // same values that are written to the store.
            plane[i] = static_cast<float>(sum[i]);
            peak = std::max(peak, std::fabs(plane[i]));
            // Checked apart from the peak, since std::max keeps the old peak when compared with a
            // NaN and would hide it.
            allFinite = allFinite && std::isfinite(plane[i]);
        }
        peaks[index] = peak;
        finite[index] = allFinite ? 1 : 0;
        done = done && r.s.input.write(0, start, count, plane);
        if (r.progress != nullptr)
            r.progress->advance(kSumUnits * count * r.bands);
        // Blocks are taken in order, so the one before is being summed.
        while (turn.load(std::memory_order_acquire) != index)
            std::this_thread::yield();
        // Only the thread whose turn it is touches `squares`, which is therefore a plain double. A
        // block that failed goes through its turn as well, so that later ones are not left
        // waiting.
        for (uint64_t i = 0; i < count; ++i)
            squares += static_cast<double>(plane[i]) * plane[i];
        turn.store(index + 1, std::memory_order_release);
        return done;
    });
    if (!ok)
        return false;
    // The run must have at least one sample, both for this division and for the largest of the
    // blocks' peaks to exist.
    result.rms = std::sqrt(squares / static_cast<double>(r.length));
    result.peak = *std::max_element(peaks.begin(), peaks.end());
    result.finite = std::isfinite(result.rms) &&
                    std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
    return true;
}

}  // namespace sim
