#include "vocoding_run.h"

#include "terminal_notes.h"
#include "wave_reader.h"

#include "audio_out/wave_writer.h"
#include "vocoder/threaded_vocoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool all_finite(const float *samples, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            return false;
    }
    return true;
}

}  // namespace

void vocode_in_blocks(VocoderState *state, float *carrier, const float *modulator,
                      uint64_t frameCount, uint64_t maxBlock, unsigned threadCount)
{
    const uint64_t channels = state->channelCount;
    vocoder::ThreadedVocoder threads(threadCount);
    uint64_t done = 0;
    while (done < frameCount) {
        const uint64_t block = frameCount - done < maxBlock ? frameCount - done : maxBlock;
        float *at = carrier + done * channels;
        threads.process(state, at, modulator + done, at, static_cast<uint32_t>(block));
        done += block;
    }
}

bool names_standard_output(const char *path)
{
    if (std::strcmp(path, "-") == 0)
        return true;
    struct stat named;
    struct stat standardOutput;
    return stat(path, &named) == 0 && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
           named.st_dev == standardOutput.st_dev && named.st_ino == standardOutput.st_ino;
}

int run_vocoding(const Settings &settings)
{
    // The output stream must stay a clean WAVE file when it is standard
    // output, so the messages go to standard error then.
    FILE *const messages = names_standard_output(settings.outputPath) ? stderr : stdout;

    // On a terminal the reason follows the message.
    const auto explain = [&](const char *path, const std::string &reason) {
        std::fflush(messages);
        if (!reason.empty())
            print_note(settings.quiet, "\"" + std::string(path) + "\": " + reason);
    };
    ReadFailure why = ReadFailure::kNone;
    SampleBuffer carrier;
    if (!read_wave_file(settings.carrierPath, carrier, &why)) {
        std::fprintf(messages, "Error: Could not read carrier file \"%s\".\n",
                     settings.carrierPath);
        explain(settings.carrierPath, read_failure_reason(settings.carrierPath, why));
        return kExitFailure;
    }
    SampleBuffer modulator;
    if (!read_wave_file(settings.modulatorPath, modulator, &why)) {
        std::fprintf(messages, "Error: Could not read modulator file \"%s\".\n",
                     settings.modulatorPath);
        explain(settings.modulatorPath, read_failure_reason(settings.modulatorPath, why));
        return kExitFailure;
    }

    if (carrier.channelCount > VOCODER_MAX_CHANNELS) {
        std::fprintf(
            messages,
            "Error: The carrier has %u channels.\nThe maximum allowed number of channels is 2.\n"
            "This restriction may be lifted in a future version.\n",
            carrier.channelCount);
        return kExitFailure;
    }
    if (modulator.channelCount > 1) {
        std::fprintf(
            messages,
            "Error: The modulator has %u channels.\nThe maximum allowed number of channels is 1.\n"
            "This restriction may be lifted in a future version.\n",
            modulator.channelCount);
        return kExitFailure;
    }
    if (carrier.sampleRate != modulator.sampleRate) {
        std::fprintf(messages,
                     "Error: The carrier has a sample rate of %u and the modulator has %u.\n"
                     "The carrier and modulator currently need to have the same sample rate.\n"
                     "This restriction may be lifted in a future version.\n",
                     carrier.sampleRate, modulator.sampleRate);
        return kExitFailure;
    }

    if (carrier.frameCount < modulator.frameCount) {
        std::fputs("Info: The modulator is longer than the carrier.\n"
                   "The output will only be as long as the carrier.\n",
                   messages);
        modulator.frameCount = carrier.frameCount;
    } else if (modulator.frameCount < carrier.frameCount) {
        std::fputs("Info: The carrier is longer than the modulator.\n"
                   "The output will only be as long as the modulator.\n",
                   messages);
        carrier.frameCount = modulator.frameCount;
    }
    const uint64_t frames = carrier.frameCount;
    const uint64_t samples = frames * carrier.channelCount;

    // Large (three banks at full capacity) but a plain local, as the engine
    // expects; vocoder_init sets every field that is read later.
    VocoderState state;
    if (!vocoder_init(&state, static_cast<uint8_t>(settings.bandCount),
                      static_cast<uint8_t>(settings.filtersPerBand), carrier.sampleRate,
                      static_cast<uint8_t>(carrier.channelCount))) {
        std::fprintf(messages,
                     "Error: The sample rate of %u Hz is not supported.\n"
                     "The allowed range is between 8000 and 192000 Hz (inclusive).\n",
                     carrier.sampleRate);
        return kExitFailure;
    }
    // The engine tests no sample: one NaN or infinity would spread through
    // every filter history and turn the whole result into silence or noise.
    // Only the frames that will be vocoded count; a cut-off tail is never read.
    if (!all_finite(carrier.samples.get(), samples)) {
        std::fprintf(
            messages,
            "Error: The carrier file \"%s\" contains samples that are not finite numbers.\n",
            settings.carrierPath);
        return kExitFailure;
    }
    if (!all_finite(modulator.samples.get(), frames)) {
        std::fprintf(
            messages,
            "Error: The modulator file \"%s\" contains samples that are not finite numbers.\n",
            settings.modulatorPath);
        return kExitFailure;
    }
    vocoder_set_reaction_time(&state, static_cast<float>(settings.reactionTime));
    vocoder_set_formant_shift(&state, static_cast<float>(settings.formantShift));

    const float carrierPeak = peak_absolute(carrier.samples.get(), samples);
    vocode_in_blocks(&state, carrier.samples.get(), modulator.samples.get(), frames, UINT32_MAX,
                     settings.threadCount);
    modulator.samples.reset();
    const float outputPeak = peak_absolute(carrier.samples.get(), samples);

    // A silent result has no finite level ratio; it stays silent at gain 1.
    const float gain = outputPeak > 0.0f ? carrierPeak / outputPeak : 1.0f;
    int writeError = 0;
    const bool written =
        write_output_file(settings.outputPath, carrier.sampleRate, carrier.channelCount,
                          carrier.samples.get(), frames, gain, &writeError);
    carrier.samples.reset();
    if (!written) {
        std::fprintf(messages, "Error: Could not write output file \"%s\".\n", settings.outputPath);
        explain(settings.outputPath, write_failure_reason(writeError));
        return kExitFailure;
    }
    std::fputs("Success.\n", messages);
    return kExitSuccess;
}
