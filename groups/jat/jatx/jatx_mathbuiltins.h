#ifndef INCLUDED_JATX_MATHBUILTINS
#define INCLUDED_JATX_MATHBUILTINS

// The arithmetic and mathematical built-in functions of the expression
// language: percent and power, 64-bit integer arithmetic and bit
// operations, rounding (in decimal64, halves away from zero), remainders,
// factorials and combinations, fuzzy comparison of doubles, the
// trigonometric, hyperbolic, exponential and logarithmic functions, the
// normal distribution and its inverse, and running sums and products.
//
// Arguments are coerced in place, left to right, to the kind a function
// computes in (DOUBLE, INTEGER64 or DECIMAL64); an error argument is the
// result, one that cannot be coerced gives "#VALUE!".  Domain errors of
// the standard functions give the NaN DOUBLE; sqrt, ln, log and log10 of
// their excluded arguments give "#VALUE!"; a zero divisor "#DIV/0!"; a
// double that must become a 32-bit integer (trunc, quotient, fact, combin,
// the place count of the rounding functions, even) and does not fit gives
// "#NUM!".
//
// Every handler follows the handler contract of jatx_functionrecord.h.
//
// Thread safety: a constant table and reentrant functions.
//
//   resolver.addFunctions(jatx::MathBuiltins::records(),
//                         jatx::MathBuiltins::k_SIZE);
//   double p = 0.5 * jatx::MathBuiltins::erfc(-x / std::sqrt(2.0));

#include <jatx_functionrecord.h>

#include <kemd_datum.h>
#include <kemdfp_decimal64.h>

namespace kyrma {
class Allocator;
}

namespace jatx {

class Sequence;

struct MathBuiltins {
    static constexpr int k_SIZE = 83;

    // The 83 records, "%" to "normsinv", in table order.
    static const FunctionRecord *records();

    // `*out` becomes x * y (decimal64 multiplication); returns `out`.
    static kemdfp::Decimal64 *decimalMultiply(kemdfp::Decimal64 *out,
                                              kemdfp::Decimal64  x,
                                              kemdfp::Decimal64  y);

    // `*out` becomes x / y (decimal64 division); returns `out`.  The
    // caller excludes a zero divisor.
    static kemdfp::Decimal64 *decimalDivide(kemdfp::Decimal64 *out,
                                            kemdfp::Decimal64  x,
                                            kemdfp::Decimal64  y);

    // The complementary error function by the Chebyshev approximation with
    // 28 coefficients (relative error about 1.2e-16); NaN for NaN.
    static double erfc(double z);

    // The running sums (`sum`) or products of the elements of `sequence`
    // as a tuple value (effective type 103) made in `allocator`: a nil
    // element leaves the running value as it is, every other element is
    // taken as a DOUBLE.  An element that is not a number gives its error,
    // or "#VALUE!", instead.
    static kemd::Datum partialFold(const Sequence   &sequence,
                                   bool              sum,
                                   kyrma::Allocator *allocator);
};

}  // namespace jatx

#endif
