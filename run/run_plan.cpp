/*
 * Tests on a plan and the inputs' layouts that print nothing: a false becomes a message in
 * check_run and an early return in vocode_while_reading. decide_output has to run before
 * output_length_fits, which reads the format and encoding it stores.
 */
#include "run/run_plan.h"

#include "audio_in/modulator_channel.h"
#include "audio_out/wave_writer.h"
#include "run/output_choice.h"
#include "vocoder/vocoder.h"

bool carrier_channels_fit(const InputScan &carrier)
{
    return carrier.channelCount <= VOCODER_MAX_CHANNELS;
}

// The modulator has the channel the settings choose, or only one.
bool modulator_channel_fits(const Settings &settings, const InputScan &modulator)
{
    // Without a chosen channel a count of 0 passes as well as 1.
    return settings.modulatorChannel
               ? modulator_channel_exists(*settings.modulatorChannel, modulator.channelCount)
               : modulator.channelCount <= 1;
}

void decide_output(const Settings &settings, RunPlan &plan)
{
    const OutputChoice output = output_choice(settings);
    plan.format = output.format;
    plan.encoding = output.encoding;
}

bool plain_layout(const Settings &settings, const InputScan &carrier, const InputScan &modulator)
{
    // Unequal rates fail even with --resample, because the folded pass reads its blocks without a
    // converter.
    return carrier_channels_fit(carrier) && modulator_channel_fits(settings, modulator) &&
           carrier.sampleRate == modulator.sampleRate;
}

bool output_length_fits(const RunPlan &plan, uint32_t sampleRate, uint32_t channelCount,
                        uint64_t frames)
{
    return plan.format != OutputFormat::kWave || plan.encoding == SampleEncoding::kPcm16 ||
           wave_file_fits(plan.encoding, sampleRate, channelCount, frames);
}
