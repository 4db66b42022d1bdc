#ifndef INCLUDED_RYHZX_MATHFUNCTIONS
#define INCLUDED_RYHZX_MATHFUNCTIONS

// The elementary mathematical worksheet functions: trigonometric and
// hyperbolic functions, logarithms and powers, constants, factorials, the
// NaN and infinity tests, "rand", and the aggregates "max", "sum", "sumSq"
// and "product".  All compute in doubles with the C library; a domain
// error of the library is no error here (acos(2) is NaN).  Unless noted,
// the arguments are numbers read in order with `ryhzx::ArgumentUtil`
// (a missing or other argument fails with its errors), and a two-argument
// function reads both before any check.
//
// The errors of the checks: "sqrt" of x < 0 "Only positive square roots
// are allowed."; "ln", "log10", "log" of x <= 0 "Number must be
// positive."; "log" of base <= 0 "Base must be positive."; "power" of 0 and
// 0 "Either the number or the power must be nonzero."; "fact" and
// "factDouble" of x < 0 "Factorial may only take positive numbers.";
// "combin" of a negative "Negative numbers are not allowed.", of a choice
// above the total "The number chosen must be equal or less than the total
// number.", and where the wrapped factorials of its divisor multiply to 0
// "The number of combinations is too large to compute."; "isnan" and
// "isinf" with other than one argument "ISNAN() requires exactly 1
// argument" / "ISINF() requires exactly 1 argument".  NaN passes every
// check.
//
// Factorials and combinations are unsigned 32-bit, wrapping (fact(13) is
// 1932053504, combin(13, 1) 4): stored results depend on it.
//
// "rand" draws from a generator of its own (uniform integers 0 .. 32767,
// seeded once per process from the clock's whole seconds) and gives
// k / 32767.
//
// Thread safety: any thread; "rand"'s generator is shared and atomic.
//
//   ryhzx::Value x;
//   x.setNumber(8);
//   ryhzx::MathFunctions::fact(&result, "", false, &x, 1, &runtime, nullptr);
//   // result: 40320

#include <ryhzx_handlerutil.h>

namespace ryhzx {

// The handlers (`ryhzx::Prim`).
struct MathFunctions {
    // Of one number x: |x|, the C library's acos, asin, atan, cos, sin,
    // tan, cosh, sinh, tanh, exp; acosh ln(x + sqrt(x - 1) sqrt(x + 1)),
    // asinh ln(x + sqrt(x x + 1)), atanh (ln(1 + x) - ln(1 - x)) / 2;
    // degrees and radians; sign -1, 0 or 1 (NaN 1, -0 0); sqrt, ln, log10.
    static PrimFunction abs;
    static PrimFunction acos;
    static PrimFunction acosh;
    static PrimFunction asin;
    static PrimFunction asinh;
    static PrimFunction atan;
    static PrimFunction atanh;
    static PrimFunction cos;
    static PrimFunction cosh;
    static PrimFunction degrees;
    static PrimFunction exp;
    static PrimFunction ln;
    static PrimFunction log10;
    static PrimFunction radians;
    static PrimFunction sign;
    static PrimFunction sin;
    static PrimFunction sinh;
    static PrimFunction sqrt;
    static PrimFunction tan;
    static PrimFunction tanh;

    // atan2(x, y): the angle of the point (x, y), the library's atan2(y, x).
    static PrimFunction atan2;

    // log(x, base): ln x / ln base.
    static PrimFunction log;

    // power(x, y): the library's pow.
    static PrimFunction power;

    // fact(x), factDouble(x): n! and n!! of n, x's low 32 bits, mod 2^32.
    static PrimFunction fact;
    static PrimFunction factDouble;

    // combin(total, chosen): 1 when either is 0 or they are equal, else
    // f(n) / (f(n - k) f(k)) in wrapping unsigned 32-bit arithmetic.
    static PrimFunction combin;

    // pi, nan (the canonical quiet NaN), rand: no arguments read.
    static PrimFunction pi;
    static PrimFunction nan;
    static PrimFunction rand;

    // isnan(x), isinf(x): a logical for a number, the argument itself for
    // an error value, false for any other kind.
    static PrimFunction isnan;
    static PrimFunction isinf;

    // max and maxFold: the largest number among the arguments, a
    // sequence's own largest (searched the same way) competing as one;
    // other kinds skipped; nil when there is none.  Never fails.
    static PrimFunction max;

    // sum: 0 plus every number among the arguments and, at any depth, in
    // sequence arguments.  Never fails.
    static PrimFunction sum;

    // sumSq: 0 plus the squares of the number arguments (sequences not
    // searched).  Never fails.
    static PrimFunction sumSq;

    // product: 1 times every number argument (sequences skipped).  Never
    // fails.
    static PrimFunction product;
};

}  // namespace ryhzx

#endif
