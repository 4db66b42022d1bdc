/*
 * Exercises the scoped attribute container first as a plain set, then as printed text, then
 * attached to the calling thread's attribute context. The context tests look at the thread's
 * context directly through getContext(), so they see what the container did to it and not only
 * what the container reports. Nested blocks end the containers' lifetimes, and the checks after
 * each closing brace show what the destructor did.
 */
#include <meft_kivlscopedattributecontainer.h>

#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using meft::KivlScopedAttributeContainer;

std::string printed(const KivlScopedAttributeContainer &container,
                    int                                 level,
                    int                                 spacesPerLevel)
{
    std::ostringstream out;
    container.print(out, level, spacesPerLevel);
    return out.str();
}

TEST(KivlScopedAttributeContainerTest, HoldsASetOfAttributes)
{
    kyrma::TestAllocator         ta;
    KivlScopedAttributeContainer scope(&ta);
    EXPECT_TRUE(scope.addAttribute(kivl_Attribute("table", "prices")));
    EXPECT_TRUE(scope.addAttribute(kivl_Attribute("rows", 5)));
    // Name and value both equal, so this one is refused; the same name with another value, as in
    // the next call, is a separate member. The four calls therefore leave three attributes.
    EXPECT_FALSE(scope.addAttribute(kivl_Attribute("rows", 5)));
    EXPECT_TRUE(scope.addAttribute(kivl_Attribute("rows", 6)));
    EXPECT_EQ(3u, scope.attributes().size());
    EXPECT_TRUE(scope.hasValue(kivl_Attribute("table", "prices")));
    EXPECT_TRUE(scope.hasValue(kivl_Attribute("rows", 6)));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("rows", 7)));
    // The value's type takes part in equality: the set holds an int 5, and a 64-bit 5 under the
    // same name does not match it.
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("rows", std::int64_t(5))));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("table", "quotes")));
}

TEST(KivlScopedAttributeContainerTest, Print)
{
    KivlScopedAttributeContainer scope;
    EXPECT_EQ("[ ]\n", printed(scope, 0, 4));
    scope.addAttribute(kivl_Attribute("table", "prices"));
    scope.addAttribute(kivl_Attribute("rows", 5));
    // The indent is level times the absolute spacesPerLevel: 2 and 3 give six spaces, 1 and -2
    // give two. The negative sign also ends the text with a space instead of a newline.
    const struct {
        int         level;
        int         spacesPerLevel;
        const char *expected;
    } k_CASES[] = {
        {2, 3, "      [ [ table = prices ] [ rows = 5 ] ]\n"},
        {1, -2, "  [ [ table = prices ] [ rows = 5 ] ] "},
        {0, 4, "[ [ table = prices ] [ rows = 5 ] ]\n"},
        {-1, 4, "[ [ table = prices ] [ rows = 5 ] ]\n"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.expected, printed(scope, c.level, c.spacesPerLevel))
            << c.level << " " << c.spacesPerLevel;
    }
}

TEST(KivlScopedAttributeContainerTest, AttachedForItsLifetime)
{
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    // Later counts are compared with this one, so containers already attached to the thread do not
    // disturb the test.
    const int              before  = context->numAttributeContainers();
    const kivl_Attribute   table("table", "prices");
    const kivl_Attribute   row("row", 3);
    {
        KivlScopedAttributeContainer outer;
        outer.addAttribute(table);
        EXPECT_FALSE(outer.isInContext());
        EXPECT_FALSE(context->hasAttribute(table));
        outer.addToContext();
        EXPECT_TRUE(outer.isInContext());
        outer.addToContext();   // once only
        EXPECT_EQ(before + 1, context->numAttributeContainers());
        EXPECT_TRUE(context->hasAttribute(table));
        {
            // Created after outer and destroyed before it, which is the reverse order the
            // container requires on one thread.
            KivlScopedAttributeContainer inner;
            inner.addAttribute(row);
            inner.addToContext();
            EXPECT_EQ(before + 2, context->numAttributeContainers());
            EXPECT_TRUE(context->hasAttribute(row));
            // Attributes added later are seen too.
            inner.addAttribute(kivl_Attribute("late", 1));
            EXPECT_TRUE(context->hasAttribute(kivl_Attribute("late", 1)));
        }
        EXPECT_EQ(before + 1, context->numAttributeContainers());
        // The destructor of inner took out its own container only: row is gone, while table is
        // still found through outer.
        EXPECT_FALSE(context->hasAttribute(row));
        EXPECT_TRUE(context->hasAttribute(table));
    }
    EXPECT_EQ(before, context->numAttributeContainers());
    EXPECT_FALSE(context->hasAttribute(table));
}

TEST(KivlScopedAttributeContainerTest, NeverAddedLeavesTheContextAlone)
{
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    // Stays attached throughout, so if the destructor of a container that was never added removed
    // something anyway, the count or this attribute would show it.
    KivlScopedAttributeContainer kept;
    kept.addAttribute(kivl_Attribute("kept", 1));
    kept.addToContext();
    const int count = context->numAttributeContainers();
    {
        KivlScopedAttributeContainer unused;
        unused.addAttribute(kivl_Attribute("unused", 1));
    }
    EXPECT_EQ(count, context->numAttributeContainers());
    EXPECT_TRUE(context->hasAttribute(kivl_Attribute("kept", 1)));
}

}  // namespace
