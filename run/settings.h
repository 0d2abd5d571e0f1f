// Command-line settings of one vocoding run.
#ifndef RUN_SETTINGS_H
#define RUN_SETTINGS_H

#include "audio_in/modulator_channel.h"
#include "audio_out/output_formats.h"
#include "run/run_controls.h"
#include "sound/midi_notes.h"
#include "sound/note_synth.h"
#include "sound/synth_carrier.h"

#include <cstdint>
#include <optional>

// The engine's and the output's controls are the records' own fields
// (settings.bandCount, settings.wetMix, ...), with the records' defaults.
struct Settings : EngineControls, OutputControls {
    // Point into the argument vector; null when the option was not given.
    // An empty text is a present path.
    const char *carrierPath = nullptr;
    const char *modulatorPath = nullptr;
    const char *outputPath = nullptr;
    uint32_t threadCount = 0;  // --threads: 0 automatic, 1 the calling thread only
    bool quiet = false;        // --quiet: no progress line and no notes on a terminal

    // The other sound and output options; each absent (empty, false)
    // gives the plain run.
    std::optional<ModulatorChannel> modulatorChannel;  // --modulator-channel
    bool resample = false;                     // --resample: the modulator to the carrier's rate
    std::optional<uint32_t> outputBits;        // --bits: 16, 24 or 32 (float); absent: 16
    std::optional<OutputFormat> outputFormat;  // --format; absent: from the output's name
    std::optional<SynthRequest> synth;         // --synth: a built-in carrier instead of -c
    bool stereo = false;                       // --stereo: the built-in carrier as a stereo pair
    const char *midiPath = nullptr;            // --midi: a MIDI file's notes as the carrier
    MidiChoice midiChoice;                     // --midi-track, --midi-channel; 0: all
    std::optional<VoiceShape> voice;           // --voice: the wave of the notes; absent: saw
    bool loopCarrier = false;                  // --loop-carrier: a short carrier repeats

    // Every message of the run goes to standard error instead of standard
    // output, which carries the WAVE file: set by parse_command_line when
    // the words name standard output as the output.
    bool messagesOnStandardError = false;
};

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,
};

#endif
