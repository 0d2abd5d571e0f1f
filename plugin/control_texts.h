// What a host shows of each control: its name, its scale (a unit, a
// logarithmic slider, an integer, a toggle) and a line of help.  One table
// for every plugin format: the LV2 bundle's Turtle and the parameters of the
// other formats are written from it.
#ifndef PLUGIN_CONTROL_TEXTS_H
#define PLUGIN_CONTROL_TEXTS_H

#include "vocoder_plugin.h"

namespace vocoder_plugin {

// A port's scale in a host: a unit (a term of the LV2 units vocabulary, or
// a label of our own for a count), a logarithmic slider, an integer or a
// toggle.
struct ControlText {
    const char *name;
    const char *unit;     // units: term, or null
    const char *ownUnit;  // a count's label ("bands"), or null
    bool logarithmic;
    bool integer;
    bool toggled;
    const char *comment;
};

inline const ControlText kControlTexts[kControlCount] = {
    {"Bands", nullptr, "bands", false, true, false,
     "Number of bands, laid out geometrically from 80 Hz. A change crossfades to a new filter "
     "bank whose envelopes build up over the attack time."},
    {"Filters per band", nullptr, "sections", false, true, false,
     "Second-order sections in each band's cascade: more is steeper. A change crossfades like a "
     "change of bands."},
    {"Attack", "s", nullptr, true, false, false, "Rise time of the envelope followers."},
    {"Release", "s", nullptr, true, false, false, "Fall time of the envelope followers."},
    {"Formant shift", "coef", nullptr, true, false, false,
     "Ratio by which the carrier bands' centre frequencies are moved against the modulator's."},
    {"Noise", "coef", nullptr, false, false, false,
     "Amount of noise for unvoiced sounds, in the bands above 2 kHz; 0 is the plain vocoder."},
    {"Mix", "coef", nullptr, false, false, false,
     "1 is the vocoded signal only, 0 the carrier only."},
    {"Output gain", "db", nullptr, false, false, false,
     "Gain on the vocoded signal. The raw vocoded signal is far quieter than the carrier; the "
     "default brings speech over a saw chord to a peak near -7 dBFS."},
    {"Level make-up", nullptr, nullptr, false, false, true,
     "On: a gain worked out from the band layout keeps the output about as loud whatever the "
     "bands, filters, shift and sample rate. Off: the raw level, which falls by some 30 dB "
     "from 4 bands of one filter to 96 bands of eight."},
};

}  // namespace vocoder_plugin

#endif
