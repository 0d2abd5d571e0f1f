#include "audio_out/output_formats.h"

#include <sndfile.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Which --bits a format takes: a set of these, none for a lossy format.
constexpr unsigned kBits16 = 1, kBits24 = 2, kBits32 = 4;
constexpr unsigned kEveryBits = kBits16 | kBits24 | kBits32;

// The rates a format stores.
enum class Rates {
    kAsGiven,    // every rate as it is
    kOnly48000,  // 48000 Hz whatever the signal's (a rate conversion)
    kMp3Rates,   // the lowest of kMp3Rates at or above the signal's; none above
};

// MPEG-1, -2 and -2.5 layer III, ascending.
const uint32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// One output format.  A new format is one row here (and its enumerator):
// the writers, the words, the messages and the checks read it from here.
struct FormatRow {
    OutputFormat format;
    const char *word;        // --format
    const char *endings[2];  // lower case, with the dot; null past the last
    const char *title;       // as messages name it
    unsigned bits;           // the --bits it takes (kBits16 ...); 0: none, lossy
    Rates rates;
    bool seeks;            // finishing the file goes back into it
    bool mayBeEmpty;       // a file without a sample frame reads back as empty
    int sndfileMajor;      // 0: WaveFileWriter's own WAVE file
    int sndfileLossyType;  // the subtype of a lossy format; 0 for one with bits
};

// clang-format off
const FormatRow kFormats[] = {
    // format                  word    endings             title         bits
    //   rates              seeks  empty  libsndfile major  lossy subtype
    {OutputFormat::kWave,      "wav",  {nullptr, nullptr}, "WAVE",       kEveryBits,
       Rates::kAsGiven,     true,  true,  0,                0},
    {OutputFormat::kFlac,      "flac", {".flac", nullptr}, "FLAC",       kBits16 | kBits24,
       Rates::kAsGiven,     true,  false, SF_FORMAT_FLAC,   0},
    {OutputFormat::kOggVorbis, "ogg",  {".ogg", ".oga"},   "Ogg Vorbis", 0,
       Rates::kAsGiven,     false, true,  SF_FORMAT_OGG,    SF_FORMAT_VORBIS},
    {OutputFormat::kOpus,      "opus", {".opus", nullptr}, "Opus",       0,
       Rates::kOnly48000,   false, false, SF_FORMAT_OGG,    SF_FORMAT_OPUS},
    {OutputFormat::kAiff,      "aiff", {".aif", ".aiff"},  "AIFF",       kEveryBits,
       Rates::kAsGiven,     true,  true,  SF_FORMAT_AIFF,   0},
    {OutputFormat::kWave64,    "w64",  {".w64", nullptr},  "Wave64",     kEveryBits,
       Rates::kAsGiven,     true,  true,  SF_FORMAT_W64,    0},
    {OutputFormat::kCaf,       "caf",  {".caf", nullptr},  "CAF",        kEveryBits,
       Rates::kAsGiven,     true,  true,  SF_FORMAT_CAF,    0},
    {OutputFormat::kMp3,       "mp3",  {".mp3", nullptr},  "MP3",        0,
       Rates::kMp3Rates,    true,  false, SF_FORMAT_MPEG,   SF_FORMAT_MPEG_LAYER_III},
};
// clang-format on

const FormatRow &row_of(OutputFormat format)
{
    for (const FormatRow &row : kFormats) {
        if (row.format == format)
            return row;
    }
    return kFormats[0];
}

// The --bits words, with the bit of FormatRow::bits each one is.
struct BitsWord {
    uint32_t bits;
    unsigned flag;
    SampleEncoding encoding;
    int sndfileSubtype;
};
const BitsWord kBitsWords[] = {
    {16, kBits16, SampleEncoding::kPcm16, SF_FORMAT_PCM_16},
    {24, kBits24, SampleEncoding::kPcm24, SF_FORMAT_PCM_24},
    {32, kBits32, SampleEncoding::kFloat32, SF_FORMAT_FLOAT},
};

const BitsWord &bits_of(SampleEncoding encoding)
{
    for (const BitsWord &b : kBitsWords) {
        if (b.encoding == encoding)
            return b;
    }
    return kBitsWords[0];
}

// "a, b and c" (or "a, b or c") of `words`.
std::string listed(const std::string *words, size_t count, const char *last)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += i + 1 == count ? std::string(" ") + last + " " : std::string(", ");
        text += words[i];
    }
    return text;
}

std::string lower_case(const char *text)
{
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, and bytes above 127 are
    // negative where char is signed, hence the cast.
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool ends_with(const std::string &name, const char *ending)
{
    const size_t length = std::strlen(ending);
    // A name that is only the ending (".flac") is a hidden file's name.
    return name.size() > length && name.compare(name.size() - length, length, ending) == 0 &&
           name[name.size() - length - 1] != '/';
}

}  // namespace

bool parse_output_format(const char *word, OutputFormat &format)
{
    for (const FormatRow &row : kFormats) {
        if (std::strcmp(word, row.word) == 0) {
            format = row.format;
            return true;
        }
    }
    return false;
}

const char *output_format_accepted_values()
{
    static const std::string text = [] {
        std::string words[sizeof kFormats / sizeof kFormats[0]];
        for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i)
            words[i] = kFormats[i].word;
        return "The accepted values are " +
               listed(words, sizeof kFormats / sizeof kFormats[0], "and") + ".";
    }();
    return text.c_str();
}

const char *output_format_words()
{
    static const std::string text = [] {
        std::string words;
        for (const FormatRow &row : kFormats)
            words += std::string(words.empty() ? "" : ", ") + row.word;
        return words;
    }();
    return text.c_str();
}

OutputFormat output_format_of_path(const char *path)
{
    const std::string name = lower_case(path);
    for (const FormatRow &row : kFormats) {
        for (const char *ending : row.endings) {
            if (ending != nullptr && ends_with(name, ending))
                return row.format;
        }
    }
    return OutputFormat::kWave;
}

const char *output_format_title(OutputFormat format)
{
    return row_of(format).title;
}

bool parse_output_bits(const char *word, uint32_t &bits)
{
    for (const BitsWord &b : kBitsWords) {
        if (std::to_string(b.bits) == word) {
            bits = b.bits;
            return true;
        }
    }
    return false;
}

const char *output_bits_accepted_values()
{
    static const std::string text = [] {
        std::string words[sizeof kBitsWords / sizeof kBitsWords[0]];
        for (size_t i = 0; i < sizeof kBitsWords / sizeof kBitsWords[0]; ++i)
            words[i] = std::to_string(kBitsWords[i].bits);
        return "The accepted values are " +
               listed(words, sizeof kBitsWords / sizeof kBitsWords[0], "and") + ".";
    }();
    return text.c_str();
}

SampleEncoding sample_encoding_for_bits(uint32_t bits)
{
    for (const BitsWord &b : kBitsWords) {
        if (b.bits == bits)
            return b.encoding;
    }
    return SampleEncoding::kPcm16;
}

bool output_format_has_bits(OutputFormat format)
{
    return row_of(format).bits != 0;
}

bool output_format_stores(OutputFormat format, SampleEncoding encoding)
{
    return (row_of(format).bits & bits_of(encoding).flag) != 0;
}

std::string choose_output(const char *path, const std::optional<OutputFormat> &format,
                          const std::optional<uint32_t> &bits, OutputChoice &choice,
                          const char *bitsName)
{
    choice.format = format            ? *format
                    : path != nullptr ? output_format_of_path(path)
                                      : OutputFormat::kWave;
    choice.encoding = sample_encoding_for_bits(bits.value_or(16));
    if (!bits)
        return std::string();
    const FormatRow &row = row_of(choice.format);
    if (row.bits == 0)
        return std::string(bitsName) + " does not apply to " + row.title + " output.";
    if (!output_format_stores(choice.format, choice.encoding)) {
        std::string words[sizeof kBitsWords / sizeof kBitsWords[0]];
        size_t count = 0;
        for (const BitsWord &b : kBitsWords) {
            if ((row.bits & b.flag) != 0)
                words[count++] = std::to_string(b.bits);
        }
        return std::string(row.title) + " output takes " + bitsName + " " +
               listed(words, count, "or") + ".";
    }
    return std::string();
}

uint32_t output_format_rate(OutputFormat format, uint32_t sampleRate)
{
    switch (row_of(format).rates) {
    case Rates::kAsGiven: return sampleRate;
    case Rates::kOnly48000: return 48000;
    case Rates::kMp3Rates:
        for (uint32_t rate : kMp3Rates) {
            if (rate >= sampleRate)
                return rate;
        }
        return 0;
    }
    return sampleRate;
}

std::string output_rate_problem(OutputFormat format, uint32_t sampleRate)
{
    if (output_format_rate(format, sampleRate) != 0)
        return std::string();
    return std::string(output_format_title(format)) + " output takes sample rates up to " +
           std::to_string(kMaxMp3Rate) + " Hz, and the output's is " + std::to_string(sampleRate) +
           " Hz.";
}

bool output_format_seeks(OutputFormat format)
{
    return row_of(format).seeks;
}

bool output_format_holds_no_frames(OutputFormat format)
{
    return row_of(format).mayBeEmpty;
}

std::string empty_output_problem(OutputFormat format)
{
    return std::string("The result has no sample frames, and ") + output_format_title(format) +
           " output cannot be empty.";
}

int output_format_sndfile_type(OutputFormat format, SampleEncoding encoding)
{
    const FormatRow &row = row_of(format);
    if (row.sndfileMajor == 0)
        return 0;
    if (row.bits == 0)
        return row.sndfileMajor | row.sndfileLossyType;
    return row.sndfileMajor | bits_of(encoding).sndfileSubtype;
}
