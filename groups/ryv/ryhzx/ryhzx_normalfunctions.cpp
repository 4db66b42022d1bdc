/*
 * Computes the normal distribution and its inverse, and wraps them as worksheet handlers. A
 * handler reads its arguments in order, checks the domain, then stores a number in the result and
 * returns 0; a failed read returns -1 at once. Both forward handlers end in the same erfc, so the
 * standard and general forms agree, while the two inverse handlers use separate algorithms. The
 * coefficient tables are tied to the evaluation order and to the offsets used in the code, so
 * neither can change alone.
 */
#include <ryhzx_normalfunctions.h>

#include <ryhzx_argumentutil.h>

#include <cmath>

namespace ryhzx {
namespace {

// The Chebyshev coefficients of the complementary error function.
const double k_ERFC_COEFFICIENTS[28] = {
    -1.3026537197817094, 0.6419697923564902, 0.019476473204185836,
    -0.00956151478680863, -0.000946595344482036, 0.000366839497852761,
    4.2523324806907e-05, -2.0278578112534e-05, -1.624290004647e-06,
    1.30365583558e-06, 1.5626441722e-08, -8.5238095915e-08,
    6.529054439e-09, 5.059343495e-09, -9.91364156e-10,
    -2.27365122e-10, 9.6467911e-11, 2.394038e-12,
    -6.886027e-12, 8.94487e-13, 3.13092e-13,
    -1.12708e-13, 3.81e-16, 7.106e-15,
    -1.523e-15, -9.4e-17, 1.21e-16,
    -2.8e-17};

// -1 / sqrt(2).
const double k_MINUS_RECIPROCAL_ROOT_TWO = -0.7071067811865476;

// The Acklam approximation of the inverse: central region (a over b),
// tails (c over d).
const double k_ACKLAM_A[6] = {-3.969683028665376e+01, 2.209460984245205e+02,
                              -2.759285104469687e+02, 1.383577518672690e+02,
                              -3.066479806614716e+01, 2.506628277459239e+00};
// Highest power first, unlike the AS 241 tables. The denominator's constant term 1 is written in
// the formula, not stored, hence five entries.
const double k_ACKLAM_B[5] = {-5.447609879822406e+01, 1.615858368580409e+02,
                              -1.556989798598866e+02, 6.680131188771972e+01,
                              -1.328068155288572e+01};
const double k_ACKLAM_C[6] = {-7.784894002430293e-03, -3.223964580411365e-01,
                              -2.400758277161838e+00, -2.549732539343734e+00,
                              4.374664141464968e+00,  2.938163982698783e+00};
const double k_ACKLAM_D[4] = {7.784695709041462e-03, 3.224671290700398e-01,
                              2.445134137142996e+00, 3.754408661907416e+00};

// Below this p the lower tail formula applies, and above 1 - 0.02425 = 0.97575 its mirror image.
const double k_ACKLAM_LOW = 0.02425;

// AS 241 (PPND16): numerators of degree 7, highest coefficient last.
const double k_AS241_A[8] = {
    3.3871328727963666080e0, 1.3314166789178437745e+2,
    1.9715909503065514427e+3, 1.3731693765509461125e+4,
    4.5921953931549871457e+4, 6.7265770927008700853e+4,
    3.3430575583588128105e+4, 2.5090809287301226727e+3};
// The constant term 1.0 is stored here, so that numerator and denominator both pass through
// polynomial() with n = 8.
const double k_AS241_B[8] = {
    1.0,                      4.2313330701600911252e+1,
    6.8718700749205790830e+2, 5.3941960214247511077e+3,
    2.1213794301586595867e+4, 3.9307895800092710610e+4,
    2.8729085735721942674e+4, 5.2264952788528545610e+3};
// C over D is the nearer tail, a function of r - 1.6; E over F is the far tail, a function of r -
// 5.
const double k_AS241_C[8] = {
    1.42343711074968357734e0, 4.63033784615654529590e0,
    5.76949722146069140550e0, 3.64784832476320460504e0,
    1.27045825245236838258e0, 2.41780725177450611770e-1,
    2.27238449892691845833e-2, 7.74545014278341407640e-4};
const double k_AS241_D[8] = {
    1.0,                       2.05319162663775882187e0,
    1.67638483018380384940e0,  6.89767334985100004550e-1,
    1.48103976427480074590e-1, 1.51986665636164571966e-2,
    5.47593808499534494600e-4, 1.05075007164441684324e-9};
const double k_AS241_E[8] = {
    6.65790464350110377720e0, 5.46378491116411436990e0,
    1.78482653991729133580e0, 2.96560571828504891230e-1,
    2.65321895265761230930e-2, 1.24266094738807843860e-3,
    2.71155556874348757815e-5, 2.01033439929228813265e-7};
const double k_AS241_F[8] = {
    1.0,                       5.99832206555887937690e-1,
    1.36929880922735805310e-1, 1.48753612908506148525e-2,
    7.86869131145613259100e-4, 1.84631831751005468180e-5,
    1.42151175831644588870e-7, 2.04426310338993978564e-15};

// The polynomial of the `n` coefficients (lowest first) at x, by Horner.
double polynomial(const double *coefficients, int n, double x)
{
    // Needs n of at least 1. For {1, 2, 3} at x = 2 the value goes 3, 3 * 2 + 2 = 8, 8 * 2 + 1 =
    // 17.
    double value = coefficients[n - 1];
    for (int i = n - 2; i >= 0; --i) {
        value = value * x + coefficients[i];
    }
    return value;
}

// The Acklam tail formula at q (the lower tail; negated for the upper).
double acklamTail(double q)
{
    const double *c = k_ACKLAM_C;
    const double *d = k_ACKLAM_D;
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q
            + c[5])
         / ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
}

double acklamEstimate(double p)
{
    if (p < k_ACKLAM_LOW) {
        return acklamTail(std::sqrt(-2 * std::log(p)));
    }
    // The centre is q times a ratio in q^2, so it is odd around p = 0.5 and gives exactly 0 there.
    if (p <= 1 - k_ACKLAM_LOW) {
        const double *a = k_ACKLAM_A;
        const double *b = k_ACKLAM_B;
        const double  q = p - 0.5;
        const double  r = q * q;
        return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r
                + a[5])
             * q
             / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r
                + 1);
    }
    // By symmetry the upper tail is the negated lower tail at 1 - p.
    return -acklamTail(std::sqrt(-2 * std::log(1 - p)));
}

// Reads the three numbers of "normdist" and "norminv": the point (or the
// probability), mu and sigma.
bool readPointAndParameters(double *point,
                            double *mu,
                            double *sigma,
                            RYHZX_CALL_PARAMETERS)
{
    // The && stops at the first failing read, so a later argument cannot replace its error. Sigma
    // is the argument at index 2.
    return HandlerUtil::getTwoNumbers(point, mu, result, name, details,
                                      arguments, count, runtime)
        && ArgumentUtil::getNumber(sigma, result, 2, name, details, arguments,
                                   count, runtime);
}

}  // namespace

double NormalDistributionUtil::erfcChebyshev(double z)
{
    // Maps z from 0 to infinity onto t from 1 down to 0. y is twice the Chebyshev argument, which
    // saves the factor 2 in the recurrence. A z near -2 would divide by zero, hence the z >= 0
    // precondition.
    const double t  = 2 / (2 + z);
    const double y  = 4 * t - 2;
    double       d  = 0;
    double       dd = 0;
    // Clenshaw's recurrence, from the highest term down. It stops before coefficient 0, which
    // enters the last line with half weight.
    for (int j = 27; j > 0; --j) {
        const double previous = d;
        d  = y * d - dd + k_ERFC_COEFFICIENTS[j];
        dd = previous;
    }
    // The series approximates the logarithm of erfc(z) / t with z^2 added back, so a large z
    // shrinks smoothly to 0 instead of being lost in a subtraction.
    return t * std::exp(-z * z + 0.5 * (k_ERFC_COEFFICIENTS[0] + y * d) - dd);
}

double NormalDistributionUtil::erfc(double x)
{
    return x >= 0 ? erfcChebyshev(x) : 2 - erfcChebyshev(-x);
}

double NormalDistributionUtil::cumulative(double z)
{
    // A negative z gives erfc a positive argument, so the small lower tail is computed directly,
    // not as a difference from 1.
    return 0.5 * erfc(z * k_MINUS_RECIPROCAL_ROOT_TWO);
}

double NormalDistributionUtil::inverseRefined(double p)
{
    if (p != p) {
        return p;   // no region holds a NaN
    }
    double       x = acklamEstimate(p);
    // The error in probability at the estimate; u then divides it by the density at x, which makes
    // u the Newton step.
    const double e = 0.5 * erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(6.283185307179586) * std::exp(x * x / 2);
    // Halley's correction: the density's slope over the density is -x, which gives the x * u / 2
    // term.
    x              = x - u / (1 + x * u / 2);
    return x;
}

double NormalDistributionUtil::inverseWichura(double p)
{
    const double q = p - 0.5;
    if (std::fabs(q) <= 0.425) {
        // 0.180625 is 0.425^2, so r runs from 0 at the region's edge to 0.180625 at p = 0.5.
        const double r = 0.180625 - q * q;
        return q * polynomial(k_AS241_A, 8, r) / polynomial(k_AS241_B, 8, r);
    }
    // Works on the smaller tail. For p = 0.975 the tail is 0.025 and r is about 1.92, so the
    // middle region applies.
    double r = std::sqrt(-std::log(q > 0 ? 1 - p : p));
    double z;
    if (r <= 5) {
        r -= 1.6;
        z = polynomial(k_AS241_C, 8, r) / polynomial(k_AS241_D, 8, r);
    }
    else {
        r -= 5;
        z = polynomial(k_AS241_E, 8, r) / polynomial(k_AS241_F, 8, r);
    }
    // The tail formulas give the positive upper z; the lower half takes the minus sign.
    return q < 0 ? -z : z;
}

RYHZX_HANDLER(NormalFunctions, normsdist)
{
    double z;
    if (!ArgumentUtil::getNumber(&z, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    result->setNumber(NormalDistributionUtil::cumulative(z));
    return 0;
}

RYHZX_HANDLER(NormalFunctions, normsinv)
{
    double p;
    if (!ArgumentUtil::getNumber(&p, result, 0, name, details, arguments,
                                 count, runtime)) {
        return -1;
    }
    // Written as rejections so that a NaN, for which both comparisons are false, goes on to the
    // computation.
    if (p <= 0 || p >= 1) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "norminv(prob): where 0 < prob < 1");
    }
    result->setNumber(NormalDistributionUtil::inverseRefined(p));
    return 0;
}

RYHZX_HANDLER(NormalFunctions, normdist)
{
    // Checked before any argument is read, so a wrong count gives the usage text whatever the
    // kinds of the arguments.
    if (count != 3 && count != 4) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "normdist(x, mu, sigma, (optional) cdf)");
    }
    double x, mu, sigma;
    // Stands when there are three arguments; the fourth is read only when count is 4.
    bool   cumulative = true;
    if (!readPointAndParameters(&x, &mu, &sigma, result, name, details,
                                arguments, count, runtime)
        || (count == 4
            && !ArgumentUtil::getLogical(&cumulative, result, 3, name,
                                         details, arguments, count,
                                         runtime))) {
        return -1;
    }
    if (cumulative) {
        // With sigma 0 the division gives an infinity, so x above mu yields 1 and x below yields
        // 0; x equal to mu yields NaN.
        result->setNumber(0.5
                          * NormalDistributionUtil::erfc(
                              (x - mu) * k_MINUS_RECIPROCAL_ROOT_TWO / sigma));
    }
    else {
        const double z = (x - mu) / sigma;
        // Dividing by sigma keeps the area under the curve at 1. For x = 1, mu = 0, sigma = 1 this
        // is 0.39894 * exp(-0.5), about 0.24197.
        result->setNumber(0.3989422804014327 / sigma * std::exp(-0.5 * z * z));
    }
    return 0;
}

RYHZX_HANDLER(NormalFunctions, norminv)
{
    double p, mu, sigma;
    if (!readPointAndParameters(&p, &mu, &sigma, result, name, details,
                                arguments, count, runtime)) {
        return -1;
    }
    if (p <= 0 || p >= 1 || sigma <= 0) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "norminv(p, mu, sigma), where 0<p<1 and sigma>0");
    }
    // For p = 0.5 the quantile is exactly 0, so the result is mu itself.
    result->setNumber(NormalDistributionUtil::inverseWichura(p) * sigma + mu);
    return 0;
}

}  // namespace ryhzx
