/*
 * The signal that the programs built against an installed engine vocode, and
 * the summary line they print.  Compiles as C99 and as C++, so the C program
 * and the C++ program vocode the same samples and must print the same line.
 *
 * Carrier: two sawtooths (110 Hz left, 165 Hz right) at 44100 Hz.
 * Modulator: white noise under a 4 Hz on-off envelope, so the output both
 * rises and falls.  Every sample is made from integers, so no maths library
 * and no compiler option can change it.
 */
#ifndef TEST_SIGNAL_H
#define TEST_SIGNAL_H

#include "vocoder/vocoder.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { kSignalRate = 44100, kSignalChannels = 2, kSignalFrames = 22050 };

static float saw_sample(uint32_t frame, uint32_t frequency)
{
    const uint32_t phase = (frame * frequency) % kSignalRate; /* 0 .. rate-1 */
    return (float)phase / (float)(kSignalRate / 2) - 1.0f;
}

static void make_test_signal(float *carrier, float *modulator)
{
    uint32_t noise = 12345u;
    uint32_t frame;
    for (frame = 0; frame < kSignalFrames; ++frame) {
        carrier[2 * frame] = 0.5f * saw_sample(frame, 110);
        carrier[2 * frame + 1] = 0.5f * saw_sample(frame, 165);
        noise = noise * 1664525u + 1013904223u;
        {
            const float white = (float)(int32_t)(noise >> 8) / 8388608.0f - 1.0f;
            const int on = (frame / (kSignalRate / 8)) % 2 == 0;
            modulator[frame] = on ? 0.8f * white : 0.0f;
        }
    }
}

typedef struct SignalSummary {
    int allFinite;
    float peak;
    uint32_t hash; /* FNV-1a over the samples' bit patterns */
} SignalSummary;

static SignalSummary summarise(const float *samples, uint32_t count)
{
    SignalSummary summary;
    uint32_t i;
    summary.allFinite = 1;
    summary.peak = 0.0f;
    summary.hash = 2166136261u;
    for (i = 0; i < count; ++i) {
        uint32_t bits;
        int byte;
        const float magnitude = fabsf(samples[i]);
        if (!isfinite(samples[i]))
            summary.allFinite = 0;
        if (magnitude > summary.peak)
            summary.peak = magnitude;
        memcpy(&bits, &samples[i], sizeof bits);
        for (byte = 0; byte < 4; ++byte) {
            summary.hash ^= (bits >> (8 * byte)) & 0xFFu;
            summary.hash *= 16777619u;
        }
    }
    return summary;
}

/* Mean square of both channels over frames first .. first+count-1. */
static double mean_square(const float *output, uint32_t first, uint32_t count)
{
    double sum = 0.0;
    uint32_t i;
    for (i = kSignalChannels * first; i < kSignalChannels * (first + count); ++i)
        sum += (double)output[i] * (double)output[i];
    return sum / (double)(kSignalChannels * count);
}

/* Prints the summary line; returns 0 when the output is finite and follows
 * the modulator's envelope. */
static int report_output(const char *program, const float *output)
{
    const SignalSummary summary = summarise(output, kSignalChannels * kSignalFrames);
    /* The second half of the first noise burst, and the last 1000 frames
     * of the pause after it. */
    const uint32_t burstFrames = kSignalRate / 8;
    const double onLevel = mean_square(output, burstFrames / 2, burstFrames / 2);
    const double offLevel = mean_square(output, 2 * burstFrames - 1000, 1000);
    printf("frames=%d peak=%.9g hash=%08x\n", kSignalFrames, (double)summary.peak,
           (unsigned)summary.hash);
    if (!summary.allFinite) {
        printf("%s: the output holds samples that are not finite\n", program);
        return 1;
    }
    /* A vocoder passes the carrier while the modulator sounds and fades it
     * out in the pauses.  Here the bands and followers have decayed by
     * about 37 dB at the end of the pause; an output that ignored the
     * modulator would show no difference at all, so 30 dB is the test. */
    if (!(onLevel > 0.0 && offLevel * 1e3 < onLevel)) {
        printf("%s: mean square %g during the burst, %g in the pause\n", program, onLevel,
               offLevel);
        return 1;
    }
    return 0;
}

#endif
