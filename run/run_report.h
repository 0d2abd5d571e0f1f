// What a run tells the person: its messages on one stream (standard
// output, or standard error when the output file is standard output), on a
// terminal the reason after a failure and the notes, and the progress line.
#ifndef RUN_RUN_REPORT_H
#define RUN_RUN_REPORT_H

#include "audio_in/frame_source.h"
#include "run/settings.h"
#include "sound/output_level.h"
#include "terminal/progress_line.h"

#include <cstdio>
#include <memory>
#include <string>

enum class RunInput { kCarrier, kModulator };

class RunReport {
public:
    explicit RunReport(const Settings &settings);

    // The stream of the run's messages, for a message to be printed: a
    // progress line on the terminal is cleared first.
    FILE *messages() const;

    // One message, `text` with its newlines, as it stands.
    void message(const std::string &text);

    // "Error: Could not read carrier file "PATH"." (or modulator) after a
    // failed first read, with the reason on a terminal; the reason is worked
    // out only when it will be shown.
    void unreadable(RunInput input, ReadFailure why, const InputFile &file);
    // The same message after a later failure, with `reason` on a terminal.
    void read_failed(RunInput input, const char *reason = "it changed while it was read");
    // "Error: Could not write output file "PATH"." with the reason of
    // `error` (an errno) on a terminal.
    void write_failed(int error);
    // After a target replaced in place, successfully or not: the note.
    void replaced_in_place();
    // The notes of the loudness target, then "Success.".
    void succeeded(const LoudnessGain &loudness);

    // The progress line, drawn from the vocoding pass on.
    ProgressLine &progress();

    // `text` as a note on a terminal, after the messages so far.
    void note(const std::string &text);

private:
    const char *path_of(RunInput input) const;

    const Settings &settings_;
    FILE *messages_;
    std::unique_ptr<ProgressLine> progress_;
};

#endif
