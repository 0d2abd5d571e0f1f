// Set-up, reset and the two run-time parameters of the engine record.
#include "vocoder/vocoder.h"

#include "record_bytes.h"
#include "reference_vocoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using record_bytes::all_bytes;
using record_bytes::copy_of;
using record_bytes::same_record;
using record_bytes::sentinel_record;

// The parameters and the bands, sections and followers within the counts.
bool same_in_use(const VocoderState &a, const VocoderState &b)
{
    // Floats are compared by their bytes, so 0.0 and -0.0 count as different and two identical NaN
    // patterns count as equal. The counts are compared here first because the loop below sizes its
    // work from a alone.
    if (std::memcmp(&a.reactionTime, &b.reactionTime, sizeof a.reactionTime) != 0 ||
        std::memcmp(&a.formantShift, &b.formantShift, sizeof a.formantShift) != 0 ||
        a.sampleRate != b.sampleRate || a.bandCount != b.bandCount ||
        a.filtersPerBand != b.filtersPerBand || a.channelCount != b.channelCount)
        return false;
    // Both carrier banks are compared whatever channelCount holds, so a set-up for 1 channel must
    // still fill the second bank the same way in both records.
    for (unsigned i = 0; i < a.bandCount; ++i) {
        // Sections in use are the first filtersPerBand of a band: with 12 bands of 2 filters, the
        // first 2 sections of bands 0 to 11 are compared, and leftover bytes after them are
        // ignored.
        const std::size_t used = a.filtersPerBand * sizeof(BiquadSection);
        if (std::memcmp(a.modulatorBands[i].sections, b.modulatorBands[i].sections, used) != 0 ||
            std::memcmp(a.carrierBands[0][i].sections, b.carrierBands[0][i].sections, used) != 0 ||
            std::memcmp(a.carrierBands[1][i].sections, b.carrierBands[1][i].sections, used) != 0 ||
            std::memcmp(&a.envelopes[i], &b.envelopes[i], sizeof(EnvelopeFollower)) != 0)
            return false;
    }
    return true;
}

// Relies on the layout of BiquadSection: the four floats from x1 on must lie next to each other
// without padding. Reordering the fields would change what is compared without a compile error.
bool same_history(const BiquadSection &a, const BiquadSection &b)
{
    return std::memcmp(&a.x1, &b.x1, 4 * sizeof(float)) == 0;
}

// The same layout rule for the five consecutive floats that start at b0. Bytes are compared, so a
// coefficient that differs in its last bit counts as a difference.
bool same_coefficients(const BiquadSection &a, const BiquadSection &b)
{
    return std::memcmp(&a.b0, &b.b0, 5 * sizeof(float)) == 0;
}

// ASSERT_TRUE returns without a value, so it needs a void function, which this wrapper provides.
// On failure it leaves this helper alone: the test is marked as failed, but the caller runs on
// after the call.
void excite(VocoderState *state)
{
    ASSERT_TRUE(record_bytes::excite(state));
}

// Applies f to every section in use of all three banks.
template <typename F> void for_each_section_in_use(VocoderState &s, F f)
{
    // The second carrier bank is visited for 1-channel records too. f receives the section by
    // reference, then the bank's name, the band and the section index, which callers can put in
    // failure messages.
    for (unsigned i = 0; i < s.bandCount; ++i) {
        for (unsigned k = 0; k < s.filtersPerBand; ++k) {
            f(s.modulatorBands[i].sections[k], "modulator", i, k);
            f(s.carrierBands[0][i].sections[k], "carrier 0", i, k);
            f(s.carrierBands[1][i].sections[k], "carrier 1", i, k);
        }
    }
}

// The 8-bit counts match the parameters of vocoder_init, so a row cannot hold a count above 255.
// Wider counts go through CheckedCase.
struct InitArgs {
    uint8_t bands, filters;
    uint32_t rate;
    uint8_t channels;
};

// GoogleTest finds this function by argument type and uses it to show a row in a failure message.
// The casts to unsigned matter because a stream would print a uint8_t as a character.
void PrintTo(const InitArgs &a, std::ostream *os)
{
    *os << unsigned(a.bands) << " bands, " << unsigned(a.filters) << " filters, " << a.rate
        << " Hz, " << unsigned(a.channels) << " ch";
}

// Builds the suffix of the test name, which must be unique within the suite and may hold letters,
// digits and underscores. InitArgs{3, 4, 44100, 1} becomes b3_f4_r44100_c1.
std::string init_name(const ::testing::TestParamInfo<InitArgs> &info)
{
    const InitArgs &a = info.param;
    return "b" + std::to_string(a.bands) + "_f" + std::to_string(a.filters) + "_r" +
           std::to_string(a.rate) + "_c" + std::to_string(a.channels);
}

// Rows for this suite have one argument out of range and the other three acceptable, so a failing
// row points to a single check.
class RejectedInit : public ::testing::TestWithParam<InitArgs> {};

TEST_P(RejectedInit, ReturnsZeroAndWritesNothing)
{
    const InitArgs a = GetParam();

    // The record is filled with a known non-zero pattern, so a stray write of zeros or defaults
    // before the refusal would show in the comparison.
    auto fresh = sentinel_record();
    const auto freshBefore = copy_of(*fresh);
    EXPECT_EQ(vocoder_init(fresh.get(), a.bands, a.filters, a.rate, a.channels), 0);
    EXPECT_TRUE(same_record(*fresh, *freshBefore));

    // A record already set up (and in use) keeps its earlier set-up.
    auto used = std::make_unique<VocoderState>();
    // Both parameters are moved off the defaults that a set-up stores (0.03 and 1.0), and a signal
    // is run. A refused call that reset a parameter or cleared a history would therefore change
    // bytes.
    ASSERT_EQ(vocoder_init(used.get(), 24, 4, 44100, 2), 1);
    ASSERT_EQ(vocoder_set_reaction_time(used.get(), 0.1f), 1);
    ASSERT_EQ(vocoder_set_formant_shift(used.get(), 1.5f), 1);
    excite(used.get());
    const auto usedBefore = copy_of(*used);
    EXPECT_EQ(vocoder_init(used.get(), a.bands, a.filters, a.rate, a.channels), 0);
    EXPECT_TRUE(same_record(*used, *usedBefore));
}

// Rows sit one step outside each limit (3 and 97 bands, 0 and 9 filters, 7999 and 192001 Hz, 0 and
// 3 channels), with further extremes such as 0 and 255 bands.
INSTANTIATE_TEST_SUITE_P(OutOfRange, RejectedInit,
                         ::testing::Values(InitArgs{3, 4, 44100, 1}, InitArgs{97, 4, 44100, 1},
                                           InitArgs{0, 4, 44100, 1}, InitArgs{255, 4, 44100, 1},
                                           InitArgs{24, 0, 44100, 1}, InitArgs{24, 9, 44100, 1},
                                           InitArgs{24, 4, 7999, 1}, InitArgs{24, 4, 192001, 1},
                                           InitArgs{24, 4, 0, 1}, InitArgs{24, 4, 44100, 0},
                                           InitArgs{24, 4, 44100, 3}),
                         init_name);

TEST(VocoderInit, RejectsANullRecord)
{
    EXPECT_EQ(vocoder_init(nullptr, 24, 4, 44100, 1), 0);
}

// The checked set-up: counts too wide for vocoder_init's 8-bit parameters
// are refused as themselves, and the status names the first argument refused
// (state, bands, filters, rate, channels).
struct CheckedCase {
    // Also used as the test name suffix, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char *name;
    bool nullState;
    unsigned bands, filters;
    uint32_t rate;
    unsigned channels;
    VocoderStatus expected;
};

// Names with "not" give the value left after cutting to 8 bits: 300 - 256 = 44, 280 - 256 = 24,
// 260 - 256 = 4 and 257 - 256 = 1 would all pass as valid counts if narrowed before the check. The
// "before" rows hold several bad arguments at once and fix which one is reported.
const CheckedCase kCheckedCases[] = {
    {"defaults", false, 24, 4, 44100, 2, VOCODER_OK},
    {"lowest", false, 4, 1, 8000, 1, VOCODER_OK},
    {"highest", false, 96, 8, 192000, 2, VOCODER_OK},
    {"bands_3", false, 3, 4, 44100, 1, VOCODER_BAD_BANDS},
    {"bands_97", false, 97, 4, 44100, 1, VOCODER_BAD_BANDS},
    {"bands_300_not_44", false, 300, 4, 44100, 1, VOCODER_BAD_BANDS},
    {"bands_256_not_0", false, 256, 4, 44100, 1, VOCODER_BAD_BANDS},
    {"bands_280_not_24", false, 280, 4, 44100, 1, VOCODER_BAD_BANDS},
    {"bands_max_unsigned", false, 4294967295u, 4, 44100, 1, VOCODER_BAD_BANDS},
    {"filters_0", false, 24, 0, 44100, 1, VOCODER_BAD_FILTERS},
    {"filters_9", false, 24, 9, 44100, 1, VOCODER_BAD_FILTERS},
    {"filters_260_not_4", false, 24, 260, 44100, 1, VOCODER_BAD_FILTERS},
    {"rate_7999", false, 24, 4, 7999, 1, VOCODER_BAD_RATE},
    {"rate_192001", false, 24, 4, 192001, 1, VOCODER_BAD_RATE},
    {"channels_0", false, 24, 4, 44100, 0, VOCODER_BAD_CHANNELS},
    {"channels_3", false, 24, 4, 44100, 3, VOCODER_BAD_CHANNELS},
    {"channels_257_not_1", false, 24, 4, 44100, 257, VOCODER_BAD_CHANNELS},
    {"bands_before_filters", false, 3, 9, 7999, 0, VOCODER_BAD_BANDS},
    {"filters_before_rate", false, 24, 9, 7999, 0, VOCODER_BAD_FILTERS},
    {"rate_before_channels", false, 24, 4, 7999, 0, VOCODER_BAD_RATE},
    {"null_state_first", true, 3, 9, 7999, 0, VOCODER_BAD_STATE},
};

void PrintTo(const CheckedCase &c, std::ostream *os)
{
    *os << c.name;
}

class CheckedInit : public ::testing::TestWithParam<CheckedCase> {};

TEST_P(CheckedInit, NamesTheFirstRefusedArgumentAndWritesNothingThen)
{
    const CheckedCase c = GetParam();
    // Without a record there are no bytes to compare, so the status is the whole result. The row's
    // other arguments are bad as well, which shows that the state is checked ahead of them.
    if (c.nullState) {
        EXPECT_EQ(vocoder_init_checked(nullptr, c.bands, c.filters, c.rate, c.channels),
                  c.expected);
        return;
    }
    // Taken before the call so that a refusal can be checked against the untouched pattern, and an
    // acceptance against a second record that starts from the same pattern.
    auto record = sentinel_record();
    const auto before = copy_of(*record);
    ASSERT_EQ(vocoder_init_checked(record.get(), c.bands, c.filters, c.rate, c.channels),
              c.expected);
    // The ASSERT above has already matched the status, so the expected value can decide which of
    // the two outcomes is checked.
    if (c.expected != VOCODER_OK) {
        EXPECT_TRUE(same_record(*record, *before));
        return;
    }
    // Accepted: the same record as the plain set-up makes.
    auto plain = sentinel_record();
    // The casts lose nothing here: accepted rows go up to 96 bands, 8 filters and 2 channels. Both
    // records start from the same sentinel bytes, so the whole-record comparison covers the unused
    // capacity too.
    ASSERT_EQ(vocoder_init(plain.get(), uint8_t(c.bands), uint8_t(c.filters), c.rate,
                           uint8_t(c.channels)),
              1);
    EXPECT_TRUE(same_record(*record, *plain));
}

std::string checked_name(const ::testing::TestParamInfo<CheckedCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckedInit, ::testing::ValuesIn(kCheckedCases), checked_name);

// Each sentence names the bounds the engine's constants hold.
TEST(StatusText, StatesTheRangesOfTheConstants)
{
    // Builds the expected two-line sentence from the constants, so changing a limit without its
    // text fails the test. With low 4, high 96 and an empty unit, the second line reads "The
    // allowed range is between 4 and 96 (inclusive)." A unit must bring its own leading space, as
    // " Hz" does.
    const auto range = [](const char *what, long low, long high, const char *unit) {
        return std::string(what) + "\nThe allowed range is between " + std::to_string(low) +
               " and " + std::to_string(high) + unit + " (inclusive).";
    };
    EXPECT_EQ(
        vocoder_status_text(VOCODER_BAD_BANDS),
        range("The bands parameter is out of range.", VOCODER_MIN_BANDS, VOCODER_MAX_BANDS, ""));
    EXPECT_EQ(vocoder_status_text(VOCODER_BAD_FILTERS),
              range("The filters per band parameter is out of range.", VOCODER_MIN_FILTERS_PER_BAND,
                    VOCODER_MAX_FILTERS_PER_BAND, ""));
    EXPECT_EQ(vocoder_status_text(VOCODER_BAD_RATE),
              range("The sample rate is not supported.", VOCODER_MIN_SAMPLE_RATE,
                    VOCODER_MAX_SAMPLE_RATE, " Hz"));
    EXPECT_EQ(vocoder_status_text(VOCODER_BAD_CHANNELS),
              range("The channel count is not supported.", VOCODER_MIN_CHANNELS,
                    VOCODER_MAX_CHANNELS, ""));
    // Both sides are C strings here, so EXPECT_STREQ is needed to compare the characters;
    // EXPECT_EQ would compare the pointers. The checks above can use EXPECT_EQ because one side is
    // a std::string.
    EXPECT_STREQ(vocoder_status_text(VOCODER_OK), "Success.");
    EXPECT_STREQ(vocoder_status_text(VOCODER_BAD_STATE),
                 "The vocoder state is missing (a null pointer).");
    // A value without a sentence of its own must still yield readable text rather than a null
    // pointer.
    EXPECT_STREQ(vocoder_status_text(static_cast<VocoderStatus>(7)), "Unknown status.");
}

// Rows put each argument at its lowest and highest accepted value, and the last two put all of
// them at the top or bottom of their ranges except for the top row's companion at 1 channel.
class AcceptedInit : public ::testing::TestWithParam<InitArgs> {};

TEST_P(AcceptedInit, StoresTheParametersAndClearsWhatIsInUse)
{
    const InitArgs a = GetParam();
    // Starting from 0x7F bytes makes two things visible: fields that the set-up must clear but did
    // not, and capacity that it must leave alone but wrote to.
    auto state = sentinel_record();
    ASSERT_EQ(vocoder_init(state.get(), a.bands, a.filters, a.rate, a.channels), 1);
    EXPECT_EQ(state->bandCount, a.bands);
    EXPECT_EQ(state->filtersPerBand, a.filters);
    EXPECT_EQ(state->sampleRate, a.rate);
    EXPECT_EQ(state->channelCount, a.channels);
    // Exact comparison is right here because the defaults are stored and returned as floats
    // without arithmetic in between.
    EXPECT_EQ(vocoder_get_reaction_time(state.get()), 0.03f);
    EXPECT_EQ(vocoder_get_formant_shift(state.get()), 1.0f);

    for_each_section_in_use(*state, [](BiquadSection &s, const char *bank, unsigned i, unsigned k) {
        EXPECT_EQ(s.x1, 0.0f) << bank << " band " << i << " section " << k;
        EXPECT_EQ(s.x2, 0.0f) << bank << " band " << i << " section " << k;
        EXPECT_EQ(s.y1, 0.0f) << bank << " band " << i << " section " << k;
        EXPECT_EQ(s.y2, 0.0f) << bank << " band " << i << " section " << k;
    });
    // Band 0 serves as the reference: the coefficient depends on the sample rate and time, not on
    // the band, so the others must equal it exactly. It must lie strictly between 0 and 1.
    const float coefficient = state->envelopes[0].coefficient;
    EXPECT_GT(coefficient, 0.0f);
    EXPECT_LT(coefficient, 1.0f);
    for (unsigned i = 0; i < a.bands; ++i) {
        EXPECT_EQ(state->envelopes[i].coefficient, coefficient) << "band " << i;
        for (float stage : state->envelopes[i].stages)
            EXPECT_EQ(stage, 0.0f) << "band " << i;
    }

    // The capacity beyond the counts in use is neither cleared nor designed.
    for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i) {
        // For a band in use the spare sections start after its filters; for a band beyond the
        // count the whole band is spare. With 24 bands of 1 filter, band 5 is checked from section
        // 1 and band 30 from section 0. A band with all its sections in use gives a length of 0.
        const unsigned firstUnused = i < a.bands ? a.filters : 0;
        const std::size_t unusedBytes =
            (VOCODER_MAX_FILTERS_PER_BAND - firstUnused) * sizeof(BiquadSection);
        EXPECT_TRUE(all_bytes(state->modulatorBands[i].sections + firstUnused, unusedBytes, 0x7F))
            << "band " << i;
        EXPECT_TRUE(all_bytes(state->carrierBands[0][i].sections + firstUnused, unusedBytes, 0x7F))
            << "band " << i;
        EXPECT_TRUE(all_bytes(state->carrierBands[1][i].sections + firstUnused, unusedBytes, 0x7F))
            << "band " << i;
        // Followers exist once per band rather than per section, so just those past the band count
        // must still hold the pattern.
        if (i >= a.bands) {
            EXPECT_TRUE(all_bytes(&state->envelopes[i], sizeof(EnvelopeFollower), 0x7F))
                << "band " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, AcceptedInit,
                         ::testing::Values(InitArgs{4, 4, 44100, 1}, InitArgs{96, 4, 44100, 1},
                                           InitArgs{24, 1, 44100, 2}, InitArgs{24, 8, 44100, 2},
                                           InitArgs{24, 4, 8000, 1}, InitArgs{24, 4, 192000, 2},
                                           InitArgs{96, 8, 192000, 2}, InitArgs{4, 1, 8000, 1}),
                         init_name);

// The table's values are floats printed to nine significant digits; half a
// unit of the ninth digit is below half a float step here, so this tolerance
// leaves exactly one float.
constexpr double kNineDigits = 5e-10;

// The coefficient is kept as a double so that the printed digits are not rounded to a float before
// the comparison.
struct CoefficientRow {
    uint32_t rate;
    float reactionTime;
    double coefficient;
};

// The rows can be checked by hand: up to float rounding, the coefficient raised to the power rate
// * reactionTime is about 0.01. At 8000 Hz and 0.002 s that is 16 samples, and 0.749894202 to the
// 16th power is about 0.01. Longer times and higher rates bring the coefficient closer to 1.
TEST(FollowerCoefficient, MatchesTheTable)
{
    const CoefficientRow rows[] = {
        {44100, 0.03f, 0.996525168}, {48000, 0.03f, 0.996807098}, {8000, 0.03f, 0.980994701},
        {44100, 0.002f, 0.94912684}, {8000, 0.002f, 0.749894202}, {44100, 2.0f, 0.999947786},
        {192000, 2.0f, 0.999988019},
    };
    for (const CoefficientRow &row : rows) {
        auto state = sentinel_record();
        ASSERT_EQ(vocoder_init(state.get(), 17, 2, row.rate, 1), 1);
        // Rows with the default time skip the setter, so they check the coefficient made by
        // vocoder_init itself. The other rows check the one recomputed by the setter.
        if (row.reactionTime != 0.03f) {
            ASSERT_EQ(vocoder_set_reaction_time(state.get(), row.reactionTime), 1);
        }
        EXPECT_EQ(vocoder_get_reaction_time(state.get()), row.reactionTime);
        for (unsigned i = 0; i < 17; ++i)
            EXPECT_NEAR(state->envelopes[i].coefficient, row.coefficient, kNineDigits)
                << row.rate << " Hz, " << row.reactionTime << " s, band " << i;
        // Followers past the 17 bands in use must keep the sentinel, which shows that neither the
        // set-up nor the setter writes to the full capacity.
        for (unsigned i = 17; i < VOCODER_MAX_BANDS; ++i)
            EXPECT_TRUE(all_bytes(&state->envelopes[i], sizeof(EnvelopeFollower), 0x7F))
                << "unused band " << i;
    }
}

// Widening to double exposes the exact stored value: 0.03 has no exact float, and the nearest one
// is the number below. Comparing with the double 0.03 would fail.
TEST(FollowerCoefficient, StoredReactionTimeIsTheFloat)
{
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 1), 1);
    EXPECT_EQ(double(vocoder_get_reaction_time(state.get())), 0.029999999329447746);
}

TEST(ReactionTime, AcceptsTheBoundsAndKeepsFiltersAndStages)
{
    // None of these values is the default 0.03, which the final check of a changed coefficient
    // depends on.
    for (const float seconds : {0.002f, 2.0f, 0.5f}) {
        auto state = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 2), 1);
        // Fills the histories and stages first, so that a setter that wrongly cleared them would
        // be caught.
        excite(state.get());
        const auto before = copy_of(*state);
        ASSERT_EQ(vocoder_set_reaction_time(state.get(), seconds), 1) << seconds;
        EXPECT_EQ(vocoder_get_reaction_time(state.get()), seconds);
        EXPECT_EQ(std::memcmp(state->modulatorBands, before->modulatorBands,
                              sizeof state->modulatorBands),
                  0);
        EXPECT_EQ(
            std::memcmp(state->carrierBands, before->carrierBands, sizeof state->carrierBands), 0);
        // The stages are compared apart from the rest of the follower because the coefficient
        // beside them is expected to change.
        for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i)
            EXPECT_EQ(std::memcmp(state->envelopes[i].stages, before->envelopes[i].stages,
                                  sizeof state->envelopes[i].stages),
                      0)
                << seconds << " s, band " << i;
        EXPECT_NE(state->envelopes[0].coefficient, before->envelopes[0].coefficient);
    }
}

TEST(FormantShift, AcceptsTheBoundsAndKeepsModulatorBankHistoriesAndFollowers)
{
    // Includes 1.0, which the record already holds, so setting the current ratio again must also
    // leave the histories alone.
    for (const float ratio : {0.25f, 4.0f, 1.0f, 2.0f}) {
        auto state = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 2), 1);
        excite(state.get());
        const auto before = copy_of(*state);
        ASSERT_EQ(vocoder_set_formant_shift(state.get(), ratio), 1) << ratio;
        EXPECT_EQ(vocoder_get_formant_shift(state.get()), ratio);
        EXPECT_EQ(vocoder_get_reaction_time(state.get()), 0.03f);
        EXPECT_EQ(std::memcmp(state->modulatorBands, before->modulatorBands,
                              sizeof state->modulatorBands),
                  0);
        // The followers are compared whole, coefficient and stages together, since the shift
        // concerns neither.
        EXPECT_EQ(std::memcmp(state->envelopes, before->envelopes, sizeof state->envelopes), 0);
        for (unsigned ch = 0; ch < 2; ++ch) {
            for (unsigned i = 0; i < VOCODER_MAX_BANDS; ++i) {
                // Just the histories are compared in the carrier banks, because a new ratio may
                // change the coefficients in the same sections. A running signal thus carries its
                // state across the change.
                for (unsigned k = 0; k < VOCODER_MAX_FILTERS_PER_BAND; ++k)
                    EXPECT_TRUE(same_history(state->carrierBands[ch][i].sections[k],
                                             before->carrierBands[ch][i].sections[k]))
                        << ratio << ": channel " << ch << " band " << i << " section " << k;
            }
        }
    }
}

// ---- Setters ---------------------------------------------------------------

// Every setter of the record, with its bounds (inclusive, as floats) and the
// values beyond them that it must refuse besides the ones every setter
// refuses (the float next to each bound, -1, NaN and both infinities).
struct Setter {
    const char *name;
    // Returns 1 when the value is taken and 0 when it is refused; the loop in the test relies on
    // this for every row.
    int (*set)(VocoderState *, float);
    float (*get)(const VocoderState *);
    float low, high;
    std::vector<float> alsoRejected;
};

// A new setter is covered by adding a row. Zero is listed as refused for the times and the shift,
// but not for the noise amount, whose lower bound is 0.
const Setter kSetters[] = {
    {"reaction",
     vocoder_set_reaction_time,
     vocoder_get_reaction_time,
     0.002f,
     2.0f,
     {0.0019f, 2.01f, 0.0f, -0.03f}},
    {"attack", vocoder_set_attack_time, vocoder_get_attack_time, 0.002f, 2.0f, {0.0f}},
    {"release", vocoder_set_release_time, vocoder_get_release_time, 0.002f, 2.0f, {0.0f}},
    {"noise", vocoder_set_noise_amount, vocoder_get_noise_amount, 0.0f, 1.0f, {-0.0001f, 1.01f}},
    {"shift",
     vocoder_set_formant_shift,
     vocoder_get_formant_shift,
     0.25f,
     4.0f,
     {0.24f, 4.01f, 0.0f}},
};

// From a record with every control on and every history, stage and
// generator in use holding a value: each bound and a value between them are
// accepted and read back; every value outside is refused and changes no byte.
TEST(Setters, AcceptTheirBoundsAndRejectTheRestWithoutChange)
{
    for (const Setter &s : kSetters) {
        auto state = std::make_unique<VocoderState>();
        ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 2), 1);
        ASSERT_EQ(vocoder_set_attack_time(state.get(), 0.01f), 1);
        ASSERT_EQ(vocoder_set_release_time(state.get(), 0.2f), 1);
        ASSERT_EQ(vocoder_set_noise_amount(state.get(), 0.5f), 1);
        ASSERT_EQ(vocoder_set_formant_shift(state.get(), 1.5f), 1);
        excite(state.get());
        // The midpoint comes last, so it is the value left in the record for the refusals below:
        // 0.5 for noise and 2.125 for shift.
        for (float v : {s.low, s.high, 0.5f * (s.low + s.high)}) {
            EXPECT_EQ(s.set(state.get(), v), 1) << s.name << " " << v;
            EXPECT_EQ(s.get(state.get()), v) << s.name << " " << v;
        }
        // Taken after the accepted values, so that every refused value is measured against the
        // same settled record.
        const auto before = copy_of(*state);
        // nextafter gives the closest float outside each bound. Its targets must lie beyond every
        // row's range: -1 is below the smallest low (0) and 5 above the largest high (4). NaN
        // needs its own entry because it compares false with both bounds, so a check written as
        // "below low or above high" would let it through.
        std::vector<float> rejected = {std::nextafter(s.low, -1.0f),
                                       std::nextafter(s.high, 5.0f),
                                       -1.0f,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity()};
        rejected.insert(rejected.end(), s.alsoRejected.begin(), s.alsoRejected.end());
        for (float v : rejected) {
            EXPECT_EQ(s.set(state.get(), v), 0) << s.name << " " << v;
            EXPECT_TRUE(same_record(*state, *before)) << s.name << " " << v;
        }
    }
}

TEST(FormantShift, OneAfterTwoRestoresTheModulatorCoefficients)
{
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 50, 3, 22050, 2), 1);
    const auto designed = copy_of(*state);
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 2.0f), 1);
    // Guards against an empty success: if a shift of 2 changed nothing, the comparison after going
    // back to 1 would pass without proving anything.
    ASSERT_FALSE(same_coefficients(state->carrierBands[0][10].sections[0],
                                   state->modulatorBands[10].sections[0]));
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 1.0f), 1);
    // Byte equality over the whole record means that going to 2 and back leaves no rounding
    // residue in the coefficients.
    EXPECT_TRUE(same_record(*state, *designed));
}

TEST(VocoderInit, SecondInitStartsAfresh)
{
    auto state = std::make_unique<VocoderState>();
    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 2), 1);
    const auto designed = copy_of(*state);
    ASSERT_EQ(vocoder_set_reaction_time(state.get(), 0.5f), 1);
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 2.0f), 1);
    excite(state.get());

    ASSERT_EQ(vocoder_init(state.get(), 24, 4, 44100, 2), 1);
    EXPECT_EQ(vocoder_get_reaction_time(state.get()), 0.03f);
    EXPECT_EQ(vocoder_get_formant_shift(state.get()), 1.0f);
    // The counts are the same as in the first set-up, so no bytes lie newly outside them and the
    // whole record can be compared.
    EXPECT_TRUE(same_record(*state, *designed));

    // Set up afresh for other counts, too: what is in use equals a set-up
    // of a record that never ran.
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 3.0f), 1);
    excite(state.get());
    // Smaller counts leave old data from the 24-band set-up beyond the new ones, while the direct
    // record holds sentinel bytes there. That is why same_in_use replaces the whole-record
    // comparison.
    ASSERT_EQ(vocoder_init(state.get(), 12, 2, 8000, 1), 1);
    auto direct = sentinel_record();
    ASSERT_EQ(vocoder_init(direct.get(), 12, 2, 8000, 1), 1);
    EXPECT_TRUE(same_in_use(*state, *direct));
}

TEST(VocoderReset, ClearsHistoriesAndStagesInUseAndKeepsTheRest)
{
    auto state = sentinel_record();
    ASSERT_EQ(vocoder_init(state.get(), 24, 3, 44100, 2), 1);
    ASSERT_EQ(vocoder_set_reaction_time(state.get(), 0.01f), 1);
    ASSERT_EQ(vocoder_set_formant_shift(state.get(), 1.3f), 1);
    // Taken after both setters, so the expected state holds non-default parameters and a reset
    // that fell back to the defaults would fail.
    const auto designed = copy_of(*state);
    excite(state.get());
    // Makes sure that the signal really changed the record; otherwise a reset that did nothing
    // would pass the check below.
    ASSERT_FALSE(same_record(*state, *designed));

    vocoder_reset(state.get());
    // Everything, the unused capacity included, is as it was before the
    // signal ran: histories and stages 0, coefficients and parameters kept.
    EXPECT_TRUE(same_record(*state, *designed));
    EXPECT_EQ(vocoder_get_reaction_time(state.get()), 0.01f);
    EXPECT_EQ(vocoder_get_formant_shift(state.get()), 1.3f);
}

}  // namespace
