/*
 * Checks the name of each defined code and the fallback text just outside the range, at -1 and 9.
 */
#include <zukt_errorcode.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ErrorCodeTest, NamesEveryCodeAndOnlyThose)
{
    const struct {
        int         value;
        const char *name;
    } k_CASES[] = {{0, "SUCCESS"},           {1, "UNSPECIFIED_ERROR"},
                   {2, "DISPOSED_OBJECT"},   {3, "WRONG_OBJECT_TYPE"},
                   {4, "READONLY"},          {5, "UNEXPECTED_TYPE"},
                   {6, "INVALID_ARG_COUNT"}, {7, "NOT_READABLE"},
                   {8, "ENGINE_DISABLED"},
                   {9, "(* UNKNOWN zukt::ErrorCode *)"},
                   {-1, "(* UNKNOWN zukt::ErrorCode *)"}};
    for (const auto &c : k_CASES) {
        EXPECT_EQ(std::string(c.name), zukt::ErrorCode::toString(c.value))
            << "value " << c.value;
    }
    // Pins the number itself, since the table above uses plain integers and would not notice a
    // renumbered enumerator.
    EXPECT_EQ(5, zukt::ErrorCode::e_UNEXPECTED_TYPE);
}

}  // namespace
