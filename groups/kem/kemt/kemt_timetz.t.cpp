/*
 * Pins down the value semantics of `TimeTz`: strict equality, conversion to UTC within one day,
 * storage of legacy times and the printed form. Values are built from a `Time` and an offset in
 * minutes and compared as whole results, so the tests also rest on the equality and printing of
 * `Time`.
 */
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace {

using kemt::Time;
using kemt::TimeTz;

static_assert(sizeof(TimeTz) == 16, "a time word and an offset");

TEST(TimeTzTest, DefaultValueAndEquality)
{
    const TimeTz value;
    EXPECT_EQ(Time(), value.localTime());
    EXPECT_EQ(24, value.localTime().hour());
    EXPECT_EQ(0, value.offset());

    // Equal instants with different offsets differ.
    EXPECT_NE(TimeTz(Time(13, 0), 60), TimeTz(Time(12, 0), 0));
    EXPECT_EQ(TimeTz(Time(13, 0), 60), TimeTz(Time(13, 0), 60));
    // 24:00 and 00:00 are different stored values, although `utcTime` turns both into 00:00.
    EXPECT_NE(TimeTz(Time(), 0), TimeTz(Time(0, 0), 0));
}

TEST(TimeTzTest, UtcTimeWrapsWithinTheDay)
{
    // In the last two rows only offset % 1440 counts: 4321 leaves 1, so 12:00 goes back to 11:59;
    // the smallest int leaves -128, so 12:00 goes forward 128 minutes to 14:08.
    struct {
        TimeTz value;
        Time   utc;
    } cases[] = {
        {TimeTz(Time(13, 45), -330), Time(19, 15)},
        {TimeTz(Time(0, 30), 60), Time(23, 30)},
        {TimeTz(Time(23, 30), -60), Time(0, 30)},
        {TimeTz(Time(), 0), Time(0, 0)},       // arithmetic: 24:00 is 00:00
        {TimeTz(Time(12, 0), 1440 * 3 + 1), Time(11, 59)},
        {TimeTz(Time(12, 0), std::numeric_limits<int>::min()), Time(14, 8)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.utc, c.value.utcTime()) << c.value;
    }
}

TEST(TimeTzTest, LocalTimeIsStoredInTheCurrentForm)
{
    // 3600000 is one hour in legacy milliseconds; the stored form counts microseconds, hence 1000
    // times the number, plus the marker.
    const TimeTz value(Time::fromRepresentation(3600000), 60);
    EXPECT_EQ(Time::k_MARKER | 3600000000LL,
              value.localTime().representation());
    TimeTz assigned;
    assigned.setTimeTz(Time::fromRepresentation(60000), 0);
    EXPECT_EQ(Time::k_MARKER | 60000000LL,
              assigned.localTime().representation());
}

TEST(TimeTzTest, Printing)
{
    std::ostringstream out;
    out << TimeTz(Time(13, 45), -330);
    EXPECT_EQ("13:45:00.000000-0530", out.str());

    std::ostringstream indented;
    TimeTz().print(indented, 2, 1);
    EXPECT_EQ("  24:00:00.000000+0000\n", indented.str());

    std::ostringstream wide;
    // The text has 20 characters, so a width of 22 adds two blanks, at the end because of
    // `std::left`.
    wide << std::left << std::setw(22) << TimeTz(Time(1, 2), 6000) << '|';
    EXPECT_EQ("01:02:00.000000+XX00  |", wide.str());
}

}  // close unnamed namespace
