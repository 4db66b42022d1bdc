/*
 * Runs a table of codes through toAscii and pins two enumerators to their numbers.
 */
#include <sqeat_electorresult.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ElectorResultTest, EveryResultPrintsItsNameAndOthersAreUnknown)
{
    using sqeat::ElectorResult;
    // The unknown cases sit next to the known ranges: 1 above 0, -6 below -5, -102 below -101, and
    // 100 as a sign slip of -100.
    const struct {
        int         value;
        const char *name;
    } cases[] = {
        {0, "SUCCESS"},           {-1, "INTERNAL_ERROR"},
        {-2, "TIMEOUT"},          {-3, "INVALID_ARGUMENT"},
        {-4, "NOT_CONNECTED"},    {-5, "DISCONNECTED"},
        {-100, "UNKNOWN_GROUP"},  {-101, "WRONG_SERVICE_INTENT"},
        {1, "(* UNKNOWN *)"},     {-6, "(* UNKNOWN *)"},
        {100, "(* UNKNOWN *)"},   {-102, "(* UNKNOWN *)"},
    };
    for (const auto &c : cases) {
        // The std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(std::string(c.name), ElectorResult::toAscii(c.value))
            << c.value;
    }
    EXPECT_EQ(-101, ElectorResult::WRONG_SERVICE_INTENT);
    EXPECT_EQ(-100, ElectorResult::UNKNOWN_GROUP);
}

}  // namespace
