/*
 * Exercises the zoned datetime as a value: equality, the shift to UTC, the validity rule, storage
 * of legacy words and printed text. The expected results are written out as literal dates and
 * strings, apart from the storage test, which compares raw representations so that the stored bits
 * themselves are checked.
 */
#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace {

using kemt::Date;
using kemt::Datetime;
using kemt::DatetimeTz;
using kemt::Time;

// The 4-byte offset is followed by padding, so that the 8-byte datetime stays aligned in arrays.
static_assert(sizeof(DatetimeTz) == 16, "a datetime word and an offset");

std::uint64_t legacyTzWord(int serial, int milliseconds)
{
    // Milliseconds fill the upper half and the serial day the lower. The casts through uint32_t
    // come before the widening, so a negative serial would not spread its sign bits into the time
    // half.
    return std::uint64_t(std::uint32_t(milliseconds)) << 32
         | std::uint32_t(serial);
}

TEST(DatetimeTzTest, DefaultValueAndEquality)
{
    const DatetimeTz value;
    EXPECT_EQ(Datetime(), value.localDatetime());
    EXPECT_EQ(0, value.offset());

    const Datetime local(2020, 1, 1, 13);
    EXPECT_EQ(DatetimeTz(local, 60), DatetimeTz(local, 60));
    // The same instant with another offset is another value.
    EXPECT_NE(DatetimeTz(local, 60), DatetimeTz(Datetime(2020, 1, 1, 12), 0));
    EXPECT_EQ(DatetimeTz(local, 60).utcDatetime(),
              DatetimeTz(Datetime(2020, 1, 1, 12), 0).utcDatetime());
}

TEST(DatetimeTzTest, UtcDatetimeMovesByTheOffset)
{
    // The cases cross borders on purpose. 22:00 on 1752-09-02 at -180 moves three hours forward
    // and lands on 09-14, because the dates between do not exist. A 24:00 time at offset 0 comes
    // out as 00:00 of the same date. Taking 1439 minutes from 01:00 on March 1 goes back a day
    // less one minute, to 01:01 on February 29.
    struct {
        DatetimeTz value;
        Datetime   utc;
    } cases[] = {
        {DatetimeTz(Datetime(2020, 1, 1, 13, 45), 60),
         Datetime(2020, 1, 1, 12, 45)},
        {DatetimeTz(Datetime(2020, 1, 1, 0, 30), 60),
         Datetime(2019, 12, 31, 23, 30)},
        {DatetimeTz(Datetime(1752, 9, 2, 22), -180),
         Datetime(1752, 9, 14, 1)},
        {DatetimeTz(Datetime(Date(2020, 1, 1), Time()), 0),
         Datetime(2020, 1, 1, 0)},
        {DatetimeTz(Datetime(2020, 3, 1, 1), 1439),
         Datetime(2020, 2, 29, 1, 1)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.utc, c.value.utcDatetime()) << c.value;
    }
}

TEST(DatetimeTzTest, Validity)
{
    const Datetime noon(2020, 1, 1, 12);
    // A default Time is 24:00, which makes this the special time that refuses a nonzero offset.
    const Datetime endOfDay(Date(2020, 1, 1), Time());
    EXPECT_TRUE(DatetimeTz::isValid(noon, 0));
    EXPECT_TRUE(DatetimeTz::isValid(noon, 1439));
    EXPECT_TRUE(DatetimeTz::isValid(noon, -1439));
    EXPECT_FALSE(DatetimeTz::isValid(noon, 1440));
    EXPECT_FALSE(DatetimeTz::isValid(noon, -1440));
    EXPECT_TRUE(DatetimeTz::isValid(endOfDay, 0));
    EXPECT_FALSE(DatetimeTz::isValid(endOfDay, 60));
    EXPECT_FALSE(DatetimeTz::isValid(Datetime(), -1));
}

TEST(DatetimeTzTest, LocalDatetimeIsStoredInTheCurrentForm)
{
    // 45,000,000 milliseconds are 12:30, the same time as the 45,000,000,000 microseconds expected
    // below.
    const DatetimeTz value(
        Datetime::fromRepresentation(legacyTzWord(730120, 45000000)), 60);
    EXPECT_EQ(Datetime::fromSerialAndMicroseconds(730120, 45000000000LL)
                  .representation(),
              value.localDatetime().representation());
    DatetimeTz copy(value);
    // The setter has to convert as the constructor does; serial 1 with 0 milliseconds is midnight
    // of 0001-01-01.
    copy.setDatetimeTz(Datetime::fromRepresentation(legacyTzWord(1, 0)), 0);
    EXPECT_EQ(Datetime(1, 1, 1, 0).representation(),
              copy.localDatetime().representation());
}

TEST(DatetimeTzTest, Printing)
{
    const DatetimeTz value(Datetime(2020, 1, 1, 13, 45), 60);
    std::ostringstream out;
    out << value;
    EXPECT_EQ("01JAN2020_13:45:00.000000+0100", out.str());

    std::ostringstream indented;
    value.print(indented, 1, 4);
    EXPECT_EQ("    01JAN2020_13:45:00.000000+0100\n", indented.str());
    std::ostringstream continued;
    value.print(continued, -1, 4);
    EXPECT_EQ("01JAN2020_13:45:00.000000+0100\n", continued.str());

    std::ostringstream negative;
    // 330 minutes are 5 hours 30, printed as -0530. 6000 minutes are 100 hours, which two digits
    // cannot hold, so XX stands in their place.
    negative << DatetimeTz(Datetime(), -330) << ' '
             << DatetimeTz(Datetime(1, 1, 1), 6000);
    EXPECT_EQ("01JAN0001_24:00:00.000000-0530 "
              "01JAN0001_00:00:00.000000+XX00",
              negative.str());

    std::ostringstream wide;
    // The text has 30 characters, so width 32 adds two fill characters in front of the whole, not
    // in front of the offset.
    wide << std::setw(32) << std::setfill('*') << value;
    EXPECT_EQ("**01JAN2020_13:45:00.000000+0100", wide.str());

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    failed << value;
    value.print(failed, 1, 1);
    failed.clear();
    EXPECT_EQ("", failed.str());
}

}  // close unnamed namespace
