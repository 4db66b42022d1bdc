/*
 * Feeds one table of operand pairs and tolerances through fuzzyCompare, covering both orders,
 * opposites, NaN and infinities.
 */
#include <kemb_fuzzycompareutil.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FuzzyCompareUtilTest, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e-25 and 3e-25 differ by 2e-25, which is within 1e-24. For 1.0 and infinity the relative
    // quotient is infinity over infinity, a NaN that fails the test, so plain order gives -1.
    struct {
        double a, b, rel, abs;
        int    expected;
    } cases[] = {
        {1.0, 1.0, 1e-12, 1e-24, 0},
        {1.0, 1.0 + 1e-13, 1e-12, 1e-24, 0},
        {1.0 + 1e-13, 1.0, 1e-12, 1e-24, 0},
        {1.0, 1.1, 1e-12, 1e-24, -1},
        {1.1, 1.0, 1e-12, 1e-24, 1},
        {1.0, 1.0 + 1e-11, 1e-12, 1e-24, -1},
        // Opposites are judged by the absolute tolerance only.
        {1e-30, -1e-30, 1e-12, 1e-24, 0},
        {-1e-30, 1e-30, 1e-12, 1e-24, 0},
        {1e-20, -1e-20, 1e-12, 1e-24, 1},
        {-1e-20, 1e-20, 1e-12, 1e-24, -1},
        {1.0, -1.0, 10.0, 1e-24, 1},
        // Within the absolute tolerance though far apart relatively.
        {1e-25, 3e-25, 1e-12, 1e-24, 0},
        // Integer detection: relative 1e-5.
        {3.000001, 3.0, 1e-5, 1e-24, 0},
        {3.001, 3.0, 1e-5, 1e-24, 1},
        {0.0, -0.0, 1e-12, 1e-24, 0},
        {nan, 0.0, 1e-12, 1e-24, 1},
        {0.0, nan, 1e-12, 1e-24, 1},
        {nan, nan, 1e-12, 1e-24, 1},
        {inf, inf, 1e-12, 1e-24, 0},
        {-inf, inf, 1e-12, 1e-24, -1},
        {1.0, inf, 1e-12, 1e-24, -1},
    };
    // The message prints operands and tolerances because the rows carry no line number.
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, kemb::FuzzyCompareUtil::fuzzyCompare(
                                  c.a, c.b, c.rel, c.abs))
            << c.a << " vs " << c.b << " rel " << c.rel << " abs " << c.abs;
    }
}

}  // close unnamed namespace
