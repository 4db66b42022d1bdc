/*
 * Runs both string overloads over one table of values that includes both ends of the int range.
 */
#include <kezm_aggregateutil.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(AggregateUtilTest, IntToStringGivesEmptyTextForTheUnsetInt)
{
    const struct {
        int         value;
        const char *text;
    } cases[] = {{0, "0"}, {-1, "-1"}, {INT_MAX, "2147483647"},
                 {INT_MIN + 1, "-2147483647"}, {INT_MIN, ""}};
    for (const auto &c : cases) {
        // Starts non-empty to show that the text is replaced: for INT_MIN, an untouched result
        // would still read "old".
        std::string text = "old";
        EXPECT_EQ(0, kezm_AggregateUtil::intToString(&text, c.value));
        EXPECT_EQ(c.text, text);
        std::pmr::string pmrText("old");
        EXPECT_EQ(0, kezm_AggregateUtil::intToString(&pmrText, c.value));
        EXPECT_EQ(c.text, std::string(pmrText));
    }
}

}  // close unnamed namespace
