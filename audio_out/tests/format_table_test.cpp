// The table of output formats as its users meet it: the format and
// encoding decided from a name, --format and --bits with the sentences that
// refuse them, the rates, and a libsndfile type for every encoding a
// format claims (and none for one it does not).
#include "audio_out/output_formats.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<OutputFormat> every_format()
{
    std::vector<OutputFormat> formats;
    std::istringstream words(output_format_words());
    std::string word;
    while (std::getline(words, word, ',')) {
        if (word.front() == ' ')
            word.erase(0, 1);
        OutputFormat format;
        EXPECT_TRUE(parse_output_format(word.c_str(), format)) << word;
        // Each word is also an ending of its format's names.
        EXPECT_EQ(output_format_of_path(("a." + word).c_str()), format) << word;
        formats.push_back(format);
    }
    return formats;
}

TEST(ChooseOutput, FormatAndEncodingOrTheRefusal)
{
    struct Case {
        const char *path;
        std::optional<OutputFormat> format;
        std::optional<uint32_t> bits;
        OutputFormat chosen;
        SampleEncoding encoding;
        const char *refusal;
    };
    const OutputFormat kWave = OutputFormat::kWave;
    const OutputFormat kFlac = OutputFormat::kFlac;
    for (const Case &c : {
             Case{"a.wav", {}, {}, kWave, SampleEncoding::kPcm16, ""},
             Case{nullptr, {}, 24u, kWave, SampleEncoding::kPcm24, ""},
             Case{"-", {}, 32u, kWave, SampleEncoding::kFloat32, ""},
             Case{"A.Flac", {}, 24u, kFlac, SampleEncoding::kPcm24, ""},
             Case{"a.flac",
                  {},
                  32u,
                  kFlac,
                  SampleEncoding::kFloat32,
                  "FLAC output takes --bits 16 or 24."},
             // The word decides over the name, both ways.
             Case{"a.flac", kWave, 32u, kWave, SampleEncoding::kFloat32, ""},
             Case{"a.wav", kFlac, 32u, kFlac, SampleEncoding::kFloat32,
                  "FLAC output takes --bits 16 or 24."},
             Case{"-", OutputFormat::kOpus, {}, OutputFormat::kOpus, SampleEncoding::kPcm16, ""},
             Case{"-", OutputFormat::kOpus, 16u, OutputFormat::kOpus, SampleEncoding::kPcm16,
                  "--bits does not apply to Opus output."},
             Case{"a.oga",
                  {},
                  24u,
                  OutputFormat::kOggVorbis,
                  SampleEncoding::kPcm24,
                  "--bits does not apply to Ogg Vorbis output."},
             Case{"a.mp3",
                  {},
                  32u,
                  OutputFormat::kMp3,
                  SampleEncoding::kFloat32,
                  "--bits does not apply to MP3 output."},
             Case{"a.caf", {}, 32u, OutputFormat::kCaf, SampleEncoding::kFloat32, ""},
         }) {
        SCOPED_TRACE(std::string(c.path != nullptr ? c.path : "(none)") + " " +
                     std::to_string(c.bits.value_or(0)));
        OutputChoice choice;
        EXPECT_EQ(choose_output(c.path, c.format, c.bits, choice), c.refusal);
        EXPECT_EQ(choice.format, c.chosen);
        EXPECT_EQ(choice.encoding, c.encoding);
    }
    // The option's name as the caller spells it.
    OutputChoice choice;
    EXPECT_EQ(choose_output("a.flac", {}, 32u, choice, "bits"), "FLAC output takes bits 16 or 24.");
    EXPECT_EQ(choose_output("a.ogg", {}, 16u, choice, "bits"),
              "bits does not apply to Ogg Vorbis output.");
}

TEST(FormatTable, WordsBitsAndSentences)
{
    EXPECT_STREQ(output_format_accepted_values(),
                 "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3.");
    EXPECT_STREQ(output_bits_accepted_values(), "The accepted values are 16, 24 and 32.");
    for (const char *word : {"FLAC", "flac ", "", "wave", "vorbis"}) {
        OutputFormat format;
        EXPECT_FALSE(parse_output_format(word, format)) << word;
    }
    for (const char *word : {"8", "016", "16.0", "", "32 "}) {
        uint32_t bits = 0;
        EXPECT_FALSE(parse_output_bits(word, bits)) << word;
    }
    EXPECT_EQ(output_rate_problem(OutputFormat::kMp3, 48001),
              "MP3 output takes sample rates up to 48000 Hz, and the output's is 48001 Hz.");
    EXPECT_EQ(output_rate_problem(OutputFormat::kMp3, 48000), "");
    EXPECT_EQ(output_rate_problem(OutputFormat::kOpus, 192000), "");
    EXPECT_EQ(empty_output_problem(OutputFormat::kFlac),
              "The result has no sample frames, and FLAC output cannot be empty.");
}

// Every encoding a format stores has a libsndfile type libsndfile takes;
// an encoding it refuses has none there either (FLAC has no float), so the
// refusal is the table's and not a guess.
TEST(FormatTable, EveryStoredEncodingIsALibsndfileType)
{
    const std::vector<OutputFormat> formats = every_format();
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats.front(), OutputFormat::kWave);
    for (OutputFormat format : formats) {
        for (SampleEncoding encoding :
             {SampleEncoding::kPcm16, SampleEncoding::kPcm24, SampleEncoding::kFloat32}) {
            SCOPED_TRACE(std::string(output_format_title(format)) + " " +
                         std::to_string(int(encoding)));
            const int type = output_format_sndfile_type(format, encoding);
            if (format == OutputFormat::kWave) {
                EXPECT_EQ(type, 0);  // WaveFileWriter's own
                EXPECT_TRUE(output_format_stores(format, encoding));
                continue;
            }
            SF_INFO info{};
            info.samplerate = int(output_format_rate(format, 44100));
            info.channels = 2;
            info.format = type;
            const bool lossy = !output_format_has_bits(format);
            EXPECT_EQ(sf_format_check(&info) != 0, lossy || output_format_stores(format, encoding));
        }
    }
}

}  // namespace
