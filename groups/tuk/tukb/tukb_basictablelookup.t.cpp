#include <tukb_basictablelookup.h>

#include <tukb_basictable.h>

#include <gtest/gtest.h>

namespace {

// A table derived from the basic table: not read in place.
class DerivedTable : public tukb::BasicTable {};

TEST(BasicTableLookup, FindsOnlyTablesOfExactlyTheBasicType)
{
    tukb::BasicTable first, second;
    DerivedTable     derived;
    tukb::BasicTableLookup lookup;
    struct Case {
        const tukp::Table *table;
        bool               found;
    } const cases[] = {{&first, true},   {&derived, false}, {&derived, false},
                       {&second, true},  {nullptr, false},  {&first, true},
                       {&derived, false}, {&first, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.found ? c.table : nullptr, lookup.find(c.table));
    }
    // A fresh lookup that meets the derived type first.
    tukb::BasicTableLookup other;
    EXPECT_EQ(nullptr, other.find(&derived));
    EXPECT_EQ(&second, other.find(&second));
}

}  // namespace
