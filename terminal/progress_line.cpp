/*
 * Draws a line that overwrites itself, estimating the time left from the average pace so far. Each
 * update passes the time checks before text is built, padded and sent to the sink; clear blanks
 * it. shownWidth_ ties them together: at zero the estimate is checked, otherwise the redraw
 * interval.
 */
#include "terminal/progress_line.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

std::string minutes_and_seconds(double seconds)
{
    // Rounds to the nearest second, so 59.5 gives "1:00"; negative input gives "0:00".
    const long whole = seconds > 0.0 ? static_cast<long>(seconds + 0.5) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// write(2) on descriptor 2: the stdio stream stderr may be pointed at a sink
// while a decoder runs (wave_reader.cpp).
void put_on_standard_error(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

ProgressTiming progress_timing(const char *afterSeconds)
{
    ProgressTiming timing;
    // strtod would skip leading blanks, so " 2" must be refused here.
    if (afterSeconds == nullptr || afterSeconds[0] == '\0' ||
        std::isspace(static_cast<unsigned char>(afterSeconds[0])))
        return timing;
    char *end = nullptr;
    // strtod leaves errno alone on success, so an old error would otherwise reject a good number.
    errno = 0;
    const double seconds = std::strtod(afterSeconds, &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0.0)
        return timing;
    timing.firstDraw = seconds / 2.0;
    timing.shownFrom = seconds;
    return timing;
}

ProgressLine::ProgressLine(bool enabled)
    : ProgressLine(enabled, progress_timing(std::getenv("VOCODER_PROGRESS_AFTER_SECONDS")),
                   steady_seconds, put_on_standard_error)
{
}

// start_ calls clock_, so clock_ must stay declared before it; the clock is called even when
// disabled.
ProgressLine::ProgressLine(bool enabled, const ProgressTiming &timing, Clock clock, Sink sink)
    : enabled_(enabled), timing_(timing), clock_(std::move(clock)), sink_(std::move(sink)),
      start_(clock_())
{
}

// Writes through sink_, so whatever the sink refers to must outlive the line.
ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update(double fraction)
{
    if (!enabled_)
        return;
    const double now = clock_();
    const double elapsed = now - start_;
    if (elapsed < timing_.firstDraw || fraction <= 0.0)
        return;
    // 0.75 s at fraction 0.78125 estimates 0.96 s in all, under the default 1 s, so nothing is
    // drawn.
    if (shownWidth_ == 0 && elapsed / fraction < timing_.shownFrom)
        return;
    if (shownWidth_ != 0 && now - lastDraw_ < timing_.redraw)
        return;
    if (fraction > 1.0)
        fraction = 1.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d %%", static_cast<int>(fraction * 100.0));
    std::string line = std::string("vocoding ") + percent + ", " + minutes_and_seconds(elapsed) +
                       " elapsed, about " + minutes_and_seconds(elapsed / fraction - elapsed) +
                       " left";
    const size_t width = line.size();
    // Spaces cover the tail of a longer earlier line: 45 characters after 46 get one.
    if (width < shownWidth_)
        line += std::string(shownWidth_ - width, ' ');
    sink_("\r" + line);
    // Keeps the widest width, so clear blanks everything drawn.
    shownWidth_ = width > shownWidth_ ? width : shownWidth_;
    lastDraw_ = now;
}

void ProgressLine::clear()
{
    if (shownWidth_ == 0)
        return;
    sink_("\r" + std::string(shownWidth_, ' ') + "\r");
    shownWidth_ = 0;
}
