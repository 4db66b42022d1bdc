/*
 * Checks the map view against maps built in both storage orders and against an empty map, plus an
 * array sequence over an empty array. The maps come from one helper, so the sorted and unsorted
 * cases hold the same keys and numbers and differ only in order and flag.
 */
#include <jatx_aggregate.h>

#include <jatx_sequence.h>
#include <jatx_value.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <string>

namespace {
namespace aggregatetest {

using kemd::Datum;

// A map of the keys "k0" ... "k<n-1>" to their numbers, sorted or in
// reverse order.
kemd::ManagedDatum makeMap(int n, bool sorted)
{
    kemd::ManagedDatum    map;
    kemd::DatumMapBuilder builder;
    static const char    *k_KEYS[] = {"k0", "k1", "k2", "k3", "k4",
                                       "k5", "k6", "k7", "k8", "k9"};
    // Appending from the highest key down makes the unsorted map differ from the sorted one: for n
    // = 10 it starts with k9.
    for (int i = n - 1; i >= 0; --i) {
        builder.pushBack(k_KEYS[i], Datum::createInteger(i));
    }
    map.adopt(sorted ? builder.sortAndCommit() : builder.commit());
    return map;
}

TEST(AggregateTest, SortedAndUnsortedMapsFindTheSameKeys)
{
    // Both passes expect the same lookups; only the flag and the listing order may differ.
    for (const bool sorted : {true, false}) {
        const kemd::ManagedDatum      map = makeMap(10, sorted);
        const jatx::DatumMapAggregate view(map.datum().theMap());
        EXPECT_EQ(sorted, view.isSorted());
        EXPECT_EQ(10, view.size());
        for (int i = 0; i < 10; ++i) {
            Datum value;
            view.get(&value, "k" + std::to_string(i), nullptr);
            ASSERT_EQ(Datum::e_INTEGER, value.type()) << sorted << i;
            EXPECT_EQ(i, value.theInteger());
        }
        Datum missing;
        // In sorted order "k10" falls between "k1" and "k2", so the search has to fail inside the
        // range and not just past its end.
        view.get(&missing, "k10", nullptr);
        ASSERT_EQ(Datum::e_ERROR, missing.type());
        EXPECT_EQ(jatx::Value::e_NA, missing.theError().code());

        jatx::Aggregate::Entries entries;
        view.entries(&entries, nullptr);
        ASSERT_EQ(10U, entries.size());
        // Storage order: sorted, or as appended (k9 first).
        EXPECT_EQ(sorted ? "k0" : "k9", entries[0].key);
        EXPECT_EQ(sorted ? 0 : 9, entries[0].value.theInteger());
    }
}

TEST(AggregateTest, EmptyArraysAndMapsGiveEmptyViews)
{
    kemd::ManagedDatum    map;
    kemd::DatumMapBuilder builder;
    map.adopt(builder.commit());
    const jatx::DatumMapAggregate aggregate(map.datum().theMap());
    EXPECT_EQ(0, aggregate.size());
    EXPECT_FALSE(aggregate.ownsKeys());
    jatx::Aggregate::Entries entries;
    // An entry put in beforehand shows that `entries` replaces the contents even when the map has
    // nothing to add.
    entries.push_back({"stale", Datum::createNull()});
    aggregate.entries(&entries, nullptr);
    EXPECT_TRUE(entries.empty());

    kemd::ManagedDatum      array;
    kemd::DatumArrayBuilder arrayBuilder;
    array.adopt(arrayBuilder.commit());
    const jatx::DatumArraySequence sequence(array.datum().theArray());
    EXPECT_EQ(0, sequence.size());
}

}  // namespace aggregatetest
}  // close unnamed namespace
