#include "app/progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Nothing before half a second; then only for a run whose estimated length
// exceeds a second; redrawn at most four times a second.
constexpr double kFirstDrawSeconds = 0.5;
constexpr double kShownFromSeconds = 1.0;
constexpr double kRedrawSeconds = 0.25;

std::string minutes_and_seconds(double seconds)
{
    const long whole = seconds > 0.0 ? static_cast<long>(seconds + 0.5) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// write(2) on descriptor 2: the stdio stream stderr may be pointed at a sink
// while a decoder runs (wave_reader.cpp).
void put(const std::string &text)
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

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update(double fraction)
{
    if (!enabled_)
        return;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < kFirstDrawSeconds || fraction <= 0.0)
        return;
    if (shownWidth_ == 0 && elapsed / fraction < kShownFromSeconds)
        return;
    if (shownWidth_ != 0 && std::chrono::duration<double>(now - lastDraw_).count() < kRedrawSeconds)
        return;
    if (fraction > 1.0)
        fraction = 1.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d %%", static_cast<int>(fraction * 100.0));
    std::string line = std::string("vocoding ") + percent + ", " + minutes_and_seconds(elapsed) +
                       " elapsed, about " + minutes_and_seconds(elapsed / fraction - elapsed) +
                       " left";
    const size_t width = line.size();
    if (width < shownWidth_)
        line += std::string(shownWidth_ - width, ' ');
    put("\r" + line);
    shownWidth_ = width > shownWidth_ ? width : shownWidth_;
    lastDraw_ = now;
}

void ProgressLine::clear()
{
    if (shownWidth_ == 0)
        return;
    put("\r" + std::string(shownWidth_, ' ') + "\r");
    shownWidth_ = 0;
}
