#include "app/vocoding_pass.h"

#include "app/run_blocks.h"
#include "app/whole_signal.h"
#include "sound/sound_sources.h"
#include "sound/synth_carrier.h"

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace {

enum class PassOutcome { kDone, kCarrierShort, kModulatorShort, kWriteFailed };

// One block of the pass: the carrier frames, vocoded in place, and the
// modulator frames beside them.
struct Block {
    std::vector<float> carrier;
    std::vector<float> modulator;
    uint64_t frames = 0;
};

// The frame sources the pass reads: the carrier file or the built-in
// carrier; the modulator file, its channel chosen and its rate converted
// where the options ask.
struct Sources {
    std::unique_ptr<SynthCarrier> synth;
    std::unique_ptr<FrameSource> carrier;
    std::unique_ptr<FrameSource> modulatorFile;
    std::unique_ptr<FrameSource> modulatorChannel;
    std::unique_ptr<ResampledSource> resampled;
    FrameSource *modulator = nullptr;
};

// Opens the sources; false after the read message.
bool open_sources(RunPlan &plan, const Settings &settings, Sources &sources, RunReport &report)
{
    if (plan.synthesised) {
        sources.synth = std::make_unique<SynthCarrier>(*settings.synth, plan.carrier.sampleRate,
                                                       settings.stereo, plan.carrier.frameCount);
        sources.carrier = std::make_unique<SynthSource>(*sources.synth);
    } else {
        sources.carrier = plan.carrierFile.frames();
        if (sources.carrier == nullptr) {
            report.read_failed(RunInput::kCarrier);
            return false;
        }
    }
    sources.modulatorFile = plan.modulatorFile.frames();
    if (sources.modulatorFile == nullptr) {
        report.read_failed(RunInput::kModulator);
        return false;
    }
    sources.modulator = sources.modulatorFile.get();
    if (plan.modulator.channelCount > 1) {
        sources.modulatorChannel = std::make_unique<ModulatorChannelSource>(
            *sources.modulator, plan.modulator.channelCount, *settings.modulatorChannel);
        sources.modulator = sources.modulatorChannel.get();
    }
    if (plan.converted) {
        sources.resampled =
            std::make_unique<ResampledSource>(*sources.modulator, plan.modulator.sampleRate,
                                              plan.carrier.sampleRate, plan.modulator.frameCount);
        if (!sources.resampled->ok()) {
            report.read_failed(RunInput::kModulator,
                               "the sample-rate converter could not be set up");
            return false;
        }
        sources.modulator = sources.resampled.get();
    }
    return true;
}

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
// would meet.  On kWriteFailed, `writeError` tells why.
PassOutcome vocode_blocks(VocoderState &state, FrameSource &carrier, FrameSource &modulator,
                          uint64_t frames, unsigned threadCount, ProgressLine &progress,
                          Vocoded &out, int &writeError)
{
    const uint64_t channels = state.channelCount;
    vocoder::ThreadedVocoder threads(threadCount);

    // Three blocks in turn: one stored, one vocoded, one read.
    Block blocks[3];
    for (Block &b : blocks) {
        b.carrier.resize(kRunBlockFrames * channels);
        b.modulator.resize(kRunBlockFrames);
    }
    const auto read = [&](Block &b, uint64_t first) {
        b.frames = frames - first < kRunBlockFrames ? frames - first : kRunBlockFrames;
        if (!carrier.read(b.carrier.data(), b.frames))
            return PassOutcome::kCarrierShort;
        if (!modulator.read(b.modulator.data(), b.frames))
            return PassOutcome::kModulatorShort;
        take_peak(out.carrierPeak, b.carrier.data(), b.frames * channels);
        if (out.dry != nullptr && !out.dry->write(b.carrier.data(), b.frames * channels)) {
            writeError = errno;
            return PassOutcome::kWriteFailed;
        }
        return PassOutcome::kDone;
    };
    const auto store = [&](const Block &b) {
        take_peak(out.outputPeak, b.carrier.data(), b.frames * channels);
        if (out.meter != nullptr && !out.meter->add(b.carrier.data(), b.frames)) {
            writeError = ENOMEM;
            return PassOutcome::kWriteFailed;
        }
        if (out.samples.write(b.carrier.data(), b.frames * channels))
            return PassOutcome::kDone;
        writeError = errno;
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
        if (threads.thread_count() > 1) {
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
                vocode_whole(threads, &state, current.carrier.data(), current.modulator.data(),
                             current.carrier.data(), current.frames);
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
                vocode_whole(threads, &state, current.carrier.data(), current.modulator.data(),
                             current.carrier.data(), current.frames);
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
        writeError = errno;
        outcome = PassOutcome::kWriteFailed;
    }
    return outcome;
}

}  // namespace

bool vocoding_pass(VocoderState &state, RunPlan &plan, const Settings &settings, RunReport &report,
                   Vocoded &vocoded)
{
    ProgressLine &progress = report.progress();
    const std::string scratchFolder = scratch_folder_for(settings.outputPath);
    if (!vocoded.samples.create(scratchFolder)) {
        report.write_failed(errno);
        return false;
    }
    if (settings.wetMix) {
        vocoded.dry = std::make_unique<ScratchFile>();
        if (!vocoded.dry->create(scratchFolder)) {
            report.write_failed(errno);
            return false;
        }
    } else if (settings.loudnessLufs) {
        vocoded.meter =
            std::make_unique<LoudnessMeter>(plan.carrier.channelCount, plan.carrier.sampleRate);
        if (!vocoded.meter->ok()) {
            report.write_failed(ENOMEM);
            return false;
        }
    }

    Sources sources;
    if (!open_sources(plan, settings, sources, report))
        return false;
    int writeError = 0;
    switch (vocode_blocks(state, *sources.carrier, *sources.modulator, plan.frames,
                          settings.threadCount, progress, vocoded, writeError)) {
    case PassOutcome::kDone: return true;
    case PassOutcome::kCarrierShort: report.read_failed(RunInput::kCarrier); break;
    case PassOutcome::kModulatorShort: report.read_failed(RunInput::kModulator); break;
    case PassOutcome::kWriteFailed: report.write_failed(writeError); break;
    }
    return false;
}
