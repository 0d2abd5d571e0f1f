#include "run/run_checks.h"

#include "audio_in/midi_file.h"
#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "audio_out/wave_writer.h"
#include "run/output_choice.h"
#include "run/whole_signal.h"
#include "sound/midi_notes.h"
#include "sound/synth_carrier.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The --midi file read whole in the carrier's place: false after its
// message, with the reason on a terminal.  An output that names the same
// file is refused: the file would be replaced by the sound it made.
bool read_midi(const Settings &settings, MidiSong &song, RunReport &report)
{
    std::string why;
    if (!read_midi_file(settings.midiPath, song, why)) {
        std::fprintf(report.messages(), "Error: Could not read the MIDI file \"%s\".\n",
                     settings.midiPath);
        report.note("\"" + std::string(settings.midiPath) + "\": " + why);
        return false;
    }
    struct stat midi;
    struct stat output;
    if (stat(settings.midiPath, &midi) == 0 && stat(settings.outputPath, &output) == 0 &&
        midi.st_dev == output.st_dev && midi.st_ino == output.st_ino) {
        std::fprintf(report.messages(),
                     "Error: The output file \"%s\" is the MIDI file; it would be replaced.\n",
                     settings.outputPath);
        return false;
    }
    return true;
}

// The notes of the --midi file at the modulator's rate, with a note on a
// terminal when none of them plays within its length.
void take_midi_notes(const Settings &settings, const MidiSong &song, RunPlan &plan,
                     RunReport &report)
{
    plan.midiNotes = midi_note_events(song, settings.midiChoice, plan.carrier.sampleRate);
    for (const NoteEvent &e : plan.midiNotes) {
        if (e.kind == NoteEvent::Kind::kOn && e.frame < plan.carrier.frameCount)
            return;
    }
    const bool chosen = settings.midiChoice.track != 0 || settings.midiChoice.channel != 0;
    report.note("\"" + std::string(settings.midiPath) + "\" has no note" +
                (chosen ? " on the track and channel chosen" : "") +
                " that starts before the modulator ends; the carrier is silent");
}

// Both inputs read through once, carrier first; a built-in carrier takes
// the carrier file's place, with the modulator's rate and length.  What the
// vocoding pass has read already is not read again.
bool scan_inputs(const Settings &settings, RunPlan &plan, RunReport &report)
{
    ReadFailure why = ReadFailure::kNone;
    plan.synthesised =
        settings.synth.has_value() || settings.followPitch || settings.midiPath != nullptr;
    MidiSong song;
    if (settings.midiPath != nullptr && !read_midi(settings, song, report))
        return false;
    if (!plan.synthesised && !plan.carrierFile.scan(settings.carrierPath, &why)) {
        report.unreadable(RunInput::kCarrier, why, plan.carrierFile);
        return false;
    }
    if (!plan.modulatorFile.scan(settings.modulatorPath, &why)) {
        report.unreadable(RunInput::kModulator, why, plan.modulatorFile);
        return false;
    }
    plan.modulator = plan.modulatorFile.result();
    plan.carrier = plan.carrierFile.result();
    if (plan.synthesised) {
        plan.carrier.channelCount = settings.stereo ? 2 : 1;
        plan.carrier.sampleRate = plan.modulator.sampleRate;
        plan.carrier.frameCount = plan.modulator.frameCount;
    }
    if (settings.midiPath != nullptr)
        take_midi_notes(settings, song, plan, report);
    return true;
}

// The channel counts, then the rates (which --resample lifts), then whether
// a built-in carrier at the modulator's rate sounds at all.
bool test_layouts(const Settings &settings, RunPlan &plan, RunReport &report)
{
    const InputScan &carrier = plan.carrier;
    const InputScan &modulator = plan.modulator;
    if (!carrier_channels_fit(carrier)) {
        std::fprintf(
            report.messages(),
            "Error: The carrier has %u channels.\nThe maximum allowed number of channels is 2.\n"
            "This restriction may be lifted in a future version.\n",
            carrier.channelCount);
        return false;
    }
    if (!modulator_channel_fits(settings, modulator)) {
        if (settings.modulatorChannel) {
            report.message(missing_modulator_channel_message(modulator.channelCount,
                                                             settings.modulatorChannel->number) +
                           "\n");
        } else {
            std::fprintf(report.messages(),
                         "Error: The modulator has %u channels.\nThe maximum allowed number of "
                         "channels is 1.\nThis restriction may be lifted in a future version.\n",
                         modulator.channelCount);
            report.note("--modulator-channel N takes channel N of the modulator, "
                        "--modulator-channel mix the mean of its channels");
        }
        return false;
    }
    plan.converted = settings.resample && carrier.sampleRate != modulator.sampleRate;
    if (carrier.sampleRate != modulator.sampleRate && !plan.converted) {
        std::fprintf(report.messages(),
                     "Error: The carrier has a sample rate of %u and the modulator has %u.\n"
                     "The carrier and modulator currently need to have the same sample rate.\n"
                     "This restriction may be lifted in a future version.\n",
                     carrier.sampleRate, modulator.sampleRate);
        report.note("--resample converts the modulator to the carrier's rate");
        return false;
    }
    if (settings.synth &&
        !synth_carrier_sounds(*settings.synth, carrier.sampleRate, settings.stereo)) {
        std::fprintf(report.messages(),
                     "Error: Every --synth note is at or above half the sample rate of %u Hz; the "
                     "carrier would be silent.\n",
                     carrier.sampleRate);
        return false;
    }
    return true;
}

// The output is as long as the shorter input, a converted modulator counted
// by its converted length; a notice says which input was cut.
void cut_to_common_length(const Settings &settings, RunPlan &plan, RunReport &report)
{
    const InputScan &modulator = plan.modulator;
    const uint64_t modulatorLength =
        plan.converted
            ? resampled_length(modulator.frameCount, modulator.sampleRate, plan.carrier.sampleRate)
            : modulator.frameCount;
    plan.frames = plan.carrier.frameCount;
    if (settings.loopCarrier && plan.carrier.frameCount > 0 &&
        plan.carrier.frameCount < modulatorLength) {
        // Repeated to the modulator's length: neither input is cut.
        plan.looped = true;
        plan.frames = modulatorLength;
    } else if (plan.carrier.frameCount < modulatorLength) {
        report.message("Info: The modulator is longer than the carrier.\n"
                       "The output will only be as long as the carrier.\n");
    } else if (modulatorLength < plan.carrier.frameCount) {
        report.message("Info: The carrier is longer than the modulator.\n"
                       "The output will only be as long as the modulator.\n");
        plan.frames = modulatorLength;
    }
}

// The engine tests no sample: one NaN or infinity would spread through every
// filter history and turn the whole result into silence or noise.  Only the
// frames that will be vocoded count; a cut-off tail is never read.  A
// converted modulator counts whole: the converter's filter spreads every
// input sample over the output frames around it.
bool test_samples(const Settings &settings, const RunPlan &plan, RunReport &report)
{
    if (plan.carrier.firstNonFiniteFrame < plan.frames) {
        std::fprintf(
            report.messages(),
            "Error: The carrier file \"%s\" contains samples that are not finite numbers.\n",
            settings.carrierPath);
        return false;
    }
    if (plan.converted ? plan.modulator.firstNonFiniteFrame != UINT64_MAX
                       : plan.modulator.firstNonFiniteFrame < plan.frames) {
        std::fprintf(
            report.messages(),
            "Error: The modulator file \"%s\" contains samples that are not finite numbers.\n",
            settings.modulatorPath);
        return false;
    }
    return true;
}

}  // namespace

bool check_run(const Settings &settings, RunPlan &plan, VocoderState &state, RunReport &report,
               Vocoded &folded)
{
    decide_output(settings, plan);
    plan.folded = vocode_while_reading(plan, settings, report.progress(), folded);
    if (!scan_inputs(settings, plan, report) || !test_layouts(settings, plan, report))
        return false;
    cut_to_common_length(settings, plan, report);
    // The controls' ranges were tested on the command line, so only the
    // rate can be refused here.
    if (!set_up_engine(state, settings, plan.carrier.sampleRate, plan.carrier.channelCount)) {
        std::fprintf(report.messages(),
                     "Error: The sample rate of %u Hz is not supported.\n"
                     "The allowed range is between %u and %u Hz (inclusive).\n",
                     plan.carrier.sampleRate, unsigned(VOCODER_MIN_SAMPLE_RATE),
                     unsigned(VOCODER_MAX_SAMPLE_RATE));
        return false;
    }
    if (!test_samples(settings, plan, report))
        return false;
    // A 24-bit or float file too long for its header fails as its write
    // would, before hours of vocoding rather than after.  The 16-bit file
    // keeps its header rule (sizes stored modulo 2^32) and is not tested.
    if (!output_length_fits(plan, plan.carrier.sampleRate, plan.carrier.channelCount,
                            plan.frames)) {
        report.write_failed(EFBIG);
        return false;
    }
    if (plan.frames == 0 && !output_format_holds_no_frames(plan.format)) {
        std::fprintf(report.messages(), "Error: %s\n", empty_output_problem(plan.format).c_str());
        return false;
    }
    const std::string rateProblem = output_rate_problem(plan.format, plan.carrier.sampleRate);
    if (!rateProblem.empty()) {
        std::fprintf(report.messages(), "Error: %s\n", rateProblem.c_str());
        report.note("--format flac, ogg or wav keeps the rate");
        return false;
    }
    return true;
}
