/*
 * Checks an attribute's kinds, printed form, equality and use of memory. The printed text is
 * compared whole, spaces included, and equality runs through a table of pairs. The last test
 * counts blocks in a test allocator to see where string values live and that they are given back.
 */
#include <kivl_attribute.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

std::string printed(const kivl_Attribute &attribute)
{
    std::ostringstream out;
    attribute.print(out);
    return out.str();
}

TEST(AttributeTest, KindsAndPrint)
{
    const kivl_Attribute none("n");
    const kivl_Attribute small("userId", 42);
    // This number does not fit 32 bits, so a value cut to an int on the way would print
    // differently.
    const kivl_Attribute large("offset", std::int64_t(-5000000000LL));
    const kivl_Attribute text("app", "ledger");
    EXPECT_EQ(kivl_Attribute::e_NONE, none.kind());
    EXPECT_EQ(kivl_Attribute::e_INT32, small.kind());
    EXPECT_EQ(kivl_Attribute::e_INT64, large.kind());
    EXPECT_EQ(kivl_Attribute::e_STRING, text.kind());
    EXPECT_EQ("[ userId = 42 ]", printed(small));
    EXPECT_EQ("[ offset = -5000000000 ]", printed(large));
    EXPECT_EQ("[ app = ledger ]", printed(text));
    EXPECT_EQ("[ n =  ]", printed(none));
}

TEST(AttributeTest, Equality)
{
    const struct {
        kivl_Attribute lhs;
        kivl_Attribute rhs;
        bool           equal;
        const char    *why;
    } k_CASES[] = {
        {{"a", 1}, {"a", 1}, true, "same int"},
        {{"a", 1}, {"a", 2}, false, "other int"},
        {{"a", 1}, {"a", std::int64_t(1)}, false, "other kind"},
        {{"a", std::int64_t(1) << 40}, {"a", std::int64_t(1) << 40}, true,
         "same 64-bit"},
        {{"a", (std::int64_t(1) << 40) + 1}, {"a", std::int64_t(1) << 40},
         false, "low half differs"},
        {{"a", (std::int64_t(2) << 40)}, {"a", std::int64_t(1) << 40},
         false, "high half differs"},
        {{"a", "xy"}, {"a", "xy"}, true, "same text"},
        {{"a", "xy"}, {"a", "xyz"}, false, "other length"},
        {{"a", "xy"}, {"a", "xz"}, false, "other character"},
        {{"a", 1}, {"b", 1}, false, "other name"},
        {kivl_Attribute("a"), kivl_Attribute("a"), true, "no values"},
    };
    // Both operators run on each pair. The unequal 64-bit pairs differ in one half each: 2 << 40
    // and 1 << 40 both have zero low 32 bits, so comparing only those would call them equal.
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.equal, c.lhs == c.rhs) << c.why;
        EXPECT_EQ(!c.equal, c.lhs != c.rhs) << c.why;
    }
}

TEST(AttributeTest, StringValuesUseTheAllocator)
{
    kyrma::TestAllocator ta;
    {
        kivl_Attribute attribute("session",
                                 "a value long enough to need the heap", &ta);
        kivl_Attribute copy(attribute, &ta);
        EXPECT_EQ(attribute, copy);
        // One block for each string: the text is too long for the string's internal buffer, and
        // the copy allocates its own.
        EXPECT_EQ(2, ta.numBlocksInUse());
        // Changing the copy to an integer must not touch the original. The emptied string may keep
        // its block, so the count is checked for zero only after both attributes are gone.
        copy.setValue(7);
        EXPECT_EQ(kivl_Attribute::e_INT32, copy.kind());
        EXPECT_NE(attribute, copy);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
