// The plugin's cost per call in each format beside the LV2 build, in one
// run: the LV2 module through lilv, the CLAP and VST3 builds through the
// tests' own offline hosts (plugin/tests/format_hosts.h), at the default
// controls and block sizes from 1 frame to 4096.  Each call is the host's
// one call into the plugin over buffers already filled; us_per_call is its
// mean wall time, to be read beside the LV2 row of the same size.
#include "format_hosts.h"
#include "lilv_host.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

constexpr double kRate = 44100.0;
constexpr uint32_t kMaxBlock = 4096;

enum Format { kLv2, kClap, kVst3 };

// A saw chord over pulses through a resonance, as plugin_bench.cpp's.
void fill(float *carrierLeft, float *carrierRight, float *modulator, uint32_t frames)
{
    double y1 = 0.0, y2 = 0.0;
    const double w = 2.0 * 3.14159265358979 * 700.0 / kRate;
    for (uint32_t i = 0; i < frames; ++i) {
        const double y =
            (i % 320 == 0 ? 1.0 : 0.0) + 2.0 * 0.995 * std::cos(w) * y1 - 0.995 * 0.995 * y2;
        y2 = y1;
        y1 = y;
        modulator[i] = float(0.05 * y);
        carrierLeft[i] = float(std::fmod(i * 110.0 / kRate, 1.0) - 0.5);
        carrierRight[i] = float(std::fmod(i * 165.0 / kRate, 1.0) - 0.5);
    }
}

// Argument 0: frames per call; argument 1: the format.  The inputs stay as
// filled, so every call does the same work.
void BM_FormatCall(benchmark::State &run)
{
    const auto frames = uint32_t(run.range(0));
    const auto format = Format(run.range(1));
    std::unique_ptr<lilv_host::Instance> lv2;
    std::unique_ptr<format_hosts::Host> host;
    if (format == kLv2) {
        lv2 = std::make_unique<lilv_host::Instance>(VOCODER_LV2_URI, kRate, kMaxBlock);
        if (!lv2->ok()) {
            run.SkipWithError("the LV2 bundle is not staged");
            return;
        }
        fill(lv2->input_buffer(0), lv2->input_buffer(1), lv2->input_buffer(2), kMaxBlock);
    } else {
        host = format == kClap ? format_hosts::open_clap(VOCODER_CLAP_PATH, kRate, kMaxBlock)
                               : format_hosts::open_vst3(VOCODER_VST3_PATH, kRate, kMaxBlock);
        if (!host->error().empty()) {
            run.SkipWithError(host->error().c_str());
            return;
        }
        fill(host->input_buffer(0), host->input_buffer(1), host->input_buffer(2), kMaxBlock);
    }
    for (auto _ : run) {
        if (lv2)
            lv2->run_block(frames);
        else
            host->process_block(frames);
    }
    const double calls = double(run.iterations());
    run.counters["us_per_call"] =
        benchmark::Counter(calls * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FormatCall)
    ->ArgNames({"frames", "format"})
    ->ArgsProduct({{1, 16, 256, 4096}, {kLv2, kClap, kVst3}})
    ->UseRealTime();

}  // namespace
