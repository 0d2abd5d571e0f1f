#include "vocoding_run.h"

#include "wave_reader.h"

#include "audio_out/wave_writer.h"
#include "vocoder/threaded_vocoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
                      uint64_t frameCount, uint64_t maxBlock)
{
    const uint64_t channels = state->channelCount;
    vocoder::ThreadedVocoder threads(0);
    uint64_t done = 0;
    while (done < frameCount) {
        const uint64_t block = frameCount - done < maxBlock ? frameCount - done : maxBlock;
        float *at = carrier + done * channels;
        threads.process(state, at, modulator + done, at, static_cast<uint32_t>(block));
        done += block;
    }
}

int run_vocoding(const Settings &settings)
{
    SampleBuffer carrier;
    if (!read_wave_file(settings.carrierPath, carrier)) {
        std::printf("Error: Could not read carrier file \"%s\".\n", settings.carrierPath);
        return kExitFailure;
    }
    SampleBuffer modulator;
    if (!read_wave_file(settings.modulatorPath, modulator)) {
        std::free(carrier.samples);
        std::printf("Error: Could not read modulator file \"%s\".\n", settings.modulatorPath);
        return kExitFailure;
    }

    auto release_both = [&] {
        std::free(carrier.samples);
        std::free(modulator.samples);
    };
    if (carrier.channelCount > VOCODER_MAX_CHANNELS) {
        release_both();
        std::printf(
            "Error: The carrier has %u channels.\nThe maximum allowed number of channels is 2.\n"
            "This restriction may be lifted in a future version.\n",
            carrier.channelCount);
        return kExitFailure;
    }
    if (modulator.channelCount > 1) {
        release_both();
        std::printf(
            "Error: The modulator has %u channels.\nThe maximum allowed number of channels is 1.\n"
            "This restriction may be lifted in a future version.\n",
            modulator.channelCount);
        return kExitFailure;
    }
    if (carrier.sampleRate != modulator.sampleRate) {
        release_both();
        std::printf("Error: The carrier has a sample rate of %u and the modulator has %u.\n"
                    "The carrier and modulator currently need to have the same sample rate.\n"
                    "This restriction may be lifted in a future version.\n",
                    carrier.sampleRate, modulator.sampleRate);
        return kExitFailure;
    }

    if (carrier.frameCount < modulator.frameCount) {
        std::puts("Info: The modulator is longer than the carrier.\n"
                  "The output will only be as long as the carrier.");
        modulator.frameCount = carrier.frameCount;
    } else if (modulator.frameCount < carrier.frameCount) {
        std::puts("Info: The carrier is longer than the modulator.\n"
                  "The output will only be as long as the modulator.");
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
        release_both();
        std::printf("Error: The sample rate of %u Hz is not supported.\n"
                    "The allowed range is between 8000 and 192000 Hz (inclusive).\n",
                    carrier.sampleRate);
        return kExitFailure;
    }
    // The engine tests no sample: one NaN or infinity would spread through
    // every filter history and turn the whole result into silence or noise.
    // Only the frames that will be vocoded count; a cut-off tail is never read.
    if (!all_finite(carrier.samples, samples)) {
        release_both();
        std::printf(
            "Error: The carrier file \"%s\" contains samples that are not finite numbers.\n",
            settings.carrierPath);
        return kExitFailure;
    }
    if (!all_finite(modulator.samples, frames)) {
        release_both();
        std::printf(
            "Error: The modulator file \"%s\" contains samples that are not finite numbers.\n",
            settings.modulatorPath);
        return kExitFailure;
    }
    vocoder_set_reaction_time(&state, static_cast<float>(settings.reactionTime));
    vocoder_set_formant_shift(&state, static_cast<float>(settings.formantShift));

    const float carrierPeak = peak_absolute(carrier.samples, samples);
    vocode_in_blocks(&state, carrier.samples, modulator.samples, frames);
    std::free(modulator.samples);
    const float outputPeak = peak_absolute(carrier.samples, samples);

    // A silent result has no finite level ratio; it stays silent at gain 1.
    const float gain = outputPeak > 0.0f ? carrierPeak / outputPeak : 1.0f;
    const bool written = write_output_file(settings.outputPath, carrier.sampleRate,
                                           carrier.channelCount, carrier.samples, frames, gain);
    std::free(carrier.samples);
    if (!written) {
        std::printf("Error: Could not write output file \"%s\".\n", settings.outputPath);
        return kExitFailure;
    }
    std::puts("Success.");
    return kExitSuccess;
}
