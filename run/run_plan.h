// What the checks find and decide for the passes that follow: the inputs
// as read, the output's length, format and encoding; and the two rules that
// the checks and the folded first read both apply.
#ifndef RUN_RUN_PLAN_H
#define RUN_RUN_PLAN_H

#include "audio_in/frame_source.h"
#include "audio_out/output_formats.h"
#include "audio_out/pcm_formats.h"
#include "run/settings.h"
#include "sound/note_synth.h"

#include <cstdint>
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
    bool folded = false;  // the vocoding pass was folded into the first read
};

// At most two carrier channels.
bool carrier_channels_fit(const InputScan &carrier);

// The modulator has the channel the settings choose, or only one.
bool modulator_channel_fits(const Settings &settings, const InputScan &modulator);

// The output's format and encoding, decided once from the settings.
void decide_output(const Settings &settings, RunPlan &plan);

// Whether the layout tests of check_run pass for inputs of these layouts
// without a rate conversion: at most two carrier channels, the modulator's
// channel there (or one channel), equal rates.
bool plain_layout(const Settings &settings, const InputScan &carrier, const InputScan &modulator);

// Whether the output file the plan decided on can hold `frames` frames:
// a 24-bit or float WAVE file refuses a length its header cannot store;
// the 16-bit file stores its sizes modulo 2^32, and other formats have no
// such limit.
bool output_length_fits(const RunPlan &plan, uint32_t sampleRate, uint32_t channelCount,
                        uint64_t frames);

#endif
