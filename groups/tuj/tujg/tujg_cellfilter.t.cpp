/*
 * Checks the key text and the matching rules on small filters and property bags. Matching runs
 * through a table of cells against one filter that has two alternative entries for type 3 and an
 * entry requiring nothing for type 7.
 */
#include <tujg_cellfilter.h>

#include <tujt_propertybag.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The values are null datums because matching looks at name indexes alone.
std::unique_ptr<tujt::PropertyBag> bagWith(const std::vector<int> &names)
{
    auto bag = std::make_unique<tujt::PropertyBag>();
    for (int name : names) {
        bag->add(tujt::Property(name, kemd::Datum::createNull()));
    }
    return bag;
}

TEST(CellFilter, KeyListsEntriesInTypeOrderWithNamesAscending)
{
    tujg::CellFilter filter;
    EXPECT_EQ("", filter.key());
    filter.add(7, {});
    filter.add(3, {5, 1});
    EXPECT_EQ("{3:1,5},{7:}", filter.key());
    filter.add(3, {2});
    EXPECT_EQ("{3:1,5},{3:2},{7:}", filter.key());
}

TEST(CellFilter, MatchesWhenAnEntryOfTheTypeHasAllItsNames)
{
    tujg::CellFilter empty;
    EXPECT_TRUE(empty.matches(42, nullptr));

    tujg::CellFilter filter;
    filter.add(3, {1, 5});
    filter.add(3, {9});
    filter.add(7, {});
    struct Case {
        int              type;
        std::vector<int> names;
        // {3, {1}} fails as neither 5 nor 9 is present; {3, {200, 1, 5}} passes although its bits
        // run far past the entry's 6.
        bool             expected;
    } cases[] = {
        {3, {1, 5}, true},      {3, {5, 1, 2}, true}, {3, {1}, false},
        {3, {9}, true},         {3, {}, false},       {7, {}, true},
        {7, {100, 3}, true},    {4, {1, 5}, false},   {3, {200, 1, 5}, true},
    };
    for (const Case &c : cases) {
        auto bag = bagWith(c.names);
        EXPECT_EQ(c.expected, filter.matches(c.type, bag.get())) << c.type;
    }
    EXPECT_TRUE(filter.matches(7, nullptr));
    EXPECT_FALSE(filter.matches(3, nullptr));
}

}  // namespace
