/*
 * Checks that the numbers 0 to 7 and the upper-case names agree through fromInt and toAscii, and
 * that both refuse numbers outside that range.
 */
#include <kivm_publicationtype.h>

#include <gtest/gtest.h>

#include <string>

TEST(PublicationTypeTest, NamesAndNumbersMatch)
{
    // Indexed by number without a bounds check, so it needs an entry for each number below
    // k_NUM_VALUES.
    const char *const names[] = {"UNSPECIFIED", "TOTAL", "COUNT", "MIN",
                                 "MAX",         "AVG",   "RATE",  "RATE_COUNT"};
    for (int i = 0; i < kivm_PublicationType::k_NUM_VALUES; ++i) {
        // Starts at the last value, so a fromInt that returned 0 without storing would fail the
        // comparison below for i = 0 to 6.
        kivm_PublicationType::Value value = kivm_PublicationType::RATE_COUNT;
        ASSERT_EQ(0, kivm_PublicationType::fromInt(&value, i)) << i;
        EXPECT_EQ(i, static_cast<int>(value));
        EXPECT_EQ(std::string(names[i]), kivm_PublicationType::toAscii(value));
    }
}

TEST(PublicationTypeTest, NumbersOutsideTheRangeAreRefused)
{
    // The last entry is the lowest 32-bit int, written as a subtraction because 2147483648 does
    // not fit in an int.
    for (int number : {-1, 8, 1000, -2147483647 - 1}) {
        kivm_PublicationType::Value value = kivm_PublicationType::MIN;
        EXPECT_EQ(-1, kivm_PublicationType::fromInt(&value, number)) << number;
        EXPECT_EQ(kivm_PublicationType::MIN, value) << number;
        EXPECT_EQ(nullptr, kivm_PublicationType::toAscii(
                               static_cast<kivm_PublicationType::Value>(number)));
    }
}
