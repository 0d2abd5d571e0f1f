/*
 * A plain C program with functions of its own named design_band_pass,
 * update_filter_bank and band_centres, linked with the installed engine.
 * It links (the engine's functions of these names are weak), its calls
 * reach its own functions, the engine never calls them, and the engine
 * vocodes the test signal to the same summary line as the other programs.
 */
#include "test_signal.h"

#include "vocoder/filter_bank.h"
#include "vocoder/vocoder.h"

static VocoderState state; /* large: kept out of the stack */
static float carrier[kSignalChannels * kSignalFrames];
static float modulator[kSignalFrames];

static int ownCalls = 0;

/* Each spoils what it is given, so that an engine that called one of them
 * would vocode with wrong coefficients or a wrong layout. */
void design_band_pass(BiquadSection *section, float centre, float sampleRate, float bandwidth)
{
    (void)centre;
    (void)sampleRate;
    (void)bandwidth;
    ++ownCalls;
    section->b0 = 1.0f;
    section->a1 = 5.0f;
}

void update_filter_bank(VocoderState *record, int carrierOnly)
{
    (void)carrierOnly;
    ++ownCalls;
    record->modulatorBands[0].sections[0].b0 = 1.0f;
}

void band_centres(const VocoderState *record, double *centres)
{
    (void)record;
    ++ownCalls;
    centres[0] = -1.0;
}

int main(void)
{
    BiquadSection section;
    double centres[VOCODER_MAX_BANDS + 1];
    make_test_signal(carrier, modulator);
    if (!vocoder_init(&state, 24, 4, kSignalRate, kSignalChannels) ||
        !vocoder_set_reaction_time(&state, 0.03f) || !vocoder_set_formant_shift(&state, 1.0f) ||
        !vocoder_process(&state, carrier, modulator, carrier, kSignalFrames)) {
        puts("own_names.c: the engine refused the default settings");
        return 1;
    }
    if (ownCalls != 0) {
        printf("own_names.c: the engine called the program's functions %d times\n", ownCalls);
        return 1;
    }
    memset(&section, 0, sizeof section);
    design_band_pass(&section, 80.0f, 44100.0f, 1.0f);
    update_filter_bank(&state, 0);
    band_centres(&state, centres);
    if (ownCalls != 3 || section.a1 != 5.0f || centres[0] != -1.0) {
        puts("own_names.c: the program's calls did not reach its own functions");
        return 1;
    }
    /* The prefixed names stay the engine's: band 0 at 44100 Hz has its
     * centre at 80 Hz. */
    vocoder_band_centres(&state, centres);
    if (centres[0] != 80.0) {
        printf("own_names.c: vocoder_band_centres gives %g Hz for band 0\n", centres[0]);
        return 1;
    }
    return report_output("own_names.c", carrier);
}
