#include "app/vocoding_run.h"

#include "app/progress_line.h"
#include "app/terminal_notes.h"
#include "audio_in/frame_source.h"
#include "audio_in/wave_reader.h"
#include "sound/output_level.h"
#include "sound/sound_sources.h"
#include "sound/synth_carrier.h"
#include "sound/wet_mix.h"

#include "audio_out/pcm_formats.h"
#include "audio_out/wave_writer.h"
#include "files/temporary_files.h"
#include "threads/threaded_vocoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The run in passes, none of which holds a whole signal:
//   1. each input read through once (InputFile::scan): layout, length,
//      finiteness, the Could-not-read verdict;
//   2. the tests on channels, rates and lengths, and the engine set up;
//   3. the vocoding pass: carrier and modulator blocks from their sources,
//      the carrier peak, the engine, the output peak, the vocoded floats
//      into a scratch file;
//   4. the writing pass: scratch blocks scaled by the gain, limited,
//      converted and stored by WaveFileWriter.
// The sound options plug into these passes.  The modulator's channel
// choice, its conversion to the carrier's rate and the built-in carrier are
// sources that wrap or replace an input's FrameSource, read by pass 3.
// --mix keeps the carrier blocks, as they go into the engine, in a second
// scratch file, and pass 4 blends each vocoded block with its carrier
// block.  --loudness measures the vocoded blocks beside the peaks (with
// --mix, the blend, in a measuring pass of its own before pass 4); it or
// --level replaces the gain of pass 4.  --bits chooses WaveFileWriter's
// encoding.

// Frames per engine call and per block of the writing pass: 2 MB for a
// stereo block of floats, and calls long enough that the threaded driver's
// workers seldom wait at a call's start and end (blocks of 65536 frames
// were measurably slower at -b 96 -f 8).
constexpr uint64_t kBlockFrames = 262144;

// Progress is counted in vocoded frames; writing a frame costs about a
// tenth of vocoding it at the defaults.
constexpr double kVocodingShare = 0.9;

// What the vocoding pass hands to the writing pass: the vocoded floats and
// both peaks; for --mix the carrier blocks as they went in, and for
// --loudness without --mix the vocoded signal's measurement.
struct Vocoded {
    ScratchFile samples;
    float carrierPeak = 0.0f;
    float outputPeak = 0.0f;
    int writeError = 0;                    // errno of a failed write to `samples` or `dry`
    std::unique_ptr<ScratchFile> dry;      // null without --mix
    std::unique_ptr<LoudnessMeter> meter;  // null unless the vocoded signal is measured
    bool meterFailed = false;
};

// peak_absolute over consecutive blocks: a block's peak counts only when it
// is strictly greater, so the result is the peak of the whole signal.
void take_peak(float &peak, const float *samples, uint64_t count)
{
    const float p = peak_absolute(samples, count);
    if (p > peak)
        peak = p;
}

enum class PassOutcome { kDone, kCarrierShort, kModulatorShort, kWriteFailed };

// One block of the vocoding pass: the carrier frames, vocoded in place, and
// the modulator frames beside them.
struct Block {
    std::vector<float> carrier;
    std::vector<float> modulator;
    uint64_t frames = 0;
};

// Vocodes `frames` frames block by block into `out.samples`, measuring the
// carrier's peak before and the output's after each block.  The blocks go
// through one threaded driver, whose workers stay for the whole pass; the
// engine gives the same output for any split into blocks.
//
// When the driver has threads of its own, one more thread stores the block
// vocoded before and reads the block after while the engine works, so that
// reading and writing cost no time of their own; with --threads 1 the same
// steps run in turn on the calling thread.  Either way a block is stored
// before the next is read, so the first failure is the one a plain loop
// would meet.  On kWriteFailed, out.writeError tells why.
PassOutcome vocode_pass(VocoderState &state, FrameSource &carrier, FrameSource &modulator,
                        uint64_t frames, unsigned threadCount, ProgressLine &progress, Vocoded &out)
{
    const uint64_t channels = state.channelCount;
    vocoder::ThreadedVocoder threads(threadCount);
    const bool beside = threads.thread_count() > 1;

    // Three blocks in turn: one stored, one vocoded, one read.
    Block blocks[3];
    for (Block &b : blocks) {
        b.carrier.resize(kBlockFrames * channels);
        b.modulator.resize(kBlockFrames);
    }
    const auto read = [&](Block &b, uint64_t first) {
        b.frames = frames - first < kBlockFrames ? frames - first : kBlockFrames;
        if (!carrier.read(b.carrier.data(), b.frames))
            return PassOutcome::kCarrierShort;
        if (!modulator.read(b.modulator.data(), b.frames))
            return PassOutcome::kModulatorShort;
        take_peak(out.carrierPeak, b.carrier.data(), b.frames * channels);
        if (out.dry != nullptr && !out.dry->write(b.carrier.data(), b.frames * channels)) {
            out.writeError = errno;
            return PassOutcome::kWriteFailed;
        }
        return PassOutcome::kDone;
    };
    const auto store = [&](const Block &b) {
        take_peak(out.outputPeak, b.carrier.data(), b.frames * channels);
        if (out.meter != nullptr && !out.meter->add(b.carrier.data(), b.frames))
            out.meterFailed = true;
        if (out.samples.write(b.carrier.data(), b.frames * channels))
            return PassOutcome::kDone;
        out.writeError = errno;
        return PassOutcome::kWriteFailed;
    };

    if (frames == 0)
        return PassOutcome::kDone;
    PassOutcome outcome = read(blocks[0], 0);
    uint64_t first = 0;
    for (unsigned k = 0; outcome == PassOutcome::kDone; ++k) {
        Block &current = blocks[k % 3];
        Block &next = blocks[(k + 1) % 3];
        const Block &previous = blocks[(k + 2) % 3];
        const uint64_t nextFirst = first + current.frames;
        const auto around = [&] {
            PassOutcome o = k > 0 ? store(previous) : PassOutcome::kDone;
            if (o == PassOutcome::kDone && nextFirst < frames)
                o = read(next, nextFirst);
            return o;
        };
        std::thread io;
        PassOutcome aside = PassOutcome::kDone;
        std::exception_ptr asideFailure;  // what the steps beside threw (no memory, say)
        if (beside) {
            try {
                io = std::thread([&] {
                    try {
                        aside = around();
                    } catch (...) {
                        asideFailure = std::current_exception();
                    }
                });
            } catch (const std::system_error &) {
                // No thread to be had: the same steps in turn.
            }
        }
        if (io.joinable()) {
            try {
                vocode_in_blocks(threads, &state, current.carrier.data(), current.modulator.data(),
                                 current.frames);
            } catch (...) {
                io.join();
                throw;
            }
            io.join();
            if (asideFailure)
                std::rethrow_exception(asideFailure);
            outcome = aside;
        } else {
            outcome = around();
            if (outcome == PassOutcome::kDone)
                vocode_in_blocks(threads, &state, current.carrier.data(), current.modulator.data(),
                                 current.frames);
        }
        if (outcome != PassOutcome::kDone)
            break;
        first = nextFirst;
        progress.update(kVocodingShare * double(first) / double(frames));
        if (first == frames) {
            outcome = store(current);
            break;
        }
    }
    if (outcome == PassOutcome::kDone &&
        (!out.samples.rewind() || (out.dry != nullptr && !out.dry->rewind()))) {
        out.writeError = errno;
        outcome = PassOutcome::kWriteFailed;
    }
    return outcome;
}

// The blend of --mix: the vocoded block brought to the carrier's peak by
// `peakGain`, then mixed with the dry carrier block in place.
struct Blend {
    ScratchFile *dry = nullptr;  // null: no blend
    float peakGain = 1.0f;
    double wet = 1.0;
};

// Reads the next `count` samples of the signal that the writing pass scales:
// the vocoded samples, or their blend with the carrier.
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

// The measuring pass of a blend that --level or --loudness scales: its peak
// and, given a meter, its loudness; both files are rewound afterwards.
bool measure_blend(ScratchFile &vocoded, const Blend &blend, uint32_t channels, uint64_t frames,
                   float &peak, LoudnessMeter *meter, int &error)
{
    std::vector<float> block(kBlockFrames * channels);
    std::vector<float> dryBlock(kBlockFrames * channels);
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(frames - done, kBlockFrames);
        if (!read_signal(vocoded, blend, block.data(), dryBlock.data(), n * channels)) {
            error = errno != 0 ? errno : EIO;
            return false;
        }
        take_peak(peak, block.data(), n * channels);
        if (meter != nullptr && !meter->add(block.data(), static_cast<size_t>(n))) {
            error = ENOMEM;
            return false;
        }
        done += n;
    }
    if (!vocoded.rewind() || !blend.dry->rewind()) {
        error = errno;
        return false;
    }
    return true;
}

// Scales the vocoded floats (or their blend) by `gain`, limits and stores
// them as the output file in `encoding`, block by block.  `inPlace` tells
// whether the target was replaced in place (WaveFileWriter).
bool write_pass(const char *path, uint32_t sampleRate, uint32_t channels, uint64_t frames,
                SampleEncoding encoding, const Blend &blend, float gain, ProgressLine &progress,
                ScratchFile &vocoded, int &error, bool &inPlace)
{
    WaveFileWriter writer;
    bool ok = writer.open(path, sampleRate, channels, frames, encoding);
    inPlace = writer.replaced_in_place();
    std::vector<float> block(kBlockFrames * channels);
    std::vector<float> dryBlock(blend.dry != nullptr ? kBlockFrames * channels : 0);
    for (uint64_t done = 0; ok && done < frames;) {
        const uint64_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        if (!read_signal(vocoded, blend, block.data(), dryBlock.data(), n * channels)) {
            error = errno != 0 ? errno : EIO;
            return false;
        }
        scale_and_limit(block.data(), n * channels, gain);
        ok = writer.write(block.data(), n * channels);
        done += n;
        progress.update(kVocodingShare + (1.0 - kVocodingShare) * double(done) / double(frames));
    }
    ok = ok && writer.finish();
    error = ok ? 0 : writer.error();
    return ok;
}

}  // namespace

void vocode_in_blocks(vocoder::ThreadedVocoder &threads, VocoderState *state, float *carrier,
                      const float *modulator, uint64_t frameCount, uint64_t maxBlock)
{
    const uint64_t channels = state->channelCount;
    uint64_t done = 0;
    while (done < frameCount) {
        const uint64_t block = frameCount - done < maxBlock ? frameCount - done : maxBlock;
        float *at = carrier + done * channels;
        threads.process(state, at, modulator + done, at, static_cast<uint32_t>(block));
        done += block;
    }
}

SampleEncoding encoding_for_bits(uint32_t bits)
{
    switch (bits) {
    case 24: return SampleEncoding::kPcm24;
    case 32: return SampleEncoding::kFloat32;
    default: return SampleEncoding::kPcm16;
    }
}

int run_vocoding(const Settings &settings)
{
    remove_temporary_files_on_signals();
    // The output stream must stay a clean WAVE file when it is standard
    // output, so the messages go to standard error then.
    FILE *const messages = settings.messagesOnStandardError ? stderr : stdout;

    // On a terminal the reason follows the message.
    const auto explain = [&](const char *path, const std::string &reason) {
        std::fflush(messages);
        if (!reason.empty())
            print_note(settings.quiet, "\"" + std::string(path) + "\": " + reason);
    };
    // The reason for a failed read is worked out only when a note shows it.
    const auto explain_unread = [&](const char *path, ReadFailure why, const InputFile &file) {
        if (terminal_notes_wanted(settings.quiet))
            explain(path, read_failure_reason(path, why, file.error()));
    };
    ReadFailure why = ReadFailure::kNone;
    // A built-in carrier takes the place of the carrier file; its layout
    // follows from the modulator below.
    const bool synthesised = settings.synth.has_value();
    InputFile carrierFile;
    if (!synthesised && !carrierFile.scan(settings.carrierPath, &why)) {
        std::fprintf(messages, "Error: Could not read carrier file \"%s\".\n",
                     settings.carrierPath);
        explain_unread(settings.carrierPath, why, carrierFile);
        return kExitFailure;
    }
    InputFile modulatorFile;
    if (!modulatorFile.scan(settings.modulatorPath, &why)) {
        std::fprintf(messages, "Error: Could not read modulator file \"%s\".\n",
                     settings.modulatorPath);
        explain_unread(settings.modulatorPath, why, modulatorFile);
        return kExitFailure;
    }
    const InputScan &modulator = modulatorFile.result();
    InputScan carrier = carrierFile.result();
    if (synthesised) {
        carrier.channelCount = settings.stereo ? 2 : 1;
        carrier.sampleRate = modulator.sampleRate;
        carrier.frameCount = modulator.frameCount;
    }

    if (carrier.channelCount > VOCODER_MAX_CHANNELS) {
        std::fprintf(
            messages,
            "Error: The carrier has %u channels.\nThe maximum allowed number of channels is 2.\n"
            "This restriction may be lifted in a future version.\n",
            carrier.channelCount);
        return kExitFailure;
    }
    if (settings.modulatorChannel) {
        if (!modulator_channel_exists(*settings.modulatorChannel, modulator.channelCount)) {
            std::fprintf(messages, "%s\n",
                         missing_modulator_channel_message(modulator.channelCount,
                                                           settings.modulatorChannel->number)
                             .c_str());
            return kExitFailure;
        }
    } else if (modulator.channelCount > 1) {
        std::fprintf(
            messages,
            "Error: The modulator has %u channels.\nThe maximum allowed number of channels is 1.\n"
            "This restriction may be lifted in a future version.\n",
            modulator.channelCount);
        return kExitFailure;
    }
    // --resample converts the modulator to the carrier's rate, and from here
    // on its length is that of the converted signal.
    const bool converted = settings.resample && carrier.sampleRate != modulator.sampleRate;
    if (carrier.sampleRate != modulator.sampleRate && !converted) {
        std::fprintf(messages,
                     "Error: The carrier has a sample rate of %u and the modulator has %u.\n"
                     "The carrier and modulator currently need to have the same sample rate.\n"
                     "This restriction may be lifted in a future version.\n",
                     carrier.sampleRate, modulator.sampleRate);
        return kExitFailure;
    }
    // The built-in carrier has the modulator's rate, which decides whether
    // any of its notes can sound.
    if (synthesised &&
        !synth_carrier_sounds(*settings.synth, carrier.sampleRate, settings.stereo)) {
        std::fprintf(messages,
                     "Error: Every --synth note is at or above half the sample rate of %u Hz; the "
                     "carrier would be silent.\n",
                     carrier.sampleRate);
        return kExitFailure;
    }
    const uint64_t modulatorLength =
        converted ? resampled_length(modulator.frameCount, modulator.sampleRate, carrier.sampleRate)
                  : modulator.frameCount;

    uint64_t frames = carrier.frameCount;
    if (carrier.frameCount < modulatorLength) {
        std::fputs("Info: The modulator is longer than the carrier.\n"
                   "The output will only be as long as the carrier.\n",
                   messages);
    } else if (modulatorLength < carrier.frameCount) {
        std::fputs("Info: The carrier is longer than the modulator.\n"
                   "The output will only be as long as the modulator.\n",
                   messages);
        frames = modulatorLength;
    }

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
    // A converted modulator counts whole: the converter's filter spreads
    // every input sample over the output frames around it.
    if (carrier.firstNonFiniteFrame < frames) {
        std::fprintf(
            messages,
            "Error: The carrier file \"%s\" contains samples that are not finite numbers.\n",
            settings.carrierPath);
        return kExitFailure;
    }
    if (converted ? modulator.firstNonFiniteFrame != UINT64_MAX
                  : modulator.firstNonFiniteFrame < frames) {
        std::fprintf(
            messages,
            "Error: The modulator file \"%s\" contains samples that are not finite numbers.\n",
            settings.modulatorPath);
        return kExitFailure;
    }
    // The reaction time sets both follower times; an explicit --attack or
    // --release then replaces its own.
    vocoder_set_reaction_time(&state, static_cast<float>(settings.reactionTime));
    if (settings.attackTime)
        vocoder_set_attack_time(&state, static_cast<float>(*settings.attackTime));
    if (settings.releaseTime)
        vocoder_set_release_time(&state, static_cast<float>(*settings.releaseTime));
    if (settings.noiseAmount)
        vocoder_set_noise_amount(&state, static_cast<float>(*settings.noiseAmount));
    vocoder_set_formant_shift(&state, static_cast<float>(settings.formantShift));

    ProgressLine progress(terminal_notes_wanted(settings.quiet));
    const auto write_failed = [&](int error) {
        progress.clear();
        std::fprintf(messages, "Error: Could not write output file \"%s\".\n", settings.outputPath);
        explain(settings.outputPath, write_failure_reason(error));
        return kExitFailure;
    };
    const auto read_failed = [&](bool isCarrier,
                                 const char *reason = "it changed while it was read") {
        progress.clear();
        const char *path = isCarrier ? settings.carrierPath : settings.modulatorPath;
        std::fprintf(messages, "Error: Could not read %s file \"%s\".\n",
                     isCarrier ? "carrier" : "modulator", path);
        explain(path, reason);
        return kExitFailure;
    };

    // A 24-bit or float file too long for its header fails as its write
    // would, before hours of vocoding rather than after.  The 16-bit file
    // keeps its header rule (sizes stored modulo 2^32) and is not tested.
    const SampleEncoding encoding = encoding_for_bits(settings.outputBits);
    if (encoding != SampleEncoding::kPcm16 &&
        !wave_file_fits(encoding, carrier.sampleRate, carrier.channelCount, frames))
        return write_failed(EFBIG);

    Vocoded vocoded;
    const std::string scratchFolder = scratch_folder_for(settings.outputPath);
    if (!vocoded.samples.create(scratchFolder))
        return write_failed(errno);
    if (settings.wetMix) {
        vocoded.dry = std::make_unique<ScratchFile>();
        if (!vocoded.dry->create(scratchFolder))
            return write_failed(errno);
    } else if (settings.loudnessLufs) {
        vocoded.meter = std::make_unique<LoudnessMeter>(carrier.channelCount, carrier.sampleRate);
        if (!vocoded.meter->ok())
            return write_failed(ENOMEM);
    }

    std::unique_ptr<FrameSource> carrierFrames;
    std::unique_ptr<SynthCarrier> synth;
    if (synthesised) {
        synth = std::make_unique<SynthCarrier>(*settings.synth, carrier.sampleRate, settings.stereo,
                                               carrier.frameCount);
        carrierFrames = std::make_unique<SynthSource>(*synth);
    } else {
        carrierFrames = carrierFile.frames();
        if (carrierFrames == nullptr)
            return read_failed(true);
    }
    const std::unique_ptr<FrameSource> modulatorInput = modulatorFile.frames();
    if (modulatorInput == nullptr)
        return read_failed(false);
    FrameSource *modulatorFrames = modulatorInput.get();
    std::unique_ptr<FrameSource> channelFrames;
    if (modulator.channelCount > 1) {
        channelFrames = std::make_unique<ModulatorChannelSource>(
            *modulatorFrames, modulator.channelCount, *settings.modulatorChannel);
        modulatorFrames = channelFrames.get();
    }
    std::unique_ptr<ResampledSource> resampledFrames;
    if (converted) {
        resampledFrames = std::make_unique<ResampledSource>(
            *modulatorFrames, modulator.sampleRate, carrier.sampleRate, modulator.frameCount);
        if (!resampledFrames->ok())
            return read_failed(false, "the sample-rate converter could not be set up");
        modulatorFrames = resampledFrames.get();
    }

    switch (vocode_pass(state, *carrierFrames, *modulatorFrames, frames, settings.threadCount,
                        progress, vocoded)) {
    case PassOutcome::kDone: break;
    case PassOutcome::kCarrierShort: return read_failed(true);
    case PassOutcome::kModulatorShort: return read_failed(false);
    case PassOutcome::kWriteFailed: return write_failed(vocoded.writeError);
    }
    if (vocoded.meterFailed)
        return write_failed(ENOMEM);

    // A silent result has no finite level ratio; it stays silent at gain 1.
    const float peakGain =
        vocoded.outputPeak > 0.0f ? vocoded.carrierPeak / vocoded.outputPeak : 1.0f;
    // The signal the output's gain applies to: the vocoded samples, whose
    // gain is the peak match unless a level or loudness replaces it, or
    // their blend with the carrier, written at gain 1 unless a level or
    // loudness is asked of it.
    Blend blend;
    float signalPeak = vocoded.outputPeak;
    const LoudnessMeter *meter = vocoded.meter.get();
    std::unique_ptr<LoudnessMeter> blendMeter;
    float gain = peakGain;
    if (settings.wetMix) {
        blend = Blend{vocoded.dry.get(), peakGain, *settings.wetMix};
        gain = 1.0f;
        if (settings.levelDbfs || settings.loudnessLufs) {
            if (settings.loudnessLufs) {
                blendMeter =
                    std::make_unique<LoudnessMeter>(carrier.channelCount, carrier.sampleRate);
                if (!blendMeter->ok())
                    return write_failed(ENOMEM);
            }
            signalPeak = 0.0f;
            int error = 0;
            if (!measure_blend(vocoded.samples, blend, carrier.channelCount, frames, signalPeak,
                               blendMeter.get(), error))
                return write_failed(error);
            meter = blendMeter.get();
        }
    }
    LoudnessGain loudness;
    if (settings.levelDbfs) {
        gain = gain_for_peak_level(signalPeak, *settings.levelDbfs);
    } else if (settings.loudnessLufs) {
        loudness = gain_for_loudness(*meter, signalPeak, *settings.loudnessLufs);
        gain = loudness.gain;
    }

    int writeError = 0;
    bool inPlace = false;
    const bool written =
        write_pass(settings.outputPath, carrier.sampleRate, carrier.channelCount, frames, encoding,
                   blend, gain, progress, vocoded.samples, writeError, inPlace);
    const auto note_in_place = [&] {
        std::fflush(messages);
        if (inPlace)
            print_note(settings.quiet, "the folder of \"" + std::string(settings.outputPath) +
                                           "\" is not writable; the file was replaced in place, "
                                           "not atomically");
    };
    if (!written) {
        write_failed(writeError);
        note_in_place();
        return kExitFailure;
    }
    progress.clear();
    note_in_place();
    std::fflush(messages);
    if (loudness.measuredAsOneBlock)
        print_note(settings.quiet,
                   "--loudness: the result is shorter than 0.4 s and was measured as one block");
    if (loudness.stoppedAtPeak) {
        char reached[96];
        std::snprintf(reached, sizeof reached, "%.1f LUFS", loudness.reachedLufs);
        print_note(settings.quiet,
                   std::string("--loudness: the gain stopped at a 0 dBFS peak; the output "
                               "measures ") +
                       reached);
    }
    std::fputs("Success.\n", messages);
    return kExitSuccess;
}
