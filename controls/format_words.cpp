/*
 * Builds the format option's help line and completion words once each, in function-local statics,
 * so the returned pointers stay valid after the call.
 */
#include "controls/format_words.h"

#include "audio_out/output_formats.h"

#include <string>

const char *format_summary()
{
    static const std::string text =
        std::string("output format: ") + output_format_words() + " (default: by name)";
    return text.c_str();
}

const char *format_completion()
{
    // "wav, flac, ..." without its commas.
    static const std::string words = [] {
        std::string list;
        // Only the commas go; the spaces after them remain as separators.
        for (const char *c = output_format_words(); *c != '\0'; ++c) {
            if (*c != ',')
                list += *c;
        }
        return list;
    }();
    return words.c_str();
}
