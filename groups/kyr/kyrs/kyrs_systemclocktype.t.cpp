/*
 * Pins the numeric values of the two clock enumerators and checks that validity and naming accept
 * plain integers, so the neighbours of the valid range, -1 and 2, can be probed.
 */
#include <kyrs_systemclocktype.h>

#include <gtest/gtest.h>

namespace {

using kyrs::SystemClockType;

TEST(SystemClockTypeTest, ValuesAndNames)
{
    static_assert(SystemClockType::e_REALTIME == 0);
    static_assert(SystemClockType::e_MONOTONIC == 1);
    EXPECT_TRUE(SystemClockType::isValid(0));
    EXPECT_TRUE(SystemClockType::isValid(1));
    EXPECT_FALSE(SystemClockType::isValid(2));
    EXPECT_FALSE(SystemClockType::isValid(-1));
    EXPECT_STREQ("REALTIME", SystemClockType::name(0));
    EXPECT_STREQ("MONOTONIC", SystemClockType::name(1));
    EXPECT_STREQ("(* UNKNOWN *)", SystemClockType::name(2));
}

}  // close unnamed namespace
