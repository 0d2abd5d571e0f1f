#include "round_ring.h"

namespace vocoder_detail {
namespace {

// The band sum's step: carrier band value times envelope, added to the sum
// so far.  Bands are added in band order from 0.0 and the sum is rounded to
// float once, as every path of the engine does.
inline double add_band_product(double sum, double carrier, double envelope)
{
    return sum + carrier * envelope;
}

}  // namespace

void RoundRing::prepare(const ThreadPlan &plan, const RoundCall &call, uint32_t roundFrames,
                        unsigned slots)
{
    plan_ = &plan;
    call_ = call;
    roundFrames_ = roundFrames;
    rounds_ = uint32_t((uint64_t(call.frameCount) + roundFrames - 1) / roundFrames);
    slots_ = slots < rounds_ ? slots : rounds_;
    sumJobsPerRound_ = (roundFrames + kSumFrames - 1) / kSumFrames;
    sumJobs_ = uint64_t(rounds_) * sumJobsPerRound_;
    sliceCount_ = unsigned(plan.slices.size());
    if (storage_.size() < slots_ * plan.slotDoubles)
        storage_.resize(slots_ * plan.slotDoubles);
    if (ticketCount_ < sliceCount_) {
        tickets_ = std::make_unique<Counter[]>(sliceCount_);
        ticketCount_ = sliceCount_;
    }
    for (unsigned s = 0; s < kMaxRingSlots; ++s) {
        done_[s].value.store(0, std::memory_order_relaxed);
        summed_[s].value.store(0, std::memory_order_relaxed);
    }
    nextSum_.value.store(0, std::memory_order_relaxed);
    slicesFinished_.value.store(0, std::memory_order_relaxed);
    for (unsigned s = 0; s < sliceCount_; ++s)
        tickets_[s].value.store(0, std::memory_order_relaxed);
}

uint32_t RoundRing::round_frames(uint64_t round) const
{
    const uint64_t left = call_.frameCount - round * roundFrames_;
    return left < roundFrames_ ? uint32_t(left) : roundFrames_;
}

bool RoundRing::round_complete(uint64_t round) const
{
    return done_[round % slots_].value.load(std::memory_order_acquire) >=
           uint64_t(sliceCount_) * (round / slots_ + 1);
}

bool RoundRing::round_summed(uint64_t round) const
{
    return summed_[round % slots_].value.load(std::memory_order_acquire) >=
           uint64_t(sumJobsPerRound_) * (round / slots_ + 1);
}

bool RoundRing::slot_free(uint64_t round) const
{
    return round < slots_ || round_summed(round - slots_);
}

void RoundRing::run_slice(const Slice &slice, uint32_t first, uint32_t frames, double *slot) const
{
    double *values = slot + slice.offset;
    for (uint32_t done = 0; done < frames; done += kKernelFrames) {
        BandRun run{};
        run.carrier =
            call_.carrier + size_t(first + done) * (call_.state->channelCount == 2 ? 2u : 1u);
        run.modulator = call_.modulator + first + done;
        run.frameCount = frames - done < kKernelFrames ? frames - done : kKernelFrames;
        run.bandBegin = slice.bandBegin;
        run.bandEnd = slice.bandEnd;
        run.values = values + size_t(done) * slice.width;
        run.cascade = slice.cascade;
        run.valueStride = slice.width;
        run_bands(*call_.state, run, call_.isa);
    }
}

// Frames [from, to) of the round starting at frame `first`, four frames at a
// time so that four independent sums are in flight.
void RoundRing::sum_round(uint32_t first, uint32_t from, uint32_t to, const double *slot) const
{
    const unsigned channels = call_.state->channelCount == 2 ? 2 : 1;
    float *out = call_.output + size_t(first) * channels;
    for (unsigned c = 0; c < channels; ++c) {
        const std::vector<SlicePair> &pairs = plan_->pairs[c];
        uint32_t t = from;
        for (; t + 4 <= to; t += 4) {
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (const SlicePair &p : pairs) {
                const unsigned we = p.envelopeWidth, wy = p.carrierWidth;
                const double *e = slot + p.envelopeOffset + size_t(t) * we;
                const double *y = slot + p.carrierOffset + size_t(t) * wy;
                const unsigned bands = p.bandEnd - p.bandBegin;
                for (unsigned b = 0; b < bands; ++b) {
                    s0 = add_band_product(s0, y[b], e[b]);
                    s1 = add_band_product(s1, y[wy + b], e[we + b]);
                    s2 = add_band_product(s2, y[2 * wy + b], e[2 * we + b]);
                    s3 = add_band_product(s3, y[3 * wy + b], e[3 * we + b]);
                }
            }
            out[size_t(t) * channels + c] = float(s0);
            out[size_t(t + 1) * channels + c] = float(s1);
            out[size_t(t + 2) * channels + c] = float(s2);
            out[size_t(t + 3) * channels + c] = float(s3);
        }
        for (; t < to; ++t) {
            double sum = 0.0;
            for (const SlicePair &p : pairs) {
                const double *e = slot + p.envelopeOffset + size_t(t) * p.envelopeWidth;
                const double *y = slot + p.carrierOffset + size_t(t) * p.carrierWidth;
                const unsigned bands = p.bandEnd - p.bandBegin;
                for (unsigned b = 0; b < bands; ++b)
                    sum = add_band_product(sum, y[b], e[b]);
            }
            out[size_t(t) * channels + c] = float(sum);
        }
    }
}

// Takes and runs the next sum job if its round is complete and not later
// than `lastRound`.  False when there was none to take.
bool RoundRing::take_sum(uint64_t lastRound)
{
    uint64_t next = nextSum_.value.load(std::memory_order_acquire);
    if (next >= sumJobs_)
        return false;
    const uint64_t round = next / sumJobsPerRound_;
    if (round > lastRound || !round_complete(round))
        return false;
    if (!nextSum_.value.compare_exchange_strong(next, next + 1, std::memory_order_acq_rel))
        return true;  // another worker took it; there may be more
    const uint32_t frames = round_frames(round);
    const uint32_t from = uint32_t(next % sumJobsPerRound_ * kSumFrames);
    const uint32_t to = from + kSumFrames < frames ? from + kSumFrames : frames;
    const unsigned slot = unsigned(round % slots_);
    if (from < to)
        sum_round(uint32_t(round * roundFrames_), from, to, slot_values(slot));
    summed_[slot].value.fetch_add(1, std::memory_order_acq_rel);
    progress_.notify();
    return true;
}

// Runs the next round of `slice` if no one else runs it, it has rounds left
// and its ring slot is free.  The round's values and the slice's record bands
// are handed on by the ticket.
bool RoundRing::run_slice_round(unsigned slice)
{
    Counter &ticket = tickets_[slice];
    uint64_t seen = ticket.value.load(std::memory_order_acquire);
    const uint64_t round = seen / 2;
    if ((seen & 1) != 0 || round >= rounds_ || !slot_free(round))
        return false;
    if (!ticket.value.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire))
        return false;
    const unsigned slot = unsigned(round % slots_);
    run_slice(plan_->slices[slice], uint32_t(round * roundFrames_), round_frames(round),
              slot_values(slot));
    ticket.value.store(2 * (round + 1), std::memory_order_release);
    done_[slot].value.fetch_add(1, std::memory_order_acq_rel);
    if (round + 1 == rounds_)
        slicesFinished_.value.fetch_add(1, std::memory_order_acq_rel);
    progress_.notify();
    return true;
}

// The next round of the slice furthest behind that can run now: the round
// that holds everyone up is run by whoever is free.
bool RoundRing::steal_slice_round()
{
    unsigned best = sliceCount_;
    uint64_t lowest = ~uint64_t(0);
    for (unsigned s = 0; s < sliceCount_; ++s) {
        const uint64_t seen = tickets_[s].value.load(std::memory_order_relaxed);
        if ((seen & 1) == 0 && seen / 2 < rounds_ && seen < lowest) {
            lowest = seen;
            best = s;
        }
    }
    return best < sliceCount_ && run_slice_round(best);
}

// The worker runs the one of its slices furthest behind, round after round.
// Before each round of its own it takes up to a round's worth of sum jobs
// at least two rounds behind, so that the workers ahead do the sums and the
// one that completes a round goes on with its slices.  A round is complete
// only once every slice has read its carrier frames, and later rounds read
// later frames only, so the output may be the carrier buffer.
void RoundRing::work(unsigned worker)
{
    const unsigned first = plan_->firstSlice[worker];
    const unsigned end = plan_->firstSlice[worker + 1];
    for (;;) {
        const uint32_t seen = progress_.value();
        unsigned mine = end;
        uint64_t lowest = ~uint64_t(0);
        for (unsigned s = first; s < end; ++s) {
            const uint64_t ticket = tickets_[s].value.load(std::memory_order_relaxed);
            if ((ticket & 1) == 0 && ticket / 2 < rounds_ && ticket < lowest) {
                lowest = ticket;
                mine = s;
            }
        }
        if (mine != end) {
            const uint64_t round = lowest / 2;
            if (round >= 2) {
                for (unsigned i = 0; i < sumJobsPerRound_ && take_sum(round - 2); ++i) {
                }
            }
            if (run_slice_round(mine))
                continue;
        }
        if (take_sum(rounds_) || steal_slice_round())
            continue;
        if (slicesFinished_.value.load(std::memory_order_acquire) == sliceCount_ &&
            nextSum_.value.load(std::memory_order_acquire) >= sumJobs_)
            return;
        progress_.wait_for_change(seen);
    }
}

}  // namespace vocoder_detail
