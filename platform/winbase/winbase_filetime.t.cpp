/*
 * Checks FileTimeToSystemTime against known instants, among them the first and the last tick it
 * converts, and checks that values from 2^63 up and null pointers are refused. The helper fileTime
 * builds the input from a plain 64-bit count.
 */
#include <winbase_filetime.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

FILETIME fileTime(std::uint64_t ticks)
{
    return FILETIME{DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
}

TEST(WinbaseFileTime, CalendarFieldsOfKnownInstants)
{
    struct Case {
        std::uint64_t ticks;
        WORD          year, month, dayOfWeek, day, hour, minute, second, milliseconds;
    };
    // The fields follow the ticks in the order of SYSTEMTIME. In the leap-day row, 59 days after
    // January 1 is February 29, and 453010120000 ticks are 45301.012 seconds, or 12:35:01.012.
    const Case cases[] = {
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},                                  // Monday
        {116444736000000000ULL, 1970, 1, 4, 1, 0, 0, 0, 0},              // Thursday
        {125911584000000000ULL + 9999, 2000, 1, 6, 1, 0, 0, 0, 0},       // Saturday, < 1 ms dropped
        {125911584000000000ULL + 864000000000ULL * 59 + 453010120000ULL, // 2000-02-29 12:35:01.012
         2000, 2, 2, 29, 12, 35, 1, 12},
        {(std::uint64_t(1) << 63) - 1, 30828, 9, 4, 14, 2, 48, 5, 477},  // the last one
    };
    for (const Case &c : cases) {
        const FILETIME ft = fileTime(c.ticks);
        SYSTEMTIME     st = {};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(c.year, st.wYear) << c.ticks;
        EXPECT_EQ(c.month, st.wMonth) << c.ticks;
        EXPECT_EQ(c.dayOfWeek, st.wDayOfWeek) << c.ticks;
        EXPECT_EQ(c.day, st.wDay) << c.ticks;
        EXPECT_EQ(c.hour, st.wHour) << c.ticks;
        EXPECT_EQ(c.minute, st.wMinute) << c.ticks;
        EXPECT_EQ(c.second, st.wSecond) << c.ticks;
        EXPECT_EQ(c.milliseconds, st.wMilliseconds) << c.ticks;
    }
}

TEST(WinbaseFileTime, ValuesFromTwoToTheSixtyThreeUpAreRefused)
{
    // The smallest and the largest value of the refused range.
    for (std::uint64_t ticks : {std::uint64_t(1) << 63, ~std::uint64_t(0)}) {
        const FILETIME ft = fileTime(ticks);
        // The sevens are markers: a refused call must leave them in place.
        SYSTEMTIME     st = {7, 7, 7, 7, 7, 7, 7, 7};
        // Clears the last error, so that an older value cannot pass for the expected one.
        SetLastError(0);
        EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        EXPECT_EQ(7, st.wYear) << "left untouched";
        EXPECT_EQ(7, st.wMilliseconds);
    }
    const FILETIME ft = fileTime(0);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, nullptr));
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, nullptr));
}

}  // close unnamed namespace
