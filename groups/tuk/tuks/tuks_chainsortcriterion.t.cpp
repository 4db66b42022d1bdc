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
        partition->setPartitions(list({Datum::createInteger(1)}), list({}));
        chain.addCriterion(std::move(partition));
        EXPECT_EQ(2, chain.numCriteria());
        EXPECT_EQ(Rows({0, 2, 4, 1, 3}),
                  tuks::TestSortDriver::order(f.table, &chain, &f.allocator));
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
        criterion->setColumn(column);
        chain.addCriterion(std::move(criterion));
    }
    chain.resolve(table);
    std::pmr::vector<int> collected(&allocator);
    collected.push_back(9);  // appended to, not replaced
    chain.collectColumns(&collected);
    EXPECT_EQ(std::vector<int>({9, 1, 3}),
              std::vector<int>(collected.begin(), collected.end()));
}

TEST(ChainSortCriterionTest, CacheSlotsFollowTheChain)
{
    kyrma::TestAllocator allocator, cacheAllocator;
    Fixture              f({text("A")});
    tuks::ChainSortCriterion chain(&allocator);
    auto byP = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(
        &allocator, &allocator);
    byP->setColumn("missing");
    chain.addCriterion(std::move(byP));
    auto partition = kyrma::ManagedPtrUtil::make<tuks::PartitionSortCriterion>(
        &allocator, &allocator);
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
    EXPECT_EQ(0, cacheAllocator.numBlocksInUse());
}

}  // namespace
}  // namespace tuks_chainsortcriterion_t
