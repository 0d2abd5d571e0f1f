#include "run/output_gain.h"

#include "run/run_blocks.h"
#include "run/whole_signal.h"
#include "sound/wet_mix.h"

#include <cerrno>
#include <memory>
#include <vector>

namespace {

// The measuring pass of a blend that --level or --loudness scales: its peak
// and, given a meter, its loudness; both files are rewound afterwards.
bool measure_blend(ScratchFile &vocoded, const Blend &blend, uint32_t channels, uint64_t frames,
                   float &peak, LoudnessMeter *meter, int &error)
{
    std::vector<float> block(kRunBlockFrames * channels);
    std::vector<float> dryBlock(kRunBlockFrames * channels);
    const bool measured = walk_blocks(frames, kRunBlockFrames, [&](uint64_t, uint64_t n) {
        if (!read_signal(vocoded, blend, block.data(), dryBlock.data(), n * channels)) {
            error = errno != 0 ? errno : EIO;
            return false;
        }
        take_peak(peak, block.data(), n * channels);
        if (meter != nullptr && !meter->add(block.data(), static_cast<size_t>(n))) {
            error = ENOMEM;
            return false;
        }
        return true;
    });
    if (!measured)
        return false;
    if (!vocoded.rewind() || !blend.dry->rewind()) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

bool read_signal(ScratchFile &vocoded, const Blend &blend, float *samples, float *drySamples,
                 uint64_t count)
{
    if (!vocoded.read(samples, count))
        return false;
    if (blend.dry == nullptr)
        return true;
    if (!blend.dry->read(drySamples, count))
        return false;
    wet_mix(samples, samples, drySamples, static_cast<size_t>(count), blend.peakGain, blend.wet);
    return true;
}

std::optional<OutputGain> decide_output_gain(Vocoded &vocoded, const RunPlan &plan,
                                             const Settings &settings, RunReport &report)
{
    const float peakGain = peak_match_gain(vocoded.carrierPeak, vocoded.outputPeak);
    // The signal the gain applies to: the vocoded samples, whose gain is the
    // peak match unless a level or loudness replaces it, or their blend with
    // the carrier, written at gain 1 unless a level or loudness is asked of
    // it.
    OutputGain out;
    out.gain = peakGain;
    float signalPeak = vocoded.outputPeak;
    const LoudnessMeter *meter = vocoded.meter.get();
    std::unique_ptr<LoudnessMeter> blendMeter;
    if (settings.wetMix) {
        out.blend = Blend{vocoded.dry.get(), peakGain, *settings.wetMix};
        out.gain = 1.0f;
        if (settings.levelDbfs || settings.loudnessLufs) {
            if (settings.loudnessLufs) {
                blendMeter = std::make_unique<LoudnessMeter>(plan.carrier.channelCount,
                                                             plan.carrier.sampleRate);
                if (!blendMeter->ok()) {
                    report.write_failed(ENOMEM);
                    return std::nullopt;
                }
            }
            signalPeak = 0.0f;
            int error = 0;
            if (!measure_blend(vocoded.samples, out.blend, plan.carrier.channelCount, plan.frames,
                               signalPeak, blendMeter.get(), error)) {
                report.write_failed(error);
                return std::nullopt;
            }
            meter = blendMeter.get();
        }
    }
    out.loudness = written_gain(settings, out.gain, signalPeak, meter);
    out.gain = out.loudness.gain;
    return out;
}
