// The progress line on a fake clock: when it is drawn, redrawn, padded and
// cleared and what it says; and the timing a test sets through the
// environment.
#include "terminal/progress_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One call on the line at a time of the fake clock (seconds from the
// line's start); a negative fraction stands for clear().
struct Step {
    double at;
    double fraction;
};
constexpr double kClear = -1.0;

struct DrawCase {
    const char *name;
    ProgressTiming timing;
    bool enabled;
    std::vector<Step> steps;
    std::string drawn;  // everything written, the destructor's clearing included
};
void PrintTo(const DrawCase &c, std::ostream *os)
{
    *os << c.name;
}

const ProgressTiming kDefault;
const ProgressTiming kAtOnce = progress_timing("0");

// The blank that covers a line of `width` characters and returns to its start.
std::string blank(size_t width)
{
    return "\r" + std::string(width, ' ') + "\r";
}

const std::string kQuarterAtOneSecond = "\rvocoding  25 %, 0:01 elapsed, about 0:03 left";

// The clock's times are sums of powers of two, so that no rounding blurs a
// threshold.
const std::vector<DrawCase> kDrawCases = {
    {"short_run_shows_nothing", kDefault, true, {{0.625, 0.875}, {0.75, 1.0}}, ""},
    // An estimate of 4 s at 0.375 s is not enough: nothing before 0.5 s.
    {"nothing_before_half_a_second",
     kDefault,
     true,
     {{0.375, 0.09375}, {0.5, 0.25}},
     "\rvocoding  25 %, 0:01 elapsed, about 0:02 left" + blank(45)},
    // Estimates of 0.96 s and 1.04 s.
    {"estimate_under_a_second", kDefault, true, {{0.75, 0.78125}}, ""},
    {"estimate_over_a_second",
     kDefault,
     true,
     {{0.75, 0.71875}},
     "\rvocoding  71 %, 0:01 elapsed, about 0:00 left" + blank(45)},
    // At most one redraw in a quarter of a second after the last.
    {"redrawn_four_times_a_second",
     kDefault,
     true,
     {{1.0, 0.25}, {1.1875, 0.375}, {1.3125, 0.5}, {1.5, 0.625}},
     kQuarterAtOneSecond + "\rvocoding  50 %, 0:01 elapsed, about 0:01 left" + blank(45)},
    // Once shown, the line stays to the end, though the estimate shrinks.
    {"kept_to_the_end",
     kDefault,
     true,
     {{0.625, 0.5}, {0.9375, 1.0}},
     "\rvocoding  50 %, 0:01 elapsed, about 0:01 left"
     "\rvocoding 100 %, 0:01 elapsed, about 0:00 left" +
         blank(45)},
    // A shorter line is padded over the longer one; the blank covers the
    // longest.
    {"shorter_line_padded",
     kDefault,
     true,
     {{1.0, 0.001}, {2.0, 0.5}},
     "\rvocoding   0 %, 0:01 elapsed, about 16:39 left"
     "\rvocoding  50 %, 0:02 elapsed, about 0:02 left " +
         blank(46)},
    {"minutes",
     kDefault,
     true,
     {{75.0, 0.5}},
     "\rvocoding  50 %, 1:15 elapsed, about 1:15 left" + blank(45)},
    {"more_than_all_is_all",
     kDefault,
     true,
     {{2.0, 1.5}},
     "\rvocoding 100 %, 0:02 elapsed, about 0:00 left" + blank(45)},
    {"no_estimate_without_work", kDefault, true, {{5.0, 0.0}, {6.0, 0.0}}, ""},
    // Cleared, the line is drawn again at the next update.
    {"drawn_again_after_clearing",
     kDefault,
     true,
     {{1.0, 0.25}, {1.0625, kClear}, {1.0625, kClear}, {1.125, 0.5}},
     kQuarterAtOneSecond + blank(45) + "\rvocoding  50 %, 0:01 elapsed, about 0:01 left" +
         blank(45)},
    {"disabled", kDefault, false, {{5.0, 0.5}, {6.0, kClear}, {7.0, 0.875}}, ""},
    {"drawn_at_once",
     kAtOnce,
     true,
     {{0.0, 0.01}, {0.125, 0.02}},
     "\rvocoding   1 %, 0:00 elapsed, about 0:00 left" + blank(45)},
};

class ProgressLineDrawing : public testing::TestWithParam<DrawCase> {};

TEST_P(ProgressLineDrawing, DrawsWhatItsClockAllows)
{
    const DrawCase &c = GetParam();
    double now = 100.0;  // the line counts from its start, not from 0
    std::string drawn;
    {
        ProgressLine line(
            c.enabled, c.timing, [&] { return now; },
            [&](const std::string &text) { drawn += text; });
        for (const Step &s : c.steps) {
            now = 100.0 + s.at;
            if (s.fraction == kClear)
                line.clear();
            else
                line.update(s.fraction);
        }
    }
    EXPECT_EQ(drawn, c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLineDrawing, testing::ValuesIn(kDrawCases),
                         [](const testing::TestParamInfo<DrawCase> &p) {
                             return std::string(p.param.name);
                         });

// The timing the environment variable gives: unset or not a number as a
// whole, the defaults.
struct TimingCase {
    const char *text;
    double firstDraw;
    double shownFrom;
};
const TimingCase kTimingCases[] = {
    {nullptr, 0.5, 1.0}, {"0", 0.0, 0.0},  {"3", 1.5, 3.0},   {"0.5", 0.25, 0.5},
    {"1e6", 5e5, 1e6},   {"", 0.5, 1.0},   {" 2", 0.5, 1.0},  {"2 ", 0.5, 1.0},
    {"2s", 0.5, 1.0},    {"-1", 0.5, 1.0}, {"nan", 0.5, 1.0}, {"inf", 0.5, 1.0},
    {"1e999", 0.5, 1.0}, {"0x", 0.5, 1.0},
};

TEST(ProgressTiming, FromTheEnvironmentVariable)
{
    for (const TimingCase &c : kTimingCases) {
        const ProgressTiming t = progress_timing(c.text);
        const std::string shown = c.text == nullptr ? "unset" : "\"" + std::string(c.text) + "\"";
        EXPECT_EQ(t.firstDraw, c.firstDraw) << shown;
        EXPECT_EQ(t.shownFrom, c.shownFrom) << shown;
        EXPECT_EQ(t.redraw, 0.25) << shown;
    }
}

}  // namespace
