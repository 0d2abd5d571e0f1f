// One line on standard error that tells how far a long run has come:
// percentage, time elapsed and an estimate of the time left, redrawn in
// place ("\r") a few times a second and cleared before the run's last
// message.  The caller draws it between blocks of work, on its own thread.
// It appears only when it is enabled (standard error a terminal, no
// --quiet) and once the run looks like taking more than about a second, so
// a short run shows nothing.
#ifndef TERMINAL_PROGRESS_LINE_H
#define TERMINAL_PROGRESS_LINE_H

#include <cstddef>
#include <functional>
#include <string>

// When the line is drawn, in seconds from the line's start.
struct ProgressTiming {
    double firstDraw = 0.5;  // nothing before this
    double shownFrom = 1.0;  // then only for a run whose estimated length exceeds this
    double redraw = 0.25;    // once drawn, at most one redraw in this time
};

// The timing of the programs' lines: the defaults above, or, when
// `afterSeconds` (the environment variable VOCODER_PROGRESS_AFTER_SECONDS,
// which the tests set) is, as a whole, a finite number S >= 0: a line for
// a run estimated longer than S seconds, drawn from S/2 on, so that "0"
// draws it at the first update.  Null, or any other text, gives the
// defaults.
ProgressTiming progress_timing(const char *afterSeconds);

class ProgressLine {
public:
    // Seconds from any fixed point, never decreasing.
    using Clock = std::function<double()>;
    // Writes its text to the terminal as it stands.
    using Sink = std::function<void(const std::string &)>;

    // On standard error (descriptor 2), by the steady clock, with the
    // timing of progress_timing(getenv("VOCODER_PROGRESS_AFTER_SECONDS")).
    explicit ProgressLine(bool enabled);
    ProgressLine(bool enabled, const ProgressTiming &timing, Clock clock, Sink sink);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // `fraction` of the work is done (0 to 1).
    void update(double fraction);
    // Removes the line, if one is shown; update may draw it again.
    void clear();

private:
    bool enabled_;
    ProgressTiming timing_;
    Clock clock_;
    Sink sink_;
    double start_;
    double lastDraw_ = 0.0;
    size_t shownWidth_ = 0;  // characters on the line now; 0: nothing shown
};

#endif
