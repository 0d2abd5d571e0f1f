#include "audio_out/output_formats.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

struct FormatName {
    OutputFormat format;
    const char *word;  // --format
    const char *title;
};
const FormatName kFormats[] = {
    {OutputFormat::kWave, "wav", "WAVE"},
    {OutputFormat::kFlac, "flac", "FLAC"},
    {OutputFormat::kOggVorbis, "ogg", "Ogg Vorbis"},
    {OutputFormat::kOpus, "opus", "Opus"},
    {OutputFormat::kAiff, "aiff", "AIFF"},
    {OutputFormat::kWave64, "w64", "Wave64"},
    {OutputFormat::kCaf, "caf", "CAF"},
    {OutputFormat::kMp3, "mp3", "MP3"},
};

struct Ending {
    const char *ending;  // lower case, with its dot
    OutputFormat format;
};
const Ending kEndings[] = {
    {".flac", OutputFormat::kFlac},     {".ogg", OutputFormat::kOggVorbis},
    {".oga", OutputFormat::kOggVorbis}, {".opus", OutputFormat::kOpus},
    {".aif", OutputFormat::kAiff},      {".aiff", OutputFormat::kAiff},
    {".w64", OutputFormat::kWave64},    {".caf", OutputFormat::kCaf},
    {".mp3", OutputFormat::kMp3},
};

// MPEG-1, -2 and -2.5 layer III, ascending.
const uint32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

std::string lower_case(const char *text)
{
    std::string lower(text);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

bool parse_output_format(const char *word, OutputFormat &format)
{
    for (const FormatName &f : kFormats) {
        if (std::strcmp(word, f.word) == 0) {
            format = f.format;
            return true;
        }
    }
    return false;
}

const char *output_format_accepted_values()
{
    return "The accepted values are wav, flac, ogg, opus, aiff, w64, caf and mp3.";
}

OutputFormat output_format_of_path(const char *path)
{
    const std::string name = lower_case(path);
    for (const Ending &e : kEndings) {
        const size_t length = std::strlen(e.ending);
        // A name that is only the ending (".flac") is a hidden file's name.
        if (name.size() > length && name.compare(name.size() - length, length, e.ending) == 0 &&
            name[name.size() - length - 1] != '/')
            return e.format;
    }
    return OutputFormat::kWave;
}

const char *output_format_title(OutputFormat format)
{
    for (const FormatName &f : kFormats) {
        if (f.format == format)
            return f.title;
    }
    return "WAVE";
}

SampleEncoding sample_encoding_for_bits(uint32_t bits)
{
    switch (bits) {
    case 24: return SampleEncoding::kPcm24;
    case 32: return SampleEncoding::kFloat32;
    default: return SampleEncoding::kPcm16;
    }
}

bool output_format_has_bits(OutputFormat format)
{
    return format != OutputFormat::kOggVorbis && format != OutputFormat::kOpus &&
           format != OutputFormat::kMp3;
}

bool output_format_stores(OutputFormat format, SampleEncoding encoding)
{
    if (format == OutputFormat::kFlac)
        return encoding != SampleEncoding::kFloat32;
    return output_format_has_bits(format);
}

uint32_t output_format_rate(OutputFormat format, uint32_t sampleRate)
{
    if (format == OutputFormat::kOpus)
        return 48000;
    if (format != OutputFormat::kMp3)
        return sampleRate;
    for (uint32_t rate : kMp3Rates) {
        if (rate >= sampleRate)
            return rate;
    }
    return 0;
}

bool output_format_seeks(OutputFormat format)
{
    return format != OutputFormat::kOggVorbis && format != OutputFormat::kOpus;
}

bool output_format_holds_no_frames(OutputFormat format)
{
    return format != OutputFormat::kFlac && format != OutputFormat::kOpus &&
           format != OutputFormat::kMp3;
}
