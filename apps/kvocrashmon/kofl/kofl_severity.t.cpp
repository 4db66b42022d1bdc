/*
 * Checks both directions of the severity name table by running rows of input and expected result
 * through the two functions.
 */
#include <kvocrashmon/kofl/kofl_severity.h>

#include <gtest/gtest.h>

#include <cstring>

namespace test_severity {

using kvocrashmon::kofl::Severity;

TEST(SeverityTest, NamesAndValues)
{
    const struct {
        int         value;
        const char *name;
    } cases[] = {
        {0, "OFF"},    {32, "FATAL"},  {64, "ERROR"}, {96, "WARN"},           {128, "INFO"},
        {160, "DEBUG"}, {192, "TRACE"}, {224, "NONE"}, {100, "(* UNKNOWN *)"}, {-1, "(* UNKNOWN *)"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, Severity::toAscii(c.value)) << c.value;
    }

    // "WARNX" with length 4 matches because only the first four characters count, while "WARNING"
    // with 7 and "WAR" with 3 fail on length. In failing rows the value column is not used.
    const struct {
        const char *text;
        int         length;
        int         rc;
        int         value;
    } texts[] = {
        {"warn", 4, 0, 96},  {"Warn", 4, 0, 96},     {"WARNING", 7, -1, 0}, {"WARNX", 4, 0, 96},
        {"trace", 5, 0, 192}, {"nOnE", 4, 0, 224},   {"off", 3, 0, 0},      {"", 0, -1, 0},
        {"WAR", 3, -1, 0},    {"debug", -1, -1, 0},
    };
    for (const auto &c : texts) {
        // -7 is no severity, so a failed call that wrote to the output would show; 0 would not do,
        // being the value of OFF.
        int value = -7;
        EXPECT_EQ(c.rc, Severity::fromAscii(&value, c.text, c.length)) << c.text;
        EXPECT_EQ(0 == c.rc ? c.value : -7, value) << c.text;
    }
}

}  // namespace test_severity
