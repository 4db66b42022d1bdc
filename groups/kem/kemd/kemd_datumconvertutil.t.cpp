/*
 * Runs the three datum-to-number conversions over tables of datums, one table per target type. A
 * row pairs a datum with the return code and number it must give, and a label that is printed when
 * the row fails. The loops preset the output with a marker, so a failed conversion has to return 1
 * and also leave the output alone. Datums that need storage draw it from a test allocator local to
 * the test; each row is destroyed after use, and the allocator must end with no blocks in use.
 */
#include <kemd_datumconvertutil.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using kemd::Datum;
using kemd::DatumConvertUtil;

// Fits in a 32-bit int, so the cast to `int` in the first test keeps its value. It must differ
// from every expected result, or a wrong write could pass for no write.
const std::int64_t k_UNTOUCHED = 0x5A5A5A5A;

// The double rows separate the two checks behind `toInt`. 99999.9999 gives 99999, not 100000: the
// lost 0.9999 is about 9.999e-6 of the value, just inside the 1e-5 tolerance. -2147490000.0 is
// only about 3e-6 away from the smallest int, so the range test has to refuse it; the tolerance
// alone would not.
TEST(DatumConvertUtilTest, ToInt)
{
    kyrma::TestAllocator ta;
    const double         nan = std::numeric_limits<double>::quiet_NaN();
    const double         inf = std::numeric_limits<double>::infinity();
    struct {
        const char *what;
        Datum       datum;
        int         rc;
        // Compared only when `rc` is 0; the 0 in a failing row is a filler.
        int         value;
    } cases[] = {
        {"INTEGER", Datum::createInteger(-17), 0, -17},
        {"100000.4 (4e-6 off)", Datum::createDouble(100000.4), 0, 100000},
        {"-100000.4", Datum::createDouble(-100000.4), 0, -100000},
        {"100000.9 truncates", Datum::createDouble(99999.9999), 0, 99999},
        {"2.5", Datum::createDouble(2.5), 1, 0},
        {"0.4", Datum::createDouble(0.4), 1, 0},
        {"1e-30 is 0 within 1e-24", Datum::createDouble(1e-30), 0, 0},
        {"-0.0", Datum::createDouble(-0.0), 0, 0},
        {"NaN", Datum::createDouble(nan), 1, 0},
        {"+infinity", Datum::createDouble(inf), 1, 0},
        {"-infinity", Datum::createDouble(-inf), 1, 0},
        {"1e10", Datum::createDouble(1e10), 1, 0},
        {"2147483647.0", Datum::createDouble(2147483647.0), 0, 2147483647},
        {"-2147483648.0", Datum::createDouble(-2147483648.0), 0,
         std::numeric_limits<int>::min()},
        {"2147483648.0", Datum::createDouble(2147483648.0), 1, 0},
        {"-2147490000.0 (outside the range)",
         Datum::createDouble(-2147490000.0), 1, 0},
        {"INTEGER64 2147483648", Datum::createInteger64(2147483648LL, &ta), 1,
         0},
        {"INTEGER64 -2147483648", Datum::createInteger64(-2147483648LL, &ta),
         0, std::numeric_limits<int>::min()},
        {"INTEGER64 block", Datum::createInteger64(1LL << 50, &ta), 1, 0},
        {"STRING", Datum::copyString("12", &ta), 1, 0},
        {"BOOLEAN", Datum::createBoolean(true), 1, 0},
        {"NIL", Datum::createNull(), 1, 0},
    };
    for (const auto &c : cases) {
        // Set afresh for each row, so that a result left by an earlier row cannot hide a missing
        // or unwanted write.
        int value = int(k_UNTOUCHED);
        EXPECT_EQ(c.rc, DatumConvertUtil::toInt(&value, c.datum)) << c.what;
        EXPECT_EQ(c.rc == 0 ? c.value : int(k_UNTOUCHED), value) << c.what;
        // Failing rows are destroyed too: a refused conversion leaves the datum, and any block it
        // has, with the caller.
        Datum::destroy(c.datum, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The limits are uneven: -2^63 is itself a 64-bit integer and passes, while 2^63 is one past the
// largest and fails. The smallest value as text is exactly 20 characters long, the most the parser
// takes.
TEST(DatumConvertUtilTest, ToInt64)
{
    kyrma::TestAllocator ta;
    const std::int64_t   min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t   max = std::numeric_limits<std::int64_t>::max();
    struct {
        const char  *what;
        Datum        datum;
        int          rc;
        std::int64_t value;
    } cases[] = {
        {"INTEGER", Datum::createInteger(-5), 0, -5},
        {"INTEGER64 inline", Datum::createInteger64(-(1LL << 40), &ta), 0,
         -(1LL << 40)},
        {"INTEGER64 max", Datum::createInteger64(max, &ta), 0, max},
        {"DOUBLE 1e10", Datum::createDouble(1e10), 0, 10000000000LL},
        {"DOUBLE 100000.4", Datum::createDouble(100000.4), 0, 100000},
        {"DOUBLE 2.5", Datum::createDouble(2.5), 1, 0},
        {"DOUBLE -2^63", Datum::createDouble(-9223372036854775808.0), 0, min},
        {"DOUBLE 2^63", Datum::createDouble(9223372036854775808.0), 1, 0},
        {"DOUBLE 1e19", Datum::createDouble(1e19), 1, 0},
        {"DOUBLE NaN", Datum::createDouble(std::nan("")), 1, 0},
        {"STRING 12", Datum::copyString("12", &ta), 0, 12},
        {"STRING 0", Datum::copyString("0", &ta), 0, 0},
        {"STRING min", Datum::copyString("-9223372036854775808", &ta), 0,
         min},
        {"STRING max reference",
         Datum::createStringRef("9223372036854775807", 19, &ta), 0, max},
        // Every failure of the parser is 1 here, whatever its own code.
        {"STRING empty (-1)", Datum::copyString("", &ta), 1, 0},
        {"STRING 21 characters (-1)",
         Datum::copyString("123456789012345678901", &ta), 1, 0},
        {"STRING leading zero (-2)", Datum::copyString("012", &ta), 1, 0},
        {"STRING lone minus (-2)", Datum::copyString("-", &ta), 1, 0},
        {"STRING plus sign (-3)", Datum::copyString("+12", &ta), 1, 0},
        {"STRING space (-3)", Datum::copyString(" 12", &ta), 1, 0},
        {"STRING decimal point (-3)", Datum::copyString("1.0", &ta), 1, 0},
        {"STRING overflow (-4)", Datum::copyString("9223372036854775808", &ta),
         1, 0},
        {"BOOLEAN", Datum::createBoolean(false), 1, 0},
        {"DATE", Datum::createDateFromSerial(5), 1, 0},
    };
    for (const auto &c : cases) {
        std::int64_t value = k_UNTOUCHED;
        EXPECT_EQ(c.rc, DatumConvertUtil::toInt64(&value, c.datum)) << c.what;
        // For STRING rows this also tests the parser, since `toInt64` hands it `result` directly
        // rather than a local variable.
        EXPECT_EQ(c.rc == 0 ? c.value : k_UNTOUCHED, value) << c.what;
        Datum::destroy(c.datum, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// 2^53 + 1 lies midway between two doubles and rounds to 2^53, which converts back to a different
// integer, so it is refused. 2^63 - 1 rounds up to 2^63, which must be caught before the cast
// back, as that cast would be out of range.
TEST(DatumConvertUtilTest, ToDouble)
{
    kyrma::TestAllocator ta;
    const std::int64_t   twoTo53 = 1LL << 53;
    struct {
        const char *what;
        Datum       datum;
        int         rc;
        double      value;
    } cases[] = {
        {"INTEGER", Datum::createInteger(-2147483647 - 1), 0, -2147483648.0},
        {"DOUBLE", Datum::createDouble(0.1), 0, 0.1},
        {"+infinity", Datum::createDouble(1.0 / 0.0), 0, 1.0 / 0.0},
        {"INTEGER64 2^53", Datum::createInteger64(twoTo53, &ta), 0,
         9007199254740992.0},
        {"INTEGER64 2^53 + 1", Datum::createInteger64(twoTo53 + 1, &ta), 1, 0},
        {"INTEGER64 -2^63",
         Datum::createInteger64(std::numeric_limits<std::int64_t>::min(), &ta),
         0, -9223372036854775808.0},
        {"INTEGER64 2^63 - 1",
         Datum::createInteger64(std::numeric_limits<std::int64_t>::max(), &ta),
         1, 0},
        {"STRING", Datum::copyString("1.5", &ta), 1, 0},
        {"DECIMAL64", Datum::createDecimal64(kemdfp::Decimal64(), &ta), 1, 0},
    };
    for (const auto &c : cases) {
        // No row expects 42.0, so it serves as the marker here.
        double value = 42.0;
        EXPECT_EQ(c.rc, DatumConvertUtil::toDouble(&value, c.datum)) << c.what;
        EXPECT_EQ(c.rc == 0 ? c.value : 42.0, value) << c.what;
        Datum::destroy(c.datum, &ta);
    }
    // NaN is tested outside the table because it compares unequal even to itself, so `EXPECT_EQ`
    // on the doubles would fail.
    double nan = 0;
    EXPECT_EQ(0, DatumConvertUtil::toDouble(&nan, Datum::createDouble(-std::nan(""))));
    // Comparing bits also pins the sign: the input is a negated NaN, yet the sign bit must come
    // back clear.
    EXPECT_EQ(0x7FF8000000000000ULL, std::bit_cast<std::uint64_t>(nan));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
