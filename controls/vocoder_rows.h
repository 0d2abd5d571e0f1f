// The options of the vocoding front ends (the program vocoder, the Python
// module's vocode and Vocoder, the plugin) as rows: the seven words' number
// options -b, -f, -r and -s, and the long options in the order of the help
// list.  Each row reads its value into VocoderControls.
#ifndef CONTROLS_VOCODER_ROWS_H
#define CONTROLS_VOCODER_ROWS_H

#include "audio_in/modulator_channel.h"
#include "audio_out/output_formats.h"
#include "controls/control_row.h"
#include "controls/run_controls.h"
#include "sound/midi_notes.h"
#include "sound/note_synth.h"
#include "sound/pitch_carrier.h"
#include "sound/synth_carrier.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// Everything the options of a vocoding run set; the engine's and the
// output's controls are the records' own fields (controls.bandCount,
// controls.wetMix, ...), with their defaults.
struct VocoderControls : EngineControls, OutputControls {
    uint32_t threadCount = 0;  // --threads: 0 automatic, 1 the calling thread only
    bool quiet = false;        // --quiet: no progress line and no notes on a terminal
    // Each absent (empty, false) gives the plain run.
    std::optional<ModulatorChannel> modulatorChannel;  // --modulator-channel
    bool resample = false;                     // --resample: the modulator to the carrier's rate
    std::optional<uint32_t> outputBits;        // --bits: 16, 24 or 32 (float); absent: 16
    std::optional<OutputFormat> outputFormat;  // --format; absent: from the output's name
    std::optional<SynthRequest> synth;         // --synth: a built-in carrier instead of -c
    bool stereo = false;                       // --stereo: the built-in carrier as a stereo pair
    bool followPitch = false;         // --follow-pitch: a built-in carrier on the modulator's pitch
    std::vector<int> chord;           // --chord: its voices' offsets in semitones
    std::optional<PitchScale> scale;  // --scale: its notes snapped to a scale
    std::optional<double> glide;      // --glide: seconds from one note to the next
    const char *midiPath = nullptr;   // --midi: a MIDI file's notes as the carrier
    MidiChoice midiChoice;            // --midi-track, --midi-channel; 0: all
    std::optional<VoiceShape> voice;  // --voice: the wave of the notes; absent: saw
    bool loopCarrier = false;         // --loop-carrier: a short carrier repeats
    bool version = false;             // --version: print the version and end
    // The output stage of the front ends that stream; not on the command
    // line.
    double gainDb = 0.0;  // on the vocoded signal
    bool makeup = false;  // the layout's make-up gain (vocoder_makeup_gain)
};

using VocoderRow = ControlRow<VocoderControls>;

// The number options among the seven words, -b, -f, -r and -s (named "b",
// "f", "r", "s"), with their parameter names and Python keywords.  The
// program reads them its own lenient way (controls/layout_options.h); the
// rows give their ranges, messages and keywords.
const std::vector<const VocoderRow *> &vocoder_word_rows();

// The long options, in the order of the help list; last, the streaming
// output stage's gain and make-up, which have no command-line word.
const std::vector<const VocoderRow *> &vocoder_option_rows();

// The row of -b, -f, -r or -s, or of a long option, by name ("b",
// "attack"); null when there is none.
const VocoderRow *vocoder_row(const char *name);

// Every info of the two tables, the words' first: what the generated help,
// completion, Python signature and plugin ports are made from.
std::vector<const ControlInfo *> vocoder_infos();

// "Error: The bands parameter is out of range." and the range sentence of
// -b, -f, -r or -s (`letter`), on `stream`.
void print_word_range_error(char letter, FILE *stream);

#endif
