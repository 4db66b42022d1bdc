/*
 * Checks the tables from three sides: the map that `catalogue` builds, the data in the entries,
 * and the results of the filters and the row order on a small context tree. Functions are fetched
 * by fixed index, so reordering a table makes these tests fail. The tree test depends on its
 * sequence, since values are changed between two snapshots and one subcontext is released only
 * after its live rows have been checked.
 */
#include <gaxst_tablestockfunctions.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using gaxst::TableStockFunctions;
using moxst::StatContext;
using moxst::StatContextConfiguration;
using moxst::StatValue;
typedef TableStockFunctions::Entry Entry;

const int TOTAL   = StatContext::e_TOTAL_VALUE;
const int DIRECT  = StatContext::e_DIRECT_VALUE;
const int EXPIRED = StatContext::e_EXPIRED_VALUE;

TEST(TableStockFunctionsTest, CatalogueListsEveryTableInIndexOrder)
{
    kemd::ManagedDatum catalogue;
    TableStockFunctions::catalogue(&catalogue);
    const kemd::DatumMapRef map = catalogue.datum().theMap();
    // The size assertions stop the test before an index could run past the end of a map.
    ASSERT_EQ(4, map.size());
    const char *groups[] = {"integer", "double", "filter", "sort"};
    const int   sizes[]  = {15, 4, 4, 1};
    // `map[g]` is read by position, so this also pins the order in which the groups were added.
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(groups[g], std::string(map[g].key()));
        const kemd::DatumMapRef names = map[g].value().theMap();
        ASSERT_EQ(sizes[g], names.size()) << groups[g];
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_EQ(i, names[i].value().theInteger()) << groups[g] << i;
        }
    }
    EXPECT_EQ("averagePerEvent", std::string(map[0].value().theMap()[14].key()));
    EXPECT_EQ("rate", std::string(map[1].value().theMap()[3].key()));
    EXPECT_EQ("filterNonDeletedNonPositiveSum",
              std::string(map[2].value().theMap()[3].key()));
}

TEST(TableStockFunctionsTest, EntriesReadWhatTheirKindsSay)
{
    // Kinds and value types of the integer functions, in index order.
    const int kinds[] = {2, 3, 2, 3, 2, 3, 2, 1, 2, 1, 2, 3, 2, 3, 3};
    for (int i = 0; i < TableStockFunctions::k_NUM_INTEGER_FUNCTIONS; ++i) {
        const Entry &e = TableStockFunctions::integerFunctions[i];
        EXPECT_EQ(kinds[i], e.kind) << e.name;
        // For kind 3, `numLocations` gives (3 - 1) % 3 = 2, and for kind 1 it gives 0.
        EXPECT_EQ(kinds[i] - 1, e.numLocations()) << e.name;
        // Indexes 0 to 9 take any value type; 10 to 14, from "events" to "averagePerEvent",
        // require DISCRETE.
        EXPECT_EQ(i < 10, e.anyValueType) << e.name;
        EXPECT_NE(nullptr, e.intFunction) << e.name;
        if (!e.anyValueType) {
            EXPECT_EQ(StatValue::e_DISCRETE, e.valueType) << e.name;
        }
        // The formulas are the ones of the statistics values.
        EXPECT_EQ(moxst::StatValueFunctions::findIntFunction(e.name), e.intFunction)
            << e.name;
    }
    for (const Entry &e : TableStockFunctions::doubleFunctions) {
        EXPECT_EQ(6, e.kind) << e.name;
        EXPECT_TRUE(e.anyValueType) << e.name;
        EXPECT_EQ(moxst::StatValueFunctions::findDoubleFunction(e.name),
                  e.doubleFunction)
            << e.name;
    }

    // "averagePerEvent" over the one quotient that overflows: the sum
    // difference -2^63 over an events difference of -1 shows "N/A".
    StatValue v;
    const int sizes[] = {2};
    v.init(sizes, StatValue::e_DISCRETE, 0);
    v.reportValue(std::numeric_limits<std::int64_t>::min());
    v.snapshot(1);
    const Entry &average = TableStockFunctions::integerFunctions[14];
    // The locations are passed in reverse, with the latest snapshot second. One event was
    // reported, so the events difference is 0 - 1 = -1, which with the sum difference of -2^63
    // gives the overflowing quotient.
    EXPECT_EQ(std::numeric_limits<std::int64_t>::min(),
              average.intFunction(v, {0, 1}, {0, 0}));
}

TEST(TableStockFunctionsTest, FiltersAndOrder)
{
    StatContextConfiguration config("root");
    config.value("v", StatValue::e_CONTINUOUS, 2)
        .value("d", StatValue::e_DISCRETE, 2)
        .isTable(true)
        .storeExpiredSubcontextValues(true);
    StatContext root(config);
    auto up   = root.addSubcontext(StatContextConfiguration("up"));
    auto zero = root.addSubcontext(StatContextConfiguration("zero"));
    auto sum  = root.addSubcontext(StatContextConfiguration("sum"));
    root.snapshot(1);
    // Only `up` gets a positive value 0. The 5 for `sum` goes to value 1, which the filters and
    // the order do not read, so `sum` still counts as 0 below.
    up->setValue(0, 3);
    sum->reportValue(1, 5);
    root.snapshot(2);

    const auto filter = [](int index) { return TableStockFunctions::filters[index].function; };
    EXPECT_TRUE(filter(0)(&root, TOTAL, 0));
    EXPECT_FALSE(filter(0)(&root, DIRECT, 1));
    EXPECT_TRUE(filter(0)(&root, EXPIRED, 1));

    // `root` has three subcontexts and is dropped; `up` has none and is kept.
    EXPECT_FALSE(filter(1)(&root, TOTAL, 0));
    EXPECT_TRUE(filter(1)(up.get(), TOTAL, 1));

    EXPECT_TRUE(filter(2)(up.get(), TOTAL, 1));
    EXPECT_FALSE(filter(2)(zero.get(), TOTAL, 1));
    EXPECT_FALSE(filter(3)(up.get(), TOTAL, 1)) << "value 0 has no decrements";

    zero.reset();  // deleted: its total row stays even at 0
    // The handle is empty after `reset`, so the context is looked up by name through its parent.
    EXPECT_TRUE(filter(2)(root.getSubcontext("zero"), TOTAL, 1));
    // Deletion spares only the total row; the direct row must still be positive, and it is not.
    EXPECT_FALSE(filter(2)(root.getSubcontext("zero"), DIRECT, 1));
    EXPECT_TRUE(filter(3)(root.getSubcontext("zero"), TOTAL, 1));

    // A context without values reads 0: no row of it is "positive".
    StatContext bare(StatContextConfiguration("bare"));
    EXPECT_FALSE(filter(2)(&bare, TOTAL, 0));
    EXPECT_FALSE(filter(3)(&bare, EXPIRED, 0)) << "nothing read that is not there";

    const auto descending = TableStockFunctions::sortFunctions[0].function;
    EXPECT_TRUE(descending(up.get(), sum.get()));
    EXPECT_FALSE(descending(sum.get(), up.get()));
    // Comparing a context with itself must give false, or the order would be unusable for sorting.
    EXPECT_FALSE(descending(sum.get(), sum.get()));
    // 3 is compared with the 0 that stands in for the total `bare` does not have.
    EXPECT_TRUE(descending(up.get(), &bare));
}

}  // close unnamed namespace
