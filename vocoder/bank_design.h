// Both band banks of a record designed from a table of band edges: what the
// engine's own geometric layout and a band range of the caller's share
// (defined in filter_bank.cpp, beside the band-pass design it uses).
#ifndef VOCODER_BANK_DESIGN_H
#define VOCODER_BANK_DESIGN_H

#include "vocoder/vocoder.h"

namespace vocoder {

// Band i spans from edges[i - 1] (0 for band 0) to edges[i + 1] about its
// centre edges[i]; edges[bandCount] is the top band's upper edge.  Designs
// the modulator bank (unless carrierOnly) and both carrier banks, the
// carrier centres times state->formantShift, every section of a band a copy
// of its first.  Writes only the coefficients of the bands and sections in
// use.
void design_banks(VocoderState *state, const double *edges, bool carrierOnly);

}  // namespace vocoder

#endif
