/*
 * Turns the words of the sound options into a channel choice, a synth request, a note's frequency
 * or a voice shape. The synth and voice parsers choose a form by its prefix and fill a local
 * record, which is copied out only when the whole word has been read, so a refused word changes
 * nothing for the caller. A synth list passes from the comma splitter to the voice reader and on
 * to the note reader, and numbers end in the strict readers.
 */
#include "controls/sound_words.h"

#include "controls/strict_values.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole of `field` as a number in lo .. hi.
bool read_number(const std::string &field, double lo, double hi, double &value)
{
    return read_whole_number(field.c_str(), lo, hi, value);
}

// A frequency from 20 to 20000 or a note name.
bool read_note(const std::string &field, double &frequency)
{
    // The first letter alone decides between note and number. strchr also finds the terminating
    // null, so an empty field is kept out here and refused by read_number. A note name is not held
    // to the 20 Hz floor: C-1 passes.
    if (!field.empty() && std::strchr("ABCDEFGabcdefg", field[0]) != nullptr)
        return parse_note_name(field.c_str(), frequency);
    return read_number(field, 20.0, 20000.0, frequency);
}

// NOTE, or NOTE*N@C: N copies spread evenly over C cents, from -C/2 to
// +C/2, each with its phase from the seed.
bool read_voices(const std::string &field, SynthRequest &request)
{
    const size_t star = field.find('*');
    double note = 0.0;
    if (!read_note(field.substr(0, star), note))
        return false;
    // Without a star, the substr above took the whole field. One phase is pushed per frequency
    // throughout, so equal indices belong to the same voice.
    if (star == std::string::npos) {
        request.frequencies.push_back(note);
        request.phases.push_back(0);
        return true;
    }
    const size_t at = field.find('@', star);
    uint32_t copies = 0;
    double spread = 0.0;
    // The count may be one character only, so 02 is refused. An empty count passes the length test
    // but fails in read_whole_count.
    if (at == std::string::npos || at - star - 1 > 1 ||
        !read_whole_count(field.substr(star + 1, at - star - 1).c_str(), 8, copies) || copies < 2 ||
        !read_number(field.substr(at + 1), 0.0, 100.0, spread))
        return false;
    for (uint32_t i = 0; i < copies; ++i) {
        // Three copies over 20 cents lie at -10, 0 and +10. At least two copies keep the divisor
        // above zero.
        const double cents = -spread / 2.0 + spread * double(i) / double(copies - 1);
        request.frequencies.push_back(note * std::pow(2.0, cents / 1200.0));
        request.phases.push_back(synth_copy_phase(request.seed, request.frequencies.size() - 1));
    }
    return true;
}

bool read_frequencies(const std::string &list, SynthRequest &request)
{
    request.frequencies.clear();
    request.phases.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        // At the last item comma is npos and substr stops at the end of the list. An empty item,
        // as after a trailing comma, is refused by read_note.
        if (!read_voices(list.substr(start, comma - start), request) ||
            request.frequencies.size() > kMaxSynthFrequencies)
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
        if (!read_frequencies(word.substr(4), parsed))
            return false;
    } else if (word.compare(0, 6, "pulse:") == 0) {
        parsed.wave = SynthWave::kPulse;
        // The last colon parts list from width: in pulse:C4,E4:0.3 it is at 11 and the list is the
        // 5 characters from 6. In pulse:0.5 it is the prefix's own, at 5, and the word is refused.
        const size_t colon = word.rfind(':');
        if (colon <= 5 || !read_frequencies(word.substr(6, colon - 6), parsed) ||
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
           "frequencies F from 20 to 20000 (Hz) or note names (C4, Eb3, f#2; octave -1 to 9), "
           "each as it is or as F*N@C (N copies, 2 to 8, over C cents, 0 to 100), WIDTH from 0.05 "
           "to 0.95 and SEED from 0 to 4294967295.";
}

bool parse_note_name(const char *text, double &frequency)
{
    // Semitones of C D E F G A B above C.
    static const int kLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const char *p = text;
    const int upper = std::toupper(static_cast<unsigned char>(*p));
    if (upper < 'A' || upper > 'G')
        return false;
    int semitone = kLetter[upper - 'A'];
    ++p;
    if (*p == '#' || *p == 'b') {
        // The semitone may leave 0 .. 11 and the key still comes out right: Cb4 is key 59, and B#4
        // is key 72, the same as C5.
        semitone += *p == '#' ? 1 : -1;
        ++p;
    }
    int octave = 0;
    if (p[0] == '-' && p[1] == '1' && p[2] == '\0')
        octave = -1;
    else if (p[0] >= '0' && p[0] <= '9' && p[1] == '\0')
        octave = p[0] - '0';
    else
        return false;
    // Scientific pitch: C4 is key 60, A4 (key 69) is 440 Hz.
    const int key = 12 * (octave + 1) + semitone;
    frequency = 440.0 * std::pow(2.0, double(key - 69) / 12.0);
    return true;
}

bool parse_voice_shape(const char *text, VoiceShape &shape)
{
    const std::string word(text);
    VoiceShape parsed;
    if (word == "saw") {
        parsed.wave = SynthWave::kSaw;
    } else if (word == "noise") {
        parsed.wave = SynthWave::kNoise;
    } else if (word.compare(0, 6, "pulse:") == 0) {
        parsed.wave = SynthWave::kPulse;
        if (!read_number(word.substr(6), 0.05, 0.95, parsed.width))
            return false;
    } else {
        return false;
    }
    shape = parsed;
    return true;
}

const char *voice_accepted_forms()
{
    return "The value is saw, pulse:WIDTH (WIDTH from 0.05 to 0.95) or noise.";
}
