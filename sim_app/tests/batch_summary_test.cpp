// The pieces of a batch: the refusal of a level at which rows would clip,
// the CSV fields of the summary, the SHA-256 of an input, and the
// simulation's measures kept for the second pass.
#include "sim_app/batch_summary.h"
#include "sim_app/input_hash.h"
#include "sim_app/set_level.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

struct RefusalCase {
    double level;
    std::string written;
    std::vector<LevelRow> rows;
    std::string message;
};

class SetLevelRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The rows that clip named in their order, by how much at most (rounded up
// to a tenth), and the highest level in tenths of a dB that none clips at
// (each row's RMS over its peak, rounded down).
TEST_P(SetLevelRefusal, NamesTheRowsAndALevelThatFits)
{
    const RefusalCase &c = GetParam();
    EXPECT_EQ(set_level_refusal(c.level, c.written, c.rows), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetLevelRefusal,
    ::testing::Values(
        // Gain 10^(-10/20) / 0.1 = 3.162: peaks 1.58 and 2.85 (9.08 dB) over
        // full scale; 20 log10(0.1 / 0.9) = -19.08.
        RefusalCase{-10,
                    "-10",
                    {{2, 0.1, 0.5}, {3, 0.1, 0.9}, {4, 0.1, 0.2}},
                    "At --set-level -10 dBFS, rows 2, 3 would clip (by up to 9.1 dB); use "
                    "--set-level -19.1 or lower."},
        RefusalCase{-12.5,
                    "-12.5",
                    {{5, 0.1, 0.9}, {6, 0.1, 0.2}},
                    "At --set-level -12.5 dBFS, row 5 would clip (by up to 6.6 dB); use "
                    "--set-level -19.1 or lower."},
        // 20 log10(0.1 / 0.5) = -13.98, rounded down to -14.0.
        RefusalCase{-3,
                    "-3.0",
                    {{2, 0.1, 0.5}},
                    "At --set-level -3.0 dBFS, row 2 would clip (by up to 11.0 dB); use "
                    "--set-level -14.0 or lower."},
        // A peak brought to full scale exactly is not clipped.
        RefusalCase{-20, "-20", {{2, 0.1, 1.0}, {3, 0.1, 0.9}}, ""},
        RefusalCase{-20, "-20", {}, ""}));

// The level each suggestion names is one at which no row clips, and a
// tenth above it one at which some row does.
TEST(SetLevel, TheSuggestedLevelIsTheHighestThatFits)
{
    const std::vector<LevelRow> rows = {{2, 0.0123, 0.31}, {3, 0.2, 0.97}, {4, 0.05, 0.45}};
    const std::string refusal = set_level_refusal(-3, "-3", rows);
    const size_t at = refusal.find("use --set-level ");
    ASSERT_NE(at, std::string::npos) << refusal;
    const double suggested = std::stod(refusal.substr(at + 16));
    EXPECT_EQ(set_level_refusal(suggested, "x", rows), "");
    EXPECT_NE(set_level_refusal(suggested + 0.1, "x", rows), "");
}

// Of many rows that clip, the first twenty are named and the others
// counted; the level named is still the one that fits them all.
TEST(SetLevel, ManyRowsThatClipAreCounted)
{
    std::vector<LevelRow> rows;
    for (size_t r = 2; r < 32; ++r)
        rows.push_back({r, 0.1, r == 30 ? 0.95 : 0.5});
    EXPECT_EQ(set_level_refusal(-10, "-10", rows),
              "At --set-level -10 dBFS, rows 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
              "17, 18, 19, 20, 21 and 10 more would clip (by up to 9.6 dB); use --set-level "
              "-19.6 or lower.");
}

TEST(SetLevel, MeasuresComeBackAsTheyWere)
{
    sim::SimResult r;
    r.analysisRms = {0.1, 0.25, 1e-300};
    r.bandGain = {1.5, 0.0, 3.25};
    r.keptFrames = {7, 0, UINT64_MAX};
    r.frameCount = 99;
    r.inputRms = 0.3;
    r.outputRms = 0.2;
    r.outputPeak = 0.875f;
    r.inMemory = false;
    r.threads = 6;
    r.finite = true;
    sim::SimResult back;
    ASSERT_TRUE(result_from_bytes(result_bytes(r), 3, back));
    EXPECT_EQ(back.analysisRms, r.analysisRms);
    EXPECT_EQ(back.bandGain, r.bandGain);
    EXPECT_EQ(back.keptFrames, r.keptFrames);
    EXPECT_EQ(back.frameCount, r.frameCount);
    EXPECT_EQ(back.inputRms, r.inputRms);
    EXPECT_EQ(back.outputRms, r.outputRms);
    EXPECT_EQ(back.outputPeak, r.outputPeak);
    EXPECT_EQ(back.inMemory, r.inMemory);
    EXPECT_EQ(back.threads, r.threads);
    EXPECT_EQ(back.finite, r.finite);
    EXPECT_FALSE(result_from_bytes(result_bytes(r), 4, back));
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled; any other as it is.
TEST(Summary, CsvFieldsAreQuotedAsRfc4180)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a.wav", "a.wav"},
        {"", ""},
        {"a,b.wav", "\"a,b.wav\""},
        {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" spaced ", " spaced "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(csv_field(c.first), c.second) << c.first;
}

std::string hex(const unsigned char *digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// FIPS 180-2's vectors, and a file of several blocks against OpenSSL's
// one-call digest of its bytes.
TEST(InputHash, Sha256OfTheFilesBytes)
{
    test_support::TempDir dir;
    const struct {
        std::string bytes;
        std::string digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto &v : vectors) {
        const std::string path = dir.file("v.bin");
        ASSERT_TRUE(test_support::write_file_bytes(
            path, std::vector<uint8_t>(v.bytes.begin(), v.bytes.end())));
        EXPECT_EQ(file_sha256(path), v.digest);
    }
    std::vector<uint8_t> large(200000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_TRUE(test_support::write_file_bytes(dir.file("large.bin"), large));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(large.data(), large.size(), digest);
    EXPECT_EQ(file_sha256(dir.file("large.bin")), hex(digest));
    EXPECT_EQ(file_sha256(dir.file("missing.bin")), "");
    EXPECT_EQ(file_sha256(dir.path()), "");
}

}  // namespace
