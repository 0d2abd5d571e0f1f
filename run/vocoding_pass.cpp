#include "run/vocoding_pass.h"

#include "run/run_blocks.h"
#include "run/whole_signal.h"
#include "sound/note_synth.h"
#include "sound/pitch_carrier.h"
#include "sound/pitch_detector.h"
#include "sound/sound_sources.h"
#include "sound/synth_carrier.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

enum class PassOutcome { kDone, kCarrierShort, kModulatorShort, kWriteFailed };

// One block of the pass: the carrier frames, vocoded in place, and the
// modulator frames beside them.  The storage is not cleared: only frames
// that were read are used.
struct Block {
    std::unique_ptr<float[]> carrier;
    std::unique_ptr<float[]> modulator;
    uint64_t frames = 0;
    bool last = false;  // no frames follow
};

// The frame sources the pass reads: the carrier file or the built-in
// carrier; the modulator file, its channel chosen and its rate converted
// where the options ask.
struct Sources {
    std::unique_ptr<SynthCarrier> synth;
    std::unique_ptr<NoteSynth> notes;
    std::unique_ptr<PitchCarrier> pitched;
    std::unique_ptr<FrameSource> carrier;
    std::unique_ptr<FrameSource> modulatorFile;
    std::unique_ptr<FrameSource> modulatorChannel;
    std::unique_ptr<ResampledSource> resampled;
    FrameSource *modulator = nullptr;
};

// The --midi file's notes played by the note synth; a note on a terminal
// when some of them ended early for want of a voice.
void open_notes(RunPlan &plan, const Settings &settings, Sources &sources, RunReport &report)
{
    sources.notes = std::make_unique<NoteSynth>(settings.voice.value_or(VoiceShape{}),
                                                std::move(plan.midiNotes), plan.carrier.sampleRate,
                                                settings.stereo, plan.carrier.frameCount);
    sources.carrier = std::make_unique<NoteSource>(*sources.notes);
    if (sources.notes->notes_given_way() > 0) {
        report.note(std::to_string(sources.notes->notes_given_way()) + " of the " +
                    std::to_string(sources.notes->notes_started()) + " notes of \"" +
                    settings.midiPath + "\" ended early: at most " +
                    std::to_string(kMaxSoundingVoices) +
                    " sound at once, and the oldest gives way to a new one");
    }
}

// A carrier this many samples or fewer is held in memory to repeat; a
// longer one is read again for each copy.
constexpr uint64_t kHeldLoopSamples = uint64_t(1) << 22;

// The carrier file repeated to the output's length with a 10 ms crossfade
// at each seam; null when it cannot be read again.
std::unique_ptr<FrameSource> looped_carrier(RunPlan &plan)
{
    const uint64_t frames = plan.carrier.frameCount;
    const uint32_t channels = plan.carrier.channelCount;
    const auto fade = static_cast<uint64_t>(std::nearbyint(0.010 * plan.carrier.sampleRate));
    LoopedSource::Open open = [&plan] { return plan.carrierFile.frames(); };
    if (frames * channels <= kHeldLoopSamples) {
        std::unique_ptr<FrameSource> file = plan.carrierFile.frames();
        auto held = std::make_shared<std::vector<float>>(static_cast<size_t>(frames * channels));
        if (file == nullptr || !file->read(held->data(), frames))
            return nullptr;
        open = [held, channels] { return std::make_unique<MemorySource>(held, channels); };
    }
    auto looped = std::make_unique<LoopedSource>(open, frames, channels, fade);
    if (!looped->ok())
        return nullptr;
    return looped;
}

// The carrier on the modulator's pitch: the modulator (its channel chosen)
// read through once more for its pitch frames, a block at a time.  False
// when it cannot be read again.
bool follow_pitch(RunPlan &plan, const Settings &settings, Sources &sources)
{
    std::unique_ptr<FrameSource> file = plan.modulatorFile.frames();
    if (file == nullptr)
        return false;
    FrameSource *modulator = file.get();
    std::unique_ptr<FrameSource> channel;
    if (plan.modulator.channelCount > 1) {
        channel = std::make_unique<ModulatorChannelSource>(*modulator, plan.modulator.channelCount,
                                                           *settings.modulatorChannel);
        modulator = channel.get();
    }
    const uint32_t rate = plan.carrier.sampleRate;
    PitchDetector detector(rate);
    std::vector<float> block(kRunBlockFrames);
    for (uint64_t done = 0; done < plan.modulator.frameCount;) {
        const uint64_t n = std::min<uint64_t>(kRunBlockFrames, plan.modulator.frameCount - done);
        if (!modulator->read(block.data(), n))
            return false;
        detector.push(block.data(), static_cast<size_t>(n));
        done += n;
    }
    FollowPitchRequest request;
    request.chord = settings.chord;
    request.scale = settings.scale;
    request.glide = settings.glide.value_or(kDefaultGlideSeconds);
    sources.pitched =
        std::make_unique<PitchCarrier>(request, detector.finish(), rate, detector.window(),
                                       settings.stereo, plan.carrier.frameCount);
    sources.carrier = std::make_unique<PitchSource>(*sources.pitched);
    return true;
}

// Opens the sources; false after the read message.
bool open_sources(RunPlan &plan, const Settings &settings, Sources &sources, RunReport &report)
{
    if (settings.midiPath != nullptr) {
        open_notes(plan, settings, sources, report);
    } else if (settings.followPitch) {
        if (!follow_pitch(plan, settings, sources)) {
            report.read_failed(RunInput::kModulator);
            return false;
        }
    } else if (plan.synthesised) {
        sources.synth = std::make_unique<SynthCarrier>(*settings.synth, plan.carrier.sampleRate,
                                                       settings.stereo, plan.carrier.frameCount);
        sources.carrier = std::make_unique<SynthSource>(*sources.synth);
    } else {
        sources.carrier = plan.looped ? looped_carrier(plan) : plan.carrierFile.frames();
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

// The scratch files and the meter of a pass, as the settings ask for them:
// false, with the errno in `error`, when one cannot be had.
bool make_outputs(const Settings &settings, uint32_t channels, uint32_t rate, Vocoded &out,
                  int &error)
{
    const std::string scratchFolder = scratch_folder_for(settings.outputPath);
    if (!out.samples.create(scratchFolder)) {
        error = errno;
        return false;
    }
    if (settings.wetMix) {
        out.dry = std::make_unique<ScratchFile>();
        if (!out.dry->create(scratchFolder)) {
            error = errno;
            return false;
        }
    } else if (settings.loudnessLufs) {
        out.meter = std::make_unique<LoudnessMeter>(channels, rate);
        if (!out.meter->ok()) {
            error = ENOMEM;
            return false;
        }
    }
    return true;
}

// Fills `b` with the next block: b.frames frames, 0 once the signal has
// ended, and b.last when it knows that no frames follow; anything but
// kDone ends the pass.
using ReadBlock = std::function<PassOutcome(Block &b)>;

void allocate_block(Block &b, uint64_t channels)
{
    b.carrier.reset(new float[kRunBlockFrames * channels]);
    b.modulator.reset(new float[kRunBlockFrames]);
}

// The scratch files rewound for reading back: false, with errno set, when
// one cannot be.
bool rewind_outputs(Vocoded &out)
{
    return out.samples.rewind() && (out.dry == nullptr || out.dry->rewind());
}

// Vocodes `current` in place while `around` (the steps beside the engine)
// runs on a thread of its own when `beside` asks for one and one can be
// had; otherwise `around` runs first and `current` is vocoded only when it
// succeeds.  The outcome of `around`; what it throws is thrown here once
// the engine is done.
template <typename Around>
PassOutcome vocode_beside(vocoder::ThreadedVocoder &threads, VocoderState &state, Block &current,
                          bool beside, const Around &around)
{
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
    if (!io.joinable()) {
        const PassOutcome outcome = around();
        if (outcome == PassOutcome::kDone)
            vocode_whole(threads, &state, current.carrier.get(), current.modulator.get(),
                         current.carrier.get(), current.frames);
        return outcome;
    }
    try {
        vocode_whole(threads, &state, current.carrier.get(), current.modulator.get(),
                     current.carrier.get(), current.frames);
    } catch (...) {
        io.join();
        throw;
    }
    io.join();
    if (asideFailure)
        std::rethrow_exception(asideFailure);
    return aside;
}

// Vocodes the blocks that `readBlock` gives into `out.samples`, measuring
// the carrier's peak before and the output's after each block.  The blocks
// go through one threaded driver, whose workers stay for the whole pass;
// the engine gives the same output for any split into blocks.
//
// When the driver has threads of its own, one more thread stores the block
// vocoded before and reads the block after while the engine works, so that
// reading and writing cost no time of their own; with --threads 1 the same
// steps run in turn on the calling thread.  Either way a block is stored
// before the next is read, so the first failure is the one a plain loop
// would meet.  `expected` (frames, 0 when not known) is for the progress
// line.  On kWriteFailed, `writeError` tells why.
PassOutcome vocode_blocks(VocoderState &state, const ReadBlock &readBlock, uint64_t expected,
                          unsigned threadCount, ProgressLine &progress, Vocoded &out,
                          int &writeError)
{
    const uint64_t channels = state.channelCount;
    vocoder::ThreadedVocoder threads(threadCount);

    // Three blocks in turn: one stored, one vocoded, one read.
    Block blocks[3];
    for (Block &b : blocks)
        allocate_block(b, channels);
    const auto read = [&](Block &b) {
        const PassOutcome o = readBlock(b);
        if (o != PassOutcome::kDone || b.frames == 0)
            return o;
        take_peak(out.carrierPeak, b.carrier.get(), b.frames * channels);
        if (out.dry != nullptr && !out.dry->write(b.carrier.get(), b.frames * channels)) {
            writeError = errno;
            return PassOutcome::kWriteFailed;
        }
        return PassOutcome::kDone;
    };
    const auto store = [&](const Block &b) {
        take_peak(out.outputPeak, b.carrier.get(), b.frames * channels);
        if (out.meter != nullptr && !out.meter->add(b.carrier.get(), b.frames)) {
            writeError = ENOMEM;
            return PassOutcome::kWriteFailed;
        }
        if (out.samples.write(b.carrier.get(), b.frames * channels))
            return PassOutcome::kDone;
        writeError = errno;
        return PassOutcome::kWriteFailed;
    };

    PassOutcome outcome = read(blocks[0]);
    uint64_t done = 0;
    for (unsigned k = 0; outcome == PassOutcome::kDone && blocks[k % 3].frames > 0; ++k) {
        Block &current = blocks[k % 3];
        Block &next = blocks[(k + 1) % 3];
        const Block &previous = blocks[(k + 2) % 3];
        const auto around = [&] {
            PassOutcome o = k > 0 ? store(previous) : PassOutcome::kDone;
            if (o == PassOutcome::kDone)
                o = read(next);
            return o;
        };
        // A signal of one block has nothing to do beside the engine.
        const bool beside = (k > 0 || !current.last) && threads.thread_count() > 1;
        outcome = vocode_beside(threads, state, current, beside, around);
        if (outcome != PassOutcome::kDone)
            break;
        done += current.frames;
        if (expected > 0)
            progress.update(kVocodingShare * double(done) / double(expected));
        if (next.frames == 0)
            outcome = store(current);
    }
    if (outcome == PassOutcome::kDone && !rewind_outputs(out)) {
        writeError = errno;
        outcome = PassOutcome::kWriteFailed;
    }
    return outcome;
}

// Reads up to `frames` frames of `file` into `samples` (its channels
// interleaved), as many calls as it takes: the frames read; fewer only at
// its end; -1 when it cannot be decoded.
int64_t scan_frames(InputFile &file, float *samples, uint64_t frames)
{
    const uint64_t channels = file.result().channelCount;
    uint64_t done = 0;
    while (done < frames) {
        const int64_t got = file.scan_block(samples + done * channels, frames - done);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

// The modulator's frames as the engine takes them, from its first read:
// a modulator of several channels is decoded `staging.size()` samples at a
// time and its channel taken from them.
int64_t scan_modulator(InputFile &file, const Settings &settings, std::vector<float> &staging,
                       float *mono, uint64_t frames)
{
    const uint32_t channels = file.result().channelCount;
    if (channels == 1)
        return scan_frames(file, mono, frames);
    const uint64_t step = staging.size() / channels;
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t want = frames - done < step ? frames - done : step;
        const int64_t got = scan_frames(file, staging.data(), want);
        if (got < 0)
            return -1;
        take_modulator_channel(mono + done, staging.data(), static_cast<size_t>(got), channels,
                               *settings.modulatorChannel);
        done += static_cast<uint64_t>(got);
        if (static_cast<uint64_t>(got) < want)
            break;
    }
    return static_cast<int64_t>(done);
}

// Whether `path` is a regular file, which can be opened and read with no
// effect on anything else.
bool is_regular_file(const char *path)
{
    struct stat status;
    return std::strcmp(path, "-") != 0 && stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool vocode_while_reading(RunPlan &plan, const Settings &settings, ProgressLine &progress,
                          Vocoded &vocoded)
{
    // The carrier opens first, as in the checks.  The modulator is opened
    // beside it only where opening has no effect of its own: an input that
    // cannot be read twice is copied whole as it opens, which the checks do
    // only once the carrier has been read through.
    ReadFailure why = ReadFailure::kNone;
    if (settings.synth || settings.followPitch || settings.midiPath != nullptr ||
        settings.loopCarrier || !plan.carrierFile.open_scan(settings.carrierPath, &why) ||
        !is_regular_file(settings.modulatorPath) ||
        !plan.modulatorFile.open_scan(settings.modulatorPath, &why))
        return false;
    const InputScan &carrier = plan.carrierFile.result();
    const InputScan &modulator = plan.modulatorFile.result();
    // A record of its own: the checks set theirs up in their place.
    auto state = std::make_unique<VocoderState>();
    int error = 0;
    if (!plain_layout(settings, carrier, modulator) ||
        !set_up_engine(*state, settings, carrier.sampleRate, carrier.channelCount))
        return false;
    // A WAVE file too long for its header is refused by the checks before
    // any vocoding; the same length is not vocoded here first.
    const uint64_t expected =
        std::min(plan.carrierFile.declared_frames(), plan.modulatorFile.declared_frames());
    if (!output_length_fits(plan, carrier.sampleRate, carrier.channelCount, expected))
        return false;
    if (!make_outputs(settings, carrier.channelCount, carrier.sampleRate, vocoded, error))
        return false;

    // Both files a block at a time, in step, as long as both have frames.
    std::vector<float> staging(modulator.channelCount > 1
                                   ? block_frames_for(modulator.channelCount) *
                                         modulator.channelCount
                                   : 0);
    bool ended = false;
    const ReadBlock readBlock = [&](Block &b) {
        b.frames = 0;
        if (ended)
            return PassOutcome::kDone;
        const int64_t carrierFrames =
            scan_frames(plan.carrierFile, b.carrier.get(), kRunBlockFrames);
        if (carrierFrames < 0)
            return PassOutcome::kCarrierShort;
        const int64_t modulatorFrames =
            scan_modulator(plan.modulatorFile, settings, staging, b.modulator.get(),
                           static_cast<uint64_t>(carrierFrames));
        if (modulatorFrames < 0)
            return PassOutcome::kModulatorShort;
        b.frames = static_cast<uint64_t>(modulatorFrames);
        ended = b.frames < kRunBlockFrames;
        b.last = ended;
        return PassOutcome::kDone;
    };
    return vocode_blocks(*state, readBlock, expected, settings.threadCount, progress, vocoded,
                         error) == PassOutcome::kDone;
}

bool vocoding_pass(VocoderState &state, RunPlan &plan, const Settings &settings, RunReport &report,
                   Vocoded &vocoded)
{
    ProgressLine &progress = report.progress();
    int writeError = 0;
    if (!make_outputs(settings, plan.carrier.channelCount, plan.carrier.sampleRate, vocoded,
                      writeError)) {
        report.write_failed(writeError);
        return false;
    }

    Sources sources;
    if (!open_sources(plan, settings, sources, report))
        return false;
    uint64_t first = 0;
    const ReadBlock readBlock = [&](Block &b) {
        b.frames = plan.frames - first < kRunBlockFrames ? plan.frames - first : kRunBlockFrames;
        first += b.frames;
        b.last = first == plan.frames;
        if (b.frames == 0)
            return PassOutcome::kDone;
        if (!sources.carrier->read(b.carrier.get(), b.frames))
            return PassOutcome::kCarrierShort;
        if (!sources.modulator->read(b.modulator.get(), b.frames))
            return PassOutcome::kModulatorShort;
        return PassOutcome::kDone;
    };
    switch (vocode_blocks(state, readBlock, plan.frames, settings.threadCount, progress, vocoded,
                          writeError)) {
    case PassOutcome::kDone: return true;
    case PassOutcome::kCarrierShort: report.read_failed(RunInput::kCarrier); break;
    case PassOutcome::kModulatorShort: report.read_failed(RunInput::kModulator); break;
    case PassOutcome::kWriteFailed: report.write_failed(writeError); break;
    }
    return false;
}
