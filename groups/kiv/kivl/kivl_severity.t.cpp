#include <kivl_severity.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SeverityTest, NamesOfTheScaleAndUnknownValues)
{
    const struct {
        int         value;
        const char *name;
    } k_CASES[] = {
        {0, "OFF"},    {32, "FATAL"},  {64, "ERROR"},
        {96, "WARN"},  {128, "INFO"},  {160, "DEBUG"},
        {192, "TRACE"}, {224, "NONE"},
        {100, "(* UNKNOWN *)"}, {-1, "(* UNKNOWN *)"},
        {1, "(* UNKNOWN *)"},   {256, "(* UNKNOWN *)"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(std::string(c.name), kivl_Severity::toAscii(c.value))
            << "value " << c.value;
    }
}

TEST(SeverityTest, SmallerIsMoreSevere)
{
    EXPECT_LT(kivl_Severity::e_FATAL, kivl_Severity::e_ERROR);
    EXPECT_LT(kivl_Severity::e_WARN, kivl_Severity::e_INFO);
    EXPECT_LT(kivl_Severity::e_TRACE, kivl_Severity::e_NONE);
}

}  // close unnamed namespace
