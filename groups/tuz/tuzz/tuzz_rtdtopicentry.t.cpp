/*
 * Tests the field table and key order of a topic entry. The first test grows one entry's fields
 * step by step, checking that names, values and pairs stay aligned, then counts the lists left in
 * the pool. The second compares lookup keys alone, without building entries.
 */
#include <tuzz_rtdtopicentry.h>

#include <tuzz_stringlistpool.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using tuzz::RtdFieldTable;
using tuzz::RtdTopicEntry;
using tuzz::StringList;
using tuzz::StringListPool;

// Does nothing when called, since the tests use only the listeners' addresses.
struct NullListener : ryhqiv::FunctionParametricVariable_ChangeListener {
    void valueChanged(const kemd::Datum &) override {}
    void gone() override {}
};

TEST(RtdTopicEntry, FieldsStaySortedAndPairsFollowTheirIndex)
{
    // Declared outside the inner block so that the entry and pool are destroyed before the block
    // count is checked.
    kyrma::TestAllocator allocator;
    {
        StringListPool    pool(&allocator);
        const StringList *none = pool.intern(StringList());
        RtdTopicEntry     entry("T", none, &pool, &allocator);
        // The entry took its own reference, so dropping this one leaves the list alive.
        pool.release(none);
        RtdFieldTable &fields = entry.fields();
        EXPECT_TRUE(fields.isNew());
        EXPECT_EQ(0, fields.tickCounter());
        EXPECT_EQ(0u, fields.names().size());

        NullListener l[4];
        EXPECT_EQ(0, fields.addField("BID"));
        fields.insertPair(0, &l[0]);
        fields.setValue(0, kemd::Datum::createDouble(1.5));
        // Inserted after BID's pair but sorted before it, as -1 is below 0; hasEndOfTickListener
        // looks only at the front pair.
        fields.insertPair(RtdFieldTable::k_END_OF_TICK, &l[3]);
        EXPECT_TRUE(fields.hasEndOfTickListener());

        // ASK goes first: BID's pair and value move to index 1.
        EXPECT_EQ(0, fields.addField("ASK"));
        EXPECT_EQ(0, fields.addField("ASK"));
        fields.insertPair(0, &l[1]);
        EXPECT_EQ(2, fields.addField("LAST"));
        EXPECT_EQ(1, fields.find("BID"));
        // A prefix of a stored name is no match.
        EXPECT_EQ(-1, fields.find("B"));
        ASSERT_EQ(3u, fields.values().size());
        EXPECT_EQ(kemd::Datum::e_NIL, fields.values()[0].datum().type());
        EXPECT_EQ(1.5, fields.values()[1].datum().theDouble());
        const std::vector<RtdFieldTable::Pair> expected = {
            {-1, &l[3]}, {0, &l[1]}, {1, &l[0]}};
        EXPECT_EQ(expected, std::vector<RtdFieldTable::Pair>(
                                fields.pairs().begin(), fields.pairs().end()));

        // Pairs of one index order by listener address; the first pair of
        // a listener is removed.
        fields.insertPair(1, &l[2]);
        fields.insertPair(1, &l[0]);
        EXPECT_TRUE(fields.removeFirstPair(&l[0]));
        // Equal pairs are not merged: l[0] holds (1, l[0]) twice, from the renumbering and from
        // the second insert, so two removals succeed and the third finds none. Five pairs less two
        // leaves three.
        EXPECT_TRUE(fields.removeFirstPair(&l[0]));
        EXPECT_FALSE(fields.removeFirstPair(&l[0]));
        EXPECT_EQ(3u, fields.pairs().size());

        // {}, and the names lists as they grew (only the last one is kept).
        std::string_view names[] = {"ASK", "BID", "LAST"};
        // The one reference is the field table's own.
        EXPECT_EQ(1, pool.numReferences(StringList(names, 3)));
        EXPECT_EQ(2u, pool.size());
        EXPECT_EQ(std::int64_t(reinterpret_cast<std::intptr_t>(&entry)),
                  entry.subscriptionId());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(RtdTopicEntry, KeysOrderByTopicThenOptions)
{
    StringListPool   pool;
    std::string_view a[] = {"a"}, b[] = {"b"};
    const StringList none, optA(a, 1), optB(b, 1);
    const std::vector<RtdTopicEntry::LookupKey> ascending = {
        {"", &none}, {"T", &none}, {"T", &optA}, {"T", &optB},
        {"TT", &none}, {"U", &none}};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // Runs over both orders of each pair and over i == j, where a strict order must answer
            // false.
            EXPECT_EQ(i < j, RtdTopicEntry::KeyLess::less(ascending[i],
                                                          ascending[j]))
                << i << " " << j;
        }
    }
}

}  // close unnamed namespace
