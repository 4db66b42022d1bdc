/*
 * Checks the three truncating conversions of NumberUtil against one table of inputs at and around
 * the limits of their ranges.
 */
#include <ryhzx_numberutil.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ryhzx::NumberUtil;

TEST(NumberUtilTest, TruncatingConversions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A row holds one input and its three expected results. -2147483648.9 is still in range and
    // truncates to INT32_MIN, whereas -2147483649.0 gets INT32_MIN as the out-of-range result; the
    // low 32 bits of the latter are -2147483649 + 4294967296 = 2147483647.
    struct Case {
        double        x;
        std::int32_t  int32;
        std::int64_t  int64;
        std::uint32_t uint32;
    } cases[] = {
        {2.9, 2, 2, 2},
        {-2.9, -2, -2, 4294967294u},
        {-1, -1, -1, 4294967295u},
        {3e9, INT32_MIN, 3000000000LL, 3000000000u},
        {2147483647.9, 2147483647, 2147483647, 2147483647u},
        {-2147483648.9, INT32_MIN, -2147483648LL, 2147483648u},
        {-2147483649.0, INT32_MIN, -2147483649LL, 2147483647u},
        {4294967296.0 + 5, INT32_MIN, 4294967301LL, 5},
        {9223372036854775808.0, INT32_MIN, INT64_MIN, 0},
        {-9223372036854775808.0, INT32_MIN, INT64_MIN, 0},
        {nan, INT32_MIN, INT64_MIN, 0},
        {inf, INT32_MIN, INT64_MIN, 0},
        {-inf, INT32_MIN, INT64_MIN, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.int32, NumberUtil::toInt32(c.x)) << c.x;
        EXPECT_EQ(c.int64, NumberUtil::toInt64(c.x)) << c.x;
        EXPECT_EQ(c.uint32, NumberUtil::toUint32(c.x)) << c.x;
    }
}

}  // namespace
