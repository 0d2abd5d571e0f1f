/*
 * A complete program that embeds the engine: vocodes a carrier file with a
 * modulator file and stores the result, as the vocoder program does with its
 * defaults, in about a hundred lines of C.
 *
 *   vocode_files CARRIER MODULATOR OUTPUT [BANDS]
 *
 * Files are read and written with libsndfile (any format it reads; the
 * output is 16-bit WAVE).  The carrier has one or two channels, the
 * modulator one, both at one sample rate; the output is as long as the
 * shorter input.  The engine's raw output is far below the carrier's level
 * (some 30 dB at the default layout), so the result is brought to the
 * carrier's peak, as the program does.
 *
 * Build: cc vocode_files.c $(pkg-config --cflags --libs vocoder sndfile)
 */
#include <vocoder/vocoder.h>

#include <sndfile.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Frames handed to vocoder_process at a time; any split gives the same
 * output as one call over the whole signal. */
#define BLOCK_FRAMES 4096u

static VocoderState state; /* large: kept out of the stack */

/* Reads a whole file as interleaved floats; null on failure. */
static float *read_file(const char *path, SF_INFO *info)
{
    SNDFILE *file = sf_open(path, SFM_READ, info);
    if (file == NULL)
        return NULL;
    float *samples = NULL;
    if (info->frames > 0 && info->frames <= 1073741823 / info->channels)
        samples = malloc((size_t)info->frames * (size_t)info->channels * sizeof *samples);
    if (samples == NULL || sf_readf_float(file, samples, info->frames) != info->frames) {
        free(samples);
        samples = NULL;
    }
    sf_close(file);
    return samples;
}

static float peak(const float *samples, size_t count)
{
    float largest = 0.0f;
    for (size_t i = 0; i < count; ++i)
        if (fabsf(samples[i]) > largest)
            largest = fabsf(samples[i]);
    return largest;
}

/* Vocodes the carrier in place, block by block, and brings the result to
 * the carrier's peak (limited to -1 .. 1); gives the gain applied. */
static float vocode_to_carrier_peak(float *carrier, const float *modulator, sf_count_t frames,
                                    size_t channels)
{
    const size_t samples = (size_t)frames * channels;
    const float carrierPeak = peak(carrier, samples);
    for (sf_count_t done = 0; done < frames; done += BLOCK_FRAMES) {
        const sf_count_t left = frames - done;
        const uint32_t count = left < BLOCK_FRAMES ? (uint32_t)left : BLOCK_FRAMES;
        float *block = carrier + (size_t)done * channels;
        vocoder_process(&state, block, modulator + done, block, count); /* in place */
    }
    const float outputPeak = peak(carrier, samples);
    const float gain = outputPeak > 0.0f ? carrierPeak / outputPeak : 1.0f;
    for (size_t i = 0; i < samples; ++i) {
        const double scaled = (double)gain * carrier[i];
        carrier[i] = scaled < -1.0 ? -1.0f : scaled > 1.0 ? 1.0f : (float)scaled;
    }
    return gain;
}

/* Stores 16-bit WAVE; 0 on failure. */
static int write_file(const char *path, const SF_INFO *like, const float *samples,
                      sf_count_t frames)
{
    SF_INFO info = {0};
    info.samplerate = like->samplerate;
    info.channels = like->channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (file == NULL)
        return 0;
    const int written = sf_writef_float(file, samples, frames) == frames;
    return sf_close(file) == 0 && written;
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s CARRIER MODULATOR OUTPUT [BANDS]\n", argv[0]);
        return 2;
    }
    const unsigned bands = argc == 5 ? (unsigned)strtoul(argv[4], NULL, 10) : 24u;

    SF_INFO carrierInfo = {0}, modulatorInfo = {0};
    float *carrier = read_file(argv[1], &carrierInfo);
    float *modulator = read_file(argv[2], &modulatorInfo);
    int status = 1;
    if (carrier == NULL || modulator == NULL) {
        fprintf(stderr, "Error: Could not read \"%s\".\n", carrier == NULL ? argv[1] : argv[2]);
        goto done;
    }
    if (modulatorInfo.channels != 1 || carrierInfo.samplerate != modulatorInfo.samplerate) {
        fprintf(stderr, "Error: The modulator needs one channel at the carrier's rate.\n");
        goto done;
    }
    const VocoderStatus setUp = vocoder_init_checked(
        &state, bands, 4u, (uint32_t)carrierInfo.samplerate, (unsigned)carrierInfo.channels);
    if (setUp != VOCODER_OK) {
        fprintf(stderr, "Error: %s\n", vocoder_status_text(setUp));
        goto done;
    }

    const sf_count_t frames =
        carrierInfo.frames < modulatorInfo.frames ? carrierInfo.frames : modulatorInfo.frames;
    const size_t channels = (size_t)carrierInfo.channels;
    const float gain = vocode_to_carrier_peak(carrier, modulator, frames, channels);
    if (!write_file(argv[3], &carrierInfo, carrier, frames)) {
        fprintf(stderr, "Error: Could not write \"%s\".\n", argv[3]);
        goto done;
    }
    printf("%lld frames, %zu channels, raw peak %.1f dB below the carrier's\n", (long long)frames,
           channels, 20.0 * log10(gain));
    status = 0;

done:
    free(carrier);
    free(modulator);
    return status;
}
