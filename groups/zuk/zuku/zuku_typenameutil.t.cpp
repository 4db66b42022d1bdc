/*
 * Checks that type names come back demangled and fully qualified, and that the template form and
 * the `type_info` form share one stored text for a type.
 */
#include <zuku_typenameutil.h>

#include <gtest/gtest.h>

#include <string>

namespace zukutest {

struct Widget {
    // The virtual member makes `typeid` of a `Widget` reference report the object's dynamic type;
    // without it the last check would get `Widget`.
    virtual ~Widget() = default;
};

template <class TYPE>
struct Holder {
};

struct Button : Widget {
};

}  // namespace zukutest

namespace {

using zuku::TypeNameUtil;

TEST(TypeNameUtilTest, NamesReadLikeTheSource)
{
    EXPECT_EQ("zukutest::Widget", TypeNameUtil::name<zukutest::Widget>());
    EXPECT_EQ("zukutest::Holder<zukutest::Widget>",
              TypeNameUtil::name<zukutest::Holder<zukutest::Widget>>());
    EXPECT_EQ("int", TypeNameUtil::name<int>());
}

TEST(TypeNameUtilTest, OneTextPerTypeForTheWholeProcess)
{
    const std::string_view first  = TypeNameUtil::name<zukutest::Widget>();
    const std::string_view second = TypeNameUtil::name(typeid(zukutest::Widget));
    // Compares addresses, not characters: equal text in two separate buffers would fail.
    EXPECT_EQ(first.data(), second.data());

    // The dynamic type of an object.
    const zukutest::Button  button;
    const zukutest::Widget &widget = button;
    EXPECT_EQ("zukutest::Button", TypeNameUtil::name(typeid(widget)));
}

}  // namespace
