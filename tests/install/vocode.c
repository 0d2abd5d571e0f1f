/*
 * A plain C program that embeds the installed engine: vocodes the test
 * signal with the default settings in two blocks and prints its summary.
 */
#include "test_signal.h"

#include "vocoder/vocoder.h"
#ifdef HAVE_VOCODER_VERSION_H
#include "vocoder/version.h"
#endif

static VocoderState state; /* large: kept out of the stack */
static float carrier[kSignalChannels * kSignalFrames];
static float modulator[kSignalFrames];

int main(void)
{
    const uint32_t firstBlock = 10000;
    make_test_signal(carrier, modulator);
    if (!vocoder_init(&state, 24, 4, kSignalRate, kSignalChannels) ||
        !vocoder_set_reaction_time(&state, 0.03f) || !vocoder_set_formant_shift(&state, 1.0f)) {
        puts("vocode.c: the engine refused the default settings");
        return 1;
    }
    /* In place, in two blocks: the same as one call over every frame. */
    if (!vocoder_process(&state, carrier, modulator, carrier, firstBlock) ||
        !vocoder_process(&state, carrier + kSignalChannels * firstBlock, modulator + firstBlock,
                         carrier + kSignalChannels * firstBlock, kSignalFrames - firstBlock)) {
        puts("vocode.c: vocoder_process refused its arguments");
        return 1;
    }
#ifdef HAVE_VOCODER_VERSION_H
    printf("version=%s\n", vocoder_version());
#endif
    return report_output("vocode.c", carrier);
}
