// The output in the format its name (or --format) asks for: every format
// read back by libsndfile and, where they are installed, by sox and ffmpeg,
// with the expected rate, channels and length; the lossless ones holding
// exactly the WAVE file's samples; standard output giving the file's bytes;
// every other name still the WAVE writer's file, byte for byte; and the
// refusals, with their messages, where a format cannot hold the result.
#include "test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_support::ProcessResult;
using test_support::run_program;
using test_support::run_vocoder;
using test_support::TempDir;

constexpr int kRate = 22050;
constexpr uint64_t kFrames = 11025;  // half a second
const std::string kSuccess = "Success.\n";

using Decoded = test_support::DecodedSound;

Decoded decode(const std::string &path)
{
    return test_support::read_sound_file(path);
}

// The container: the SF_FORMAT_TYPEMASK part of the file's format.
int major_of(const Decoded &d)
{
    return d.format & SF_FORMAT_TYPEMASK;
}

// Root mean square of one channel of an interleaved signal.
double channel_rms(const Decoded &d, int channel)
{
    double sum = 0.0;
    for (uint64_t i = 0; i < d.frames; ++i) {
        const double x = d.samples[size_t(i) * size_t(d.channels) + size_t(channel)];
        sum += x * x;
    }
    return d.frames > 0 ? std::sqrt(sum / double(d.frames)) : 0.0;
}

bool executable(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

// Whether this sox reads files of `type` (the formats of `sox -h`).
bool sox_reads(const std::string &type)
{
    static const std::string formats = [] {
        if (!executable("/usr/bin/sox"))
            return std::string();
        const ProcessResult r = run_program("/usr/bin/sox", {"-h"});
        const size_t at = r.out.find("AUDIO FILE FORMATS:");
        return at == std::string::npos ? std::string()
                                       : " " + r.out.substr(at, r.out.find('\n', at) - at) + " ";
    }();
    return formats.find(" " + type + " ") != std::string::npos;
}

std::string trimmed(const std::string &text)
{
    const size_t end = text.find_last_not_of(" \n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

class OutputFormats : public testing::Test {
protected:
    void SetUp() override
    {
        // A stereo carrier whose right channel is 12 dB below its left, so
        // that a swap or a mix-up of the channels shows in their levels.
        std::vector<float> carrier(2 * kFrames);
        std::vector<float> modulator(kFrames);
        for (uint64_t i = 0; i < kFrames; ++i) {
            const float saw = 2.0f * std::fmod(float(i) * 110.0f / float(kRate), 1.0f) - 1.0f;
            carrier[2 * i] = 0.5f * saw;
            carrier[2 * i + 1] = 0.125f * saw;
            modulator[i] = 0.6f * std::sin(0.02f * float(i)) * std::sin(0.3f * float(i));
        }
        ASSERT_TRUE(test_support::write_sound_file(carrier_path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                   2, kRate, carrier));
        ASSERT_TRUE(test_support::write_sound_file(
            modulator_path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate, modulator));
        const ProcessResult r = run_vocoder(words(dir.file("reference.wav")));
        ASSERT_EQ(r.out, kSuccess);
        reference = test_support::read_file_bytes(dir.file("reference.wav"));
        ASSERT_EQ(reference.size(), 44u + kFrames * 4);
    }

    std::string carrier_path() const { return dir.file("carrier.wav"); }
    std::string modulator_path() const { return dir.file("modulator.wav"); }
    std::vector<std::string> words(const std::string &output,
                                   const std::vector<std::string> &more = {}) const
    {
        std::vector<std::string> w = {"-c", carrier_path(), "-m", modulator_path(), "-o", output};
        w.insert(w.end(), more.begin(), more.end());
        return w;
    }

    TempDir dir;
    std::vector<uint8_t> reference;
};

struct FormatCase {
    const char *name;
    const char *ending;  // of the output's name
    int major;           // what libsndfile reads it as
    bool lossless;
    int storedRate;       // the rate of the file
    uint64_t frames;      // the frames it holds
    const char *soxType;  // what sox calls it
};
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

// Opus is stored at 48000 Hz: 11025 frames at 22050 Hz are 24000 frames
// (11025 * 48000 / 22050, exactly).  Every other format keeps the rate and
// the length; MP3's gapless information gives the exact length back too.
const FormatCase kFormatCases[] = {
    {"flac", ".flac", SF_FORMAT_FLAC, true, kRate, kFrames, "flac"},
    {"flac_in_capitals", ".FLAC", SF_FORMAT_FLAC, true, kRate, kFrames, "flac"},
    {"ogg", ".ogg", SF_FORMAT_OGG, false, kRate, kFrames, "ogg"},
    {"oga", ".oga", SF_FORMAT_OGG, false, kRate, kFrames, "ogg"},
    {"opus", ".opus", SF_FORMAT_OGG, false, 48000, 24000, "opus"},
    {"aif", ".aif", SF_FORMAT_AIFF, true, kRate, kFrames, "aiff"},
    {"aiff", ".aiff", SF_FORMAT_AIFF, true, kRate, kFrames, "aiff"},
    {"w64", ".w64", SF_FORMAT_W64, true, kRate, kFrames, "w64"},
    {"caf", ".caf", SF_FORMAT_CAF, true, kRate, kFrames, "caf"},
    {"mp3", ".mp3", SF_FORMAT_MPEG, false, kRate, kFrames, "mp3"},
};

class FormatByName : public OutputFormats, public testing::WithParamInterface<FormatCase> {};

TEST_P(FormatByName, ReadBackWithItsRateChannelsAndLength)
{
    const FormatCase &c = GetParam();
    const std::string out = dir.file(std::string("out") + c.ending);
    const ProcessResult r = run_vocoder(words(out));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSuccess);
    EXPECT_EQ(r.err, "");

    const Decoded written = decode(out);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(major_of(written), c.major);
    EXPECT_EQ(written.channels, 2);
    EXPECT_EQ(written.sampleRate, c.storedRate);
    EXPECT_EQ(written.frames, c.frames);
    const Decoded wave = decode(dir.file("reference.wav"));
    ASSERT_TRUE(wave.ok);
    if (c.lossless) {
        EXPECT_EQ(written.samples, wave.samples);
    } else {
        // A lossy codec changes the samples but keeps each channel's level
        // (the channels are 12 dB apart): within 2 dB is the same sound in
        // the same channel.
        for (int channel = 0; channel < 2; ++channel) {
            const double db =
                20.0 * std::log10(channel_rms(written, channel) / channel_rms(wave, channel));
            EXPECT_LT(std::fabs(db), 2.0) << "channel " << channel;
        }
    }

    // Other readers agree.  Debian 12's sox has no Opus reader (and reads
    // MP3 only with libsox-fmt-mp3).
    if (sox_reads(c.soxType)) {
        EXPECT_EQ(trimmed(run_program("/usr/bin/soxi", {"-r", out}).out),
                  std::to_string(c.storedRate));
        EXPECT_EQ(trimmed(run_program("/usr/bin/soxi", {"-c", out}).out), "2");
        if (c.major != SF_FORMAT_MPEG) {
            EXPECT_EQ(trimmed(run_program("/usr/bin/soxi", {"-s", out}).out),
                      std::to_string(c.frames));
        }
    }
    if (executable("/usr/bin/ffmpeg") && executable("/usr/bin/ffprobe")) {
        const ProcessResult probe = run_program(
            "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,channels",
                                 "-of", "default=noprint_wrappers=1", out});
        EXPECT_EQ(probe.out, "sample_rate=" + std::to_string(c.storedRate) + "\nchannels=2\n");
        // ffmpeg 5.1 does not cut a Vorbis stream at its last page's
        // position (a libsndfile Vorbis file of 11025 frames decodes to
        // 11392 there, to 11025 in libvorbisfile and libsndfile), so its
        // length is taken from the readers above.
        if (std::string(c.soxType) != "ogg") {
            const ProcessResult pcm = run_program(
                "/usr/bin/ffmpeg", {"-v", "error", "-i", out, "-f", "s16le", "-ac", "2", "-"});
            EXPECT_EQ(pcm.out.size(), c.frames * 4) << pcm.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatByName, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase> &p) {
                             return std::string(p.param.name);
                         });

// Standard output carries the same file as a named one: the formats that
// seek back at the end through a scratch file, Ogg's pages as they come.
// Ogg streams carry a random serial number, so those are compared by their
// decoded samples.
TEST_F(OutputFormats, StandardOutputCarriesTheNamedFilesBytes)
{
    struct Case {
        const char *word;
        const char *ending;
        bool sameBytes;
    };
    for (const Case &c :
         {Case{"flac", ".flac", true}, Case{"ogg", ".ogg", false}, Case{"opus", ".opus", false},
          Case{"aiff", ".aiff", true}, Case{"w64", ".w64", true}, Case{"caf", ".caf", true},
          Case{"mp3", ".mp3", true}}) {
        SCOPED_TRACE(c.word);
        const std::string named = dir.file(std::string("named") + c.ending);
        ASSERT_EQ(run_vocoder(words(named)).out, kSuccess);
        const ProcessResult piped = run_vocoder(words("-", {"--format", c.word}));
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, kSuccess);
        const std::vector<uint8_t> pipedBytes(piped.out.begin(), piped.out.end());
        if (c.sameBytes) {
            EXPECT_EQ(pipedBytes, test_support::read_file_bytes(named));
        } else {
            const std::string copy = dir.file(std::string("piped") + c.ending);
            ASSERT_TRUE(test_support::write_file_bytes(copy, pipedBytes));
            const Decoded fromPipe = decode(copy);
            ASSERT_TRUE(fromPipe.ok);
            EXPECT_EQ(fromPipe.samples, decode(named).samples);
        }
    }
}

// Every name without one of the endings, and --format wav whatever the
// name, is the WAVE writer's file.
TEST_F(OutputFormats, OtherNamesAndFormatWavKeepTheWaveWriter)
{
    struct Case {
        const char *name;
        std::string output;
        std::vector<std::string> more;
    };
    const std::vector<Case> cases = {
        {"wav", dir.file("out.wav"), {}},
        {"wav_in_capitals", dir.file("out.WAV"), {}},
        {"another_ending", dir.file("out.txt"), {}},
        {"no_ending", dir.file("out"), {}},
        {"an_ending_inside_the_name", dir.file("out.flac.wav"), {}},
        {"a_name_that_is_only_the_ending", dir.file(".flac"), {}},
        {"format_wav_over_the_name", dir.file("out.flac"), {"--format", "wav"}},
        {"format_wav_with_equals", dir.file("out.mp3"), {"--format=wav"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_vocoder(words(c.output, c.more)).out, kSuccess);
        EXPECT_EQ(test_support::read_file_bytes(c.output), reference);
    }
    const ProcessResult piped = run_vocoder(words("-"));
    EXPECT_EQ(std::vector<uint8_t>(piped.out.begin(), piped.out.end()), reference);
}

TEST_F(OutputFormats, FormatWordOverridesTheName)
{
    ASSERT_EQ(run_vocoder(words(dir.file("a.wav"), {"--format", "flac"})).out, kSuccess);
    EXPECT_EQ(major_of(decode(dir.file("a.wav"))), SF_FORMAT_FLAC);
    ASSERT_EQ(run_vocoder(words(dir.file("b.ogg"), {"--format=aiff"})).out, kSuccess);
    EXPECT_EQ(major_of(decode(dir.file("b.ogg"))), SF_FORMAT_AIFF);
}

// --bits in the formats that store it: the same samples as the WAVE file
// of the same --bits, in the encoding asked for.
TEST_F(OutputFormats, BitsWhereTheFormatHasThem)
{
    struct Case {
        const char *ending;
        const char *bits;
        int subtype;
    };
    for (const Case &c :
         {Case{".flac", "16", SF_FORMAT_PCM_16}, Case{".flac", "24", SF_FORMAT_PCM_24},
          Case{".aiff", "24", SF_FORMAT_PCM_24}, Case{".aiff", "32", SF_FORMAT_FLOAT},
          Case{".w64", "32", SF_FORMAT_FLOAT}, Case{".caf", "24", SF_FORMAT_PCM_24},
          Case{".caf", "32", SF_FORMAT_FLOAT}}) {
        SCOPED_TRACE(std::string(c.ending) + " " + c.bits);
        const std::string wave = dir.file(std::string("bits") + c.bits + ".wav");
        const std::string out = dir.file(std::string("bits") + c.bits + c.ending);
        ASSERT_EQ(run_vocoder(words(wave, {"--bits", c.bits})).out, kSuccess);
        ASSERT_EQ(run_vocoder(words(out, {"--bits", c.bits})).out, kSuccess);
        SF_INFO info{};
        SNDFILE *file = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
        const Decoded written = decode(out);
        EXPECT_EQ(written.frames, kFrames);
        EXPECT_EQ(written.samples, decode(wave).samples);
    }
}

// The lines a format cannot take: after the walk and after the missing-file
// tests, with their own messages; nothing is written.  With -o - every
// message goes to standard error.
struct RefusalCase {
    const char *name;
    std::vector<std::string> words;  // CARRIER, MODULATOR and FOLDER stand for the paths
    std::string out;
    std::string err;
};
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kMissingCarrier =
    "Error: Missing carrier file (use the -c option followed by a filename).\n";
const std::string kMissingModulator =
    "Error: Missing modulator file (use the -m option followed by a filename).\n";

const std::vector<RefusalCase> kRefusalCases = {
    {"bits_with_vorbis",
     {"-c", "CARRIER", "-m", "MODULATOR", "-o", "FOLDER/x.ogg", "--bits", "16"},
     "Error: --bits does not apply to Ogg Vorbis output.\n",
     ""},
    {"bits_with_opus_by_format",
     {"--bits", "24", "--format", "opus", "-c", "CARRIER", "-m", "MODULATOR", "-o", "FOLDER/x.wav"},
     "Error: --bits does not apply to Opus output.\n",
     ""},
    {"bits_with_mp3",
     {"-c", "CARRIER", "-m", "MODULATOR", "-o", "FOLDER/x.mp3", "--bits=32"},
     "Error: --bits does not apply to MP3 output.\n",
     ""},
    {"float_flac",
     {"-c", "CARRIER", "-m", "MODULATOR", "-o", "FOLDER/x.flac", "--bits", "32"},
     "Error: FLAC output takes --bits 16 or 24.\n",
     ""},
    {"missing_carrier_first", {"-o", "FOLDER/x.ogg", "--bits", "24"}, kMissingCarrier, ""},
    {"missing_modulator_first",
     {"-c", "CARRIER", "-o", "FOLDER/x.mp3", "--bits", "24"},
     kMissingModulator,
     ""},
    {"unknown_format",
     {"-c", "CARRIER", "-m", "MODULATOR", "-o", "FOLDER/x.wav", "--format", "mp4"},
     "Error: Bad value \"mp4\" for --format.\n"
     "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3.\n",
     ""},
    {"format_word_in_capitals",
     {"--format", "FLAC", "-c", "CARRIER"},
     "Error: Bad value \"FLAC\" for --format.\n"
     "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3.\n",
     ""},
    {"format_without_value",
     {"-c", "CARRIER", "-m", "MODULATOR", "-o", "FOLDER/x.wav", "--format"},
     "Error: Missing value for --format.\n",
     ""},
    {"bits_with_vorbis_on_standard_output",
     {"-c", "CARRIER", "-m", "MODULATOR", "-o", "-", "--format", "ogg", "--bits", "24"},
     "",
     "Error: --bits does not apply to Ogg Vorbis output.\n"},
};

class FormatRefusal : public OutputFormats, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FormatRefusal, OneMessageAndNoFile)
{
    const RefusalCase &c = GetParam();
    std::vector<std::string> args;
    for (std::string word : c.words) {
        if (word == "CARRIER")
            word = carrier_path();
        else if (word == "MODULATOR")
            word = modulator_path();
        else if (word.rfind("FOLDER/", 0) == 0)
            word = dir.file(word.substr(7));
        args.push_back(word);
    }
    const std::vector<std::string> before = test_support::names_in(dir.path());
    const ProcessResult r = run_vocoder(args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(test_support::names_in(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase> &p) {
                             return std::string(p.param.name);
                         });

// Rates and lengths a format cannot store as they are.
TEST(OutputFormatRates, Mp3TakesItsNextRateAndRefusesAbove48000)
{
    TempDir dir;
    const auto inputs_at = [&](int rate, uint64_t frames) {
        std::vector<float> signal(frames);
        for (uint64_t i = 0; i < frames; ++i)
            signal[i] = 0.5f * std::sin(0.05f * float(i));
        const std::string path = dir.file("in" + std::to_string(rate) + ".wav");
        EXPECT_TRUE(test_support::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate,
                                                   signal));
        return path;
    };
    // 10000 Hz is no MP3 rate: stored at 11025 Hz, 10000 frames becoming
    // 11025 (10000 * 11025 / 10000).
    const std::string at10k = inputs_at(10000, 10000);
    const ProcessResult converted =
        run_vocoder({"-c", at10k, "-m", at10k, "-o", dir.file("a.mp3")});
    EXPECT_EQ(converted.out, kSuccess);
    const Decoded mp3 = decode(dir.file("a.mp3"));
    EXPECT_EQ(mp3.sampleRate, 11025);
    EXPECT_EQ(mp3.frames, 11025u);

    const std::string at96k = inputs_at(96000, 9600);
    const ProcessResult refused = run_vocoder({"-c", at96k, "-m", at96k, "-o", dir.file("b.mp3")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              "Error: MP3 output takes sample rates up to 48000 Hz, and the output's is 96000 "
              "Hz.\n");
    EXPECT_FALSE(test_support::file_exists(dir.file("b.mp3")));
    // FLAC takes the rate.
    EXPECT_EQ(run_vocoder({"-c", at96k, "-m", at96k, "-o", dir.file("b.flac")}).out, kSuccess);
    EXPECT_EQ(decode(dir.file("b.flac")).sampleRate, 96000);
}

// Two inputs without a frame: a file that libsndfile opens with a length of
// 0 frames, or a refusal where the format has no such file (FLAC's stream
// information stores 0 for an unknown length, which libsndfile reads as the
// largest count there is).
TEST(OutputFormatRates, EmptyResult)
{
    struct Case {
        const char *name;
        const char *refusedAs;  // the format's title in the message, or nullptr
    };
    const Case cases[] = {
        {"e.wav", nullptr}, {"e.aiff", nullptr}, {"e.w64", nullptr}, {"e.caf", nullptr},
        {"e.ogg", nullptr}, {"e.flac", "FLAC"},  {"e.opus", "Opus"}, {"e.mp3", "MP3"},
    };
    TempDir dir;
    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(
        test_support::write_sound_file(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.name);
        const ProcessResult r = run_vocoder({"-c", empty, "-m", empty, "-o", out});
        if (c.refusedAs != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, std::string("Error: The result has no sample frames, and ") +
                                 c.refusedAs + " output cannot be empty.\n");
            EXPECT_FALSE(test_support::file_exists(out));
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kSuccess);
        SF_INFO info{};
        SNDFILE *file = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, 0);
        EXPECT_EQ(info.channels, 1);
        sf_close(file);
    }
    // The same refusal when --format, not the name, asks for FLAC.
    const ProcessResult named =
        run_vocoder({"-c", empty, "-m", empty, "--format", "flac", "-o", dir.file("e.out")});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out,
              "Error: The result has no sample frames, and FLAC output cannot be empty.\n");
    EXPECT_FALSE(test_support::file_exists(dir.file("e.out")));
}

}  // namespace
