/*
 * Reads the vocoded blocks back from the scratch file, scales and limits them, and stores them in
 * the output format, through a rate converter where that format needs another rate. write_file
 * prepares converter and writer, write_blocks runs the loop, and the outcome comes back as a
 * Written. writing_pass reports only from that record, after the writer has gone out of scope.
 */
#include "run/writing_pass.h"

#include "audio_out/format_writer.h"
#include "run/run_blocks.h"
#include "sound/rate_converter.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

// `error` has a meaning only when `ok` is false; `inPlace` can be set either way.
struct Written {
    bool ok = false;
    int error = 0;         // errno of the failure
    bool inPlace = false;  // the target was replaced in place (OutputTarget)
};

// Scales, limits and stores every block through `writer`, opened or not as
// `opened` says, after `converter` when there is one (the format's own
// rate); the writer, and with it a temporary file left by a failure, is
// gone when the caller's scope ends.
Written write_blocks(FormatWriter &writer, bool opened, RateConverter *converter, Vocoded &vocoded,
                     const OutputGain &gain, const RunPlan &plan, ProgressLine &progress)
{
    const uint32_t channels = plan.carrier.channelCount;
    const uint64_t frames = plan.frames;
    Written out;
    bool ok = opened;
    // Taken before the first block, so it is known even when a later write fails.
    out.inPlace = writer.replaced_in_place();
    std::vector<float> block(kRunBlockFrames * channels);
    // Stays empty without a dry signal, so only a blend pays for the second buffer.
    std::vector<float> dryBlock(gain.blend.dry != nullptr ? kRunBlockFrames * channels : 0);
    bool readFailed = false;
    ConvertingWriter<RateConverter> store(writer, converter, channels);
    if (ok) {
        ok = walk_blocks(frames, kRunBlockFrames, [&](uint64_t first, uint64_t n) {
            if (!read_signal(vocoded.samples, gain.blend, block.data(), dryBlock.data(),
                             n * channels)) {
                // A failed read may leave errno at 0; EIO then stands in, so that the report has a
                // cause.
                out.error = errno != 0 ? errno : EIO;
                readFailed = true;
                return false;
            }
            // Works at the run's own rate, ahead of any conversion inside `store`.
            scale_and_limit(block.data(), n * channels, gain.gain);
            if (!store.write(block.data(), n))
                return false;
            // Vocoding has already filled the bar up to kVocodingShare; halfway through the
            // frames, half of the remainder is added.
            progress.update(kVocodingShare +
                            (1.0 - kVocodingShare) * double(first + n) / double(frames));
            return true;
        });
    }
    if (ok)
        ok = store.end();
    // finish() is reached only when every block and the end of the store went well.
    out.ok = ok && writer.finish();
    // After a failed read the cause is already in `error`, and the writer's own error must not
    // replace it.
    if (!out.ok && !readFailed)
        out.error = writer.error();
    return out;
}

Written write_file(Vocoded &vocoded, const OutputGain &gain, const RunPlan &plan, const char *path,
                   ProgressLine &progress)
{
    const uint32_t rate = plan.carrier.sampleRate;
    const uint32_t channels = plan.carrier.channelCount;
    // Opus and some MP3 rates: converted on the way to the format's rate.
    const uint32_t storedRate = output_format_rate(plan.format, rate);
    std::unique_ptr<RateConverter> converter;
    // The writer is told the length at opening, so it has to be counted in frames of the stored
    // rate.
    uint64_t storedFrames = plan.frames;
    if (storedRate != rate) {
        converter = std::make_unique<RateConverter>(channels, rate, storedRate, plan.frames);
        storedFrames = resampled_length(plan.frames, rate, storedRate);
    }
    FormatWriter writer;
    // The short circuit keeps the writer from opening anything when the converter could not be set
    // up.
    const bool opened =
        (converter == nullptr || converter->ok()) &&
        writer.open(path, {plan.format, plan.encoding}, storedRate, channels, storedFrames);
    // Called even if opening failed, so that the error and the in-place flag are collected in one
    // place.
    return write_blocks(writer, opened, converter.get(), vocoded, gain, plan, progress);
}

}  // namespace

bool writing_pass(Vocoded &vocoded, const OutputGain &gain, const RunPlan &plan,
                  const Settings &settings, RunReport &report)
{
    ProgressLine &progress = report.progress();
    const Written written = write_file(vocoded, gain, plan, settings.outputPath, progress);
    if (!written.ok)
        report.write_failed(written.error);
    else
        progress.clear();
    // Told on failure as well, since the target has been replaced by then.
    if (written.inPlace)
        report.replaced_in_place();
    // Same function and arguments as in write_file, so the note names the rate actually used.
    const uint32_t storedRate = output_format_rate(plan.format, plan.carrier.sampleRate);
    if (written.ok && storedRate != plan.carrier.sampleRate)
        report.note(std::string(output_format_title(plan.format)) + " is written at " +
                    std::to_string(storedRate) + " Hz; the output was converted from " +
                    std::to_string(plan.carrier.sampleRate) + " Hz");
    return written.ok;
}
