#include <meft_optional.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

namespace {

TEST(OptionalTest, IsTheStandardOptional)
{
    // Both spellings must name one type, so that converters written for
    // either serve the other.
    static_assert(std::is_same_v<meft::Optional<int>, std::optional<int>>);
    meft::Optional<std::string> text;
    EXPECT_FALSE(text.has_value());
    text = "x";
    ASSERT_TRUE(text);
    EXPECT_EQ("x", *text);
    text.reset();
    EXPECT_FALSE(text);
}

}  // close unnamed namespace
