#ifndef INCLUDED_RYHZX_MATHUTIL
#define INCLUDED_RYHZX_MATHUTIL

// The number operations of worksheet functions: factorials in unsigned
// 32-bit arithmetic, rounding to significant digits, and the rounding
// operations that work in decimal64 so that decimal fractions round the way
// they are written (2.675 truncated to two places is 2.67, not 2.67499...).
//
// Doubles go to decimal64 by `kemdfp::DecimalCore::fromDouble` (exact
// scaled form when it qualifies, else through 15-digit text) and come back
// as the nearest double.
//
// Thread safety: pure functions.
//
//   ryhzx::MathUtil::factorial(5);                      // 120
//   ryhzx::MathUtil::decimalCeilingMultiple(2.5, 1);    // 3
//   double out;
//   ryhzx::MathUtil::decimalTruncate(&out, -1.239, 2);  // 0, out -1.23

#include <kemdfp_decimal64.h>

#include <cstdint>

namespace ryhzx {

struct MathUtil {
    // n! modulo 2^32: 1 for n of 0 and 1.
    static std::uint32_t factorial(std::uint32_t n);

    // n!! modulo 2^32: 1 for n = 0, n for n of 1 and 2, else
    // n x (n - 2)!!; at most about 100000 multiplications, whatever n.
    static std::uint32_t doubleFactorial(std::uint32_t n);

    // `x` (positive) rounded to `digits` significant digits:
    // 10^s x floor(10^-s x `x` + 0.5), s = ceil(log10 x) - digits.  A count
    // of 0 or less rounds to a power of ten above the leading digit.
    static double roundToSignificant(double x, int digits);

    // The smallest multiple of `significance` not below `x`,
    // ceil(x / significance) x significance in decimal64; 0 when
    // `significance` is 0.
    static double decimalCeilingMultiple(double x, double significance);

    // Stores `x` cut toward zero to `places` decimal places and returns 0;
    // returns 1, leaving `*result` alone, when `places` is not an integer
    // (as its 32-bit truncation tells).  16 places or more store `x` itself;
    // negative places cut to tens, hundreds ...
    static int decimalTruncate(double *result, double x, double places);

    // Adds the decimal64 one to `*value`.
    static void decimalIncrement(kemdfp::Decimal64 *value);
};

}  // namespace ryhzx

#endif
