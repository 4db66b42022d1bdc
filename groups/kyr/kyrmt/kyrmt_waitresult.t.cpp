/*
 * Checks that success alone is 0, that the two failures differ, and that each value has its text.
 */
#include <kyrmt_waitresult.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WaitResultTest, ValuesAndNames)
{
    EXPECT_EQ(0, kyrmt::WaitResult::e_SUCCESS);
    EXPECT_NE(0, kyrmt::WaitResult::e_TIMED_OUT);
    EXPECT_NE(0, kyrmt::WaitResult::e_FAILED);
    EXPECT_NE(int(kyrmt::WaitResult::e_TIMED_OUT),
              int(kyrmt::WaitResult::e_FAILED));

    struct {
        int         value;
        const char *name;
    } const cases[] = {{0, "SUCCESS"}, {1, "TIMED_OUT"}, {-1, "FAILED"},
                       {258, "(* UNKNOWN *)"}};
    for (const auto &c : cases) {
        // Wrapping the expected name in std::string compares the characters, not the pointers.
        EXPECT_EQ(std::string(c.name), kyrmt::WaitResult::name(c.value));
    }
}

}  // close unnamed namespace
