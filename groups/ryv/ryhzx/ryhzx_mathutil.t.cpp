/*
 * Checks the number helpers against values worked out by hand and, for odd double factorials,
 * against a product carried along in a plain loop. The decimal results are compared exactly, since
 * they must be the very double nearest the decimal answer, while significant-digit rounding goes
 * through binary powers of ten and is allowed a few units in the last place.
 */
#include <ryhzx_mathutil.h>

#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ryhzx::MathUtil;

TEST(MathUtilTest, FactorialsWrapModulo2To32)
{
    EXPECT_EQ(1u, MathUtil::factorial(0));
    EXPECT_EQ(1u, MathUtil::factorial(1));
    EXPECT_EQ(120u, MathUtil::factorial(5));
    EXPECT_EQ(479001600u, MathUtil::factorial(12));
    EXPECT_EQ(1932053504u, MathUtil::factorial(13)) << "13! mod 2^32";
    // The loop stops early: 34! already holds 32 factors of 2, so the product is 0 from i = 34 on.
    EXPECT_EQ(0u, MathUtil::factorial(4000000000u)) << "many factors of 2";

    EXPECT_EQ(1u, MathUtil::doubleFactorial(0));
    EXPECT_EQ(1u, MathUtil::doubleFactorial(1));
    EXPECT_EQ(2u, MathUtil::doubleFactorial(2));
    EXPECT_EQ(105u, MathUtil::doubleFactorial(7));
    EXPECT_EQ(3840u, MathUtil::doubleFactorial(10));
    // 33!! = 6332659870762850625, whose low 32 bits these are.
    EXPECT_EQ(std::uint32_t(6332659870762850625ULL),
              MathUtil::doubleFactorial(33));

    EXPECT_EQ(0u, MathUtil::doubleFactorial(4000000000u));
}

TEST(MathUtilTest, OddDoubleFactorialsOfAnySizeAreTheProductsOfTheirFactors)
{
    // Odd products never wrap to 0, so large n are computed by blocks of
    // 2^15 odd factors: the plain product, carried along, must agree at
    // every block boundary and between them.
    std::uint32_t product = 1;
    int           checked = 0;
    for (std::uint32_t n = 1; n < (1u << 22); n += 2) {
        product *= n;
        // Where n falls in its block: m = 65535 completes a block, and m = 1 is the first factor
        // after one.
        const std::uint32_t m = n % (1u << 16);
        if (n < 100 || m < 4 || m > 65530 || n % 99991 == 1) {
            ASSERT_EQ(product, MathUtil::doubleFactorial(n)) << n;
            ++checked;
        }
    }
    // Guards against a filter that skips nearly everything: 64 blocks with 5 boundary values
    // apiece already give 320.
    EXPECT_GT(checked, 300);
    // The largest is the product of every odd residue modulo 2^32, which
    // is 1 (the product of the group's three elements of order 2).
    EXPECT_EQ(1u, MathUtil::doubleFactorial(4294967295u));
}

TEST(MathUtilTest, RoundToSignificant)
{
    EXPECT_DOUBLE_EQ(1234.6, MathUtil::roundToSignificant(1234.5678, 5));
    EXPECT_DOUBLE_EQ(0.000123457, MathUtil::roundToSignificant(0.000123456789, 6));
    // The shift is 3, so floor(0.987 + 0.5) = 1 gives 1000; with -1 digits it is 4, and
    // floor(0.0987 + 0.5) = 0.
    EXPECT_DOUBLE_EQ(1000, MathUtil::roundToSignificant(987, 0));
    EXPECT_DOUBLE_EQ(0, MathUtil::roundToSignificant(987, -1));
}

TEST(MathUtilTest, DecimalCeilingMultiple)
{
    EXPECT_EQ(3, MathUtil::decimalCeilingMultiple(2.5, 1));
    EXPECT_EQ(0, MathUtil::decimalCeilingMultiple(2.5, 0));
    EXPECT_EQ(0.3, MathUtil::decimalCeilingMultiple(0.21, 0.1))
        << "computed in decimal: exactly the double nearest 0.3";
    // The ceiling goes toward positive infinity, so -2.5 rises to -2, not -3.
    EXPECT_EQ(-2, MathUtil::decimalCeilingMultiple(-2.5, 1));
    EXPECT_EQ(1.2, MathUtil::decimalCeilingMultiple(1.2, 0.3));
}

TEST(MathUtilTest, DecimalTruncate)
{
    double out = 99;
    EXPECT_EQ(0, MathUtil::decimalTruncate(&out, -1.239, 2));
    EXPECT_EQ(-1.23, out);
    EXPECT_EQ(0, MathUtil::decimalTruncate(&out, 2.675, 2));
    EXPECT_EQ(2.67, out);
    // Scaling by 10^-2 gives 12.345, cut to 12, and dividing by 0.01 gives 1200.
    EXPECT_EQ(0, MathUtil::decimalTruncate(&out, 1234.5, -2));
    EXPECT_EQ(1200, out);
    EXPECT_EQ(0, MathUtil::decimalTruncate(&out, 0.123456789, 16));
    EXPECT_EQ(0.123456789, out) << "16 places and more keep x";
    EXPECT_EQ(0, MathUtil::decimalTruncate(&out, 5, -500));
    EXPECT_EQ(0, out) << "a power of ten below decimal64's range cuts to 0";

    // A marker value, so that a store on the failing path would show.
    out = 99;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double places : {1.5, nan, 1e20, -0.5}) {
        EXPECT_EQ(1, MathUtil::decimalTruncate(&out, 3.14159, places))
            << places;
        EXPECT_EQ(99, out) << "the output is left alone";
    }
}

TEST(MathUtilTest, DecimalIncrement)
{
    unsigned          flags = 0;
    kemdfp::Decimal64 value = kemdfp::DecimalCore::parse("2.5", &flags);
    MathUtil::decimalIncrement(&value);
    EXPECT_TRUE(kemdfp::DecimalCore::quietEqual(
        kemdfp::DecimalCore::parse("3.5", &flags), value, &flags));
}

}  // close unnamed namespace
