/*
 * Checks the names of the severity scale in both directions, its order, and the inputs that must
 * be refused, using tables of cases.
 */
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
        // Wrapped in a string so that the texts are compared, not the two pointers.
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

TEST(SeverityTest, FromNameIgnoresCaseAndWantsTheWholeName)
{
    const struct {
        const char *name;
        int         rc;
        int         value;
    } k_CASES[] = {
        {"OFF", 0, 0},      {"fatal", 0, 32},  {"Error", 0, 64},
        {"warn", 0, 96},    {"INFO", 0, 128},  {"dEbUg", 0, 160},
        {"Trace", 0, 192},  {"none", 0, 224},
        {"WARNING", -1, 0}, {"INF", -1, 0},    {"", -1, 0},
        {" INFO", -1, 0},   {"INFO ", -1, 0},  {"(* UNKNOWN *)", -1, 0},
    };
    for (const auto &c : k_CASES) {
        // 7 is no named level, so finding it afterwards proves that a failed call stored nothing.
        int value = 7;
        EXPECT_EQ(c.rc, kivl_Severity::fromName(&value, c.name))
            << "'" << c.name << "'";
        EXPECT_EQ(c.rc == 0 ? c.value : 7, value) << "'" << c.name << "'";
    }
    // A NUL inside the text is not the end of it.
    int value = 7;
    // The length is given explicitly: INFO, the NUL and x make 6 characters. Built from the bare
    // literal, the view would end at the NUL and match INFO.
    EXPECT_EQ(-1, kivl_Severity::fromName(&value,
                                          std::string_view("INFO\0x", 6)));
    EXPECT_EQ(7, value);
}

}  // close unnamed namespace
