// The engine's signal path: vocoder_process.
#include "vocoder/vocoder.h"

#include "record_bytes.h"
#include "reference_vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using record_bytes::all_bytes;
using record_bytes::copy_of;
using record_bytes::same_record;

// Comparing the bits instead of the floats tells +0.0 from -0.0, which == calls equal, and lets a
// NaN match a NaN of the same pattern, which == never does. The copy through memcpy avoids reading
// a float through an integer pointer.
uint32_t bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

::testing::AssertionResult same_samples(const std::vector<float> &got,
                                        const std::vector<float> &want)
{
    // The sizes must agree before the loop, which indexes both vectors by the length of got.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " samples, expected " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The scan stops at the first differing sample. The index counts interleaved samples, not
        // frames: in stereo, sample 5 is the right channel of frame 2.
        if (bits(got[i]) != bits(want[i]))
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << got[i] << ", expected " << want[i];
    }
    return ::testing::AssertionSuccess();
}

// Gives a fresh record with empty histories. vocoder_init has to come first, because the setters
// work on a record that is already set up; each of these calls reports success as 1.
std::unique_ptr<VocoderState> set_up(uint8_t bands, uint8_t filters, uint32_t rate,
                                     uint8_t channels, float reactionTime = 0.01f,
                                     float shift = 1.0f)
{
    auto state = std::make_unique<VocoderState>();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns one. After a failure here the test runs on with the
    // record as it is.
    EXPECT_EQ(vocoder_init(state.get(), bands, filters, rate, channels), 1);
    EXPECT_EQ(vocoder_set_reaction_time(state.get(), reactionTime), 1);
    EXPECT_EQ(vocoder_set_formant_shift(state.get(), shift), 1);
    return state;
}

// The carrier is interleaved, with one sample per channel in each frame; the modulator has one
// sample per frame whatever the channel count. The order of the two members matters to the brace
// initialisers below.
struct Signals {
    std::vector<float> carrier, modulator;
};

Signals speech_and_chord(uint32_t frames, uint32_t rate, unsigned channels)
{
    return Signals{test_signals::chord(frames, rate, channels, 1001u),
                   test_signals::speech_like(frames, rate, 2002u)};
}

// Runs one call over the signals and moves the record's histories on by that many frames, so a
// second call with the same record continues rather than starts again. The output takes its size
// from the carrier and so already counts the channels; frames must not exceed what the signals
// hold.
std::vector<float> vocode(VocoderState *state, const Signals &s, uint32_t frames)
{
    std::vector<float> out(s.carrier.size());
    EXPECT_EQ(vocoder_process(state, s.carrier.data(), s.modulator.data(), out.data(), frames), 1);
    return out;
}

// One band of one section, the follower's coefficient 1/2: every value of the
// first four frames is a short binary fraction.
struct WorkedRow {
    // The two band values are the filter outputs, s1 to s4 the follower's four stages after the
    // frame, and output is carrierBand times s4. In the second row that is 1/2 * 3/64 = 3/128.
    float modulatorBand, carrierBand, s1, s2, s3, s4, output;
};

// The modulator is a single 1 followed by zeros, the carrier a constant 1. Each stage moves half
// way from its old value to its input, the first one taking the magnitude of the modulator band.
// In the third row s1 = (3/16 + |-1/8|) / 2 = 5/32, and s2 = (1/8 + 5/32) / 2 = 9/64.
const WorkedRow kWorked[4] = {
    {1.0f / 4, 1.0f / 4, 1.0f / 8, 1.0f / 16, 1.0f / 32, 1.0f / 64, 1.0f / 256},
    {1.0f / 4, 1.0f / 2, 3.0f / 16, 1.0f / 8, 5.0f / 64, 3.0f / 64, 3.0f / 128},
    {-1.0f / 8, 3.0f / 8, 5.0f / 32, 9.0f / 64, 7.0f / 64, 5.0f / 64, 15.0f / 512},
    {-1.0f / 4, 1.0f / 8, 13.0f / 64, 11.0f / 64, 9.0f / 64, 7.0f / 64, 7.0f / 512},
};

// Each call builds an identical record with empty histories, so the frame-by-frame, whole-block
// and reference runs start from the same place.
std::unique_ptr<VocoderState> worked_example_record()
{
    // vocoder_init admits 4 bands at least; the record is plain, so the one
    // band of the example is written in by hand.
    auto state = std::make_unique<VocoderState>();
    EXPECT_EQ(vocoder_init(state.get(), 4, 1, 8000, 1), 1);
    // With the count at 1 the output is the product of band 0 alone, which is what the table's
    // last column holds.
    state->bandCount = 1;
    for (BiquadSection *s :
         {&state->modulatorBands[0].sections[0], &state->carrierBands[0][0].sections[0]}) {
        // With these values the section computes y = x/4 - x2/4 + y1 - y2/2, where x2 is the input
        // two frames back. For the constant carrier that gives 1/4, then 1/4 + 1/4 = 1/2, then 1/4
        // - 1/4 + 1/2 - 1/8 = 3/8.
        s->b0 = 0.25f;
        s->b1 = 0.0f;
        s->b2 = -0.25f;
        s->a1 = -1.0f;
        s->a2 = 0.5f;
    }
    state->envelopes[0].coefficient = 0.5f;
    return state;
}

// The second scale puts the outputs among the subnormal floats (down to
// 2^-139), where each is still exact: nothing may be flushed to zero.
TEST(WorkedExample, EveryFrameExactlyAlsoAmongSubnormals)
{
    struct Scale {
        float modulator, carrier;
    };
    // Both factors are powers of two, so scaling the table changes exponents and rounds nothing.
    // In the second scale the product is 2^-130 and the first output 2^-138, while the band values
    // and stages checked below stay at or above 2^-126, the smallest normal float.
    for (const Scale sc :
         {Scale{1.0f, 1.0f}, Scale{std::ldexp(1.0f, -120), std::ldexp(1.0f, -10)}}) {
        const float modulator[4] = {sc.modulator, 0.0f, 0.0f, 0.0f};
        const float carrier[4] = {sc.carrier, sc.carrier, sc.carrier, sc.carrier};
        const float product = sc.modulator * sc.carrier;

        auto state = worked_example_record();
        for (unsigned i = 0; i < 4; ++i) {
            // Starts at a value no row expects, so an output that was never written fails the
            // comparison.
            float out = -1.0f;
            ASSERT_EQ(vocoder_process(state.get(), carrier + i, modulator + i, &out, 1), 1);
            const WorkedRow &row = kWorked[i];
            // One frame per call leaves the record readable after each frame; y1 is then the
            // section's newest output.
            EXPECT_EQ(state->modulatorBands[0].sections[0].y1, row.modulatorBand * sc.modulator)
                << "frame " << i;
            EXPECT_EQ(state->carrierBands[0][0].sections[0].y1, row.carrierBand * sc.carrier)
                << "frame " << i;
            const float stages[4] = {row.s1, row.s2, row.s3, row.s4};
            for (unsigned k = 0; k < 4; ++k)
                EXPECT_EQ(state->envelopes[0].stages[k], stages[k] * sc.modulator)
                    << "frame " << i << " stage " << k + 1;
            EXPECT_EQ(out, row.output * product) << "frame " << i;
            // Not implied by the check above: if the processor flushed subnormals to zero, the
            // expected product could become zero as well and the two would agree.
            EXPECT_NE(out, 0.0f);
        }

        // The same four frames in one call, and through the reference.
        auto whole = worked_example_record();
        auto reference = worked_example_record();
        std::vector<float> out(4), expected(4);
        ASSERT_EQ(vocoder_process(whole.get(), carrier, modulator, out.data(), 4), 1);
        reference_process(reference.get(), carrier, modulator, expected.data(), 4);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], kWorked[i].output * product) << "frame " << i;
        // Stricter than the numeric checks above, since it compares bits.
        EXPECT_TRUE(same_samples(expected, out));
        // The state record got its four frames in four calls, so this also shows that the
        // histories do not depend on how the frames were divided.
        EXPECT_TRUE(same_record(*whole, *state));
        EXPECT_TRUE(same_record(*reference, *state));
    }
}

TEST(RefusedCall, ChangesNothing)
{
    struct Case {
        bool carrier, modulator, output;
        uint32_t frames;
    };
    // Each of the middle cases drops one pointer with a valid frame count, so that argument alone
    // must cause the refusal. The first has good pointers and no frames, the last has nothing
    // valid.
    const Case cases[] = {{true, true, true, 0},
                          {false, true, true, 8},
                          {true, false, true, 8},
                          {true, true, false, 8},
                          {false, false, false, 0}};
    for (const Case &c : cases) {
        auto state = set_up(24, 4, 44100, 2);
        const Signals s = speech_and_chord(64, 44100, 2);
        // Fills the histories first. On a fresh record, a refused call that cleared them would go
        // unnoticed.
        vocode(state.get(), s, 64);
        const auto before = copy_of(*state);
        // Room for the 8 frames of 2 channels that the refused calls ask for, filled with a value
        // that shows any write.
        std::vector<float> out(16, 0.75f);
        EXPECT_EQ(vocoder_process(state.get(), c.carrier ? s.carrier.data() : nullptr,
                                  c.modulator ? s.modulator.data() : nullptr,
                                  c.output ? out.data() : nullptr, c.frames),
                  0);
        EXPECT_TRUE(same_record(*state, *before));
        EXPECT_TRUE(same_samples(out, std::vector<float>(16, 0.75f)));
    }
}

// Parameter changes between blocks act from the next frame on and keep every
// history; the reference, given the same changes, must still agree.
TEST(MatchesReferenceAcrossChanges, SettersBetweenBlocks)
{
    struct Case {
        uint32_t rate;
        uint8_t bands, filters, channels;
    };
    for (const Case c : {Case{8000, 93, 4, 1}, Case{22050, 37, 2, 2}, Case{96000, 64, 6, 2}}) {
        auto state = set_up(c.bands, c.filters, c.rate, c.channels, 0.03f, 1.0f);
        // Copied before any processing, so both records enter the first block with the same
        // histories and settings.
        auto reference = copy_of(*state);
        const uint32_t block = 1500;
        const Signals s = speech_and_chord(3 * block, c.rate, c.channels);
        std::vector<float> out(s.carrier.size()), expected(s.carrier.size());
        const float shifts[3] = {1.0f, 2.5f, 0.7f};
        const float reactions[3] = {0.03f, 0.004f, 1.2f};
        // The sound controls change too: plain first, then a slow release
        // with noise, then a fast release with less noise; the noise
        // generators carry on from where they stopped.
        const float releases[3] = {0.03f, 0.3f, 0.01f};
        const float noise[3] = {0.0f, 0.7f, 0.2f};
        for (unsigned b = 0; b < 3; ++b) {
            // Both records get the same setters in the same order, because the whole records are
            // compared at the end, settings included.
            for (VocoderState *r : {state.get(), reference.get()}) {
                ASSERT_EQ(vocoder_set_formant_shift(r, shifts[b]), 1);
                ASSERT_EQ(vocoder_set_reaction_time(r, reactions[b]), 1);
                ASSERT_EQ(vocoder_set_release_time(r, releases[b]), 1);
                ASSERT_EQ(vocoder_set_noise_amount(r, noise[b]), 1);
            }
            // Carrier and output advance by samples, the modulator by frames: for the third stereo
            // block, 2 * 1500 * 2 = 6000 against 2 * 1500 = 3000.
            const std::size_t at = std::size_t(b) * block * c.channels;
            ASSERT_EQ(vocoder_process(state.get(), s.carrier.data() + at,
                                      s.modulator.data() + b * block, out.data() + at, block),
                      1);
            reference_process(reference.get(), s.carrier.data() + at,
                              s.modulator.data() + b * block, expected.data() + at, block);
        }
        EXPECT_TRUE(same_samples(out, expected)) << c.rate << " Hz";
        EXPECT_TRUE(same_record(*state, *reference)) << c.rate << " Hz";
    }
}

// The carrier buffer doubles as the output here, so each carrier sample must be read before its
// place is overwritten.
TEST(InPlace, EqualsSeparateOutput)
{
    for (const uint8_t channels : {uint8_t(1), uint8_t(2)}) {
        const uint32_t frames = 3000;
        auto separate = set_up(24, 4, 44100, channels, 0.02f, 1.4f);
        auto inPlace = copy_of(*separate);
        const Signals s = speech_and_chord(frames, 44100, channels);

        const std::vector<float> out = vocode(separate.get(), s, frames);
        // A copy, since the call overwrites it; s.carrier stays as it was.
        std::vector<float> buffer = s.carrier;
        ASSERT_EQ(vocoder_process(inPlace.get(), buffer.data(), s.modulator.data(), buffer.data(),
                                  frames),
                  1);
        EXPECT_TRUE(same_samples(buffer, out)) << int(channels) << " channels";
        EXPECT_TRUE(same_record(*inPlace, *separate)) << int(channels) << " channels";
    }
}

// All state that passes from one frame to the next has to live in the record; anything kept per
// call, or reset at its start, would show at the split.
TEST(BlockSplit, AnySplitEqualsOneCall)
{
    const uint32_t frames = 2000;
    for (const uint8_t channels : {uint8_t(1), uint8_t(2)}) {
        const Signals s = speech_and_chord(frames, 48000, channels);
        auto whole = set_up(20, 3, 48000, channels);
        const auto initial = copy_of(*whole);
        const std::vector<float> expected = vocode(whole.get(), s, frames);

        // The splits at 1 and 1999 leave a piece of a single frame at either end, 2 and 1998 one
        // of two frames, and 333 makes both pieces odd.
        for (const uint32_t split : {1u, 2u, 333u, 1000u, 1998u, 1999u}) {
            // Each split starts from the untouched copy, because whole has already run through the
            // signal.
            auto state = copy_of(*initial);
            std::vector<float> out(s.carrier.size());
            const std::size_t at = std::size_t(split) * channels;
            ASSERT_EQ(vocoder_process(state.get(), s.carrier.data(), s.modulator.data(), out.data(),
                                      split),
                      1);
            ASSERT_EQ(vocoder_process(state.get(), s.carrier.data() + at,
                                      s.modulator.data() + split, out.data() + at, frames - split),
                      1);
            EXPECT_TRUE(same_samples(out, expected)) << "split at " << split;
            EXPECT_TRUE(same_record(*state, *whole)) << "split at " << split;
        }

        // Frame by frame.
        auto state = copy_of(*initial);
        std::vector<float> out(s.carrier.size());
        for (uint32_t i = 0; i < frames; ++i) {
            const std::size_t at = std::size_t(i) * channels;
            ASSERT_EQ(vocoder_process(state.get(), s.carrier.data() + at, s.modulator.data() + i,
                                      out.data() + at, 1),
                      1);
        }
        EXPECT_TRUE(same_samples(out, expected)) << "frame by frame";
        EXPECT_TRUE(same_record(*state, *whole)) << "frame by frame";
    }
}

TEST(OutputBuffer, NothingIsWrittenOutsideIt)
{
    const std::size_t guard = 16;
    // The guard is a NaN, so it must be compared by bits: NaN == NaN is false. It also fills the
    // output area itself, where a sample left unwritten, or added to instead of overwritten, would
    // stay NaN and fail the finite check below.
    const float guardValue = std::numeric_limits<float>::quiet_NaN();
    for (const uint8_t channels : {uint8_t(1), uint8_t(2)}) {
        for (const uint32_t frames : {1u, 7u, 500u}) {
            auto state = set_up(24, 4, 44100, channels);
            const Signals s = speech_and_chord(frames, 44100, channels);
            std::vector<float> buffer(guard + s.carrier.size() + guard, guardValue);
            ASSERT_EQ(vocoder_process(state.get(), s.carrier.data(), s.modulator.data(),
                                      buffer.data() + guard, frames),
                      1);
            for (std::size_t i = 0; i < guard; ++i) {
                EXPECT_EQ(bits(buffer[i]), bits(guardValue)) << "before, " << i;
                EXPECT_EQ(bits(buffer[guard + s.carrier.size() + i]), bits(guardValue))
                    << "after, " << i;
            }
            for (std::size_t i = 0; i < s.carrier.size(); ++i)
                EXPECT_TRUE(std::isfinite(buffer[guard + i])) << "sample " << i;
        }
    }
}

TEST(StateInUse, OnlyTheBandsSectionsAndChannelsInUseChange)
{
    struct Case {
        uint8_t bands, filters, channels;
    };
    for (const Case c : {Case{24, 1, 1}, Case{24, 1, 2}, Case{10, 5, 1}}) {
        auto state = std::make_unique<VocoderState>();
        // Filled before vocoder_init, so that whatever neither init nor processing writes still
        // holds 0x7F bytes afterwards.
        std::memset(state.get(), 0x7F, sizeof(VocoderState));
        ASSERT_EQ(vocoder_init(state.get(), c.bands, c.filters, 44100, c.channels), 1);
        const auto before = copy_of(*state);
        const Signals s = speech_and_chord(800, 44100, c.channels);
        vocode(state.get(), s, 800);

        for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i) {
            // A band in use has unused sections from index filters on; a band past the count is
            // unused from section 0. With 10 bands of 5 sections, band 9 is checked from section 5
            // and band 10 from section 0.
            const unsigned firstUnused = i < c.bands ? c.filters : 0;
            const std::size_t unusedBytes =
                (VOCODER_MAX_FILTERS_PER_BAND - firstUnused) * sizeof(BiquadSection);
            EXPECT_TRUE(
                all_bytes(state->modulatorBands[i].sections + firstUnused, unusedBytes, 0x7F))
                << "band " << i;
            EXPECT_TRUE(
                all_bytes(state->carrierBands[0][i].sections + firstUnused, unusedBytes, 0x7F))
                << "band " << i;
            EXPECT_TRUE(
                all_bytes(state->carrierBands[1][i].sections + firstUnused, unusedBytes, 0x7F))
                << "band " << i;
            if (i >= c.bands) {
                EXPECT_TRUE(all_bytes(&state->envelopes[i], sizeof(EnvelopeFollower), 0x7F))
                    << "band " << i;
            }
        }
        // In mono the right channel's bank is compared with its state after init and not with the
        // fill, so this holds whatever init wrote there.
        if (c.channels == 1) {
            EXPECT_EQ(std::memcmp(state->carrierBands[1], before->carrierBands[1],
                                  sizeof state->carrierBands[1]),
                      0);
        } else
            EXPECT_NE(state->carrierBands[1][0].sections[0].y1, 0.0f);
        // Covers reactionTime and all that is declared after it in the record, so moving a field
        // across that point changes what is checked.
        EXPECT_EQ(std::memcmp(&state->reactionTime, &before->reactionTime,
                              sizeof(VocoderState) - offsetof(VocoderState, reactionTime)),
                  0);
    }
}

TEST(Silence, ZeroModulatorOrZeroCarrierGivesZeroOutput)
{
    const uint32_t frames = 2000;
    for (const uint8_t channels : {uint8_t(1), uint8_t(2)}) {
        const Signals s = speech_and_chord(frames, 44100, channels);
        const Signals zeroModulator{s.carrier, std::vector<float>(frames, 0.0f)};
        const Signals zeroCarrier{std::vector<float>(s.carrier.size(), 0.0f), s.modulator};
        // Each input needs a fresh record: histories left by earlier sound would go on ringing
        // into the silence, and the output would not be zero at once.
        for (const Signals *input : {&zeroModulator, &zeroCarrier}) {
            auto state = set_up(24, 4, 44100, channels, 0.03f, 1.5f);
            const std::vector<float> out = vocode(state.get(), *input, frames);
            // The comparison is numeric, so -0.0 passes too; a zero envelope times a negative
            // carrier band gives just that. ASSERT ends the test at the first bad sample instead
            // of reporting thousands.
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0.0f) << int(channels) << " channels, sample " << i;
        }
    }
}

// The engine tests no sample: a NaN stays in the histories it reaches.
TEST(NotANumber, ModulatorNaNSpoilsEveryChannelCarrierNaNOnlyItsOwn)
{
    const uint32_t frames = 1200;
    const uint32_t at = 400;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Signals clean = speech_and_chord(frames, 44100, 2);
    // The temporary record lives until the end of the full expression, so the pointer stays valid
    // for the whole call.
    const std::vector<float> cleanOut = vocode(set_up(24, 4, 44100, 2).get(), clean, frames);

    Signals badModulator = clean;
    // The modulator's envelopes scale both channels, so both turn to NaN from this frame on. The
    // filters and followers feed back their own earlier values, which is why the NaN does not fade
    // out.
    badModulator.modulator[at] = nan;
    const std::vector<float> modOut = vocode(set_up(24, 4, 44100, 2).get(), badModulator, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned ch = 0; ch < 2; ++ch) {
            const float v = modOut[2 * i + ch];
            if (i < at) {
                EXPECT_EQ(bits(v), bits(cleanOut[2 * i + ch])) << "frame " << i;
            } else
                EXPECT_TRUE(std::isnan(v)) << "frame " << i << " channel " << ch;
        }
    }

    Signals badLeft = clean;
    // Frame 400 of the left channel is interleaved sample 800. Each channel filters its carrier
    // through its own bank, so the right channel must match the clean run bit for bit, even after
    // this frame.
    badLeft.carrier[2 * at] = nan;
    const std::vector<float> leftOut = vocode(set_up(24, 4, 44100, 2).get(), badLeft, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        if (i < at) {
            EXPECT_EQ(bits(leftOut[2 * i]), bits(cleanOut[2 * i])) << "frame " << i;
        } else
            EXPECT_TRUE(std::isnan(leftOut[2 * i])) << "frame " << i;
        EXPECT_EQ(bits(leftOut[2 * i + 1]), bits(cleanOut[2 * i + 1])) << "frame " << i;
    }

    // In mono a frame is one sample, so the index is the frame number itself.
    Signals monoBad = speech_and_chord(frames, 44100, 1);
    monoBad.carrier[at] = nan;
    const std::vector<float> monoOut = vocode(set_up(24, 4, 44100, 1).get(), monoBad, frames);
    for (uint32_t i = at; i < frames; ++i)
        EXPECT_TRUE(std::isnan(monoOut[i])) << "frame " << i;
}

}  // namespace
