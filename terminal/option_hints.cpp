/*
 * Turns a refused word into a suggestion: the name is cut out and lowered, scored against the
 * keys, and the closest options are joined into a question with the user's value. The functions
 * share no state; each hands its result to the next. An empty list or string means no hint, and
 * then nothing is printed.
 */
#include "terminal/option_hints.h"

#include "terminal/notes.h"

#include <algorithm>
#include <cctype>

size_t edit_distance(const std::string &a, const std::string &b)
{
    // d[i][j] is the distance between the first i letters of a and the first j of b; row and
    // column 0 stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Without this step a swap would cost two: "ca" to "ac" takes d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::vector<OptionName> closest_options(const std::string &name,
                                        const std::vector<OptionName> &names)
{
    const size_t limit = name.size() <= 3 ? 1 : name.size() <= 6 ? 2 : 3;
    size_t best = limit;
    std::vector<OptionName> found;
    for (const OptionName &candidate : names) {
        const std::string &key = candidate.key;
        // A single letter is only ever that letter's option word.
        size_t score = key.size() == 1 ? (key == name ? 0 : limit + 1) : edit_distance(name, key);
        // Length alone would rule out a name begun: "rel" is 4 edits from "release" but scores 1.
        if (name.size() >= 3 && key.size() > name.size() && key.compare(0, name.size(), name) == 0)
            score = std::min<size_t>(score, 1);
        if (score > limit || score > best)
            continue;
        // best starts at the limit, so finds at the limit are kept until a strictly closer one
        // clears them.
        if (score < best) {
            best = score;
            found.clear();
        }
        // Two keys may stand for one option, as "b" and "bands" both do for "-b".
        const bool known = std::any_of(found.begin(), found.end(), [&](const OptionName &m) {
            return m.spelled == candidate.spelled;
        });
        if (!known)
            found.push_back(candidate);
    }
    return found;
}

std::string asked_name(const std::string &word)
{
    const size_t equals = word.find('=');
    // In "--atack=0.1" the sign is at 7, so 5 letters are taken from index 2. The word needs at
    // least two characters, or substr throws.
    std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string did_you_mean(const std::vector<OptionName> &meant, const std::string &value,
                         const std::string &glue)
{
    std::string line = "did you mean ";
    for (size_t i = 0; i < meant.size(); ++i) {
        if (i > 0)
            line += " or ";
        line += meant[i].spelled;
        if (meant[i].takesValue && !value.empty())
            line += (meant[i].shortOption ? std::string(" ") : glue) + value;
    }
    return line + "?";
}

std::string unknown_option_hint(const std::string &word, const std::vector<OptionName> &names)
{
    if (word.size() <= 2 || word.compare(0, 2, "--") != 0)
        return std::string();
    const std::vector<OptionName> meant = closest_options(asked_name(word), names);
    if (meant.empty())
        return std::string();
    const size_t equals = word.find('=');
    // Taken from the word as typed, so the value keeps its case; "--atack=" yields an empty value,
    // which did_you_mean leaves out.
    const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
    return word + " is not an option; " + did_you_mean(meant, value, "=");
}

void print_unknown_option_hint(const std::string &word, const std::vector<OptionName> &names,
                               bool quiet)
{
    const std::string hint = unknown_option_hint(word, names);
    if (!hint.empty())
        print_note(quiet, hint);
}
