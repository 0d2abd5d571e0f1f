// Per-sample steps shared by every signal path of the engine.  Arithmetic is
// in double; a value is rounded to float only where it is stored into the
// record.
#ifndef VOCODER_SIGNAL_STEP_H
#define VOCODER_SIGNAL_STEP_H

#include "vocoder.h"

#include <cmath>

namespace vocoder_detail {

// y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2, the terms added in this order.
// The input and the result stay in double so that a cascade passes unrounded
// values from section to section; the history is stored as float.
inline double section_step(BiquadSection &s, double x)
{
    const double y = double(s.b0) * x + double(s.b1) * double(s.x1) + double(s.b2) * double(s.x2) -
                     double(s.a1) * double(s.y1) - double(s.a2) * double(s.y2);
    s.x2 = s.x1;
    s.x1 = float(x);
    s.y2 = s.y1;
    s.y1 = float(y);
    return y;
}

inline double cascade_step(FilterBand &band, unsigned sections, double x)
{
    for (unsigned k = 0; k < sections; ++k)
        x = section_step(band.sections[k], x);
    return x;
}

// Four one-pole stages on |m|; each stage takes the unrounded new value of the
// one before it.  Returns the new last stage, the band's envelope.
inline double follower_step(EnvelopeFollower &f, double m)
{
    const double c = f.coefficient;
    const double d = 1.0 - c;
    double v = std::fabs(m);
    for (float &stage : f.stages) {
        v = c * double(stage) + d * v;
        stage = float(v);
    }
    return v;
}

}  // namespace vocoder_detail

#endif
