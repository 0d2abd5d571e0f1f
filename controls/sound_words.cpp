#include "controls/sound_words.h"

#include "controls/strict_values.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole of `field` as a number in lo .. hi.
bool read_number(const std::string &field, double lo, double hi, double &value)
{
    return read_whole_number(field.c_str(), lo, hi, value);
}

bool read_frequencies(const std::string &list, std::vector<double> &frequencies)
{
    frequencies.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        double f = 0.0;
        if (!read_number(list.substr(start, comma - start), 20.0, 20000.0, f))
            return false;
        frequencies.push_back(f);
        if (frequencies.size() > kMaxSynthFrequencies)
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool read_seed(const std::string &field, uint32_t &seed)
{
    // At most ten digits, as many as the largest seed, 4294967295, has.
    return field.size() <= 10 && read_whole_count(field.c_str(), 0xFFFFFFFFu, seed);
}

}  // namespace

bool parse_modulator_channel(const char *text, ModulatorChannel &choice)
{
    if (std::strcmp(text, "mix") == 0) {
        choice.mix = true;
        return true;
    }
    uint32_t n = 0;
    if (!read_whole_count(text, 65535, n) || n < 1)
        return false;
    choice.mix = false;
    choice.number = n;
    return true;
}

const char *modulator_channel_accepted_values()
{
    return "The value is a channel number from 1 to 65535, or mix.";
}

bool parse_synth_request(const char *text, SynthRequest &request)
{
    const std::string word(text);
    SynthRequest parsed;
    if (word == "noise") {
        parsed.wave = SynthWave::kNoise;
    } else if (word.compare(0, 6, "noise:") == 0) {
        parsed.wave = SynthWave::kNoise;
        if (!read_seed(word.substr(6), parsed.seed))
            return false;
    } else if (word.compare(0, 4, "saw:") == 0) {
        parsed.wave = SynthWave::kSaw;
        if (!read_frequencies(word.substr(4), parsed.frequencies))
            return false;
    } else if (word.compare(0, 6, "pulse:") == 0) {
        parsed.wave = SynthWave::kPulse;
        const size_t colon = word.rfind(':');
        if (colon <= 5 || !read_frequencies(word.substr(6, colon - 6), parsed.frequencies) ||
            !read_number(word.substr(colon + 1), 0.05, 0.95, parsed.width))
            return false;
    } else {
        return false;
    }
    request = parsed;
    return true;
}

const char *synth_accepted_forms()
{
    return "The value is saw:F[,F...], pulse:F[,F...]:WIDTH or noise[:SEED], with up to 16 "
           "frequencies F from 20 to 20000 (Hz), WIDTH from 0.05 to 0.95 and SEED from 0 to "
           "4294967295.";
}
