/*
 * Checks the packed date and time fields in both directions, the three header forms and the datum
 * mapping. The tables pair a field with whether it is valid; a valid one must also convert back to
 * the same number.
 */
#include <moqmsg_valueutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace moqmsg_valueutil_test {
namespace {

using moqmsg::ValueUtil;

TEST(ValueUtilTest, DateFieldsConvertBothWaysAndOnlyForRealDates)
{
    EXPECT_EQ(20200308u, ValueUtil::dateField(kemt::Date(2020, 3, 8)));
    EXPECT_EQ(10101u, ValueUtil::dateField(kemt::Date(1, 1, 1)));
    struct Case {
        std::uint32_t field;
        bool          valid;
    };
    // 2000 is a leap year and 2100 is not, by the century rule. 100000101 splits into year 10000,
    // month 1, day 1, just past the last valid year, and 101 into year 0.
    const Case cases[] = {
        {20200229, true},  {20190229, false}, {20000229, true},  {21000229, false},
        {99991231, true},  {100000101, false}, {10101, true},    {101, false},
        {20201301, false}, {20200100, false}, {20200431, false}, {0, false},
    };
    for (const Case &c : cases) {
        // A date that no case uses, so that a refused field can be seen to leave the target as it
        // was.
        kemt::Date date(1999, 9, 9);
        EXPECT_EQ(c.valid ? 0 : -1, ValueUtil::toDate(&date, c.field)) << c.field;
        if (c.valid) {
            EXPECT_EQ(c.field, ValueUtil::dateField(date)) << c.field;
        }
        else {
            EXPECT_EQ(kemt::Date(1999, 9, 9), date) << c.field;
        }
    }
}

TEST(ValueUtilTest, TimeFieldsAcceptTheEndOfTheDayButNoLeapSecond)
{
    EXPECT_EQ(235959999u, ValueUtil::timeField(kemt::Time(23, 59, 59, 999, 7)));
    EXPECT_EQ(7, ValueUtil::microsecondField(kemt::Time(23, 59, 59, 999, 7)));
    // A default-constructed time is the end of the day, 24:00, not 0:00.
    EXPECT_EQ(240000000u, ValueUtil::timeField(kemt::Time()));
    struct Case {
        std::uint32_t field;
        int           microsecond;
        bool          valid;
    };
    // 235960000 has second 60 and 236000000 has minute 60. At hour 24 a single millisecond or
    // microsecond more is refused. The largest 32-bit number splits into hour 429.
    const Case cases[] = {
        {0, 0, true},           {235959999, 999, true}, {240000000, 0, true},
        {240000000, 1, false},  {240000001, 0, false},  {235960000, 0, false},
        {236000000, 0, false},  {120000000, 1000, false}, {4294967295u, 0, false},
    };
    for (const Case &c : cases) {
        kemt::Time time(1, 2, 3);
        EXPECT_EQ(c.valid ? 0 : -1, ValueUtil::toTime(&time, c.field, c.microsecond))
            << c.field << "." << c.microsecond;
        if (c.valid) {
            EXPECT_EQ(c.field, ValueUtil::timeField(time)) << c.field;
            EXPECT_EQ(c.microsecond, ValueUtil::microsecondField(time)) << c.field;
        }
    }
}

TEST(ValueUtilTest, HeadersAndDatumKinds)
{
    char header[3];
    // 13 is the last length that fits the header byte itself: 6 << 4 | 13 is 0x6D.
    EXPECT_EQ(1, ValueUtil::putHeader(header, 6, 13));
    EXPECT_EQ('\x6D', header[0]);
    EXPECT_EQ(2, ValueUtil::putHeader(header, 6, 14));
    // 256 is the first length that needs two length bytes, so the low nibble is 15 and the bytes
    // after it read 01 00.
    EXPECT_EQ(3, ValueUtil::putHeader(header, 8, 256));
    EXPECT_EQ('\x8F', header[0]);
    EXPECT_EQ(0x0100, ValueUtil::getU16(header + 1));

    EXPECT_EQ(1, ValueUtil::valueTypeOf(kemd::Datum::createInteger(1)));
    EXPECT_EQ(6, ValueUtil::valueTypeOf(kemd::Datum::createStringRef("x", 1, nullptr)));
    EXPECT_EQ(-1, ValueUtil::valueTypeOf(kemd::Datum::createUdt(nullptr, 3)));
}

}  // namespace
}  // namespace moqmsg_valueutil_test
