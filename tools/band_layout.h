// The band layout of the vocoder's two banks as the engine designs it: edges,
// bandwidth parameters and the section coefficients, read back from a record
// that vocoder_init and vocoder_set_formant_shift have set up.
#ifndef TOOLS_BAND_LAYOUT_H
#define TOOLS_BAND_LAYOUT_H

#include "vocoder/vocoder.h"

#include <cstdint>
#include <vector>

struct BandDesign {
    // Hz.  centre is the value handed to the section design (rounded to
    // float); the edges are the geometric layout's, times the formant shift
    // for the carrier bank.
    double centre;
    double lower;
    double upper;
    float bandwidth;        // octave-form bandwidth parameter handed to the design
    BiquadSection section;  // coefficients of every section of the band's cascade
    bool silent;            // the design was not finite and was made silent
};

struct BandLayout {
    uint32_t sampleRate;
    unsigned bandCount;
    unsigned filtersPerBand;
    float formantShift;
    std::vector<BandDesign> modulator;
    std::vector<BandDesign> carrier;
};

// Preconditions: the counts and the rate lie in vocoder_init's ranges and the
// shift in vocoder_set_formant_shift's.
BandLayout make_band_layout(unsigned bandCount, unsigned filtersPerBand, uint32_t sampleRate,
                            float formantShift);

// The frequency in 0 .. sampleRate/2 about which a section designed at
// `centre` acts: the centre folded about multiples of the sample rate.
double acting_frequency(double centre, uint32_t sampleRate);

// Level in dB of the whole cascade (filters sections of `section`) at
// `frequency` Hz; minus infinity for a silent band or at a zero.
double cascade_level_db(const BiquadSection &section, unsigned filters, double frequency,
                        uint32_t sampleRate);

#endif
