/*
 * Drives the engine over signals held as arrays and turns its output, in place, into the samples
 * to be stored. A caller sets up a VocoderState, runs vocode_whole with it, then hands the result
 * and the carrier to finish_whole_output. That last step reads the carrier again, so the carrier
 * must not have been overwritten by the vocoding. One gain serves the whole signal, hence peaks
 * and loudness are measured in full passes before any sample is scaled.
 */
#include "run/whole_signal.h"

#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"
#include "sound/wet_mix.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The samples as the float file stores them: through the writer's own
// encoder and back, a block at a time.
void store_as_float_file(float *samples, uint64_t count)
{
    constexpr uint64_t kBlock = 65536;
    std::vector<uint8_t> bytes(kBlock * 4);
    // The scratch buffer stays at 65536 samples whatever the length: a count of 100000 goes as
    // 65536 and then 34464.
    for (uint64_t first = 0; first < count; first += kBlock) {
        const uint64_t n = count - first < kBlock ? count - first : kBlock;
        encode_samples(bytes.data(), SampleEncoding::kFloat32, samples + first,
                       static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) {
            // Little-endian, as the file holds it.
            const uint32_t v = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                               uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
            // Copies the bit pattern, since reading a uint32_t through a float pointer would break
            // the aliasing rules. Bytes 00 00 80 3F assemble to 0x3F800000, which is 1.0.
            std::memcpy(samples + first + i, &v, sizeof v);
        }
    }
}

}  // namespace

// The limits are tested on the full-width counts, before the casts below: 257 bands cast to
// uint8_t would reach the engine as 1.
bool set_up_engine(VocoderState &state, const EngineControls &controls, uint32_t sampleRate,
                   uint32_t channelCount)
{
    // Counts beyond 8 bits would wrap in the engine's fields.
    if (controls.bandCount > VOCODER_MAX_BANDS ||
        controls.filtersPerBand > VOCODER_MAX_FILTERS_PER_BAND ||
        channelCount > VOCODER_MAX_CHANNELS)
        return false;
    if (!vocoder_init(&state, static_cast<uint8_t>(controls.bandCount),
                      static_cast<uint8_t>(controls.filtersPerBand), sampleRate,
                      static_cast<uint8_t>(channelCount)))
        return false;
    vocoder_set_reaction_time(&state, static_cast<float>(controls.reactionTime));
    // An absent attack or release leaves the time that the reaction time has just set, so these
    // calls must stay after it.
    if (controls.attackTime)
        vocoder_set_attack_time(&state, static_cast<float>(*controls.attackTime));
    if (controls.releaseTime)
        vocoder_set_release_time(&state, static_cast<float>(*controls.releaseTime));
    if (controls.noiseAmount)
        vocoder_set_noise_amount(&state, static_cast<float>(*controls.noiseAmount));
    vocoder_set_formant_shift(&state, static_cast<float>(controls.formantShift));
    return true;
}

// A carrier peak of 0.5 over an output peak of 0.25 gives 2. The test also keeps a zero peak out
// of the division.
float peak_match_gain(float carrierPeak, float outputPeak)
{
    return outputPeak > 0.0f ? carrierPeak / outputPeak : 1.0f;
}

// A level wins when both a level and a loudness are set. `meter` is dereferenced only in the
// loudness branch, so it may be null otherwise.
LoudnessGain written_gain(const OutputControls &controls, float otherwise, float signalPeak,
                          const LoudnessMeter *meter)
{
    LoudnessGain out;
    out.gain = otherwise;
    if (controls.levelDbfs)
        out.gain = gain_for_peak_level(signalPeak, *controls.levelDbfs);
    else if (controls.loudnessLufs)
        out = gain_for_loudness(*meter, signalPeak, *controls.loudnessLufs);
    return out;
}

// maxBlock must be at least 1, or `first` would never advance. Ten frames with a maxBlock of 4 go
// as 4, 4 and 2, in order, all through the same state.
void vocode_whole(vocoder::ThreadedVocoder &threads, VocoderState *state, const float *carrier,
                  const float *modulator, float *output, uint64_t frameCount, uint64_t maxBlock)
{
    const uint64_t channels = state->channelCount;
    for (uint64_t first = 0; first < frameCount;) {
        const uint64_t n = frameCount - first < maxBlock ? frameCount - first : maxBlock;
        // Carrier and output are interleaved and advance by frames times channels; the modulator
        // has one sample per frame.
        threads.process(state, carrier + first * channels, modulator + first,
                        output + first * channels, static_cast<uint32_t>(n));
        first += n;
    }
}

LoudnessGain finish_whole_output(float *vocoded, const float *carrier, uint64_t frameCount,
                                 uint32_t channelCount, uint32_t sampleRate,
                                 const OutputControls &controls,
                                 const std::function<void()> &betweenBlocks, uint64_t blockFrames)
{
    // pass(first, count) over the signal's samples, a block at a time.
    const auto in_blocks = [&](const auto &pass) {
        for (uint64_t frame = 0; frame < frameCount; frame += blockFrames) {
            // Skipped before the first block of each pass, so a signal that fits one block never
            // calls it.
            if (frame > 0 && betweenBlocks)
                betweenBlocks();
            const uint64_t frames =
                frameCount - frame < blockFrames ? frameCount - frame : blockFrames;
            // Offsets and counts are handed on in samples, always whole frames: 600000 frames at
            // the default block size go as 262144, 262144 and 75712 frames.
            pass(frame * channelCount, frames * channelCount);
        }
    };
    // The largest block peak: the largest |sample|, NaN never taken.
    const auto peak_of = [&](const float *samples) {
        float peak = 0.0f;
        in_blocks([&](uint64_t first, uint64_t count) {
            const float p = peak_absolute(samples + first, count);
            peak = p > peak ? p : peak;
        });
        return peak;
    };
    // Both peaks are taken before the blend below overwrites `vocoded`.
    const float carrierPeak = peak_of(carrier);
    const float outputPeak = peak_of(vocoded);
    // As the run: with --mix the blend is written at gain 1 unless a level
    // or loudness is asked of it, measured on the blend.
    const float peakGain = peak_match_gain(carrierPeak, outputPeak);
    float otherwise = peakGain;
    float signalPeak = outputPeak;
    if (controls.wetMix) {
        in_blocks([&](uint64_t first, uint64_t count) {
            // The peak match is applied inside the blend, which is why `otherwise` then becomes 1:
            // leaving it at peakGain would apply it twice.
            wet_mix(vocoded + first, vocoded + first, carrier + first, static_cast<size_t>(count),
                    peakGain, *controls.wetMix);
        });
        otherwise = 1.0f;
        // The blend's peak does not follow from the two earlier peaks, so it is measured anew.
        signalPeak = peak_of(vocoded);
    }
    std::unique_ptr<LoudnessMeter> meter;
    if (controls.loudnessLufs) {
        meter = std::make_unique<LoudnessMeter>(channelCount, sampleRate);
        in_blocks([&](uint64_t first, uint64_t count) {
            // The meter counts frames, hence the division, which is exact because blocks hold
            // whole frames. Its false return becomes the exception promised to the caller.
            if (!meter->add(vocoded + first, static_cast<size_t>(count / channelCount)))
                throw std::bad_alloc();
        });
    }
    const LoudnessGain loudness = written_gain(controls, otherwise, signalPeak, meter.get());
    // Limiting comes before the float round trip, so the array ends with the stored values. If
    // betweenBlocks throws during this pass, earlier blocks are already finished and later ones
    // still unscaled.
    in_blocks([&](uint64_t first, uint64_t count) {
        scale_and_limit(vocoded + first, count, loudness.gain);
        store_as_float_file(vocoded + first, count);
    });
    return loudness;
}
