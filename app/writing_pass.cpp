/*
 * Reads the vocoded signal block by block, scales and limits each block and stores it in the
 * output file. write_blocks does this work and hands back a Written, which writing_pass turns into
 * messages on the run's report. One buffer of kRunBlockFrames frames serves every block, so its
 * size does not grow with the signal.
 */
#include "app/writing_pass.h"

#include "app/run_blocks.h"
#include "audio_out/wave_writer.h"

#include <cerrno>
#include <vector>

namespace {

struct Written {
    bool ok = false;
    int error = 0;         // errno of the failure
    bool inPlace = false;  // the target was replaced in place (WaveFileWriter)
};

// Scales, limits and stores every block; the writer, and with it a
// temporary file left by a failure, is gone when this returns.
Written write_blocks(Vocoded &vocoded, const OutputGain &gain, const RunPlan &plan,
                     const char *path, ProgressLine &progress)
{
    const uint32_t channels = plan.carrier.channelCount;
    const uint64_t frames = plan.frames;
    Written out;
    WaveFileWriter writer;
    bool ok = writer.open(path, plan.carrier.sampleRate, channels, frames, plan.encoding);
    out.inPlace = writer.replaced_in_place();
    std::vector<float> block(kRunBlockFrames * channels);
    // Stays empty when there is no dry signal to blend, so its data() then points at no usable
    // storage.
    std::vector<float> dryBlock(gain.blend.dry != nullptr ? kRunBlockFrames * channels : 0);
    bool readFailed = false;
    if (ok) {
        ok = walk_blocks(frames, kRunBlockFrames, [&](uint64_t first, uint64_t n) {
            if (!read_signal(vocoded.samples, gain.blend, block.data(), dryBlock.data(),
                             n * channels)) {
                // EIO stands in when errno is 0, so that a failed read still carries an error
                // number.
                out.error = errno != 0 ? errno : EIO;
                readFailed = true;
                return false;
            }
            scale_and_limit(block.data(), n * channels, gain.gain);
            if (!writer.write(block.data(), n * channels))
                return false;
            progress.update(kVocodingShare +
                            (1.0 - kVocodingShare) * double(first + n) / double(frames));
            return true;
        });
    }
    out.ok = ok && writer.finish();
    // A failed read keeps the errno stored in the lambda, which writer.error() would overwrite.
    if (!out.ok && !readFailed)
        out.error = writer.error();
    return out;
}

}  // namespace

bool writing_pass(Vocoded &vocoded, const OutputGain &gain, const RunPlan &plan,
                  const Settings &settings, RunReport &report)
{
    ProgressLine &progress = report.progress();
    const Written written = write_blocks(vocoded, gain, plan, settings.outputPath, progress);
    if (!written.ok)
        report.write_failed(written.error);
    else
        progress.clear();
    // Told after a failure too: inPlace is set right after open(), before any block is stored.
    if (written.inPlace)
        report.replaced_in_place();
    return written.ok;
}
