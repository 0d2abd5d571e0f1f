// The LV2 plugin's cost per run() call at its default controls, as a host
// calls it: the plugin object alone (the LV2 entry points add one indirect
// call), stereo and mono, at block sizes from 1 frame (lv2apply, or a host
// that splits its block at every automation event) to 4096.  us_per_call is
// the mean wall time of one call.
#include "plugin/vocoder_plugin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using vocoder_plugin::kControlCount;
using vocoder_plugin::kControlRanges;
using vocoder_plugin::VocoderPlugin;

constexpr double kPluginRate = 44100.0;
constexpr uint32_t kSignalFrames = 1 << 16;

// Argument 0: frames per call; argument 1: carrier channels.  The calls walk
// through a 1.5 s signal (a saw chord over a speech-like modulator: pulses
// through a resonance), wrapping at its end, so that every call processes
// new frames as in a host.
void BM_PluginCall(benchmark::State &run)
{
    const auto frames = uint32_t(run.range(0));
    const auto channels = unsigned(run.range(1));
    std::unique_ptr<VocoderPlugin> plugin = VocoderPlugin::create(kPluginRate, channels);
    if (!plugin) {
        run.SkipWithError("the plugin refused the rate");
        return;
    }
    plugin->activate();

    std::vector<std::vector<float>> carrier(channels, std::vector<float>(kSignalFrames));
    std::vector<float> modulator(kSignalFrames);
    double y1 = 0.0, y2 = 0.0;
    const double w = 2.0 * 3.14159265358979 * 700.0 / kPluginRate;
    for (uint32_t i = 0; i < kSignalFrames; ++i) {
        const double pulse = i % 320 == 0 ? 1.0 : 0.0;
        const double y = pulse + 2.0 * 0.995 * std::cos(w) * y1 - 0.995 * 0.995 * y2;
        y2 = y1;
        y1 = y;
        modulator[i] = float(0.05 * y);
        for (unsigned c = 0; c < channels; ++c)
            carrier[c][i] = float(std::fmod(i * (110.0 + 55.0 * c) / kPluginRate, 1.0) - 0.5);
    }
    std::vector<std::vector<float>> output(channels, std::vector<float>(kSignalFrames));

    float values[kControlCount];
    const float *controls[kControlCount];
    for (unsigned c = 0; c < kControlCount; ++c) {
        values[c] = kControlRanges[c].defaultValue;
        controls[c] = &values[c];
    }
    const float *in[2] = {};
    float *out[2] = {};
    uint32_t at = 0;
    for (auto _ : run) {
        if (at + frames > kSignalFrames)
            at = 0;
        for (unsigned c = 0; c < channels; ++c) {
            in[c] = carrier[c].data() + at;
            out[c] = output[c].data() + at;
        }
        plugin->run(in, modulator.data() + at, out, controls, frames);
        benchmark::DoNotOptimize(out[0]);
        at += frames;
    }
    const double calls = double(run.iterations());
    run.counters["us_per_call"] =
        benchmark::Counter(calls * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    run.counters["x_realtime"] =
        benchmark::Counter(calls * frames / kPluginRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginCall)
    ->ArgNames({"frames", "channels"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 64, 256, 4096}, {2, 1}})
    ->UseRealTime();

}  // namespace
