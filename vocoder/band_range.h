// A band layout between two chosen centres, a set-up beside vocoder_init
// (whose layout from 80 Hz to a 12 kHz top edge stays as it is): the bands
// sit geometrically from the lowest centre to the highest, each band spans
// from the centre below it to the centre above it (band 0 from 0 Hz, the top
// band to its centre times the ratio), as in the engine's own layout.
//
// The record keeps no trace of the range: vocoder_set_formant_shift and
// vocoder_set_noise_amount lay the bands out again as vocoder_init does, so
// a caller that keeps a range calls design_band_range after either.
#ifndef VOCODER_BAND_RANGE_H
#define VOCODER_BAND_RANGE_H

#include "vocoder/vocoder.h"

#include <cstdint>

namespace vocoder {

// The lowest centre a range may have, and the highest centre's bound as a
// fraction of the sample rate: a band centred nearer half the rate is
// designed very wide and folds about it.
constexpr double kMinRangeCentre = 20.0;
constexpr double kMaxRangeTop = 0.45;
// The ranges a control of the lowest and of the highest centre offers (the
// plugin's): they never meet, so the lowest stays below the highest.
constexpr double kMaxLowestCentre = 1000.0;
constexpr double kMinHighestCentre = 1200.0;
constexpr double kMaxHighestCentre = 20000.0;

// True when lowest and highest make a range at `sampleRate`:
// kMinRangeCentre <= lowest < highest <= kMaxRangeTop * sampleRate.
bool valid_band_range(double lowest, double highest, uint32_t sampleRate);

// centres[0 .. bandCount-1], from lowest to highest, and the top band's
// upper edge in centres[bandCount]: bandCount + 1 values.
void band_range_centres(unsigned bandCount, double lowest, double highest, double *centres);

// vocoder_init_checked, then the banks designed for the range.  On any
// status but VOCODER_OK nothing is written; a range that valid_band_range
// refuses gives VOCODER_BAD_BANDS and writes nothing.
VocoderStatus init_band_range(VocoderState *state, unsigned bandCount, unsigned filtersPerBand,
                              uint32_t sampleRate, unsigned channelCount, double lowest,
                              double highest);

// Designs the record's banks for the range, its formant shift applied to the
// carrier banks (the modulator bank too unless carrierOnly), and sets the
// noise gains from the range's centres.  Histories are not touched.  Relies
// on a record that vocoder_init has accepted and a valid range.
void design_band_range(VocoderState *state, double lowest, double highest, bool carrierOnly);

}  // namespace vocoder

#endif
