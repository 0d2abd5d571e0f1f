/*
 * Sends every call to one of two member writers, picked by open and remembered in wave_ for the
 * calls that follow.
 */
#include "audio_out/format_writer.h"

bool FormatWriter::open(const char *path, const OutputChoice &choice, uint32_t sampleRate,
                        uint32_t channelCount, uint64_t frameCount)
{
    // Set before either writer opens, so that after a failed open error() asks the writer that
    // failed.
    wave_ = choice.format == OutputFormat::kWave;
    if (wave_)
        return waveWriter_.open(path, sampleRate, channelCount, frameCount, choice.encoding);
    return sndfileWriter_.open(path, choice.format, choice.encoding, sampleRate, channelCount,
                               frameCount);
}

bool FormatWriter::write(const float *samples, uint64_t count)
{
    return wave_ ? waveWriter_.write(samples, count) : sndfileWriter_.write(samples, count);
}

bool FormatWriter::finish()
{
    return wave_ ? waveWriter_.finish() : sndfileWriter_.finish();
}

int FormatWriter::error() const
{
    // Before any open wave_ is still true, so the WAVE writer answers.
    return wave_ ? waveWriter_.error() : sndfileWriter_.error();
}

bool FormatWriter::replaced_in_place() const
{
    return wave_ ? waveWriter_.replaced_in_place() : sndfileWriter_.replaced_in_place();
}
