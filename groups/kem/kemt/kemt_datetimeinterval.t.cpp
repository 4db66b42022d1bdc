/*
 * Checks interval arithmetic mainly through tables that pair raw inputs with the exact stored days
 * and microseconds. The interval helper builds values through setInterval, so operands may be
 * given in unnormalised form, and text renders them through operator<<. Equality compares the
 * stored fields, so the comparisons also check that results are normalised. The last test provokes
 * contract failures under a ViolationRecorder and needs execution to continue after each of them.
 */
#include <kemt_datetimeinterval.h>

#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

using kemt::DatetimeInterval;

// Spelled out here instead of taken from the class, so a changed class constant makes the tests
// fail.
const std::int64_t k_DAY_MICROSECONDS = 86400000000LL;
const std::int64_t k_HOUR             = 3600000000LL;

// Stops compilation if a member is added that needs its own copy or destruction code.
static_assert(std::is_trivially_copyable_v<DatetimeInterval>);

std::string text(const DatetimeInterval &interval)
{
    std::ostringstream out;
    out << interval;
    return out.str();
}

DatetimeInterval interval(std::int64_t days, std::int64_t microseconds)
{
    DatetimeInterval result;
    result.setInterval(days, microseconds);
    return result;
}

TEST(DatetimeIntervalTest, SetIntervalNormalises)
{
    // The rows cover both borrow directions, carries of several days, exact cancellation and the
    // upper day limit. In (5, -1 day - 1) the carry gives 4 days and -1, and the borrow then gives
    // 3 days and one day less a microsecond.
    struct {
        std::int64_t days, microseconds;
        int          expectedDays;
        std::int64_t expectedMicroseconds;
    } cases[] = {
        {1, -1, 0, k_DAY_MICROSECONDS - 1},
        {-1, 1, 0, -(k_DAY_MICROSECONDS - 1)},
        {0, 2 * k_DAY_MICROSECONDS + 5, 2, 5},
        {0, -k_DAY_MICROSECONDS, -1, 0},
        {3, -3 * k_DAY_MICROSECONDS, 0, 0},
        {-2, 3 * k_DAY_MICROSECONDS + 7, 1, 7},
        {5, -k_DAY_MICROSECONDS - 1, 3, k_DAY_MICROSECONDS - 1},
        {0, -1, 0, -1},
        {std::numeric_limits<std::int32_t>::max(), k_DAY_MICROSECONDS - 1,
         std::numeric_limits<std::int32_t>::max(), k_DAY_MICROSECONDS - 1},
    };
    for (const auto &c : cases) {
        const DatetimeInterval value = interval(c.days, c.microseconds);
        EXPECT_EQ(c.expectedDays, value.days())
            << c.days << ", " << c.microseconds;
        EXPECT_EQ(c.expectedMicroseconds, value.microseconds())
            << c.days << ", " << c.microseconds;
    }
}

TEST(DatetimeIntervalTest, FieldsOfPackedFormsAreTakenAsTheyAre)
{
    // Being constexpr, this also proves that the builder works in constant expressions. The
    // variable hides the helper function of the same name, so the value to compare with is built
    // by calling setInterval directly.
    constexpr DatetimeInterval interval =
        DatetimeInterval::fromDaysAndMicroseconds(-3, -86399999999LL);
    EXPECT_EQ(-3, interval.days());
    EXPECT_EQ(-86399999999LL, interval.microseconds());
    DatetimeInterval same;
    same.setInterval(-3, -86399999999LL);
    EXPECT_EQ(same, interval);
}

TEST(DatetimeIntervalTest, PartsAreSummedExactlyWithoutOverflow)
{
    // In the second row the whole days are 2 - 2 + 1 - 1 + 1 = 1 with no remainder. The row of
    // 90000000000000 seconds would be 9e19 microseconds, beyond 64 bits; split first, it gives
    // 1041666666 days and 57600 seconds.
    struct {
        int          days;
        std::int64_t h, m, s, ms, us;
        int          expectedDays;
        std::int64_t expectedMicroseconds;
    } cases[] = {
        {1, 2, 3, 4, 0, 5, 1, 2 * k_HOUR + 3 * 60000000LL + 4000000 + 5},
        {0, 48, -2880, 86400, -86400000, k_DAY_MICROSECONDS, 1, 0},
        {1, -25, 0, 0, 0, 0, 0, -k_HOUR},
        {0, 24000000, 0, 0, 0, 0, 1000000, 0},
        {0, 0, 0, 0, 0, -1, 0, -1},
        // Each part alone would overflow 64 bits in microseconds.
        {0, 0, 0, 0, 9000000000000000LL, 0, 104166666, 57600000000LL},
        {0, 0, 0, 90000000000000LL, 0, 0, 1041666666, 57600000000LL},
        {-3, 0, 0, 0, 0, -k_DAY_MICROSECONDS * 2, -5, 0},
    };
    for (const auto &c : cases) {
        DatetimeInterval value;
        value.setIntervalFromParts(c.days, c.h, c.m, c.s, c.ms, c.us);
        EXPECT_EQ(c.expectedDays, value.days()) << value;
        EXPECT_EQ(c.expectedMicroseconds, value.microseconds()) << value;
        // The constructor must agree with the setter for the same parts.
        EXPECT_EQ(value, DatetimeInterval(c.days, c.h, c.m, c.s, c.ms, c.us));
    }
}

TEST(DatetimeIntervalTest, AddingUnitsNormalises)
{
    // The additions form a chain: each starts from the value the previous one left, so an early
    // failure also upsets the later expectations.
    DatetimeInterval value(1);
    value.addSeconds(-86401);
    EXPECT_EQ(interval(0, -1000000), value);
    // 1441 minutes are one day and one minute; added to minus one second they leave 1 day and 59
    // seconds.
    value.addMinutes(1441);
    EXPECT_EQ(interval(1, 59000000), value);
    value.addHours(-25);
    EXPECT_EQ(interval(0, -(k_HOUR - 59000000)), value);
    // Two days plus -3541 seconds need a borrow, giving 1 day and 82859 seconds.
    value.addMilliseconds(86400000LL * 2);
    EXPECT_EQ(interval(1, k_DAY_MICROSECONDS - k_HOUR + 59000000), value);
    value.addMicroseconds(-k_DAY_MICROSECONDS);
    EXPECT_EQ(interval(0, k_DAY_MICROSECONDS - k_HOUR + 59000000), value);
    // This takes the opposite borrow: -1 day with 82859 seconds becomes 0 days and -3541 seconds.
    value.addDays(-1);
    EXPECT_EQ(interval(0, -k_HOUR + 59000000), value);

    // The total setters replace the value, so the chain above has no effect from here on.
    value.setTotalSeconds(-90061);   // -(1 day 1:01:01)
    EXPECT_EQ(-1, value.days());
    EXPECT_EQ(-3661000000LL, value.microseconds());
    value.setTotalSeconds(86400);
    EXPECT_EQ(interval(1, 0), value);
    value.setTotalMilliseconds(-1);
    EXPECT_EQ(interval(0, -1000), value);
    value.setTotalMilliseconds(86400001);
    EXPECT_EQ(interval(1, 1000), value);
}

TEST(DatetimeIntervalTest, PartsTotalsAndSeconds)
{
    // With all parts negative, each accessor must return its part with the minus sign.
    const DatetimeInterval value(-2, -3, -4, -5, -6, -7);
    EXPECT_EQ(-2, value.days());
    EXPECT_EQ(-3, value.hours());
    EXPECT_EQ(-4, value.minutes());
    EXPECT_EQ(-5, value.seconds());
    EXPECT_EQ(-6, value.milliseconds());
    // The 7 microseconds are dropped toward zero, so the total ends in -6 milliseconds, not -7.
    EXPECT_EQ(-(2 * 86400000LL + 3 * 3600000 + 4 * 60000 + 5000 + 6),
              value.totalMilliseconds());
    EXPECT_DOUBLE_EQ(-(2 * 86400.0 + 3 * 3600 + 4 * 60 + 5.006007),
                     value.inSeconds());
    EXPECT_DOUBLE_EQ(1.5, interval(0, 1500000).inSeconds());

    // The largest interval shows that the total in milliseconds is formed in 64 bits; its last 999
    // microseconds are truncated away.
    const DatetimeInterval largest(std::numeric_limits<std::int32_t>::max(),
                                   23, 59, 59, 999, 999);
    EXPECT_EQ(2147483647LL * 86400000 + 86399999, largest.totalMilliseconds());
}

TEST(DatetimeIntervalTest, InSecondsKeepsWholeSecondsExact)
{
    struct Case {
        int          days;
        std::int64_t microseconds;
        double       expected;
    } const cases[] = {
        {0, 0, 0.0},
        {1, 0, 86400.0},
        {0, 1500000, 1.5},
        {0, -1, -0.000001},
        {-1, -500000, -86400.5},
        {1, 1, 86400.000001},
        {0, -1500000, -1.5},
        {-2, -k_DAY_MICROSECONDS + 1, -2 * 86400.0 - 86399.999999},
    };
    // Fractions such as 0.000001 have no exact binary form, so these comparisons allow a few units
    // in the last place.
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(c.expected, interval(c.days, c.microseconds)
                                         .inSeconds())
            << c.days << " days " << c.microseconds << " us";
    }
    // Whole numbers and halves are exact in binary, so plain equality is required here.
    EXPECT_EQ(0.0, DatetimeInterval().inSeconds());
    EXPECT_EQ(86400.0, interval(1, 0).inSeconds());
    EXPECT_EQ(-86400.5, interval(-1, -500000).inSeconds());

    // Far beyond a day count's worth of seconds the whole seconds stay
    // exact and the fraction keeps the sign of the interval.
    const std::int64_t seconds = (std::int64_t(1) << 40) + 12345;
    // The total is about 1.1e12 seconds, or 12725829 whole days, which still fits the day field.
    // The quarter second is exact in binary, so the sum can be compared without tolerance.
    DatetimeInterval big;
    big.setTotalSeconds(seconds);
    big.addMicroseconds(250000);
    EXPECT_EQ(double(seconds) + 0.25, big.inSeconds());
    EXPECT_EQ(double(seconds), std::trunc(big.inSeconds()));
    DatetimeInterval negative;
    negative.setTotalSeconds(-seconds);
    negative.addMicroseconds(-250000);
    EXPECT_EQ(-(double(seconds) + 0.25), negative.inSeconds());
}

TEST(DatetimeIntervalTest, OrderingFollowsTheTotalLength)
{
    // The values stand in strictly ascending order, so the index is the expected rank. The loops
    // compare each pair in both directions and each value with itself.
    const DatetimeInterval values[] = {
        interval(-3, -5), interval(-3, 0), interval(0, -k_DAY_MICROSECONDS + 1),
        interval(0, -1),  interval(0, 0),  interval(0, 1),
        interval(0, k_DAY_MICROSECONDS - 1), interval(1, 0), interval(1, 1),
    };
    const int n = sizeof values / sizeof *values;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(i < j, values[i] < values[j]) << i << " " << j;
            EXPECT_EQ(i == j, values[i] == values[j]) << i << " " << j;
        }
    }
}

TEST(DatetimeIntervalTest, SumDifferenceAndNegation)
{
    const DatetimeInterval a = interval(1, 5);
    const DatetimeInterval b = interval(0, 10);
    EXPECT_EQ(interval(1, 15), a + b);
    // 1 day and 5 microseconds less 10 leaves (1, -5), which a borrow turns into one day less 5
    // microseconds. The reverse difference must give the exact opposite.
    EXPECT_EQ(interval(0, k_DAY_MICROSECONDS - 5), a - b);
    EXPECT_EQ(interval(0, -(k_DAY_MICROSECONDS - 5)), b - a);
    EXPECT_EQ(interval(-1, -5), -a);
    EXPECT_EQ(interval(0, 0), a - a);
    DatetimeInterval c = a;
    c += b;
    c -= b;
    EXPECT_EQ(a, c);
}

TEST(DatetimeIntervalTest, Printing)
{
    // The two rows at the limits of the day range give 27 characters, the longest text. The rows
    // with 0 days show that the sign then comes from the microseconds.
    struct {
        DatetimeInterval value;
        const char      *expected;
    } cases[] = {
        {DatetimeInterval(1, 2, 3, 4, 0, 5), "+1_02:03:04.000005"},
        {interval(0, -1000000), "-0_00:00:01.000000"},
        {DatetimeInterval(-3, -1), "-3_01:00:00.000000"},
        {DatetimeInterval(), "+0_00:00:00.000000"},
        {interval(0, 123456), "+0_00:00:00.123456"},
        {interval(std::numeric_limits<std::int32_t>::max(), k_DAY_MICROSECONDS - 1),
         "+2147483647_23:59:59.999999"},
        {interval(std::numeric_limits<std::int32_t>::min(), -(k_DAY_MICROSECONDS - 1)),
         "-2147483648_23:59:59.999999"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, text(c.value));
        char buffer[32];
        // The returned length does not count the terminating NUL.
        EXPECT_EQ(int(std::string(c.expected).size()),
                  c.value.printToBuffer(buffer, sizeof buffer));
        EXPECT_STREQ(c.expected, buffer);
    }

    const DatetimeInterval value(1);
    std::ostringstream indented;
    // Level 2 with 2 spaces per level gives four blanks, and a non-negative spacesPerLevel ends
    // the line.
    value.print(indented, 2, 2);
    EXPECT_EQ("    +1_00:00:00.000000\n", indented.str());
    std::ostringstream wide;
    // The width must apply to the whole text of 18 characters, leaving two blanks of padding. This
    // holds because print inserts the text as one string; written in pieces, only the first piece
    // would be padded.
    wide << std::left << std::setw(20) << value << '|';
    EXPECT_EQ("+1_00:00:00.000000  |", wide.str());
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    failed << value;
    failed.clear();
    EXPECT_EQ("", failed.str());
}

TEST(DatetimeIntervalTest, DaysBeyondThirtyTwoBitsFailTheContract)
{
    kyrs::ViolationRecorder violations;
    DatetimeInterval        value(7);
    // 2147483648 is one above the largest day count; the refused call must leave the 7 days in
    // place.
    value.setInterval(std::int64_t(1) << 31, 0);
    EXPECT_EQ(DatetimeInterval(7), value);
    // The day field starts at its maximum and the 24 hours add one more, so the check must see the
    // sum before it is narrowed.
    value.setIntervalFromParts(std::numeric_limits<std::int32_t>::max(), 24);
    EXPECT_EQ(DatetimeInterval(7), value);
    // The smallest day count itself is accepted and adds no violation; the step one day below it
    // is the third.
    value.setInterval(std::numeric_limits<std::int32_t>::min(), 0);
    value.addMicroseconds(-k_DAY_MICROSECONDS);
    EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), value.days());
    EXPECT_EQ(3, violations.count());
}

}  // close unnamed namespace
