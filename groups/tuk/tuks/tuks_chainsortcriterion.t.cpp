/*
 * Runs chains of simple and partition criteria over a small table and checks row order, key words,
 * collected columns and cache ownership. The fixture's two columns work as a pair: "p" carries the
 * values under test, often with ties, and "n" differs in every row, so it shows whether a later
 * criterion was consulted. Tests that call the chain directly resolve it first, then fill caches,
 * and destroy each cache with the allocator that filled it.
 */
#include <tuks_chainsortcriterion.h>

#include <tuks_partitionsortcriterion.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_testsortdriver.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace tuks_chainsortcriterion_t {
namespace {

using kemd::Datum;
using Rows = std::vector<int>;

Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

std::vector<kemd::ManagedDatum> list(std::vector<Datum> values)
{
    std::vector<kemd::ManagedDatum> result(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        result[i].assign(values[i]);
    }
    return result;
}

struct Fixture {
    // Declared before the table so that it outlives it: members are destroyed in reverse order,
    // and the table still needs its allocator then.
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table{&allocator};

    // Column "p" holds `values`, column "n" the row number descending.
    explicit Fixture(const std::vector<Datum> &values)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("p", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("n", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(int(values.size()));
        for (std::size_t row = 0; row < values.size(); ++row) {
            table.setValue(int(row), 0, values[row]);
            table.setValue(int(row), 1,
                           Datum::createInteger(int(values.size() - row)));
        }
    }
};

TEST(ChainSortCriterionTest, LaterCriteriaOnlySeparateTies)
{
    Fixture f({text("A"), text("B"), text("A"), text("C"), text("B")});
    // Empty lists rank every row 0: the chain falls through to "n"
    // (descending row numbers), so the rows come in reverse.
    {
        tuks::ChainSortCriterion chain(&f.allocator);
        auto empty = kyrma::ManagedPtrUtil::make<tuks::PartitionSortCriterion>(
            &f.allocator, &f.allocator);
        empty->setColumn("p");
        chain.addCriterion(std::move(empty));
        auto byN = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(
            &f.allocator, &f.allocator);
        // For five rows "n" holds 5, 4, 3, 2, 1, so ascending order on it starts with row 4.
        byN->setColumn("n");
        chain.addCriterion(std::move(byN));
        EXPECT_EQ(Rows({4, 3, 2, 1, 0}),
                  tuks::TestSortDriver::order(f.table, &chain, &f.allocator));
    }
    // Simple on "p", then a partition on "n" that puts 1 first: the
    // partition only reorders rows whose "p" ties (the Bs: n 4 and 1).
    {
        tuks::ChainSortCriterion chain(&f.allocator);
        auto byP = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(
            &f.allocator, &f.allocator);
        byP->setColumn("p");
        chain.addCriterion(std::move(byP));
        auto partition =
            kyrma::ManagedPtrUtil::make<tuks::PartitionSortCriterion>(
                &f.allocator, &f.allocator);
        partition->setColumn("n");
        // The value 1 gets rank 0 and every other value rank 1. Of the two Bs, row 4 (n 1)
        // therefore passes row 1 (n 4), while the As in rows 0 and 2 (n 5 and 3) share rank 1 and
        // stay in row order.
        partition->setPartitions(list({Datum::createInteger(1)}), list({}));
        chain.addCriterion(std::move(partition));
        EXPECT_EQ(2, chain.numCriteria());
        EXPECT_EQ(Rows({0, 2, 4, 1, 3}),
                  tuks::TestSortDriver::order(f.table, &chain, &f.allocator));
    }
}

TEST(ChainSortCriterionTest, KeyPrefixIsTheFirstCriterions)
{
    // "p" holds numbers and a text; the chain orders by "p", then "n".
    Fixture f({Datum::createInteger(5), Datum::createDouble(2.5), text("x"),
               Datum::createInteger(5), Datum::createDouble(-1.0)});
    tuks::ChainSortCriterion chain(&f.allocator);
    auto byP = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(&f.allocator,
                                                                      &f.allocator);
    byP->setColumn("p");
    chain.addCriterion(std::move(byP));
    auto byN = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(&f.allocator,
                                                                      &f.allocator);
    byN->setColumn("n");
    chain.addCriterion(std::move(byN));
    // Resolving has to come before the caches are filled, since the criteria read the row's values
    // through the resolved columns.
    chain.resolve(f.table);
    std::vector<tuks::SortCriterionCache *> caches(5, nullptr);
    std::vector<std::vector<std::uint64_t>> words(5);
    std::vector<bool>                       complete(5, false);
    for (int row = 0; row < 5; ++row) {
        chain.updateCache(caches[std::size_t(row)], nullptr, tukp::RowRef{&f.table, row},
                          &f.allocator);
        std::uint64_t out[2] = {0, 0};
        bool          whole  = false;
        const int     count  = chain.keyPrefix(caches[std::size_t(row)], out, 2, &whole);
        words[std::size_t(row)].assign(out, out + count);
        complete[std::size_t(row)] = whole;
    }
    // The text in "p" has no word; every other row has one for "p" and one
    // for "n" (all numbers), complete.
    EXPECT_TRUE(words[2].empty());
    // "n" is a number in this row too, but the chain stops at the first criterion that is not
    // complete, so its word is never asked for.
    EXPECT_FALSE(complete[2]);
    for (const int row : {0, 1, 3, 4}) {
        EXPECT_EQ(2u, words[std::size_t(row)].size()) << row;
        EXPECT_TRUE(complete[std::size_t(row)]) << row;
    }
    EXPECT_EQ(words[0][0], words[3][0]) << "equal first keys: the second word speaks";
    EXPECT_NE(words[0][1], words[3][1]);
    // Rows 0 and 3 both hold 5 in "p" and differ in "n" (5 and 2). The second words, compared as
    // unsigned integers, must point the same way as the full comparison.
    EXPECT_EQ(words[0][1] < words[3][1],
              chain.compare(tukp::RowRef{&f.table, 0}, tukp::RowRef{&f.table, 3},
                            caches[0], caches[3])
                  < 0);
    // The values behind these words are -1.0, 2.5 and 5: the words must rise with them across the
    // sign and across doubles and integers.
    EXPECT_LT(words[4][0], words[1][0]);
    EXPECT_LT(words[1][0], words[0][0]);
    EXPECT_LT(chain.compare(tukp::RowRef{&f.table, 4}, tukp::RowRef{&f.table, 1},
                            caches[4], caches[1]),
              0);
    // One word of room: the first criterion's, not the whole order.
    std::uint64_t one  = 0;
    bool          full = true;
    // The first criterion uses up the room, so the second turn ends the loop with the flag cleared
    // although the one word written is valid.
    EXPECT_EQ(1, chain.keyPrefix(caches[0], &one, 1, &full));
    EXPECT_FALSE(full);
    // Without a cache the loop in keyPrefix does not run, so nothing is written to the single
    // word, whatever room is passed.
    EXPECT_EQ(0, chain.keyPrefix(nullptr, &one, 2, &full));
    for (tuks::SortCriterionCache *cache : caches) {
        tuks::SortCriterionCache::destroy(cache, &f.allocator);
    }
}

TEST(ChainSortCriterionTest, CollectColumnsSortsAndRemovesDuplicates)
{
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    std::vector<tukp::ColumnInfo> columns;
    for (int i = 0; i < 4; ++i) {
        columns.emplace_back(std::to_string(i), tukp::ColumnType::e_UNKNOWN);
    }
    table.insertCols(0, columns.data(), 4);
    tuks::ChainSortCriterion chain(&allocator);
    for (const int column : {3, 1, 3}) {
        auto criterion = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(
            &allocator, &allocator);
        // The columns are given by index here, out of order and with 3 twice, so that both the
        // sorting and the removal of duplicates show.
        criterion->setColumn(column);
        chain.addCriterion(std::move(criterion));
    }
    chain.resolve(table);
    std::pmr::vector<int> collected(&allocator);
    collected.push_back(9);  // appended to, not replaced
    chain.collectColumns(&collected);
    // The 9 stays in front although it is the largest: only the columns gathered from the criteria
    // are sorted, not what the caller's vector held before.
    EXPECT_EQ(std::vector<int>({9, 1, 3}),
              std::vector<int>(collected.begin(), collected.end()));
}

TEST(ChainSortCriterionTest, CacheSlotsFollowTheChain)
{
    // The caches get an allocator of their own, so the block count at the end covers them alone
    // and not the criteria or the table.
    kyrma::TestAllocator allocator, cacheAllocator;
    Fixture              f({text("A")});
    tuks::ChainSortCriterion chain(&allocator);
    auto byP = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(
        &allocator, &allocator);
    // The table has only "p" and "n", so this name resolves to no column.
    byP->setColumn("missing");
    chain.addCriterion(std::move(byP));
    auto partition = kyrma::ManagedPtrUtil::make<tuks::PartitionSortCriterion>(
        &allocator, &allocator);
    // This criterion has no column set at all, yet its updateCache makes a cache on every first
    // call and stores the rank of the other values in it, so slot 1 is filled.
    chain.addCriterion(std::move(partition));
    chain.resolve(f.table);
    tuks::SortCriterionCache *cache = nullptr;
    chain.updateCache(cache, nullptr, tukp::RowRef{&f.table, 0},
                      &cacheAllocator);
    auto *chainCache = static_cast<tuks::ChainSortCriterion_Cache *>(cache);
    ASSERT_EQ(2, chainCache->numSlots());
    EXPECT_EQ(nullptr, chainCache->slot(0));  // unresolved: left alone
    EXPECT_NE(nullptr, chainCache->slot(1));
    tuks::SortCriterionCache::destroy(cache, &cacheAllocator);
    // Destroying the chain's cache must give back both its own block and the cache in slot 1.
    EXPECT_EQ(0, cacheAllocator.numBlocksInUse());
}

}  // namespace
}  // namespace tuks_chainsortcriterion_t
