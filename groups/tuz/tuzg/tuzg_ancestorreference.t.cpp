/*
 * Runs a table of names through `parseAncestorReference` and compares whether each is a reference,
 * then its rest and level count.
 */
#include <tuzg_ancestorreference.h>

#include <gtest/gtest.h>

namespace {

TEST(AncestorReference, ParsesLevelsAndRest)
{
    struct Case {
        const char *name;
        bool        isReference;
        const char *rest;
        int         levels;
    } cases[] = {
        {"'../../total'", true, "total", 2},
        {"../total", true, "total", 1},
        {"group/../total", true, "total", 1},
        {"../../../x", true, "x", 3},
        {"total", false, "", 0},
        {"'total'", false, "", 0},
        {"", false, "", 0},
        {"'", false, "", 0},
        {"..", false, "", 0},
        {"'../'", true, "", 1},
    };
    for (const Case &c : cases) {
        const auto parsed = tuzg::parseAncestorReference(c.name);
        ASSERT_EQ(c.isReference, parsed.has_value()) << c.name;
        // The rest and levels of the non-reference rows are fillers and are not compared. For
        // "'../'" the quotes go first, then "../" is cut, leaving an empty rest at level 1.
        if (parsed) {
            EXPECT_EQ(c.rest, parsed->first) << c.name;
            EXPECT_EQ(c.levels, parsed->second) << c.name;
        }
    }
}

}  // namespace
