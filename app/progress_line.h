// One line on standard error that tells how far a long run has come:
// percentage, time elapsed and an estimate of the time left, redrawn in
// place ("\r") a few times a second and cleared before the run's last
// message.  The caller draws it between blocks of work, on its own thread.
// It appears only when it is enabled (standard error a terminal, no
// --quiet) and once the run looks like taking more than about a second, so
// a short run shows nothing.
#ifndef APP_PROGRESS_LINE_H
#define APP_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>

class ProgressLine {
public:
    explicit ProgressLine(bool enabled);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // `fraction` of the work is done (0 to 1).
    void update(double fraction);
    // Removes the line, if one is shown; update may draw it again.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    size_t shownWidth_ = 0;  // characters on the line now; 0: nothing shown
};

#endif
