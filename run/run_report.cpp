/*
 * Prints a run's messages on one stream chosen at construction and hands reasons and hints to
 * print_note. Messages are flushed before a note so that the two appear in order, and a progress
 * line, once there is one, is cleared before an error is printed.
 */
#include "run/run_report.h"

#include "run/failure_reasons.h"

#include "terminal/notes.h"
#include "terminal/progress_line.h"

// Keeps a reference, so the settings must outlive the report; the stream is picked once, and a
// later change of messagesOnStandardError has no effect.
RunReport::RunReport(const Settings &settings)
    : settings_(settings), messages_(settings.messagesOnStandardError ? stderr : stdout)
{
}

FILE *RunReport::messages() const
{
    // Null until progress() is first called, so there may be nothing to clear.
    if (progress_ != nullptr)
        progress_->clear();
    return messages_;
}

void RunReport::message(const std::string &text)
{
    std::fputs(text.c_str(), messages());
}

const char *RunReport::path_of(RunInput input) const
{
    return input == RunInput::kCarrier ? settings_.carrierPath : settings_.modulatorPath;
}

// An empty text still flushes the messages but prints no note.
void RunReport::note(const std::string &text)
{
    std::fflush(messages_);
    if (!text.empty())
        print_note(settings_.quiet, text);
}

void RunReport::unreadable(RunInput input, ReadFailure why, const InputFile &file)
{
    const char *path = path_of(input);
    std::fprintf(messages(), "Error: Could not read %s file \"%s\".\n",
                 input == RunInput::kCarrier ? "carrier" : "modulator", path);
    std::fflush(messages_);
    if (terminal_notes_wanted(settings_.quiet)) {
        const std::string reason = read_failure_reason(path, why, file.error());
        if (!reason.empty())
            note("\"" + std::string(path) + "\": " + reason);
    }
}

void RunReport::read_failed(RunInput input, const char *reason)
{
    if (progress_ != nullptr)
        progress_->clear();
    const char *path = path_of(input);
    std::fprintf(messages_, "Error: Could not read %s file \"%s\".\n",
                 input == RunInput::kCarrier ? "carrier" : "modulator", path);
    note("\"" + std::string(path) + "\": " + reason);
}

// Takes the errno as a value, because the printing here may change errno itself before the reason
// is looked up.
void RunReport::write_failed(int error)
{
    if (progress_ != nullptr)
        progress_->clear();
    std::fprintf(messages_, "Error: Could not write output file \"%s\".\n", settings_.outputPath);
    const std::string reason = write_failure_reason(error);
    std::fflush(messages_);
    if (!reason.empty())
        note("\"" + std::string(settings_.outputPath) + "\": " + reason);
}

void RunReport::replaced_in_place()
{
    note("the folder of \"" + std::string(settings_.outputPath) +
         "\" is not writable; the file was replaced in place, not atomically");
}

void RunReport::succeeded(const LoudnessGain &loudness)
{
    std::fflush(messages_);
    if (loudness.measuredAsOneBlock)
        note("--loudness: the result is shorter than 0.4 s and was measured as one block");
    if (loudness.stoppedAtPeak) {
        char reached[96];
        // One decimal: a reachedLufs of -16.04 gives "-16.0 LUFS".
        std::snprintf(reached, sizeof reached, "%.1f LUFS", loudness.reachedLufs);
        note(std::string("--loudness: the gain stopped at a 0 dBFS peak; the output measures ") +
             reached);
    }
    std::fputs("Success.\n", messages_);
}

// Made on the first call, which also settles whether it is shown; later calls return the same
// object.
ProgressLine &RunReport::progress()
{
    if (progress_ == nullptr)
        progress_ = std::make_unique<ProgressLine>(terminal_notes_wanted(settings_.quiet));
    return *progress_;
}
