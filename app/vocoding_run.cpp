#include "vocoding_run.h"

#include "frame_source.h"
#include "progress_line.h"
#include "terminal_notes.h"
#include "wave_reader.h"

#include "audio_out/temporary_files.h"
#include "audio_out/wave_writer.h"
#include "vocoder/threaded_vocoder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
// A whole-signal option plugs into one of them: a source that wraps an
// input's FrameSource (channel choice, resampling, a synthesised carrier),
// a step on each block after the engine in pass 3 (a dry/wet mix with the
// carrier block, kept before it is vocoded in place; a loudness measurement
// beside the peaks), the gain of pass 4 (a level option), or the encoding
// step of WaveFileWriter (24-bit and float output).

// Frames per engine call and per block of the writing pass: 2 MB for a
// stereo block of floats, and calls long enough that the threaded driver's
// workers seldom wait at a call's start and end (blocks of 65536 frames
// were measurably slower at -b 96 -f 8).
constexpr uint64_t kBlockFrames = 262144;

// Progress is counted in vocoded frames; writing a frame costs about a
// tenth of vocoding it at the defaults.
constexpr double kVocodingShare = 0.9;

// What the vocoding pass hands to the writing pass: the vocoded floats and
// both peaks.
struct Vocoded {
    ScratchFile samples;
    float carrierPeak = 0.0f;
    float outputPeak = 0.0f;
    int writeError = 0;  // errno of a failed write to `samples`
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
        return PassOutcome::kDone;
    };
    const auto store = [&](const Block &b) {
        take_peak(out.outputPeak, b.carrier.data(), b.frames * channels);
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
        if (beside) {
            try {
                io = std::thread([&] { aside = around(); });
            } catch (const std::system_error &) {
                // No thread to be had: the same steps in turn.
            }
        }
        if (io.joinable()) {
            vocode_in_blocks(threads, &state, current.carrier.data(), current.modulator.data(),
                             current.frames);
            io.join();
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
    if (outcome == PassOutcome::kDone && !out.samples.rewind()) {
        out.writeError = errno;
        outcome = PassOutcome::kWriteFailed;
    }
    return outcome;
}

// Scales the vocoded floats by `gain`, limits and stores them as the output
// file, block by block.
bool write_pass(const char *path, uint32_t sampleRate, uint32_t channels, uint64_t frames,
                float gain, ProgressLine &progress, ScratchFile &vocoded, int &error)
{
    WaveFileWriter writer;
    bool ok = writer.open(path, sampleRate, channels, frames);
    std::vector<float> block(kBlockFrames * channels);
    for (uint64_t done = 0; ok && done < frames;) {
        const uint64_t n = frames - done < kBlockFrames ? frames - done : kBlockFrames;
        if (!vocoded.read(block.data(), n * channels)) {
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
    remove_temporary_files_on_signals();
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
    InputFile carrierFile;
    if (!carrierFile.scan(settings.carrierPath, &why)) {
        std::fprintf(messages, "Error: Could not read carrier file \"%s\".\n",
                     settings.carrierPath);
        explain(settings.carrierPath, read_failure_reason(settings.carrierPath, why));
        return kExitFailure;
    }
    InputFile modulatorFile;
    if (!modulatorFile.scan(settings.modulatorPath, &why)) {
        std::fprintf(messages, "Error: Could not read modulator file \"%s\".\n",
                     settings.modulatorPath);
        explain(settings.modulatorPath, read_failure_reason(settings.modulatorPath, why));
        return kExitFailure;
    }
    const InputScan &carrier = carrierFile.result();
    const InputScan &modulator = modulatorFile.result();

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

    uint64_t frames = carrier.frameCount;
    if (carrier.frameCount < modulator.frameCount) {
        std::fputs("Info: The modulator is longer than the carrier.\n"
                   "The output will only be as long as the carrier.\n",
                   messages);
    } else if (modulator.frameCount < carrier.frameCount) {
        std::fputs("Info: The carrier is longer than the modulator.\n"
                   "The output will only be as long as the modulator.\n",
                   messages);
        frames = modulator.frameCount;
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
    if (carrier.firstNonFiniteFrame < frames) {
        std::fprintf(
            messages,
            "Error: The carrier file \"%s\" contains samples that are not finite numbers.\n",
            settings.carrierPath);
        return kExitFailure;
    }
    if (modulator.firstNonFiniteFrame < frames) {
        std::fprintf(
            messages,
            "Error: The modulator file \"%s\" contains samples that are not finite numbers.\n",
            settings.modulatorPath);
        return kExitFailure;
    }
    vocoder_set_reaction_time(&state, static_cast<float>(settings.reactionTime));
    vocoder_set_formant_shift(&state, static_cast<float>(settings.formantShift));

    ProgressLine progress(terminal_notes_wanted(settings.quiet));
    const auto write_failed = [&](int error) {
        progress.clear();
        std::fprintf(messages, "Error: Could not write output file \"%s\".\n", settings.outputPath);
        explain(settings.outputPath, write_failure_reason(error));
        return kExitFailure;
    };
    const auto read_failed = [&](bool isCarrier) {
        progress.clear();
        const char *path = isCarrier ? settings.carrierPath : settings.modulatorPath;
        std::fprintf(messages, "Error: Could not read %s file \"%s\".\n",
                     isCarrier ? "carrier" : "modulator", path);
        explain(path, "it changed while it was read");
        return kExitFailure;
    };

    Vocoded vocoded;
    if (!vocoded.samples.create(scratch_folder_for(settings.outputPath)))
        return write_failed(errno);
    const std::unique_ptr<FrameSource> carrierFrames = carrierFile.frames();
    if (carrierFrames == nullptr)
        return read_failed(true);
    const std::unique_ptr<FrameSource> modulatorFrames = modulatorFile.frames();
    if (modulatorFrames == nullptr)
        return read_failed(false);
    switch (vocode_pass(state, *carrierFrames, *modulatorFrames, frames, settings.threadCount,
                        progress, vocoded)) {
    case PassOutcome::kDone: break;
    case PassOutcome::kCarrierShort: return read_failed(true);
    case PassOutcome::kModulatorShort: return read_failed(false);
    case PassOutcome::kWriteFailed: return write_failed(vocoded.writeError);
    }

    // A silent result has no finite level ratio; it stays silent at gain 1.
    const float gain = vocoded.outputPeak > 0.0f ? vocoded.carrierPeak / vocoded.outputPeak : 1.0f;
    int writeError = 0;
    if (!write_pass(settings.outputPath, carrier.sampleRate, carrier.channelCount, frames, gain,
                    progress, vocoded.samples, writeError))
        return write_failed(writeError);
    progress.clear();
    std::fputs("Success.\n", messages);
    return kExitSuccess;
}
