#ifndef INCLUDED_RYHZX_NORMALFUNCTIONS
#define INCLUDED_RYHZX_NORMALFUNCTIONS

// The normal distribution of worksheet formulas: "normsdist" (the standard
// cumulative distribution), "normsinv" (its inverse), "normdist" (the
// general distribution, cumulative or density) and "norminv" (its
// inverse), in doubles.
//
// The distribution rests on a complementary error function of its own, a
// 28-term Chebyshev expansion (`NormalDistributionUtil`).  The two inverses
// are different algorithms and may differ in the last digits: "normsinv"
// is a rational approximation in three regions followed by one Halley
// step against that error function; "norminv" is the AS 241 (PPND16)
// rational approximation, without refinement.
//
// - normsdist(z [, ignored ...]); normsinv(p) fails with "norminv(prob):
//   where 0 < prob < 1" outside (0, 1) and gives NaN for a NaN;
// - normdist(x, mu, sigma [, cumulative]): 3 or 4 arguments ("normdist(x,
//   mu, sigma, (optional) cdf)" otherwise), the fourth a logical (true by
//   default); sigma 0 or negative gives the formulas' IEEE results;
// - norminv(p, mu, sigma) fails with "norminv(p, mu, sigma), where 0<p<1
//   and sigma>0" outside that domain.
// These errors carry no argument values; arguments of other kinds fail
// with the errors of `ryhzx::ArgumentUtil`.  NaN arguments pass the range
// tests and give NaN.
//
// Thread safety: pure functions.
//
//   ryhzx::NormalDistributionUtil::erfc(0.0);   // 1

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct NormalDistributionUtil {
    // The complementary error function of `z` >= 0 by the Chebyshev
    // expansion.
    static double erfcChebyshev(double z);

    // erfc(x) for any x: erfcChebyshev(x), or 2 - erfcChebyshev(-x) below 0.
    static double erfc(double x);

    // The standard normal cumulative distribution, 0.5 erfc(-z / sqrt 2).
    static double cumulative(double z);

    // The z with cumulative(z) = p, for 0 < p < 1 ("normsinv"; NaN for
    // NaN).
    static double inverseRefined(double p);

    // The same by AS 241 ("norminv" with mu 0 and sigma 1).
    static double inverseWichura(double p);
};

// The handlers (`ryhzx::Prim`).
struct NormalFunctions {
    static PrimFunction normsdist;
    static PrimFunction normsinv;
    static PrimFunction normdist;
    static PrimFunction norminv;
};

}  // namespace ryhzx

#endif
