#include <kivl_scopedattribute.h>

#include <kivl_attribute.h>
#include <kivl_attributecontext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

std::string printed(const kivl_AttributeContainer &container, int level,
                    int spacesPerLevel)
{
    std::ostringstream stream;
    container.print(stream, level, spacesPerLevel);
    return stream.str();
}

TEST(ScopedAttributeTest, HeldForTheScopeOnly)
{
    kivl_AttributeContext *context = kivl_AttributeContext::getContext();
    const int              before  = context->numAttributeContainers();
    const kivl_Attribute   id("ObjectId", std::int64_t(1) << 40);
    {
        kivl_ScopedAttribute outer("ObjectId", std::int64_t(1) << 40);
        EXPECT_EQ(before + 1, context->numAttributeContainers());
        EXPECT_TRUE(context->hasAttribute(id));
        {
            kivl_ScopedAttribute inner("ObjectId", 7);
            EXPECT_EQ(before + 2, context->numAttributeContainers());
            EXPECT_TRUE(context->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(7))));
        }
        EXPECT_FALSE(context->hasAttribute(kivl_Attribute("ObjectId", std::int64_t(7))));
        EXPECT_TRUE(context->hasAttribute(id));
    }
    EXPECT_EQ(before, context->numAttributeContainers());
    EXPECT_FALSE(context->hasAttribute(id));
}

TEST(ScopedAttributeTest, MatchesOnlyTheSameNameKindAndValue)
{
    kivl_ScopedAttribute scope("ObjectId", 42);
    EXPECT_TRUE(scope.hasValue(kivl_Attribute("ObjectId", std::int64_t(42))));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("ObjectId", std::int64_t(43))));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("ObjectId", 42)));  // 32 bits
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("ObjectId", "42")));
    EXPECT_FALSE(scope.hasValue(kivl_Attribute("objectId", std::int64_t(42))));
}

TEST(ScopedAttributeTest, PrintsAsAContainerOfItsAttribute)
{
    kivl_ScopedAttribute scope("ObjectId", -5);
    EXPECT_EQ("[ [ ObjectId = -5 ] ]\n", printed(scope, 0, 4));
    EXPECT_EQ("        [ [ ObjectId = -5 ] ]\n", printed(scope, 2, 4));
    EXPECT_EQ("  [ [ ObjectId = -5 ] ] ", printed(scope, 1, -2));
}

}  // namespace
