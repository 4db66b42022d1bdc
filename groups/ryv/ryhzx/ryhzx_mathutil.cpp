#include <ryhzx_mathutil.h>

#include <ryhzx_numberutil.h>

#include <kemdfp_decimalcore.h>

#include <cmath>

namespace ryhzx {

namespace {

using kemdfp::DecimalCore;

// The most negative places whose power of ten decimal64 still holds
// (1E-398, its smallest subnormal).
constexpr std::int32_t k_MIN_PLACES = -398;

// The decimal64 one, parsed once.
kemdfp::Decimal64 decimalOne()
{
    static const kemdfp::Decimal64 one = [] {
        unsigned flags = 0;
        return DecimalCore::parse("1.0", &flags);
    }();
    return one;
}

// The products of odd numbers never reach 0 modulo 2^32, so n!! of an odd
// n takes up to 2^31 factors one by one.  Instead, the odd numbers are
// taken in blocks of k_ODD_BLOCK, block t holding x + 1, x + 3, ... with
// x = t 2^16.  Modulo 2^32 every product of two or more x's vanishes
// (x^2 = t^2 2^32), so a block's product is c0 + c1 x for two constants
// of the first block's odd numbers: c0 their product, c1 the sum of the
// products of all but one.  The result is the same as the plain loop's.
const std::uint32_t k_ODD_BLOCK = 1u << 15;   // odd numbers per block

struct OddBlock {
    std::uint32_t c0 = 1;
    std::uint32_t c1 = 0;
};

OddBlock makeOddBlock()
{
    // (c0 + c1 x)(x + a) = c0 a + (c1 a + c0) x, dropping x^2.
    OddBlock block;
    for (std::uint32_t a = 1; a < 2 * k_ODD_BLOCK; a += 2) {
        block.c1 = block.c1 * a + block.c0;
        block.c0 *= a;
    }
    return block;
}

std::uint32_t oddDoubleFactorial(std::uint32_t n)
{
    static const OddBlock block = makeOddBlock();
    const std::uint32_t   count  = n / 2 + 1;   // 1, 3, ... n
    const std::uint32_t   blocks = count / k_ODD_BLOCK;
    std::uint32_t         result = 1;
    for (std::uint32_t t = 0; t < blocks; ++t) {
        result *= block.c0 + block.c1 * (t << 16);
    }
    for (std::uint64_t a = std::uint64_t(blocks) * 2 * k_ODD_BLOCK + 1; a <= n;
         a += 2) {
        result *= std::uint32_t(a);
    }
    return result;
}

}  // close unnamed namespace

std::uint32_t MathUtil::factorial(std::uint32_t n)
{
    std::uint32_t result = 1;
    for (std::uint32_t i = 2; i <= n && result; ++i) {
        result *= i;   // unsigned: wraps modulo 2^32, and stays 0 once 0
    }
    return result;
}

std::uint32_t MathUtil::doubleFactorial(std::uint32_t n)
{
    if (n % 2 == 1) {
        return oddDoubleFactorial(n);
    }
    // Even: each factor holds a 2, so the product is 0 after at most 32.
    std::uint32_t result = 1;
    for (std::uint32_t i = n; i >= 2 && result; i -= 2) {
        result *= i;
    }
    return result;
}

double MathUtil::roundToSignificant(double x, int digits)
{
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
    const kemdfp::Decimal64 q =
        DecimalCore::divide(DecimalCore::fromDouble(x), s, &flags);
    return DecimalCore::toBinary64(
        DecimalCore::multiply(DecimalCore::ceil(q, &flags), s, &flags),
        &flags);
}

int MathUtil::decimalTruncate(double *result, double x, double places)
{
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

}  // namespace ryhzx
