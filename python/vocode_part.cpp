// vocoder.vocode: a whole run on arrays, the program's result before its
// writer.
#include "python/arguments.h"
#include "python/interrupts.h"
#include "python/module_parts.h"
#include "python/signatures.h"

#include "audio_in/midi_file.h"
#include "audio_in/modulator_channel.h"
#include "audio_in/resampler.h"
#include "controls/python_words.h"
#include "controls/sound_words.h"
#include "controls/vocoder_rows.h"
#include "run/whole_signal.h"
#include "sound/midi_notes.h"
#include "sound/note_synth.h"
#include "sound/pitch_carrier.h"
#include "sound/pitch_detector.h"
#include "sound/sound_sources.h"
#include "sound/synth_carrier.h"
#include "threads/threaded_vocoder.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocoder_python {

namespace {

// vocode's parameters: the carrier, the modulator and their rate, the
// keywords of the program's option rows, raw; in the order of vocode()'s
// handles.
const Parameters &vocode_parameters()
{
    // Built once, on the first call, and shared from then on: vocode_doc() and bind_vocode() both
    // read this one object, so the signature, the docstring and the binding come from the same
    // list.
    static const Parameters parameters = [] {
        std::vector<PythonParameter> list = {{"carrier", std::nullopt},
                                             {"modulator", std::nullopt},
                                             {"sample_rate", std::nullopt},
                                             {kKeywordOnly, std::nullopt}};
        // The program's options: not the streaming output stage's.
        std::vector<const ControlInfo *> options;
        // Rows without commandLine set are left out here, so they become neither keywords nor
        // lines of the signature.
        for (const ControlInfo *info : vocoder_infos()) {
            if (info->commandLine)
                options.push_back(info);
        }
        for (const PythonParameter &row : python_parameters(options))
            list.push_back(row);
        // raw has no option row, so its name and its default, the text False, are written by hand.
        list.push_back({"raw", "False"});
        // The names below stand in the order of vocode()'s handles. The handles all have the same
        // type, so the compiler cannot notice two that are swapped. A new option needs its place
        // here, in vocode()'s parameters, in VocodeArguments and its initialiser, and in the
        // keyword count given to annotate() in bind_vocode().
        return Parameters(
            "vocode", list,
            {"carrier",      "modulator", "sample_rate",  kKeywordOnly,   "bands",
             "filters",      "reaction",  "shift",        "attack",       "release",
             "noise",        "mix",       "level",        "loudness",     "modulator_channel",
             "resample",     "synth",     "follow_pitch", "chord",        "scale",
             "glide",        "midi",      "midi_track",   "midi_channel", "voice",
             "loop_carrier", "threads",   "raw"});
    }();
    return parameters;
}

// The info of the row named `name`, which the binding reads.
const ControlInfo *row_info(const char *name)
{
    // A null result means that no row has this name. The names come from this code and not from
    // the caller of vocode, hence a logic_error and not a ValueError.
    const VocoderRow *row = vocoder_row(name);
    if (row == nullptr)
        throw std::logic_error(std::string("vocode reads a row that is not there: ") + name);
    return &row->info;
}

// vocode_doc() puts this text between the signature line and the parameters' lines.
const char kVocodeIntro[] =
    R"(Vocodes the carrier with the modulator, as the program does, and returns
the result as float32 samples.

Both signals are split into the same set of band-pass bands, laid out
geometrically from 80 Hz; the amplitude envelope of every modulator band
is imposed on the matching carrier band and the bands are summed.  The
result is scaled so that its peak equals the carrier's peak and limited to
-1.0 .. 1.0: sample for sample what the program writes with --bits 32 for
the same inputs (values read from a 16-bit file are x / 32768, as the
program reads them).  It is as long as the shorter input.)";

// The parameters' lines of the docstring; ranges and defaults from the
// rows.
const ParameterHelp kVocodeHelp[] = {
    {"carrier", "float32 or float64 array, (n,) or (n, 1) for one channel, (n, 2) for two.  "
                "float64 is rounded to float32, as the program's reader rounds a 64-bit float "
                "file."},
    {"modulator",
     "float32 or float64 array, (n,) or (n, 1): one channel, or (n, channels) with "
     "modulator_channel.\nArrays are laid out (frames, channels): one of shape (2, n) or (1, "
     "n) with n > 2 is refused; pass its transpose, a.T."},
    {"sample_rate", "both signals' rate in Hz, 8000 to 192000: an integer, or a float that "
                    "holds one (44100.0)."},
    {"bands", "number of bands, {range}.  Default {default}.", "b"},
    {"filters",
     "band-pass sections cascaded in each band (steeper bands), {range}.  Default {default}.", "f"},
    {"reaction",
     "reaction time of the envelope followers in seconds, {range}.  Default {default}.  A "
     "follower stage falls to 1 % over it.",
     "r"},
    {"shift",
     "formant shift: the factor on the carrier bands' centre frequencies, {range}.  Default "
     "{default}; 2 moves the carrier bands an octave up, 0.5 an octave down.",
     "s"},
    {"attack",
     "rise time of the followers in seconds, {range}: a stage below its input closes 40 dB "
     "of the distance over it.  Default: the reaction time.",
     "attack"},
    {"release", "fall time of the followers, {range}.  Default: the reaction time.", "release"},
    {"noise",
     "{range}: white noise added to the carrier input of the bands above 2 kHz (rising from "
     "nothing at 2 kHz to the amount at 4 kHz), so that fricatives come through a carrier "
     "with little energy there.  Default {default}: off.  Fixed seeds: every call gives the "
     "same result.",
     "noise"},
    {"mix",
     "dry/wet blend, {range}: the vocoded signal brought to the carrier's peak, then wet * "
     "vocoded + (1 - wet) * carrier, written with gain 1.  Default {default}: the vocoded "
     "signal alone.",
     "mix"},
    {"level", "the output's peak in dBFS, {range}, instead of the carrier's peak; after mix.",
     "level"},
    {"loudness",
     "the output's integrated loudness (EBU R128, gates included) in LUFS, {range}, after "
     "mix; the gain stops at a 0 dBFS peak.  A result shorter than 0.4 s is measured as one "
     "block.  Not together with level.",
     "loudness"},
    {"modulator_channel",
     "N or 'mix': takes a modulator of several channels and vocodes with its channel N (1 to "
     "65535) or the mean of all its channels.  With a mono modulator, 1 and 'mix' change "
     "nothing.  Default {default}: the modulator must have one channel.",
     "modulator-channel"},
    {"resample",
     "the modulator's own sample rate in Hz, 1 or more: the modulator is converted to "
     "sample_rate (libsoxr, very high quality) before the lengths are compared, as the "
     "program's --resample converts a modulator file at another rate; the length counts the "
     "converted frames, round(n x sample_rate / resample).  Equal rates convert nothing.  "
     "Default {default}: both at sample_rate.",
     "resample"},
    {"synth",
     "the built-in carrier instead of carrier (pass carrier=None): 'saw:F[,F...]' (a "
     "band-limited sawtooth chord), 'pulse:F[,F...]:WIDTH' (band-limited pulses, WIDTH 0.05 "
     "to 0.95) or 'noise[:SEED]' (white noise, seed 0 to 4294967295, default 1); F from 20 "
     "to 20000 Hz or a note name (C4, Eb3, f#2: A4 = 440 Hz, octave -1 to 9), each alone or "
     "as F*N@C, N copies (2 to 8) spread over C cents (0 to 100); at most 16 in all.  As long "
     "as the modulator, mono, its peak at -1 dBFS, as the program's --synth.",
     "synth"},
    {"follow_pitch",
     "True: the built-in carrier on the modulator's own pitch instead of carrier (pass "
     "carrier=None), as the program's --follow-pitch: a saw on the note found in each frame, "
     "white noise where the voice is unvoiced, as long as the modulator, mono, its peak at "
     "-1 dBFS.  Default {default}.",
     "follow-pitch"},
    {"chord",
     "the follow_pitch voices, at these offsets in semitones: a str as the program's --chord "
     "('0,4,7') or a sequence of integers ([0, 4, 7]); 1 to 8 offsets, each -24 to 24.  "
     "Default {default}: the note alone.",
     "chord"},
    {"scale",
     "'KEY:MODE': the follow_pitch notes snapped to a scale, as the program's --scale ('C:major', "
     "'F#:minor', 'Bb:dorian'; modes major, minor, harmonic-minor, dorian, phrygian, lydian, "
     "mixolydian, locrian, pentatonic-major, pentatonic-minor, chromatic).  Default {default}: "
     "none.",
     "scale"},
    {"glide",
     "seconds, {range}: the follow_pitch glide from one note to the next.  Default {default}: "
     "0.02.",
     "glide"},
    {"midi",
     "the notes of a MIDI file (a path: str, bytes or os.PathLike; type 0 or 1) played as the "
     "carrier (pass carrier=None), as the program's --midi: as long as the modulator, mono, "
     "its peak at -1 dBFS, silent where no note sounds.",
     "midi"},
    {"midi_track",
     "{range}: only that track of the midi file plays.  Default {default}: every "
     "track.",
     "midi-track"},
    {"midi_channel", "{range}: only that channel plays.  Default {default}: every one.",
     "midi-channel"},
    {"voice",
     "the wave of the midi notes: 'saw' (the default), 'pulse:WIDTH' (WIDTH 0.05 to 0.95) or "
     "'noise'.",
     "voice"},
    {"loop_carrier",
     "True: a carrier shorter than the modulator repeats to the modulator's length, each "
     "seam an equal-power crossfade of 10 ms, as the program's --loop-carrier; the result is "
     "then as long as the modulator.  Default {default}.",
     "loop-carrier"},
    {"threads",
     "threads that vocode, {range}; 0: automatic (the CPUs this process may use less those "
     "others are using), 1: the calling thread only.  The result is the same for every "
     "count.",
     "threads"},
    {"raw", "True: the engine's output as vocoder_process gives it, before the peak match "
            "(mix, level and loudness are refused with it)."},
};

// The end of the docstring. The promises about exceptions, the GIL and Ctrl-C rest on
// vocode_signals(), which releases the GIL and runs a check between its blocks and steps; a new
// long step there needs such checks too.
const char kVocodeOutro[] =
    R"(Returns a float32 array of the carrier's shape, cut to the shorter input.
Raises TypeError for an argument of the wrong type (an array not of
floats) or a keyword it does not have (naming the keyword probably meant:
sample_rate for sr, fs or samplerate) and ValueError, with the program's
message, for a value out of range, a wrong shape or channel count, or
samples that are not finite.  The GIL is released while it works; calls
from many threads at once are safe.  In the main thread, Ctrl-C (or any
signal whose handler raises) ends a long call within a fraction of a
second with that exception.)";

// Joins the signature line, the intro, the parameters' block and the outro. row_info goes along as
// the function that finds a row by name; the entries of kVocodeHelp that end with a row's name are
// the ones tied to a row, while carrier, modulator, sample_rate and raw have none.
std::string vocode_doc()
{
    return vocode_parameters().signature_line() + "\n\n" + kVocodeIntro + "\n\n" +
           parameter_block({std::begin(kVocodeHelp), std::end(kVocodeHelp)}, row_info) + "\n" +
           kVocodeOutro;
}

// Frames of a mono signal in memory, for the converter to pull.
class MemorySource : public FrameSource {
public:
    // The samples are borrowed, not copied: the buffer has to outlive this object, and `frames`
    // must not exceed what it holds.
    MemorySource(const float *samples, uint64_t frames) : samples_(samples), left_(frames) {}
    bool read(float *samples, uint64_t frames) override
    {
        // All or nothing: with 100 frames left, a request for 128 returns false, writes nothing
        // and leaves the 100 in place. A reader must therefore ask for no more than remains.
        if (frames > left_)
            return false;
        // One float is one frame here, so this class serves mono signals only; several channels
        // would need the size and the step multiplied by their count.
        std::memcpy(samples, samples_, frames * sizeof(float));
        samples_ += frames;
        left_ -= frames;
        return true;
    }

private:
    const float *samples_;
    uint64_t left_;
};

// Reads `frames` frames of `channels` samples of `read(out, n)` in blocks,
// with the checks between them; `what` names the work in the RuntimeError
// of a failure.
template <typename Read>
void read_in_blocks(SignalCheck &check, float *out, uint64_t frames, Read read, const char *what,
                    uint32_t channels = 1)
{
    // Counted in frames, not samples. A run of 150000 frames is read as 65536, 65536 and 18928,
    // with a check before the second and the third block. With 0 frames nothing is read and
    // nothing can fail.
    const uint64_t block = 65536;
    for (uint64_t done = 0; done < frames; done += block) {
        // No check comes before the first block, so a signal of one block or less passes without
        // any.
        if (done > 0)
            check.between_steps();
        // `done` counts frames and the samples are interleaved, so the write position moves by
        // done * channels while `read` is still asked for frames. The last block is cut to what is
        // left, so nothing is written past the end of `out`.
        if (!read(out + done * channels, std::min(block, frames - done)))
            throw std::runtime_error(what);
    }
}

// synth's words, read by the row's reader (the program's --synth).
std::optional<SynthRequest> synth_argument(py::handle value)
{
    // None means that the keyword was not given; the empty optional keeps that apart from any
    // request.
    if (value.is_none())
        return std::nullopt;
    // The type is tested before the reader sees the value, so a number or a list ends in a
    // TypeError and a wrongly written str in the reader's refusal.
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error("synth must be a str, not " + type_name(value));
    const VocoderRow &row = *vocoder_row("synth");
    // A scratch record: the reader stores its result in the field that belongs to its row, and
    // only that field is taken from it. The record's other fields are dropped.
    VocoderControls read;
    if (!row.read(row.info, row_text(value, row.info).c_str(), read))
        bad_value(value, "synth", accepted_line(row.info).c_str());
    return read.synth;
}

// The notes of the midi argument's file, a path as os.fspath gives it.
std::optional<MidiSong> midi_argument(py::handle value)
{
    // Without a path no file is opened, and the options count as having no midi carrier.
    if (value.is_none())
        return std::nullopt;
    // Tested ahead of os.fspath so that the error names the midi argument.
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
        !py::hasattr(value, "__fspath__"))
        throw py::type_error("midi must be a str, bytes or os.PathLike, not " + type_name(value));
    // os.fspath returns a str or bytes unchanged and asks any other object for its __fspath__, so
    // the result is a str or bytes.
    const py::object fspath = py::module_::import("os").attr("fspath")(value);
    // The bytes of a bytes path are taken as they are; a str becomes UTF-8.
    const std::string path =
        PyBytes_Check(fspath.ptr()) ? std::string(py::bytes(fspath)) : std::string(py::str(fspath));
    MidiSong song;
    std::string why;
    // The file is read while the arguments are still being read, with the GIL held and before
    // either signal is looked at. A file that cannot be read thus ends the call early, as a
    // ValueError with the reader's reason.
    if (!read_midi_file(path.c_str(), song, why))
        throw py::value_error("Could not read the MIDI file \"" + path + "\": " + why + ".");
    return song;
}

// voice's word, read by the row's reader (the program's --voice).
std::optional<VoiceShape> voice_argument(py::handle value)
{
    // An empty result also lets read_midi_options() tell a voice that was given from the default,
    // which is filled in only when the notes are made.
    if (value.is_none())
        return std::nullopt;
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error("voice must be a str, not " + type_name(value));
    const VocoderRow &row = *vocoder_row("voice");
    // Scratch record, as in synth_argument(): only its voice field is used.
    VocoderControls read;
    if (!row.read(row.info, row_text(value, row.info).c_str(), read))
        bad_value(value, "voice", accepted_line(row.info).c_str());
    return read.voice;
}

// chord's offsets: a str read by the row's reader (the program's --chord),
// or a sequence of integers, read by the reader as the same word.
std::vector<int> chord_argument(py::handle value)
{
    // An empty list stands for a chord that was not given; read_pitch_options() tests for just
    // that.
    if (value.is_none())
        return {};
    const VocoderRow &row = *vocoder_row("chord");
    // The start of both TypeErrors below, for a wrong container and for a wrong item inside one.
    const char form[] = "a str or a sequence of integers";
    std::string text;
    // A str is a sequence too, so it has to be tested first; otherwise '0,4,7' would be taken
    // apart character by character. Bytes are kept out of the second branch because their items
    // are integers: b"047" would read as 48, 52 and 55.
    if (PyUnicode_Check(value.ptr())) {
        text = row_text(value, row.info);
    } else if (PySequence_Check(value.ptr()) && !PyBytes_Check(value.ptr())) {
        // A negative size means that the object's own __len__ raised; that Python exception is
        // passed on as it is.
        const Py_ssize_t size = PySequence_Size(value.ptr());
        if (size < 0)
            throw py::error_already_set();
        for (Py_ssize_t i = 0; i < size; ++i) {
            // PySequence_GetItem returns a new reference, or null with an exception set. The
            // stolen reference is dropped at the end of each turn, also when one of the throws
            // below leaves the loop.
            const py::object item =
                py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
            if (!item)
                throw py::error_already_set();
            if (!is_integer(item))
                throw py::type_error(std::string("chord must be ") + form + ", not one holding " +
                                     type_name(item));
            // Turns integer objects that are not Python ints, such as NumPy's, into an int that
            // the next call can read.
            const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
            if (!number)
                throw py::error_already_set();
            int overflow = 0;
            // For a number that does not fit a long long this returns -1 and sets overflow to 1 or
            // -1. The -1 alone would pass for a valid offset of one semitone down, so overflow has
            // to be looked at: 2**70 becomes 1000 and -2**70 becomes -1000.
            const long long offset = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
            // Past the reader's bounds either way: refused by it.
            const long long held = overflow != 0 ? 1000 * overflow : offset;
            // Builds the word that the option takes: [0, 4, 7] becomes "0,4,7". The limits on the
            // count and size of the offsets thus stay in the row's reader and hold for both forms.
            text += (i > 0 ? "," : "") + std::to_string(held);
        }
    } else {
        throw py::type_error(std::string("chord must be ") + form + ", not " + type_name(value));
    }
    // Both forms meet here, so a str and a sequence with the same offsets give the same chord or
    // the same kind of refusal.
    VocoderControls read;
    if (!row.read(row.info, text.c_str(), read))
        bad_value(value, "chord", accepted_line(row.info).c_str());
    return read.chord;
}

// scale's word, read by the row's reader (the program's --scale).
std::optional<PitchScale> scale_argument(py::handle value)
{
    // As with the other pitch keywords, not given has to stay visible: a scale without
    // follow_pitch is refused.
    if (value.is_none())
        return std::nullopt;
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error("scale must be a str, not " + type_name(value));
    const VocoderRow &row = *vocoder_row("scale");
    // Scratch record; only its scale field is returned.
    VocoderControls read;
    if (!row.read(row.info, row_text(value, row.info).c_str(), read))
        bad_value(value, "scale", accepted_line(row.info).c_str());
    return read.scale;
}

// The arguments beside the signals and their rate, read in the order of
// the signature and checked against each other.
struct VocodeOptions {
    // The settings that set_up_engine() receives, read from bands to noise.
    EngineControls engine;
    // Used by finish_whole_output() alone, so a raw run has no use for it; vocode_options()
    // refuses raw together with any of its three values.
    OutputControls output;
    unsigned threadCount = 0;
    bool raw = false;
    // Empty means that the modulator must have exactly one channel; vocode() checks that.
    std::optional<ModulatorChannel> modulatorChannel;
    // The resample argument. When it is set but equal to sample_rate, nothing is converted, yet it
    // still counts as given in the tests against the built-in carriers.
    std::optional<uint32_t> modulatorRate;
    std::optional<SynthRequest> synth;
    bool followPitch = false;
    // Empty when no chord was given.
    std::vector<int> chord;
    std::optional<PitchScale> scale;
    // Kept optional instead of holding the default, so that a glide given without follow_pitch can
    // be refused; make_pitch_carrier() puts the default in.
    std::optional<double> glide;
    std::optional<MidiSong> midi;
    // A track or channel of 0 counts as no choice in read_midi_options().
    MidiChoice midiChoice;
    // Empty when not given; make_built_in_carrier() then uses a default VoiceShape.
    std::optional<VoiceShape> voice;
    bool loopCarrier = false;

    // A carrier made here, from synth, follow_pitch or midi.
    bool built_in() const { return synth || followPitch || midi; }
};

// chord, scale and glide, and the tests of follow_pitch against the other
// carriers; `midi` is whether midi was given.
void read_pitch_options(VocodeOptions &o, py::handle carrierValue, bool midi, py::handle chord,
                        py::handle scale, py::handle glide)
{
    // All three are read before any test of their use, so a chord that cannot be read is reported
    // as such even when follow_pitch is missing. The tests below rely on followPitch, synth and
    // modulatorRate being set in `o` already.
    o.chord = chord_argument(chord);
    o.scale = scale_argument(scale);
    o.glide = row_optional_real(glide, *row_info("glide"));
    if (o.followPitch && !carrierValue.is_none())
        throw py::value_error("Use either a carrier or follow_pitch, not both (carrier=None with "
                              "follow_pitch).");
    if (o.followPitch && o.synth)
        throw py::value_error("Use either synth or follow_pitch, not both.");
    if (o.followPitch && midi)
        throw py::value_error("Use either midi or follow_pitch, not both.");
    if (o.followPitch && o.modulatorRate)
        throw py::value_error("Use either resample or follow_pitch, not both: follow_pitch makes "
                              "the carrier at the modulator's rate.");
    // Picks the first one given, in the order chord, scale, glide, for the message: with scale and
    // glide but no follow_pitch, the error names scale.
    const char *shaping = !o.chord.empty() ? "chord" : o.scale ? "scale" : o.glide ? "glide" : "";
    if (!o.followPitch && *shaping != '\0')
        throw py::value_error(std::string(shaping) +
                              " shapes the follow_pitch carrier; use it with follow_pitch.");
}

// midi_track, midi_channel and voice, and the tests of midi against the
// other carriers.
void read_midi_options(VocodeOptions &o, py::handle carrierValue, py::handle track,
                       py::handle channel, py::handle voice)
{
    // Left alone when None, so the value that MidiChoice starts with stays.
    if (!track.is_none())
        o.midiChoice.track = row_count(track, *row_info("midi-track"));
    if (!channel.is_none())
        o.midiChoice.channel = row_count(channel, *row_info("midi-channel"));
    o.voice = voice_argument(voice);
    // This test needs o.midi to be filled already, which vocode_options() does before it calls
    // here.
    if (!o.midi && (o.midiChoice.track != 0 || o.midiChoice.channel != 0))
        throw py::value_error("midi_track and midi_channel choose what the midi file plays; use "
                              "them with midi.");
    if (!o.midi && o.voice)
        throw py::value_error("voice shapes the notes of midi; use it with midi.");
    // The pairs of midi with carrier, synth and resample are refused here; midi with follow_pitch
    // has already been refused in read_pitch_options().
    if (o.midi && !carrierValue.is_none())
        throw py::value_error("Use either a carrier or midi, not both (carrier=None with midi).");
    if (o.midi && o.synth)
        throw py::value_error("Use either synth or midi, not both.");
    if (o.midi && o.modulatorRate)
        throw py::value_error("Use either resample or midi, not both: midi makes the carrier "
                              "at the modulator's rate.");
}

// The handles of vocode's keywords, in the order of the signature.
struct VocodeArguments {
    // Filled by position in vocode(). Every member is a py::handle, so a changed order compiles
    // and hands values to the wrong keywords. Handles own no reference: they are good only during
    // the call whose arguments they are.
    py::handle bands, filters, reaction, shift, attack, release, noise, mix, level, loudness,
        modulatorChannel, resample, synth, followPitch, chord, scale, glide, midi, midiTrack,
        midiChannel, voice, loopCarrier, threads, raw;
};

// Turns the handles into plain C++ values and refuses combinations that contradict each other. The
// first failure throws, so the order of the lines decides which error a call with several mistakes
// gets. It touches Python objects throughout and needs the GIL; what it returns holds none, which
// lets vocode_signals() use it with the GIL released.
VocodeOptions vocode_options(py::handle carrierValue, const VocodeArguments &a)
{
    VocodeOptions o;
    o.engine =
        engine_controls(a.bands, a.filters, a.reaction, a.shift, a.attack, a.release, a.noise);
    // Each of these three stays empty when its argument is None, and the tests below count any
    // value as given, even one equal to a default.
    o.output.wetMix = row_optional_real(a.mix, *row_info("mix"));
    o.output.levelDbfs = row_optional_real(a.level, *row_info("level"));
    o.output.loudnessLufs = row_optional_real(a.loudness, *row_info("loudness"));
    // Scratch record for the channel's reader; the member pointer names the field in which the
    // result is found.
    VocoderControls read;
    o.modulatorChannel = channel_argument(a.modulatorChannel, *vocoder_row("modulator-channel"),
                                          read, &VocoderControls::modulatorChannel);
    // The modulator's own rate may be any from 1 to UINT32_MAX, wider than the range of
    // sample_rate, because the engine never runs at this rate: the modulator is converted first.
    if (!a.resample.is_none())
        o.modulatorRate = sample_rate_argument(a.resample, 1, UINT32_MAX, "resample");
    o.synth = synth_argument(a.synth);
    o.followPitch = flag_argument(a.followPitch, "follow_pitch");
    // Read before the pitch and midi options, since both of their readers test whether a midi song
    // is there.
    o.midi = midi_argument(a.midi);
    o.loopCarrier = flag_argument(a.loopCarrier, "loop_carrier");
    o.threadCount = thread_argument(a.threads, *row_info("threads"));
    o.raw = flag_argument(a.raw, "raw");
    const OutputControls &output = o.output;
    if (output.levelDbfs && output.loudnessLufs)
        throw py::value_error("Use either level or loudness, not both.");
    // Blend and gain are applied in finish_whole_output(), which a raw run skips; accepting them
    // would mean dropping them silently.
    if (o.raw && (output.wetMix || output.levelDbfs || output.loudnessLufs))
        throw py::value_error("raw=True gives the engine's output before the peak match; "
                              "mix, level and loudness apply after it.");
    if (o.synth && !carrierValue.is_none())
        throw py::value_error("Use either a carrier or synth, not both (carrier=None with synth).");
    // A synth carrier takes its length from the modulator and is made at sample_rate, so a second
    // rate is refused, even one equal to sample_rate.
    if (o.synth && o.modulatorRate)
        throw py::value_error("Use either resample or synth, not both: synth makes the carrier "
                              "at the modulator's rate.");
    // Comes after synth, follow_pitch, midi and resample have been stored in `o`, and before the
    // midi options, which leave the pair of midi and follow_pitch to this call.
    read_pitch_options(o, carrierValue, o.midi.has_value(), a.chord, a.scale, a.glide);
    read_midi_options(o, carrierValue, a.midiTrack, a.midiChannel, a.voice);
    return o;
}

// The carrier on the pitch of `modulator` (its channel chosen), `frames`
// frames into `out`: the detector over the whole modulator, then the
// carrier it gives.
void make_pitch_carrier(const VocodeOptions &o, const float *modulator, uint32_t sampleRate,
                        uint64_t frames, SignalCheck &check, float *out)
{
    // The detector gets the whole modulator before any carrier is made: the notes are complete
    // only after finish().
    PitchDetector detector(sampleRate);
    const uint64_t block = 65536;
    // The same blocks as in read_in_blocks(), but pushed into the detector instead of pulled from
    // a source.
    for (uint64_t done = 0; done < frames; done += block) {
        if (done > 0)
            check.between_steps();
        detector.push(modulator + done, static_cast<size_t>(std::min(block, frames - done)));
    }
    // One more check between the analysis and the making of the carrier, as the loop makes none
    // after its last block.
    check.between_steps();
    FollowPitchRequest request;
    request.chord = o.chord;
    request.scale = o.scale;
    // The default glide is put in here, the one place where it is needed.
    request.glide = o.glide.value_or(kDefaultGlideSeconds);
    PitchCarrier made(request, detector.finish(), sampleRate, detector.window(), false, frames);
    // PitchCarrier::read() returns a count of frames; anything but the full block counts as a
    // failure, so no part of `out` is left unwritten unnoticed.
    read_in_blocks(
        check, out, frames, [&](float *to, uint64_t n) { return made.read(to, size_t(n)) == n; },
        "The built-in carrier failed.");
}

// The carrier repeated to `frames` frames (more than it has) into `out`,
// each copy after the first joined to the one before by the program's
// crossfade of 10 ms.
void loop_carrier(const Signal &carrier, uint32_t sampleRate, uint64_t frames, SignalCheck &check,
                  float *out)
{
    const uint32_t channels = carrier.channels;
    // The carrier's samples, frames * channels of them, are copied once into a shared vector. The
    // function given to LoopedSource holds its own share and passes it to each source it makes, so
    // the samples do not depend on the life of `carrier`.
    const auto held = std::make_shared<std::vector<float>>(
        carrier.data(), carrier.data() + carrier.frames * channels);
    // The crossfade in whole frames: 480 at 48000 Hz, 441 at 44100 Hz, and 110 at 11025 Hz, where
    // 110.25 is rounded.
    const auto fade = static_cast<uint64_t>(std::nearbyint(0.010 * sampleRate));
    // The leading :: matters: it picks the global MemorySource, made from a shared vector and a
    // channel count, and not the mono class of the same name above. The loop gets a function
    // instead of one source, so that it can start the carrier afresh.
    LoopedSource looped(
        [held, channels] { return std::make_unique<::MemorySource>(held, channels); },
        carrier.frames, channels, fade);
    // Tested before the first read, so that a failed set-up and a failed read give different
    // messages.
    if (!looped.ok())
        throw std::runtime_error("The looped carrier could not be set up.");
    // The channel count has to be passed here, unlike for the mono carriers; with the default of 1
    // the second block of a stereo carrier would land in the middle of the first.
    read_in_blocks(
        check, out, frames, [&](float *to, uint64_t n) { return looped.read(to, n); },
        "The looped carrier failed.", channels);
}

// The carrier of synth or midi, `frames` frames into `out`.
void make_built_in_carrier(const VocodeOptions &o, uint32_t sampleRate, uint64_t frames,
                           SignalCheck &check, float *out)
{
    // follow_pitch never comes here, as vocode_signals() takes that branch first. With no synth
    // the carrier must be midi, which is why o.midi is used below without a test.
    if (o.synth) {
        SynthCarrier made(*o.synth, sampleRate, false, frames);
        read_in_blocks(
            check, out, frames,
            [&](float *to, uint64_t n) { return made.read(to, size_t(n)) == n; },
            "The built-in carrier failed.");
        return;
    }
    // The note events are worked out at the output's rate from the chosen track and channel. The
    // synth is told the full length, so the carrier covers the whole modulator even when the notes
    // end sooner.
    NoteSynth made(o.voice.value_or(VoiceShape{}),
                   midi_note_events(*o.midi, o.midiChoice, sampleRate), sampleRate, false, frames);
    read_in_blocks(
        check, out, frames, [&](float *to, uint64_t n) { return made.read(to, size_t(n)) == n; },
        "The built-in carrier failed.");
}

// Vocodes `frames` frames into `out` with the GIL released: the modulator's
// channel taken and converted, a built-in carrier made, the engine run and
// the output finished, with the checks between the steps.
void vocode_signals(const VocodeOptions &o, const Signal &carrier, const Signal &modulator,
                    uint32_t sampleRate, uint64_t frames, uint32_t channels, bool looped,
                    float *out)
{
    // Equal rates count as no conversion, and the modulator's samples are then used directly.
    const bool converted = o.modulatorRate && *o.modulatorRate != sampleRate;
    // A converter reads the whole modulator; the engine only the frames it
    // vocodes.
    const uint64_t modulatorRead = converted ? modulator.frames : frames;
    // A modulator of several channels is vocoded with the one chosen, or
    // their mean, taken here; then converted; a built-in carrier made.
    std::vector<float> chosen(modulator.channels > 1 ? modulatorRead : 0);
    // Sized in frames of the converted signal, while the channel buffer above is sized in frames
    // of the unconverted one. Buffers that are not needed stay empty, and the code below uses that
    // emptiness as its test.
    std::vector<float> conversion(converted ? frames : 0);
    // A carrier made here: a built-in one, or the carrier repeated.
    std::vector<float> made(o.built_in() || looped ? frames * channels : 0);
    // Points at the samples the engine will read and moves on with each step: the caller's array,
    // then the chosen channel, then the converted signal.
    const float *modulatorSamples = modulator.data();
    // Already points into `made`, which is filled further down; the vector must not be resized in
    // between.
    const float *carrierSamples = made.empty() ? carrier.data() : made.data();
    // Made while the GIL is still held and declared before the release, so on the way out the GIL
    // is taken back before this object is destroyed.
    SignalCheck check;
    // From here to the end no Python object may be touched without taking the GIL again. The work
    // uses raw pointers into arrays that the calling frame keeps alive. A throw below unwinds
    // through this object, so pybind11 gets the exception with the GIL held.
    py::gil_scoped_release unlocked;
    // Only the frames that are vocoded are tested, as the program tests
    // only those of the longer input; of the modulator every channel, as
    // the program tests its file, and every frame when it is converted (the
    // converter spreads each over its neighbours).
    if (!o.built_in())
        check_finite(carrier, std::min(frames, carrier.frames), "carrier");
    // Comes before the channel is taken, so a bad sample in a channel that was not chosen is
    // refused as well.
    check_finite(modulator, modulatorRead, "modulator");
    // Empty for a mono modulator, which is used as it is even when a channel or 'mix' was asked
    // for.
    if (!chosen.empty()) {
        // The optional holds a value here: vocode() refuses a modulator of several channels when
        // no channel was chosen.
        take_modulator_channel(chosen.data(), modulator.data(), modulatorRead, modulator.channels,
                               *o.modulatorChannel);
        modulatorSamples = chosen.data();
    }
    if (converted) {
        // The converter reads one channel, hence its place after the channel is taken. The source
        // must outlive the converter declared next, which pulls from it.
        MemorySource source(modulatorSamples, modulator.frames);
        ResampledSource resampled(source, *o.modulatorRate, sampleRate, modulator.frames);
        if (!resampled.ok())
            throw std::runtime_error("The rate converter could not be set up.");
        // `frames` may be less than the converted length when the carrier is shorter; only the
        // part that will be vocoded is pulled.
        read_in_blocks(
            check, conversion.data(), frames,
            [&](float *to, uint64_t n) { return resampled.read(to, n); },
            "The rate converter failed.");
        modulatorSamples = conversion.data();
    }
    // Needs the modulator as one channel, so it comes after the steps above. This test stands
    // before built_in(), which is true for follow_pitch as well and would send it to the synth and
    // midi carriers.
    if (o.followPitch)
        make_pitch_carrier(o, modulatorSamples, sampleRate, frames, check, made.data());
    else if (o.built_in())
        make_built_in_carrier(o, sampleRate, frames, check, made.data());
    else if (looped)
        loop_carrier(carrier, sampleRate, frames, check, made.data());
    const auto state = std::make_unique<VocoderState>();
    // Throwing a py::value_error without the GIL is sound: it is a plain C++ exception that
    // pybind11 turns into a Python one later.
    if (!set_up_engine(*state, o.engine, sampleRate, channels))
        throw py::value_error("The engine refused its set-up.");
    // A count of 0 is handed on as it is and means automatic, as the help of threads says.
    vocoder::ThreadedVocoder threads(o.threadCount);
    // Both inputs are ready by now, with `frames` frames each: the carrier interleaved in
    // `channels` channels, the modulator as one.
    vocode_in_steps(check, threads, state.get(), carrierSamples, modulatorSamples, out, frames);
    // With raw the engine's output stays in `out` untouched, without peak match, blend or limit.
    if (!o.raw) {
        check.between_steps();
        // The finish works on the whole output at once, as a peak is known only when every frame
        // is there. It gets the same carrier the engine read, built-in or looped, to measure and
        // to blend in. The last argument lets it run the check during its own work.
        finish_whole_output(out, carrierSamples, frames, channels, sampleRate, o.output,
                            [&check]() { check.between_steps(); });
    }
}

// The handles in the order of vocode_parameters().
py::array_t<float> vocode(py::handle carrierValue, py::handle modulatorValue,
                          py::handle sampleRateValue, py::handle bands, py::handle filters,
                          py::handle reaction, py::handle shift, py::handle attack,
                          py::handle release, py::handle noise, py::handle mix, py::handle level,
                          py::handle loudness, py::handle modulatorChannel, py::handle resample,
                          py::handle synth, py::handle followPitch, py::handle chord,
                          py::handle scale, py::handle glide, py::handle midi, py::handle midiTrack,
                          py::handle midiChannel, py::handle voice, py::handle loopCarrier,
                          py::handle threads, py::handle raw)
{
    // Comes before the signals are read, since the options decide whether there is a carrier to
    // read at all. The braces fill VocodeArguments by position and must follow its members' order.
    const VocodeOptions o = vocode_options(
        carrierValue,
        {bands, filters,  reaction,         shift,       attack, release,     noise,   mix,
         level, loudness, modulatorChannel, resample,    synth,  followPitch, chord,   scale,
         glide, midi,     midiTrack,        midiChannel, voice,  loopCarrier, threads, raw});
    Signal carrier;
    // With a built-in carrier the argument is None, which vocode_options() has made sure of, and
    // `carrier` stays a default Signal that is not read for samples, frames or channels.
    if (!o.built_in()) {
        carrier = signal_argument(carrierValue, "carrier");
        check_channels(carrier, "carrier", VOCODER_MAX_CHANNELS);
    }
    const Signal modulator = signal_argument(modulatorValue, "modulator");
    // A chosen channel allows any channel count that contains it; without one the modulator must
    // be mono.
    if (o.modulatorChannel) {
        // The message is the program's own, which starts with "Error: "; those seven characters
        // are cut off because the exception's type already says it.
        if (!modulator_channel_exists(*o.modulatorChannel, modulator.channels))
            throw py::value_error(
                missing_modulator_channel_message(modulator.channels, o.modulatorChannel->number)
                    .substr(std::string("Error: ").size()));
    } else {
        check_channels(modulator, "modulator", 1);
    }
    const uint32_t sampleRate = sample_rate_argument(sampleRateValue);
    // Can be tested only now that the rate is known. At 22050 Hz the limit is 11025 Hz, so a lone
    // saw at 12000 Hz is refused, while one audible note among several is enough to pass.
    if (o.synth && !synth_carrier_sounds(*o.synth, sampleRate, false))
        throw py::value_error("Every synth note is at or above half the sample rate of " +
                              std::to_string(sampleRate) + " Hz; the carrier would be silent.");

    // A modulator at another rate is converted to the carrier's and counted
    // by its converted length; a built-in carrier is as long as the
    // modulator.
    const bool converted = o.modulatorRate && *o.modulatorRate != sampleRate;
    // Lengths are compared only after this, in frames at the same rate: 1000 modulator frames at
    // 22050 Hz count as 2000 at 44100 Hz.
    const uint64_t modulatorFrames =
        converted ? resampled_length(modulator.frames, *o.modulatorRate, sampleRate)
                  : modulator.frames;
    // A built-in carrier takes the modulator's length, so it is never shorter and is never looped.
    const uint64_t carrierFrames = o.built_in() ? modulatorFrames : carrier.frames;
    // A shorter carrier repeated to the modulator's length cuts neither.
    const bool looped = o.loopCarrier && carrierFrames > 0 && carrierFrames < modulatorFrames;
    // A carrier of 30000 frames with a modulator of 100000 gives 30000 frames, or 100000 with
    // loop_carrier. An empty carrier has nothing to repeat, so it is not looped and the result is
    // empty.
    const uint64_t frames = looped ? modulatorFrames : std::min(carrierFrames, modulatorFrames);
    const uint32_t channels = o.built_in() ? 1 : carrier.channels;
    // The result keeps the carrier's number of dimensions: (n,) stays one-dimensional and (n, 1)
    // stays two-dimensional, though both have one channel. A built-in carrier gives a
    // one-dimensional array.
    py::array_t<float> result = !o.built_in() && carrier.twoDimensional
                                    ? py::array_t<float>({static_cast<py::ssize_t>(frames),
                                                          static_cast<py::ssize_t>(channels)})
                                    : py::array_t<float>(static_cast<py::ssize_t>(frames));
    // The array is allocated above, while the GIL is held; the run itself gets only a raw pointer
    // into it and fills it in place. If the run throws, the array is dropped and the caller sees
    // no partial result.
    vocode_signals(o, carrier, modulator, sampleRate, frames, channels, looped,
                   result.mutable_data());
    return result;
}

void bind_vocode(py::module_ &module)
{
    // The setting lasts as long as this object. pybind11's generated signature is turned off
    // because the docstring starts with its own signature line.
    py::options options;
    options.disable_function_signatures();
    const Parameters &parameters = vocode_parameters();
    static const std::string doc = vocode_doc();
    // Three leading arguments, none that is positional-only, then 24 keyword-only ones from bands
    // to raw. The counts must agree with vocode()'s 27 handles; annotate() turns the list into one
    // pybind11 annotation per argument and hands them to the lambda.
    parameters.annotate<3, 0, 24>(
        [&](auto &&...annotations) { module.def("vocode", &vocode, annotations..., doc.c_str()); });
    expose_parameters(module, parameters);
    // The engine's defaults by keyword, as its record starts with them,
    // for the package's tests to hold the rows' defaults and the
    // signatures to.
    const EngineControls defaults;
    // Taken from a default EngineControls and not from the rows, so that the comparison has two
    // separate sides.
    py::dict keywords;
    keywords["bands"] = defaults.bandCount;
    keywords["filters"] = defaults.filtersPerBand;
    keywords["reaction"] = defaults.reactionTime;
    keywords["shift"] = defaults.formantShift;
    module.attr("_ENGINE_DEFAULTS") = keywords;
}

// A namespace-scope object, constructed when the library is loaded. It ties the part's name to
// bind_vocode(), which nothing else in this code calls.
const ModulePart kPart("vocode", bind_vocode);

}  // namespace

}  // namespace vocoder_python
