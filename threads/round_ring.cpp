#include "threads/round_ring.h"

#include "vocoder/signal_step.h"

namespace vocoder::detail {
namespace {

// A round's sums, complete: each rounded to the output as every path of the
// engine rounds its band sum.
void round_to_output(const double *sums, size_t count, float *output)
{
    for (size_t i = 0; i < count; ++i)
        output[i] = output_sample(sums[i]);
}

}  // namespace

void RoundRing::prepare(const ThreadPlan &plan, const RoundCall &call, uint32_t roundFrames,
                        unsigned slots)
{
    plan_ = &plan;
    call_ = call;
    channels_ = carrier_channels(*call.state);
    roundFrames_ = roundFrames;
    rounds_ = uint32_t((uint64_t(call.frameCount) + roundFrames - 1) / roundFrames);
    slots_ = slots < rounds_ ? slots : rounds_;
    spanCount_ = unsigned(plan.spans.size());
    if (storage_.size() < slots_ * plan.slotDoubles)
        storage_.resize(slots_ * plan.slotDoubles);
    if (ticketCount_ < spanCount_) {
        tickets_ = std::make_unique<Counter[]>(spanCount_);
        ticketCount_ = spanCount_;
    }
    for (unsigned s = 0; s < spanCount_; ++s)
        tickets_[s].value.store(0, std::memory_order_relaxed);
    spansFinished_.value.store(0, std::memory_order_relaxed);
}

bool RoundRing::finished(unsigned span, uint64_t round) const
{
    return tickets_[span].value.load(std::memory_order_acquire) >= 2 * (round + 1);
}

// The span before has added its bands to the round, or the round is span
// 0's and its slot has reached the output.
bool RoundRing::runnable(unsigned span, uint64_t round) const
{
    if (span > 0)
        return finished(span - 1, round);
    return round < slots_ || finished(spanCount_ - 1, round - slots_);
}

// The span's kernel calls for each block of the round in turn.  A span that
// starts inside a cascade reads the slot's carry before it writes it: its
// first call reads what the span before left for its first vector, its last
// call writes the carry of its last vector over the same frames.
void RoundRing::run_span(unsigned span, uint64_t round)
{
    const SpanParts &parts = plan_->parts[span];
    const uint64_t first = round * roundFrames_;
    const uint64_t left = call_.frameCount - first;
    const uint32_t frames = left < roundFrames_ ? uint32_t(left) : roundFrames_;
    double *sums = storage_.data() + (round % slots_) * plan_->slotDoubles;
    double *carry = sums + plan_->carryOffset;
    if (span == 0) {
        for (size_t i = 0; i < size_t(frames) * channels_; ++i)
            sums[i] = 0.0;
    }
    for (uint32_t done = 0; done < frames; done += kKernelFrames) {
        for (unsigned p = 0; p < parts.count; ++p) {
            const SpanPart &part = parts.part[p];
            BandRun run{};
            run.carrier = call_.carrier + (first + done) * channels_;
            run.modulator = call_.modulator + first + done;
            run.frameCount = frames - done < kKernelFrames ? frames - done : kKernelFrames;
            run.bandBegin = part.bandBegin;
            run.bandEnd = part.bandEnd;
            run.sums = sums + size_t(done) * channels_;
            run.sectionBegin = part.sectionBegin;
            run.sectionEnd = part.sectionEnd;
            run.carryIn = carry + size_t(done) * plan_->carryStride;
            run.carryOut = carry + size_t(done) * plan_->carryStride;
            run.carryStride = plan_->carryStride;
            run_bands(*call_.state, run, call_.isa);
        }
    }
    // Every span has read this round's carrier frames, so the output may
    // be the carrier buffer.
    if (span + 1 == spanCount_)
        round_to_output(sums, size_t(frames) * channels_, call_.output + first * channels_);
}

// Runs the next round of `span` if no one else runs it, it has rounds left
// and it can run now.  The round's sums and the span's record bands are
// handed on by the ticket.
bool RoundRing::run_span_round(unsigned span)
{
    Counter &ticket = tickets_[span];
    uint64_t seen = ticket.value.load(std::memory_order_acquire);
    const uint64_t round = seen / 2;
    if ((seen & 1) != 0 || round >= rounds_ || !runnable(span, round))
        return false;
    if (!ticket.value.compare_exchange_strong(seen, seen + 1, std::memory_order_acquire))
        return false;
    run_span(span, round);
    ticket.value.store(2 * (round + 1), std::memory_order_release);
    if (round + 1 == rounds_)
        spansFinished_.value.fetch_add(1, std::memory_order_acq_rel);
    progress_.notify();
    return true;
}

// The next round of the span furthest behind that can run now.
bool RoundRing::steal_stage_round()
{
    unsigned best = spanCount_;
    uint64_t lowest = ~uint64_t(0);
    for (unsigned s = 0; s < spanCount_; ++s) {
        const uint64_t seen = tickets_[s].value.load(std::memory_order_relaxed);
        if ((seen & 1) == 0 && seen / 2 < rounds_ && seen < lowest && runnable(s, seen / 2)) {
            lowest = seen;
            best = s;
        }
    }
    return best < spanCount_ && run_span_round(best);
}

void RoundRing::work(unsigned worker)
{
    for (;;) {
        const uint32_t seen = progress_.value();
        if (run_span_round(worker) || steal_stage_round())
            continue;
        if (spansFinished_.value.load(std::memory_order_acquire) == spanCount_)
            return;
        progress_.wait_for_change(seen);
    }
}

}  // namespace vocoder::detail
