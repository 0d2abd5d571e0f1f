/*
 * Computes elementary functions by reducing the argument to a small range, evaluating a fixed
 * polynomial there and undoing the reduction. The exponential and logarithm split off a power of
 * two; sine and cosine split off quarter cycles and share two kernels. The tangent is their
 * quotient, and its inverse is a search on that tangent. Regrouping sums that look equivalent can
 * change the last bits of a result.
 */
#include "sim/exact_math.h"

#include <cmath>

namespace sim {

namespace {

// ln 2 split so that k * kLn2Hi is exact for |k| < 2^11.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn10 = 2.30258509299404568402e+00;

// sin(x) and cos(x) for |x| <= pi / 4.
double kernel_sin(double x)
{
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    return x + v * (S1 + z * r);
}

double kernel_cos(double x)
{
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    // (1.0 - w) - hz recovers what rounding took from w and adds it back with the small terms.
    return w + (((1.0 - w) - hz) + z * r);
}

// 2 pi split in two, so that r * 2 pi keeps its accuracy for the reduced r.
constexpr double kTwoPiHi = 6.28318530717958623200e+00;
constexpr double kTwoPiLo = 2.44929359829470635445e-16;

// c = q / 4 + r with |r| <= 1/8 (exact), and the radians of r.
void reduce_cycles(double c, long long &quadrant, double &radians)
{
    // For c = 0.7, n is 3, r is -0.05 and the quadrant is 3, so sin_cycles returns -cos(-0.05
    // cycles), about -0.951. The mask also brings a negative n into 0 .. 3: -1 becomes 3.
    const double n = std::nearbyint(c * 4.0);
    const double r = c - n * 0.25;
    quadrant = static_cast<long long>(n) & 3;
    radians = r * kTwoPiHi + r * kTwoPiLo;
}

}  // namespace

double exact_exp(double x)
{
    // NaN would pass both range tests below and reach the conversion of k to int, which is
    // undefined for it.
    if (x != x)
        return x;
    if (x > 709.782712893383973096)
        return HUGE_VAL;
    if (x < -745.133219101941108420)
        return 0.0;
    constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                     P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                     P5 = 4.13813679705723846039e-08;
    // k is the integer nearest x / ln 2, leaving |r| at most about 0.35: x = 1 gives k = 1, r =
    // 0.307 and y = 1.359, doubled to 2.718.
    const double k = std::floor(x * kInvLn2 + 0.5);
    const double hi = x - k * kLn2Hi;
    const double lo = k * kLn2Lo;
    const double r = hi - lo;
    const double t = r * r;
    const double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    // k can reach 1024, whose power of two is not a finite double, so ldexp scales y directly.
    return std::ldexp(y, static_cast<int>(k));
}

double exact_log(double x)
{
    constexpr double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                     Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                     Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                     Lg7 = 1.479819860511658591e-01;
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // x = m 2^exponent, 0.5 <= m < 1, exact
    // Brings m to between sqrt(1/2) and sqrt(2), so that an x just above 1 has k = 0 and no ln 2
    // to cancel; x = 1 gives exactly 0.
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        exponent -= 1;
    }
    const double k = exponent;
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const double r = t2 + t1;
    const double hfsq = 0.5 * f * f;
    return k * kLn2Hi - ((hfsq - (s * (hfsq + r) + k * kLn2Lo)) - f);
}

double exact_pow10(double x)
{
    return exact_exp(x * kLn10);
}

double exact_log10(double x)
{
    return exact_log(x) / kLn10;
}

double sin_cycles(double c)
{
    long long quadrant = 0;
    double x = 0.0;
    reduce_cycles(c, quadrant, x);
    switch (quadrant) {
    case 0: return kernel_sin(x);
    case 1: return kernel_cos(x);
    case 2: return -kernel_sin(x);
    default: return -kernel_cos(x);
    }
}

double cos_cycles(double c)
{
    long long quadrant = 0;
    double x = 0.0;
    reduce_cycles(c, quadrant, x);
    switch (quadrant) {
    case 0: return kernel_cos(x);
    case 1: return -kernel_sin(x);
    case 2: return -kernel_cos(x);
    default: return kernel_sin(x);
    }
}

double tan_half_cycles(double h)
{
    return sin_cycles(0.5 * h) / cos_cycles(0.5 * h);
}

double atan_half_cycles(double t)
{
    double lo = 0.0;
    double hi = 0.5;
    // mid stays strictly between 0 and 0.5, so the tangent is never taken at its pole. The loop
    // ends once no double lies between lo and hi, except that t = 0 runs all 200 halvings and
    // returns 2^-202.
    for (int step = 0; step < 200; ++step) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        if (tan_half_cycles(mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace sim
