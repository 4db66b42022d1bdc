/*
 * Numeric helpers of two sorts: the factorials and the rounding to significant digits use plain
 * binary arithmetic, while the multiple, truncation and increment functions compute in decimal64.
 * The decimal status flags are collected in locals and not passed on to the caller.
 */
#include <ryhzee_mathutil.h>

#include <ryhzx_numberutil.h>

#include <kemdfp_decimalcore.h>

#include <cmath>

namespace ryhzee {

namespace {

using kemdfp::DecimalCore;

// The most negative places whose power of ten decimal64 still holds
// (1E-398, its smallest subnormal).
constexpr std::int32_t k_MIN_PLACES = -398;

// The decimal64 one, parsed once.
kemdfp::Decimal64 decimalOne()
{
    // A function-local static: parsed on the first call, with initialisation that C++ makes
    // thread-safe.
    static const kemdfp::Decimal64 one = [] {
        unsigned flags = 0;
        return DecimalCore::parse("1.0", &flags);
    }();
    return one;
}

}  // close unnamed namespace

std::uint32_t MathUtil::factorial(std::uint32_t n)
{
    std::uint32_t result = 1;
    // 0 and 1 skip the loop and give 1. 34! is the first divisible by 2^32, so the zero test ends
    // the loop there however large `n` is.
    for (std::uint32_t i = 2; i <= n && result; ++i) {
        result *= i;   // unsigned: wraps modulo 2^32, and stays 0 once 0
    }
    return result;
}

std::uint32_t MathUtil::doubleFactorial(std::uint32_t n)
{
    std::uint32_t result = 1;
    // For 7 this is 7 * 5 * 3 = 105. Stopping below 2 keeps the unsigned `i` from stepping under
    // 0.
    for (std::uint32_t i = n; i >= 2 && result; i -= 2) {
        result *= i;
    }
    return result;
}

double MathUtil::roundToSignificant(double x, int digits)
{
    // The power of ten of the last kept digit; `x` must be positive for the logarithm. For 1234
    // and 2 digits it is 4 - 2 = 2, so 12.34 rounds to 12 and the result is 1200.
    const double shift = std::ceil(std::log10(x)) - digits;
    return std::pow(10.0, shift) * std::floor(std::pow(10.0, -shift) * x + 0.5);
}

double MathUtil::decimalCeilingMultiple(double x, double significance)
{
    if (significance == 0) {
        return 0;
    }
    unsigned                flags = 0;
    const kemdfp::Decimal64 s     = DecimalCore::fromDouble(significance);
    // The quotient is rounded up to a whole count of `s`: 7 by 2 gives 3.5, then 4, then 8.
    const kemdfp::Decimal64 q =
        DecimalCore::divide(DecimalCore::fromDouble(x), s, &flags);
    return DecimalCore::toBinary64(
        DecimalCore::multiply(DecimalCore::ceil(q, &flags), s, &flags),
        &flags);
}

int MathUtil::decimalTruncate(double *result, double x, double places)
{
    // A fractional or out-of-range count does not survive the round trip and returns 1 with
    // `*result` untouched.
    const std::int32_t n = ryhzx::NumberUtil::toInt32(places);
    if (double(n) != places) {
        return 1;
    }
    if (n >= 16) {
        *result = x;
        return 0;
    }
    if (n < k_MIN_PLACES) {
        // 10^n is below the smallest decimal64: every |x| cuts to 0 (the
        // quotient below would be 0 / 0).
        *result = x < 0 ? -0.0 : 0.0;
        return 0;
    }
    unsigned                flags = 0;
    const kemdfp::Decimal64 f     = DecimalCore::scale(decimalOne(), n, &flags);
    // Cutting the magnitude and restoring the sign afterwards truncates toward zero: -1.29 to 1
    // place goes 12.9, 12, 1.2, -1.2.
    const kemdfp::Decimal64 magnitude = DecimalCore::fromDouble(std::fabs(x));
    const double            cut       = DecimalCore::toBinary64(
        DecimalCore::divide(
            DecimalCore::floor(DecimalCore::multiply(magnitude, f, &flags),
                               &flags),
            f, &flags),
        &flags);
    *result = x < 0 ? -cut : cut;
    return 0;
}

void MathUtil::decimalIncrement(kemdfp::Decimal64 *value)
{
    unsigned flags = 0;
    *value         = DecimalCore::add(*value, decimalOne(), &flags);
}

}  // namespace ryhzee
