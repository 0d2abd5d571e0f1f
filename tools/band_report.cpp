/*
 * Turns a finished band layout into a text table or an SVG drawing, in both cases the modulator
 * bank first and the carrier bank after it. The drawing is one string that grows from front to
 * back: for each bank a panel gets its frame and grid, then its curves, then its notes, so that
 * later elements lie over earlier ones. A Panel value carries the mapping from frequency and level
 * to coordinates, which grid, curves and labels share. Levels are computed afresh from the section
 * coefficients for each point drawn.
 */
#include "band_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace {

// The column widths of the heading and of the rows are the same and must be changed together.
// Silence is tested before folding, so a silent band above half the rate gets only the silent
// note.
void print_bank(std::FILE *out, const BandLayout &layout, const std::vector<BandDesign> &bank)
{
    std::fprintf(out, "%4s %11s %11s %11s %10s %11s %11s %11s  %s\n", "band", "centre_Hz",
                 "lower_Hz", "upper_Hz", "bandwidth", "b0", "a1", "a2", "note");
    // Divided as a double, so an odd rate keeps its half: 11025 gives 5512.5.
    const double half = layout.sampleRate / 2.0;
    for (size_t i = 0; i < bank.size(); ++i) {
        const BandDesign &d = bank[i];
        std::fprintf(out, "%4zu %11.6g %11.6g %11.6g %10.6g %11.6g %11.6g %11.6g", i, d.centre,
                     d.lower, d.upper, double(d.bandwidth), double(d.section.b0),
                     double(d.section.a1), double(d.section.a2));
        if (d.silent)
            std::fputs("  silent (design not finite: centre on a multiple of half the rate)", out);
        else if (d.centre >= half)
            std::fprintf(out, "  above half the rate: acts about %.6g Hz",
                         acting_frequency(d.centre, layout.sampleRate));
        std::fputc('\n', out);
    }
}

// Formats in two passes, one to measure and one to write, so a long list of points needs no fixed
// buffer. The arguments must not point into `to`: growing it may move its characters before the
// second pass reads them.
void append(std::string &to, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up `args`, so the writing pass needs a copy taken beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    const size_t at = to.size();
    // vsnprintf also writes a terminating null; the extra character makes room for it and the last
    // resize drops it again.
    to.resize(at + size_t(length) + 1);
    std::vsnprintf(&to[at], size_t(length) + 1, format, again);
    va_end(again);
    to.resize(at + size_t(length));
}

// Drawing geometry, in SVG user units.
constexpr double kWidth = 1000;
constexpr double kPanelHeight = 380;
constexpr double kLeft = 70;
constexpr double kRight = 20;
constexpr double kTop = 50;
constexpr double kBottom = 50;
// Must stay above zero, since the frequency axis is logarithmic and divides by it.
constexpr double kLowestFrequency = 20;  // Hz
constexpr double kFloorDb = -60;
constexpr int kPointsPerCurve = 700;

// Maps Hz and dB to drawing coordinates; `highest` must exceed `lowest`, or the logarithm that x()
// divides by is zero or negative. From 20 to 20000 Hz, 200 Hz lies a third of the way along: 70 +
// 910 / 3, about 373.3.
struct Panel {
    double top;      // y of the plot area's top edge
    double height;   // of the plot area
    double lowest;   // Hz at the left edge
    double highest;  // Hz at the right edge
    double x(double frequency) const
    {
        return kLeft + (kWidth - kLeft - kRight) * std::log(frequency / lowest) /
                           std::log(highest / lowest);
    }
    // Both db and the floor are negative below 0 dB, so y grows downwards: -30 dB is halfway down,
    // and a level above 0 dB lands above the plot area.
    double y(double db) const { return top + height * (db / kFloorDb); }
};

// Bands whose centre lies at or above half the rate act about their mirror
// below it: they are drawn apart, in grey and dashed, without a number.
constexpr const char *kFoldedColour = "#a8a8a8";

// "3, 7-9, 12": the bands of a list, runs of three or more joined.
std::string band_list(const std::vector<size_t> &bands)
{
    std::string text;
    // The list must be ascending without duplicates, as draw_panel builds it; each pass takes the
    // longest run of consecutive bands, from i to j.
    for (size_t i = 0; i < bands.size();) {
        size_t j = i;
        while (j + 1 < bands.size() && bands[j + 1] == bands[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        // Bands 7, 8, 9 have j = i + 2 and become a range; 4 and 5 alone have j = i + 1 and are
        // written out as "4, 5".
        if (j >= i + 2) {
            append(text, "%zu\u2013%zu", bands[i], bands[j]);
        } else {
            for (size_t k = i; k <= j; ++k)
                append(text, k == i ? "%zu" : ", %zu", bands[k]);
        }
        i = j + 1;
    }
    return text;
}

const char *colour_of(size_t band)
{
    static const char *const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                           "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
    // The colours repeat after eight bands, so band 8 looks like band 0; a band has the same
    // colour in both panels.
    return kColours[band % (sizeof kColours / sizeof kColours[0])];
}

// The panel's title, frame and grid: every 10 dB, and 1-2-5 steps of
// frequency.
void draw_frame(std::string &svg, const Panel &p, const std::string &title, int clipId)
{
    const double right = kWidth - kRight;
    append(svg, "<text x=\"%g\" y=\"%g\" font-size=\"16\" font-weight=\"bold\">%s</text>\n", kLeft,
           p.top - 14, title.c_str());
    // The curves refer to this clip path by its id, so each panel in the document needs a clipId
    // of its own.
    append(
        svg,
        "<clipPath id=\"plot%d\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/></clipPath>\n",
        clipId, kLeft, p.top, right - kLeft, p.height);
    append(svg,
           "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#444\"/>\n",
           kLeft, p.top, right - kLeft, p.height);

    for (double db = 0; db >= kFloorDb; db -= 10) {
        const double y = p.y(db);
        append(svg, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"#ddd\"/>\n", kLeft,
               y, right, y);
        // The 4 units added to y bring the text's middle, rather than its baseline, level with the
        // grid line.
        append(svg, "<text x=\"%g\" y=\"%.2f\" font-size=\"12\" text-anchor=\"end\">%g dB</text>\n",
               kLeft - 6, y + 4, db);
    }
    for (double decade = 10; decade <= p.highest; decade *= 10) {
        for (double step : {1.0, 2.0, 5.0}) {
            const double f = decade * step;
            // The decades start below the axis and the last may run past it: for 20 to 24000 Hz
            // this drops 10 Hz and 50 kHz, leaving 20 Hz to 20 kHz.
            if (f < p.lowest || f > p.highest)
                continue;
            const double x = p.x(f);
            append(svg, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"#ddd\"/>\n", x,
                   p.top, x, p.top + p.height);
            if (f >= 1000)
                append(svg,
                       "<text x=\"%.2f\" y=\"%g\" font-size=\"12\" "
                       "text-anchor=\"middle\">%gk</text>\n",
                       x, p.top + p.height + 16, f / 1000);
            else
                append(
                    svg,
                    "<text x=\"%.2f\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\">%g</text>\n",
                    x, p.top + p.height + 16, f);
        }
    }
    append(
        svg,
        "<text x=\"%g\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\">frequency (Hz)</text>\n",
        (kLeft + right) / 2, p.top + p.height + 34);
}

// One band's response as polylines, sampled evenly on the logarithmic axis
// and cut a little below the floor (the clip path hides the rest), with its
// number at its peak when `labelled`; grey and dashed when `folded`.
void draw_band_curve(std::string &svg, const BandLayout &layout, const BandDesign &d, size_t band,
                     bool folded, bool labelled, const Panel &p, int clipId)
{
    const char *colour = folded ? kFoldedColour : colour_of(band);
    const char *dashes = folded ? " stroke-dasharray=\"5 3\"" : "";
    std::string points;
    // Lower than the level of a band worth drawing, so that the first real sample replaces it;
    // minus infinity never does.
    double peakDb = -1e9;
    double peakFrequency = p.lowest;
    // Ends the polyline gathered so far, if there is one. A curve that dips under the cut and
    // rises again thus becomes separate lines, with no stroke across the gap.
    auto flush = [&] {
        if (!points.empty())
            append(svg,
                   "<polyline clip-path=\"url(#plot%d)\" fill=\"none\" stroke=\"%s\"%s "
                   "stroke-width=\"1.3\" points=\"%s\"/>\n",
                   clipId, colour, dashes, points.c_str());
        points.clear();
    };
    for (int k = 0; k <= kPointsPerCurve; ++k) {
        // Equal ratios between samples give equal steps in x: k = 0 is the left edge, k = 700 the
        // right, and k = 350 their geometric mean, about 693 Hz for 20 to 24000.
        const double f = p.lowest * std::pow(p.highest / p.lowest, double(k) / kPointsPerCurve);
        const double db = cascade_level_db(d.section, layout.filtersPerBand, f, layout.sampleRate);
        if (db > peakDb) {
            peakDb = db;
            peakFrequency = f;
        }
        // The 6 dB margin lets a curve run on past the bottom edge before it is cut. Minus
        // infinity ends here too and so never becomes a coordinate.
        if (!(db > kFloorDb - 6)) {
            flush();
            continue;
        }
        append(points, "%s%.2f,%.2f", points.empty() ? "" : " ", p.x(f), p.y(db));
    }
    flush();
    // A band that stays under the floor gets no number. A peak above 0 dB would put the number
    // over the frame, so its height is held at the top edge.
    if (labelled && peakDb > kFloorDb)
        append(svg,
               "<text x=\"%.2f\" y=\"%.2f\" font-size=\"10\" text-anchor=\"middle\" "
               "fill=\"%s\">%zu</text>\n",
               p.x(peakFrequency), std::max(p.y(peakDb), p.top) + 12, colour, band);
}

void draw_panel(std::string &svg, const BandLayout &layout, const std::vector<BandDesign> &bank,
                const Panel &p, const std::string &title, int clipId)
{
    const double right = kWidth - kRight;
    draw_frame(svg, p, title, clipId);
    // Rounded up so that at most 24 numbers are drawn: 24 bands give step 1, and 40 give 63 / 24 =
    // 2, which labels the even bands.
    const size_t labelStep = std::max<size_t>(1, (bank.size() + 23) / 24);
    std::vector<size_t> silentBands, foldedBands;
    for (size_t band = 0; band < bank.size(); ++band) {
        const BandDesign &d = bank[band];
        // A silent band is minus infinity dB throughout, so it has no curve and appears only in
        // the note.
        if (d.silent) {
            silentBands.push_back(band);
            continue;
        }
        const bool folded = d.centre >= layout.sampleRate / 2.0;
        if (folded)
            foldedBands.push_back(band);
        draw_band_curve(svg, layout, d, band, folded, !folded && band % labelStep == 0, p, clipId);
    }
    // Notes in the plot's lower right corner, over a white edge so that the
    // curves beneath do not hide them.
    double noteY = p.top + p.height - 8;
    auto note = [&](const char *colour, const std::string &text) {
        append(svg,
               "<text x=\"%g\" y=\"%.2f\" font-size=\"12\" text-anchor=\"end\" fill=\"%s\" "
               "stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">%s</text>\n",
               right - 6, noteY, colour, text.c_str());
        // The next note goes one line higher, so the first one written stays at the bottom.
        noteY -= 16;
    };
    if (!foldedBands.empty())
        note("#666", "grey, dashed: bands " + band_list(foldedBands) +
                         " at or above half the rate (each acts about its mirror below it)");
    if (!silentBands.empty())
        note("#a00", "silent bands: " + band_list(silentBands));
}

}  // namespace

void print_band_layout(std::FILE *out, const BandLayout &layout)
{
    std::fprintf(out, "%u bands, %u filters per band, formant shift %g, sample rate %u Hz\n",
                 layout.bandCount, layout.filtersPerBand, double(layout.formantShift),
                 layout.sampleRate);
    std::fputs("\nModulator bank\n", out);
    print_bank(out, layout, layout.modulator);
    std::fprintf(out,
                 "\nCarrier bank (centres and edges times %g, bandwidth parameters unscaled)\n",
                 double(layout.formantShift));
    print_bank(out, layout, layout.carrier);
}

std::string band_plot_svg(const BandLayout &layout)
{
    // Two panels with their margins: 2 * (50 + 380 + 50) = 960 units.
    const double height = 2 * (kTop + kPanelHeight + kBottom);
    std::string svg;
    append(svg,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %g %g\" "
           "font-family=\"sans-serif\">\n",
           kWidth, height);
    append(svg, "<rect width=\"%g\" height=\"%g\" fill=\"white\"/>\n", kWidth, height);

    // Shared by both titles: draw_panel takes a std::string, which copies the text before the
    // buffer is written again.
    char title[200];
    const Panel upper{kTop, kPanelHeight, kLowestFrequency, layout.sampleRate / 2.0};
    std::snprintf(title, sizeof title,
                  "Modulator bank: %u bands, %u filters per band, %u Hz (level of each cascade)",
                  layout.bandCount, layout.filtersPerBand, layout.sampleRate);
    draw_panel(svg, layout, layout.modulator, upper, title, 0);

    // Starts below the first panel's bottom margin and its own top margin, at 50 + 380 + 50 + 50 =
    // 530. It has the same frequency range, so a shifted band can be compared straight down the
    // page.
    const Panel lower{kTop + kPanelHeight + kBottom + kTop, kPanelHeight, kLowestFrequency,
                      layout.sampleRate / 2.0};
    std::snprintf(title, sizeof title, "Carrier bank: formant shift %g",
                  double(layout.formantShift));
    draw_panel(svg, layout, layout.carrier, lower, title, 1);
    svg += "</svg>\n";
    return svg;
}
