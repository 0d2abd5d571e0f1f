// exp, log, sine and cosine written in plain double arithmetic, so that
// every value derived from them (band edges, filter coefficients, the noise
// generator's tables, sine carriers) is the same on every machine whose
// doubles are IEEE 754, whatever its C library.  The polynomials are the
// classic minimax kernels of Sun's fdlibm; each result is within about one
// unit in the last place of the true value.
#ifndef SIM_EXACT_MATH_H
#define SIM_EXACT_MATH_H

namespace sim {

// e^x; +infinity above 709.78, 0 below -745.13.
double exact_exp(double x);

// Natural logarithm; precondition x > 0 and finite.
double exact_log(double x);

// 10^x, as e^(x ln 10).
double exact_pow10(double x);

// log10(x) = ln(x) / ln(10); precondition x > 0 and finite.
double exact_log10(double x);

// sin(2 pi c) and cos(2 pi c) for c in cycles.  The argument is reduced to
// an eighth of a cycle exactly (c minus the nearest multiple of 1/4), so
// large phases lose nothing beyond the rounding of c itself.  Precondition
// |c| < 2^50.
double sin_cycles(double c);
double cos_cycles(double c);

// tan(pi h) for h in half cycles, |h| < 0.5: sin / cos of h / 2 cycles.
double tan_half_cycles(double h);

// The h in 0 .. 0.5 whose tan(pi h) is t (t >= 0), by bisection on
// tan_half_cycles to the last bit.
double atan_half_cycles(double t);

}  // namespace sim

#endif
