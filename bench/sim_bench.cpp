// What bounds vocoder-sim's time: one pass of a band's filter over 60 s of
// 22050 Hz samples, one band alone (run_cascade) and eight side by side in
// the group kernels on every path this processor runs, and the noise
// carrier of one band over the same samples.  Each band's passes follow
// each other (a backward pass starts from the forward pass's last value),
// so a band's six passes at the defaults are a floor on the run however
// many CPUs share the bands.  Run by scripts/bench_sim.sh.
#include "sim/butterworth.h"
#include "sim/lane_kernels.h"
#include "sim/noise.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 22050.0;
constexpr size_t kSamples = 60 * 22050;
constexpr size_t kBlock = 16384;

// Band-pass l of eight, order `order`, or the 160 Hz envelope low-pass.
sim::Cascade design(int64_t order, uint32_t l)
{
    return order == 0 ? sim::design_low_pass(2, 160.0, kRate)
                      : sim::design_band_pass(static_cast<uint32_t>(order), 100.0 + 600.0 * l,
                                              200.0 + 1000.0 * l, kRate);
}

// Range 0: the band-pass order (0 for the envelope low-pass).
void BM_OneBandPass(benchmark::State &state)
{
    const sim::Cascade cascade = design(state.range(0), 3);
    std::vector<double> block(kBlock, 0.25);
    for (auto _ : state) {
        sim::CascadeState z;
        for (size_t done = 0; done < kSamples; done += kBlock)
            sim::run_cascade(cascade, z, block.data(), std::min(kBlock, kSamples - done));
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_OneBandPass)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond);

// Range 0: the path; range 1: the band-pass order (0 for the low-pass).
void BM_GroupPass(benchmark::State &state)
{
    const auto isa = static_cast<sim::LaneIsa>(state.range(0));
    if (!sim::lane_isa_available(isa)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    sim::Cascade cascades[sim::kGroupLanes];
    const sim::Cascade *lanes[sim::kGroupLanes];
    for (uint32_t l = 0; l < sim::kGroupLanes; ++l) {
        cascades[l] = design(state.range(1), l);
        lanes[l] = &cascades[l];
    }
    const sim::GroupCascade group = sim::group_cascade(lanes);
    std::vector<double> block(kBlock * sim::kGroupLanes, 0.25);
    for (auto _ : state) {
        sim::GroupState z;
        for (size_t done = 0; done < kSamples; done += kBlock)
            sim::run_group_cascade(isa, group, z, block.data(), std::min(kBlock, kSamples - done));
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_GroupPass)
    ->ArgsProduct({{0, 1, 2}, {3, 0}})
    ->ArgNames({"path", "order"})
    ->Unit(benchmark::kMillisecond);

void BM_NoiseCarrier(benchmark::State &state)
{
    std::vector<double> block(kBlock);
    for (auto _ : state) {
        sim::GaussianNoise noise(1, 0);
        for (size_t done = 0; done < kSamples; done += kBlock)
            noise.fill(block.data(), std::min(kBlock, kSamples - done));
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_NoiseCarrier)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
