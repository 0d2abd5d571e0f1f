/*
 * Pairs each option's description with the reader that stores its value in a BandsControls, and
 * hands the table out as pointers into static storage, so a row stays valid for the whole run.
 */
#include "controls/bands_rows.h"

#include "vocoder/vocoder.h"

namespace {

const BandsRow kRows[] = {
    {{.name = "rate",
      .valueWord = "HZ",
      .kind = ControlKind::kCount,
      .low = {VOCODER_MIN_SAMPLE_RATE, "8000"},
      .high = {VOCODER_MAX_SAMPLE_RATE, "192000"},
      .summary = "the sample rate the layout is worked out for, {range} (44100)"},
     [](const ControlInfo &info, const char *value, BandsControls &c) {
         return read_count_in_bounds(info, value, c.sampleRate);
     }},
    {{.name = "help", .summary = "print the usage and end"},
     [](const ControlInfo &, const char *value, BandsControls &c) {
         // Set before the value is checked: --help with a value is refused, yet help is already
         // true.
         c.help = true;
         return value == nullptr;
     }},
};

}  // namespace

const std::vector<const BandsRow *> &bands_rows()
{
    static const std::vector<const BandsRow *> rows = [] {
        std::vector<const BandsRow *> list;
        for (const BandsRow &row : kRows)
            list.push_back(&row);
        return list;
    }();
    return rows;
}

const BandsRow *bands_row(const char *name)
{
    return find_row(bands_rows(), name);
}
