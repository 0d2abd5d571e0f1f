// One run of the program's work with the thread count as an argument, for
// the benchmark's runs side by side:
//   one_run THREADS CARRIER MODULATOR OUTPUT BANDS FILTERS
// Reads both files, vocodes in place on a ThreadedVocoder of THREADS threads
// (0 automatic), scales to the carrier's peak and writes the output, as the
// program does with the default reaction time and formant shift.
#include "app/wave_reader.h"
#include "audio_out/wave_writer.h"
#include "vocoder/threaded_vocoder.h"
#include "vocoder/vocoder.h"

#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 7)
        return 2;
    SampleBuffer carrier, modulator;
    if (!read_wave_file(argv[2], carrier))
        return 1;
    if (!read_wave_file(argv[3], modulator))
        return 1;
    const uint64_t frames =
        carrier.frameCount < modulator.frameCount ? carrier.frameCount : modulator.frameCount;
    auto state = std::make_unique<VocoderState>();
    int ok = vocoder_init(state.get(), uint8_t(std::atoi(argv[5])), uint8_t(std::atoi(argv[6])),
                          carrier.sampleRate, uint8_t(carrier.channelCount));
    const uint64_t samples = frames * carrier.channelCount;
    float *out = carrier.samples.get();
    const float before = peak_absolute(out, samples);
    vocoder::ThreadedVocoder vocoder(unsigned(std::atoi(argv[1])));
    ok = ok && vocoder.process(state.get(), out, modulator.samples.get(), out, uint32_t(frames));
    modulator.samples.reset();
    const float after = peak_absolute(out, samples);
    ok = ok && write_output_file(argv[4], carrier.sampleRate, carrier.channelCount, out, frames,
                                 after > 0.0f ? before / after : 1.0f);
    return ok ? 0 : 1;
}
