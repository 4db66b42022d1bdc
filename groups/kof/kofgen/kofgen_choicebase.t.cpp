#include <kofgen_choicebase.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <vector>

namespace {

// Two families that differ in both rules, over the same selections.
template <class DERIVED, bool RULES, class... SELECTIONS>
class Family : public kofgen::ChoiceBase<DERIVED, SELECTIONS...> {
  public:
    static constexpr bool k_RESETS_ON_NO_SELECTION = RULES;
    static constexpr bool k_RESELECTS_IN_PLACE     = RULES;

    using kofgen::ChoiceBase<DERIVED, SELECTIONS...>::ChoiceBase;

    std::pmr::vector<int> &makeList() { return this->template make<0>(); }
    std::pmr::vector<int> &list() { return this->template selection<0>(); }
    int &makeNumber(int value) { return this->template make<1>(value); }
};

const kofber::MemberInfo k_PICK_ROWS[2] = {
    kofgen::MessageUtil::row(0, "list", kofgen::MessageUtil::k_MODE_DEFAULT),
    kofgen::MessageUtil::row(1, "number", kofgen::MessageUtil::k_MODE_DEC),
};

template <bool RULES>
class Pick : public Family<Pick<RULES>, RULES, std::pmr::vector<int>, int> {
  public:
    static constexpr const kofber::MemberInfo *k_SELECTION_INFO = k_PICK_ROWS;

    using Family<Pick<RULES>, RULES, std::pmr::vector<int>, int>::Family;
};

template <bool RULES>
void checkRules()
{
    SCOPED_TRACE(RULES ? "resetting in place" : "making anew");
    std::pmr::monotonic_buffer_resource resource;
    Pick<RULES> pick{typename Pick<RULES>::allocator_type(&resource)};

    // Making the current selection again: the same vector emptied (its
    // room kept) or a new one.
    pick.makeList().reserve(8);
    pick.list().push_back(1);
    EXPECT_EQ(0, pick.makeSelection(0));
    EXPECT_TRUE(pick.list().empty());
    EXPECT_EQ(RULES, pick.list().capacity() >= 8);
    EXPECT_EQ(&resource, pick.list().get_allocator().resource());

    // The id -1: a reset, or an id like any unknown one.
    EXPECT_EQ(RULES ? 0 : -1, pick.makeSelection(-1));
    EXPECT_EQ(RULES ? -1 : 0, pick.selectionId());
    EXPECT_EQ(-1, pick.makeSelection(2));

    // What both share: a selection made from a value, copies that keep
    // their own allocator, equality.
    pick.makeNumber(7);
    EXPECT_EQ(1, pick.selectionId());
    EXPECT_STREQ("number", pick.selectionName());
    Pick<RULES> copy(pick);
    EXPECT_TRUE(copy == pick);
    EXPECT_EQ(0, copy.makeSelection("list", 4));
    EXPECT_TRUE(copy != pick);
    EXPECT_NE(&resource, copy.list().get_allocator().resource());
}

TEST(KofgenChoiceBase, TheRulesOfTheFamilies)
{
    checkRules<true>();
    checkRules<false>();
}

}  // namespace
