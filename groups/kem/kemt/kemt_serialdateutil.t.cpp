/*
 * Checks that the conversion accepts existing dates, the first day after the 1752 gap included,
 * and reports the others without storing anything.
 */
#include <kemt_serialdateutil.h>

#include <gtest/gtest.h>

namespace {

TEST(SerialDateUtilTest, StoresValidDatesOnly)
{
    int serial = -7;
    EXPECT_EQ(0, kemt::SerialDateUtil::ymdToSerial(&serial, 1980, 1, 1));
    EXPECT_EQ(722817, serial);
    EXPECT_EQ(0, kemt::SerialDateUtil::ymdToSerial(&serial, 1752, 9, 14));
    EXPECT_EQ(639799, serial);

    struct { int y, m, d; } invalid[] = {
        {1752, 9, 3}, {1752, 9, 13}, {2001, 2, 29}, {2000, 13, 1},
        {0, 1, 1},    {10000, 1, 1}, {2000, 4, 31}, {2020, 1, 0},
    };
    for (const auto &c : invalid) {
        // Set again for each case, so that a store by a failing call is seen.
        serial = -7;
        EXPECT_EQ(-1, kemt::SerialDateUtil::ymdToSerial(&serial, c.y, c.m, c.d))
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(-7, serial);
    }
}

}  // close unnamed namespace
