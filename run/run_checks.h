// The first step of a run: both inputs read through once and every test of
// the run in its order, ending in a plan for the passes that follow or in
// one message.
#ifndef RUN_RUN_CHECKS_H
#define RUN_RUN_CHECKS_H

#include "audio_in/frame_source.h"
#include "audio_out/output_formats.h"
#include "audio_out/pcm_formats.h"
#include "run/run_report.h"
#include "run/settings.h"
#include "run/whole_signal.h"
#include "sound/note_synth.h"
#include "vocoder/vocoder.h"

#include <cstdint>
#include <optional>
#include <vector>

// What the checks found, for the passes.
struct RunPlan {
    InputFile carrierFile;  // not read with --synth
    InputFile modulatorFile;
    InputScan carrier;  // with --synth, the built-in carrier's layout
    InputScan modulator;
    bool synthesised = false;          // --synth or --midi takes the place of the carrier file
    std::vector<NoteEvent> midiNotes;  // --midi: the file's notes at the modulator's rate
    bool looped = false;     // --loop-carrier repeats the carrier to the modulator's length
    bool converted = false;  // --resample converts the modulator to the carrier's rate
    uint64_t frames = 0;     // the output's length: the shorter input's
    OutputFormat format = OutputFormat::kWave;
    SampleEncoding encoding = SampleEncoding::kPcm16;
};

// Reads the carrier, then the modulator, through once (what the vocoding
// pass has not read of them already: see vocode_while_reading); tests the
// channels, the rates and the built-in carrier; prints the length notice;
// sets `state` up (vocoder_init and every control of the settings); tests
// the samples for non-finite values, the output's length for its encoding
// and its rate for its format, filling `plan` in.
// The first failure prints its one message and gives false.
bool check_run(const Settings &settings, RunPlan &plan, VocoderState &state, RunReport &report);

// Whether the layout tests of check_run pass for inputs of these layouts
// without a rate conversion: at most two carrier channels, the modulator's
// channel there (or one channel), equal rates.
bool plain_layout(const Settings &settings, const InputScan &carrier, const InputScan &modulator);

// Whether the output file the settings ask for can hold `frames` frames:
// a 24-bit or float WAVE file refuses a length its header cannot store;
// the 16-bit file stores its sizes modulo 2^32, and other formats have no
// such limit.
bool output_length_fits(const Settings &settings, uint32_t sampleRate, uint32_t channelCount,
                        uint64_t frames);

#endif
