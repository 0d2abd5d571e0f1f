// Where the face's band view puts the bands: the edges of the layout the
// core sets up for the controls as they stand, the engine's own layout or
// the band range's.
#ifndef PLUGIN_UI_BAND_VIEW_H
#define PLUGIN_UI_BAND_VIEW_H

#include "vocoder/vocoder.h"

namespace plugin_ui {

// The edges of the modulator's bands for `values` (kControlCount control
// values, as a host sent them: held as the core holds them) at `sampleRate`
// into edges[0 .. bands]: band b runs from edges[b] to edges[b + 1], each
// edge halfway (geometrically) between two centres, the lowest band's lower
// edge as far below its centre, the top band's upper edge the layout's.
// The carrier's bands are these times the formant shift.  `scratch` is a
// record whose rate and band count alone are set.  Returns the band count,
// 0 for a rate the engine refuses (nothing written).
unsigned band_edges(const float *values, double sampleRate, VocoderState &scratch, double *edges);

}  // namespace plugin_ui

#endif
