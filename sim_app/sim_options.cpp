/*
 * Checks the options against one another and words the output's format for the report.
 * option_conflict asks its questions in a fixed order and returns the first sentence that applies,
 * so each check may rely on the ones above it having passed. The check and output_description both
 * reach the format through output_choice, so they follow the same rules. Nothing is kept between
 * calls.
 */
#include "sim_app/sim_options.h"

#include "sim/butterworth.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

bool names_batch_summary(const std::string &path)
{
    const auto ends_with = [&path](const char *extension) {
        const size_t n = std::strlen(extension);
        // The path must be longer than the extension: "a.JSON" names a summary, ".json" alone does
        // not.
        if (path.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            // Without the cast a byte above 127 could reach tolower as a negative value, which is
            // undefined.
            const auto c = static_cast<unsigned char>(path[path.size() - n + i]);
            if (std::tolower(c) != extension[i])
                return false;
        }
        return true;
    };
    return ends_with(".json") || ends_with(".csv");
}

std::string option_conflict(const SimOptions &o, bool inManifest)
{
    const std::string settings = sim::settings_conflict(o);
    if (!settings.empty())
        return settings;
    if (o.levelDbfs && o.loudnessLufs)
        return "Use either --level or --loudness, not both.";
    if (o.setLevelDbfs && (o.levelDbfs || o.loudnessLufs))
        return "Use only one of --set-level, --level and --loudness.";
    if (!inManifest && o.setLevelDbfs && !o.manifest)
        return "--set-level brings the rows of a --manifest to one level; for one file use "
               "--level or --loudness.";
    if (!inManifest && o.manifest && (o.input || o.output))
        return "Use either --manifest or -i and -o, not both.";
    if (!inManifest && !o.manifest && !o.input)
        return "Missing input (use -i PATH, or -i - for standard input).";
    if (!inManifest && !o.manifest && !o.output)
        return "Missing output (use -o PATH, or -o - for standard output).";
    OutputChoice output;
    // A manifest run has no o.output by now (refused above), so only a single run's format is
    // asked for here.
    const std::string refused =
        !inManifest && o.output ? output_choice(o, *o.output, output) : std::string();
    if (!refused.empty())
        return refused;
    // Only the exact word counts, so a single run can still write a file of that name as
    // "./beside".
    if (!inManifest && o.report && *o.report == "beside" && !o.manifest)
        return "--report beside writes a report beside each output of a --manifest.";
    if (!inManifest && o.manifest && o.report && *o.report != "beside" &&
        !names_batch_summary(*o.report))
        return "With --manifest, --report takes the word beside (one report beside each "
               "output), a summary FILE.json or FILE.csv, or a report column.";
    return std::string();
}

std::string output_choice(const SimOptions &o, const std::string &output, OutputChoice &choice)
{
    return choose_output(output.c_str(), o.format, o.bits, choice);
}

std::string output_description(const SimOptions &o, const std::string &output, uint32_t sampleRate)
{
    OutputChoice choice;
    // The refusal is not looked at: callers must pass options that output_choice accepts for this
    // output.
    output_choice(o, output, choice);
    const std::string title = output_format_title(choice.format);
    const uint32_t storedRate = output_format_rate(choice.format, sampleRate);
    // Tested before the bits, so a format that stores another rate is described by that rate and
    // never by its sample size.
    if (storedRate != sampleRate)
        return title + " at " + std::to_string(storedRate) + " Hz";
    if (!output_format_has_bits(choice.format))
        return title;
    switch (choice.encoding) {
    case SampleEncoding::kPcm24: return "24-bit PCM " + title;
    case SampleEncoding::kFloat32: return "32-bit float " + title;
    case SampleEncoding::kPcm16: break;
    }
    return "16-bit PCM " + title;
}

const char *rectify_word(sim::Rectify rectify)
{
    return rectify == sim::Rectify::kFull ? "full" : "half";
}

const char *carrier_word(sim::CarrierKind carrier)
{
    return carrier == sim::CarrierKind::kSine ? "sine" : "noise";
}
