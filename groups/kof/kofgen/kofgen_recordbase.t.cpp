/*
 * Runs the same checks on a two-field record under both settings of the optional-decoding rule.
 * The visitor given to `manipulateAttribute` plays the decoder and fills the label; the allocator
 * found in the label then shows which path was taken. Copy, equality, reset and an out-of-range id
 * must behave alike under either setting.
 */
#include <kofgen_recordbase.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <tuple>

namespace {

const kofber::MemberInfo k_POINT_ROWS[2] = {
    kofgen::MessageUtil::row(0, "count", kofgen::MessageUtil::k_MODE_DEC),
    kofgen::MessageUtil::row(1, "label", kofgen::MessageUtil::k_MODE_TEXT),
};

// A record of a family with the decoding rule `RULE`.
template <bool RULE>
class Point : public kofgen::RecordBase<Point<RULE>> {
    typedef kofgen::RecordBase<Point<RULE>> Base;

  public:
    static constexpr bool k_DECODES_OPTIONALS_IN_OWN_ALLOCATOR = RULE;
    static constexpr int  k_NUM_ATTRIBUTES                     = 2;
    static constexpr const kofber::MemberInfo *k_ATTRIBUTE_INFO = k_POINT_ROWS;

    explicit Point(const typename Base::allocator_type &allocator)
    : Base(allocator)
    {
    }
    Point(const Point &original, const typename Base::allocator_type &allocator)
    : Base(allocator)
    {
        this->assign(original);
    }

    template <class SELF>
    static auto tie(SELF &self)
    {
        // The order matches the ids in `k_POINT_ROWS`: count is 0, label is 1.
        return std::tie(self.d_count, self.d_label);
    }

    int                              d_count = 3;
    std::optional<std::pmr::string> d_label;
};

template <bool RULE>
void checkRule()
{
    SCOPED_TRACE(RULE ? "own allocator" : "the optional's own making");
    // Declared before the record, so it is destroyed after the string that uses its memory.
    std::pmr::monotonic_buffer_resource resource;
    Point<RULE> point{std::pmr::polymorphic_allocator<char>(&resource)};

    // A decoder making the optional field: through the record's allocator
    // (a nullable the codec makes), or handed the optional itself.
    bool sawNullable = false;
    const int rc = point.manipulateAttribute(
        [&](auto &member, const kofber::MemberInfo &info) {
            EXPECT_STREQ("label", info.name);
            // `std::optional` has no `makeValue`, so this test tells the two forms apart; an `int`
            // member has neither, and the visitor still compiles for it.
            if constexpr (requires { member.makeValue(); }) {
                sawNullable = true;
                member.makeValue();
            }
            else if constexpr (requires { member.emplace(); }) {
                member.emplace();
            }
            return 0;
        },
        "label", 5);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(RULE, sawNullable);
    ASSERT_TRUE(point.d_label.has_value());
    // With `RULE` false, `emplace()` default-constructs the string, which takes the default
    // resource instead of `resource`.
    EXPECT_EQ(RULE, &resource == point.d_label->get_allocator().resource());

    // What both share: a copy keeps its own allocator for the fields it
    // makes, equality reads every field, `reset` brings the defaults back.
    *point.d_label = "a label long enough to leave the small buffer";
    point.d_count  = 5;
    std::pmr::monotonic_buffer_resource other;
    Point<RULE> copy(point, std::pmr::polymorphic_allocator<char>(&other));
    EXPECT_TRUE(copy == point);
    EXPECT_EQ(&other, copy.d_label->get_allocator().resource());
    copy.reset();
    EXPECT_TRUE(copy != point);
    // The copy held 5 until `reset`; 3 is the member's initializer.
    EXPECT_EQ(3, copy.d_count);
    EXPECT_FALSE(copy.d_label.has_value());
    // Valid ids are 0 and 1, and the visitor returns 0, so -1 can only come from the failed
    // look-up.
    EXPECT_EQ(-1, copy.accessAttribute([](const auto &, const auto &) { return 0; }, 2));
}

TEST(KofgenRecordBase, TheRuleOfTheFamilies)
{
    checkRule<true>();
    checkRule<false>();
}

}  // namespace
