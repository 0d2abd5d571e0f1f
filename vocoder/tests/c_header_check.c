/*
 * The public engine headers compiled as strict C99: the records' sizes and
 * field order, and every operation called with its exact argument types.
 * Exits 0 when everything holds.
 */
#include "vocoder/filter_bank.h"
#include "vocoder/version.h"
#include "vocoder/vocoder.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Checks the record layout and the C interface in one run, reporting each check that does not hold
   as a line of text and ending in an exit status. One static record serves the whole run, so the
   order matters: it is set up first, then the setters, the processing call, the reset and the
   calls through function pointers all act on what earlier steps left in it. The layout checks come
   before any call and read only sizes and offsets. */
static VocoderState state; /* large: kept out of the stack */

static int failures = 0;

/* Returns either way, so one run lists every condition that does not hold; `what` is the only clue
   to which one it was. */
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("c_header_check: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    const uint8_t bandCount = 24;
    const uint8_t filtersPerBand = 4;
    const uint32_t sampleRate = 44100;
    const uint8_t channelCount = 2;
    const float reactionTime = 0.05f;
    const float formantShift = 1.5f;
    const uint32_t frameCount = 4;
    /* Four frames of two channels make 8 carrier values, while the modulator has one value a
       frame; changing frameCount or channelCount means resizing these arrays and `output`. */
    const float carrier[8] = {0.5f, -0.5f, 0.25f, -0.25f, 0.0f, 0.0f, 0.125f, 0.0f};
    const float modulator[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    float output[8];
    const float *carrierIn = carrier;
    const float *modulatorIn = modulator;
    /* A view of the same record through a pointer to const: the getters must accept it, and it
       sees each change made through &state. */
    const VocoderState *readOnly = &state;

    /* Nine 4-byte fields without padding. The offset checks below multiply by these sizes, so a
       wrong size here makes later ones fail too. */
    check(sizeof(BiquadSection) == 36, "sizeof(BiquadSection) == 36");
    /* One coefficient and four stages, 5 * 4 bytes. */
    check(sizeof(EnvelopeFollower) == 20, "sizeof(EnvelopeFollower) == 20");
    check(sizeof(FilterBand) == 8 * sizeof(BiquadSection), "FilterBand holds 8 sections");

    check(offsetof(BiquadSection, b0) == 0, "b0 at 0");
    check(offsetof(BiquadSection, b1) == 4, "b1 at 4");
    check(offsetof(BiquadSection, b2) == 8, "b2 at 8");
    check(offsetof(BiquadSection, a1) == 12, "a1 at 12");
    check(offsetof(BiquadSection, a2) == 16, "a2 at 16");
    check(offsetof(BiquadSection, x1) == 20, "x1 at 20");
    check(offsetof(BiquadSection, x2) == 24, "x2 at 24");
    check(offsetof(BiquadSection, y1) == 28, "y1 at 28");
    check(offsetof(BiquadSection, y2) == 32, "y2 at 32");
    check(offsetof(EnvelopeFollower, coefficient) == 0, "coefficient at 0");
    check(offsetof(EnvelopeFollower, stages) == 4, "stages at 4");

    check(offsetof(VocoderState, modulatorBands) == 0, "modulatorBands first");
    /* From here each offset is derived from the field before it, so a failure points at the place
       where the layout moved. The envelopes start at 96 * 288 = 27648. */
    check(offsetof(VocoderState, envelopes) ==
              offsetof(VocoderState, modulatorBands) + VOCODER_MAX_BANDS * sizeof(FilterBand),
          "envelopes after modulatorBands");
    check(offsetof(VocoderState, carrierBands) ==
              offsetof(VocoderState, envelopes) + VOCODER_MAX_BANDS * sizeof(EnvelopeFollower),
          "carrierBands after envelopes");
    /* 27648 + 96 * 20 = 29568 for the carrier bands, plus 2 * 96 * 288 = 55296, gives 84864. */
    check(offsetof(VocoderState, reactionTime) ==
              offsetof(VocoderState, carrierBands) +
                  VOCODER_MAX_CHANNELS * VOCODER_MAX_BANDS * sizeof(FilterBand),
          "reactionTime after carrierBands");
    check(offsetof(VocoderState, formantShift) == offsetof(VocoderState, reactionTime) + 4,
          "formantShift after reactionTime");
    check(offsetof(VocoderState, sampleRate) == offsetof(VocoderState, formantShift) + 4,
          "sampleRate after formantShift");
    check(offsetof(VocoderState, bandCount) == offsetof(VocoderState, sampleRate) + 4,
          "bandCount after sampleRate");
    check(offsetof(VocoderState, filtersPerBand) == offsetof(VocoderState, bandCount) + 1,
          "filtersPerBand after bandCount");
    check(offsetof(VocoderState, channelCount) == offsetof(VocoderState, filtersPerBand) + 1,
          "channelCount after filtersPerBand");
    /* The sound controls come after every field above, which keep their places. */
    check(offsetof(VocoderState, attackTime) ==
              (offsetof(VocoderState, channelCount) + 1 + 3) / 4 * 4,
          "attackTime after channelCount, at the next multiple of 4");
    /* The expression above rounds up past the three single-byte fields: channelCount is at 84878,
       and (84878 + 1 + 3) / 4 * 4 = 84880 in integer division. */
    check(offsetof(VocoderState, releaseTime) == offsetof(VocoderState, attackTime) + 4,
          "releaseTime after attackTime");
    check(offsetof(VocoderState, releaseCoefficient) == offsetof(VocoderState, releaseTime) + 4,
          "releaseCoefficient after releaseTime");
    check(offsetof(VocoderState, noiseAmount) == offsetof(VocoderState, releaseCoefficient) + 4,
          "noiseAmount after releaseCoefficient");
    check(offsetof(VocoderState, noiseGains) == offsetof(VocoderState, noiseAmount) + 4,
          "noiseGains after noiseAmount");
    check(offsetof(VocoderState, noiseStates) ==
              offsetof(VocoderState, noiseGains) + VOCODER_MAX_BANDS * sizeof(float),
          "noiseStates after noiseGains");
    /* The literal totals catch what the relative checks let through, such as a changed capacity
       that moves both sides alike. noiseStates starts at 85280, and its 2 * 96 four-byte values
       end at 86048. */
    check(sizeof(VocoderState) == 86048, "sizeof(VocoderState) == 86048");
    check(offsetof(VocoderState, reactionTime) == 84864, "reactionTime at 84864");
    check(VOCODER_MAX_BANDS == 96 && VOCODER_MAX_FILTERS_PER_BAND == 8 && VOCODER_MAX_CHANNELS == 2,
          "capacities 96, 8, 2");

    check(vocoder_init(NULL, bandCount, filtersPerBand, sampleRate, channelCount) == 0,
          "vocoder_init rejects a null record");
    check(vocoder_init(&state, bandCount, filtersPerBand, sampleRate, channelCount) == 1,
          "vocoder_init accepts");
    /* 300 cut to 8 bits would be 44, a valid count, so the refusal shows that the count is tested
       before any narrowing. */
    check(vocoder_init_checked(&state, 300u, 4u, sampleRate, 1u) == VOCODER_BAD_BANDS,
          "vocoder_init_checked refuses 300 bands");
    check(strcmp(vocoder_status_text(VOCODER_BAD_FILTERS),
                 "The filters per band parameter is out of range.\n"
                 "The allowed range is between 1 and 8 (inclusive).") == 0,
          "vocoder_status_text");
    /* Sets the record up again, so the calls below start from an accepted configuration whatever
       the refused call did. */
    check(vocoder_init_checked(&state, 24u, 4u, sampleRate, 2u) == VOCODER_OK,
          "vocoder_init_checked accepts");
    check(vocoder_set_reaction_time(&state, reactionTime) == 1, "vocoder_set_reaction_time");
    check(vocoder_get_reaction_time(readOnly) == reactionTime, "vocoder_get_reaction_time");
    check(vocoder_set_formant_shift(&state, formantShift) == 1, "vocoder_set_formant_shift");
    check(vocoder_get_formant_shift(readOnly) == formantShift, "vocoder_get_formant_shift");
    check(vocoder_set_attack_time(&state, 0.01f) == 1, "vocoder_set_attack_time");
    /* Exact equality works because both sides are float; the literal needs its f suffix, as the
       double 0.01 differs from the stored value. */
    check(vocoder_get_attack_time(readOnly) == 0.01f, "vocoder_get_attack_time");
    check(vocoder_set_release_time(&state, 0.2f) == 1, "vocoder_set_release_time");
    check(vocoder_get_release_time(readOnly) == 0.2f, "vocoder_get_release_time");
    check(vocoder_set_noise_amount(&state, 0.5f) == 1, "vocoder_set_noise_amount");
    check(vocoder_get_noise_amount(readOnly) == 0.5f, "vocoder_get_noise_amount");
    /* Attack and release times now differ and the noise amount is above 0, so separate_release and
       noise_on both hold for this call. Only the return value is checked, not the samples. */
    check(vocoder_process(&state, carrierIn, modulatorIn, output, frameCount) == 1,
          "vocoder_process");
    check(vocoder_process(&state, carrierIn, modulatorIn, output, 0) == 0,
          "vocoder_process refuses 0 frames");
    vocoder_reset(&state);
    /* Stage 3 is the last of the four in series, the one whose unrounded value is the band's
       envelope. */
    check(state.envelopes[0].stages[3] == 0.0f, "vocoder_reset clears the stages");
    check(strcmp(vocoder_version(), VOCODER_VERSION_STRING) == 0,
          "vocoder_version gives VOCODER_VERSION_STRING");

    {
        /* The filter design under its prefixed and its unprefixed names. */
        void (*const design[2])(BiquadSection *, float, float, float) = {vocoder_design_band_pass,
                                                                         design_band_pass};
        /* The initialisers make the compiler compare each function's type with the pointer's, and
           calling through the pointers needs both names to link. */
        void (*const update[2])(VocoderState *, int) = {vocoder_update_filter_bank,
                                                        update_filter_bank};
        void (*const centres[2])(const VocoderState *, double *) = {vocoder_band_centres,
                                                                    band_centres};
        BiquadSection sections[2];
        double bands[2][VOCODER_MAX_BANDS + 1];
        int name;
        for (name = 0; name < 2; ++name) {
            /* Clears all 36 bytes first, since the memcmp below also covers fields the design may
               leave alone. */
            memset(&sections[name], 0, sizeof sections[name]);
            design[name](&sections[name], 80.0f, 44100.0f, 1.2321695f);
            update[name](&state, 1);
            centres[name](readOnly, bands[name]);
        }
        /* The test of b0 keeps two sections that are both still zero from passing as equal. */
        check(memcmp(&sections[0], &sections[1], sizeof sections[0]) == 0 && sections[0].b0 > 0.0f,
              "design_band_pass designs as vocoder_design_band_pass");
        check(bands[0][0] == 80.0 && bands[1][0] == 80.0, "band_centres: band 0 at 80 Hz");
    }

    /* Returns 1 rather than the count, which could be cut to 8 bits as an exit status: 256
       failures would then read as 0. */
    return failures == 0 ? 0 : 1;
}
