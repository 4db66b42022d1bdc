/*
 * Checks the epoch conversions against fixed dates, mainly at the edges: the epoch itself, 24:00,
 * the end of the 32-bit range, and the first and last dates. The tables pair an input with its
 * expected result, and a failure prints the input to identify the row.
 */
#include <kemt_epochutil.h>

#include <kemt_datetime.h>

#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kemt::Datetime;
using kemt::EpochUtil;

TEST(EpochUtilTest, Epoch)
{
    EXPECT_EQ(Datetime(1970, 1, 1, 0, 0), EpochUtil::epoch());
    EXPECT_EQ(719165, EpochUtil::epoch().serialDate());
}

TEST(EpochUtilTest, ConvertToSeconds)
{
    // The 1969 row shows rounding toward the earlier second: half a second before the epoch is -1,
    // not 0. The row one past 2147483647 is accepted here, unlike in convertToTimeT. For
    // 0001-01-01, serial day 1, the count is (1 - 719165) * 86400.
    struct { Datetime datetime; std::int64_t seconds; } cases[] = {
        {Datetime(1970, 1, 1, 0, 0), 0},
        {Datetime(1970, 1, 1, 0, 0, 1, 999, 999), 1},
        {Datetime(1970, 1, 2, 24, 0), 86400},      // 24:00 is 00:00
        {Datetime(1969, 12, 31, 23, 59, 59, 500), -1},
        {Datetime(2038, 1, 19, 3, 14, 7), 2147483647},
        {Datetime(2038, 1, 19, 3, 14, 8), 2147483648LL},
        {Datetime(2009, 2, 13, 23, 31, 30), 1234567890},
        {Datetime(1, 1, 1, 0, 0), -719164LL * 86400},
        {Datetime(9999, 12, 31, 23, 59, 59), (3652061LL - 719165) * 86400
                                                 + 86399},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.seconds, EpochUtil::convertToSeconds(c.datetime))
            << c.datetime;
    }
}

TEST(EpochUtilTest, ConvertToTimeTAcceptsTheThirtyTwoBitRangeOnly)
{
    // The fraction is dropped before the upper limit is checked, so 03:14:07.999999 still passes,
    // while a single microsecond before the epoch is refused.
    struct { Datetime datetime; int rc; std::int64_t seconds; } cases[] = {
        {Datetime(1970, 1, 1, 0, 0), 0, 0},
        {Datetime(1970, 1, 1, 24, 0), 0, 0},
        {Datetime(2038, 1, 19, 3, 14, 7), 0, 2147483647},
        {Datetime(2038, 1, 19, 3, 14, 7, 999, 999), 0, 2147483647},
        {Datetime(2038, 1, 19, 3, 14, 8), 1, 0},
        {Datetime(1969, 12, 31, 23, 59, 59, 999, 999), 1, 0},
        {Datetime(1, 1, 1, 0, 0), 1, 0},
        {Datetime(9999, 12, 31, 0, 0), 1, 0},
    };
    for (const auto &c : cases) {
        // No row expects -7 as a result, so finding it afterwards proves that a failing call
        // stored nothing.
        std::int64_t seconds = -7;
        EXPECT_EQ(c.rc, EpochUtil::convertToTimeT(&seconds, c.datetime))
            << c.datetime;
        EXPECT_EQ(0 == c.rc ? c.seconds : -7, seconds) << c.datetime;
    }
}

TEST(EpochUtilTest, ConvertFromTimeIntervalTruncatesNanoseconds)
{
    // Truncation is toward zero for both signs: 999 ns adds nothing, and -1999 ns becomes -1
    // microsecond, giving .999999 of the previous second.
    struct { kyrs::TimeInterval interval; Datetime datetime; } cases[] = {
        {kyrs::TimeInterval(0, 0), Datetime(1970, 1, 1, 0, 0)},
        {kyrs::TimeInterval(1, 999), Datetime(1970, 1, 1, 0, 0, 1)},
        {kyrs::TimeInterval(1234567890, 123456789),
         Datetime(2009, 2, 13, 23, 31, 30, 123, 456)},
        {kyrs::TimeInterval(-1, -500000000),
         Datetime(1969, 12, 31, 23, 59, 58, 500)},
        {kyrs::TimeInterval(0, -1999), Datetime(1969, 12, 31, 23, 59, 59, 999,
                                                999)},
        {kyrs::TimeInterval(4102444800LL, 0), Datetime(2100, 1, 1, 0, 0)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.datetime, EpochUtil::convertFromTimeInterval(c.interval))
            << c.interval;
    }
}

}  // namespace
