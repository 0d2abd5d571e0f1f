// The band layout as text and as an SVG drawing of the banks' responses.
#ifndef TOOLS_BAND_REPORT_H
#define TOOLS_BAND_REPORT_H

#include "band_layout.h"

#include <cstdio>
#include <string>

// One table per bank: band, centre, lower and upper edge (Hz), bandwidth
// parameter, b0, a1, a2 (b1 is 0 and b2 is -b0 in every design), and a note
// for a silent design or a centre above half the sample rate.  Numbers to six
// significant digits.
void print_band_layout(std::FILE *out, const BandLayout &layout);

// Two panels, modulator bank above carrier bank: each band's whole cascade in
// dB over a logarithmic frequency axis from 20 Hz to half the sample rate.
std::string band_plot_svg(const BandLayout &layout);

#endif
