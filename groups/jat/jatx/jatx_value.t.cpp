/*
 * Checks the printed form and the presence of a name together, over one table of error codes.
 */
#include <jatx_value.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {
namespace valuetest {

using jatx::Value;

TEST(ValueTest, ErrorNamesAndPrintedForms)
{
    const struct {
        int         code;
        const char *printed;
    } cases[] = {
        {1, "#VALUE!"},   {2, "#DIV/0!"}, {3, "#NUM!"},    {4, "#N/A!"},
        {5, "#SYNTAX!"},  {6, "#NAME!"},  {7, "#BADNUM!"}, {0, "#Error(0)"},
        {8, "#Error(8)"}, {-1, "#Error(-1)"}, {-2, "#Error(-2)"},
    };
    for (const auto &c : cases) {
        std::ostringstream out;
        Value::printError(out, c.code);
        EXPECT_EQ(c.printed, out.str()) << c.code;
        // Codes 0 and 8 sit just outside the named range, so a bound that is off by one fails
        // here.
        const bool named = c.code >= 1 && c.code <= 7;
        EXPECT_EQ(named, Value::errorName(c.code) != nullptr) << c.code;
    }
}

}  // namespace valuetest
}  // close unnamed namespace
