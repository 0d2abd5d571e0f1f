/*
 * Parses chord and scale words into semitone offsets and a key with an interval mask. Both parsers
 * build their result in a local and assign it to the caller's variable at the end, so a refused
 * text changes nothing.
 */
#include "controls/pitch_words.h"

#include "controls/strict_values.h"

#include <cstring>
#include <string>

namespace {

struct ScaleMode {
    const char *word;
    std::initializer_list<int> steps;
};

// Steps are semitones above the key, from 0 to 11, so each fits a bit of the 16-bit mask.
// scale_accepted_values repeats these words and must change with them.
const ScaleMode kModes[] = {
    {"major", {0, 2, 4, 5, 7, 9, 11}},
    {"minor", {0, 2, 3, 5, 7, 8, 10}},
    {"harmonic-minor", {0, 2, 3, 5, 7, 8, 11}},
    {"dorian", {0, 2, 3, 5, 7, 9, 10}},
    {"phrygian", {0, 1, 3, 5, 7, 8, 10}},
    {"lydian", {0, 2, 4, 6, 7, 9, 11}},
    {"mixolydian", {0, 2, 4, 5, 7, 9, 10}},
    {"locrian", {0, 1, 3, 5, 6, 8, 10}},
    {"pentatonic-major", {0, 2, 4, 7, 9}},
    {"pentatonic-minor", {0, 3, 5, 7, 10}},
    {"chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};

bool read_offset(const std::string &field, int &offset)
{
    // The sign is taken off here and the rest read as a magnitude: "-12" gives 12, then -12. An
    // empty field has no sign to skip.
    const bool negative = !field.empty() && field[0] == '-';
    const size_t digits = !field.empty() && (field[0] == '-' || field[0] == '+') ? 1 : 0;
    uint32_t magnitude = 0;
    if (!read_whole_count(field.c_str() + digits, uint32_t(kMaxChordOffset), magnitude))
        return false;
    offset = negative ? -int(magnitude) : int(magnitude);
    return true;
}

}  // namespace

bool parse_chord(const char *text, std::vector<int> &offsets)
{
    const std::string list(text);
    std::vector<int> parsed;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        int offset = 0;
        // For the last item `comma` is npos; the huge count that results makes substr run to the
        // end of the text.
        if (!read_offset(list.substr(start, comma - start), offset))
            return false;
        parsed.push_back(offset);
        // Checked inside the loop, so a long list is refused at the first offset too many.
        if (parsed.size() > kMaxChordOffsets)
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    offsets = parsed;
    return true;
}

const char *chord_accepted_values()
{
    return "The value is 1 to 8 offsets in semitones, whole numbers from -24 to 24, separated by "
           "commas (0,4,7).";
}

bool parse_scale(const char *text, PitchScale &scale)
{
    // Semitones above C, indexed by letter from A, which is why the row starts at 9.
    static const int kLetterClass[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr)
        return false;
    const std::string key(text, colon);
    if (key.empty() || key.size() > 2)
        return false;
    const char letter = key[0];
    int pitchClass = 0;
    if (letter >= 'A' && letter <= 'G')
        pitchClass = kLetterClass[letter - 'A'];
    else if (letter >= 'a' && letter <= 'g')
        pitchClass = kLetterClass[letter - 'a'];
    else
        return false;
    if (key.size() == 2) {
        // A flat adds 11 instead of taking 1 away, so the sum stays non-negative for the remainder
        // below: Bb is 11 + 11 = 22, giving 10, and B# is 12, giving 0.
        if (key[1] == '#')
            pitchClass += 1;
        else if (key[1] == 'b')
            pitchClass += 11;
        else
            return false;
    }
    for (const ScaleMode &mode : kModes) {
        if (std::strcmp(colon + 1, mode.word) != 0)
            continue;
        PitchScale parsed;
        parsed.key = pitchClass % 12;
        // Step s sets bit s; the steps of major set 0xAB5.
        for (int step : mode.steps)
            parsed.intervals = uint16_t(parsed.intervals | (1u << step));
        scale = parsed;
        return true;
    }
    return false;
}

const char *scale_accepted_values()
{
    return "The value is KEY:MODE: KEY a note letter from A to G with an optional # or b (C, F#, "
           "Bb), MODE one of major, minor, harmonic-minor, dorian, phrygian, lydian, mixolydian, "
           "locrian, pentatonic-major, pentatonic-minor, chromatic.";
}
