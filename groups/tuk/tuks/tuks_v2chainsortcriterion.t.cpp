/*
 * Checks how the chain lays out property slices, combines its facets and passes ties on to later
 * criteria, and that the all-equal criterion can be shared and owned by a chain. The fixture fills
 * a two-column table and builds criteria on its test allocator. TestSortDriverV2 then takes the
 * table's rows in, so that orders, stored properties and affected rows can be read back. In each
 * test the fixture is declared first and the driver after its criterion, since the driver's
 * destructor still releases properties through that criterion.
 */
#include <tuks_v2chainsortcriterion.h>

#include <tuks_allequalsortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2partitionsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_indexrangeset.h>
#include <tukt_comparatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tuks_v2chainsortcriterion_t {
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

// Columns "a" (texts) and "b" (integers), one row per pair.
struct Fixture {
    // Declared before the table, which is constructed with its address and must be destroyed
    // first.
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table{&allocator};

    // The row count comes from `a`, and `b` is indexed without a check, so `b` needs at least as
    // many values.
    Fixture(std::vector<Datum> a, std::vector<int> b)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(int(a.size()));
        for (std::size_t row = 0; row < a.size(); ++row) {
            table.setValue(int(row), 0, a[row]);
            table.setValue(int(row), 1, Datum::createInteger(b[row]));
        }
    }

    // The direction is multiplied into the comparison result, so -1 gives descending order.
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion>
    simple(const char *column, int type = 0, int direction = 1)
    {
        auto criterion =
            kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
                &allocator, &allocator);
        criterion->setColumn(column);
        criterion->setComparatorType(type);
        criterion->d_direction = direction;
        return criterion;
    }

    // Leading values sort first in the order listed, then values in neither list, then the
    // trailing ones.
    kyrma::ManagedPtr<tuks::v2::PartitionSortCriterion>
    partition(const char *column, std::vector<Datum> leading,
              std::vector<Datum> trailing)
    {
        auto criterion =
            kyrma::ManagedPtrUtil::make<tuks::v2::PartitionSortCriterion>(
                &allocator, &allocator);
        criterion->setColumn(column);
        criterion->setPartitions(list(leading), list(trailing));
        return criterion;
    }
};

// A partition criterion whose facet reports that it affects other rows.
class AffectingPartition : public tuks::v2::PartitionSortCriterion {
  public:
    using PartitionSortCriterion::PartitionSortCriterion;
    // A count above one makes the next facet's offset jump by two, which tells summed counts apart
    // from a mere tally of facets. The inherited initProperties still writes just property 0.
    int  numProperties() const override { return 2; }
    bool affectsOtherRows() const override { return true; }
    void collectAffectedRows(tukp::IndexRangeSet *rows) override
    {
        // Row 7 does not exist in the one-row table of the test, so finding it in the result shows
        // that this override was reached.
        rows->add(tukt::IndexRange{7, 1});
    }
};

TEST(V2ChainSortCriterionTest, OffsetsAndTotalProperties)
{
    Fixture f({text("A")}, {1});
    {
        tuks::v2::ChainSortCriterion chain(&f.allocator);
        chain.addCriterion(f.simple("a"));
        // The simple criterion before it has no facet and uses up no properties, so this partition
        // still starts at offset 0.
        chain.addCriterion(f.partition("b", {}, {}));
        EXPECT_EQ(1, chain.totalProperties());
        ASSERT_EQ(2u, chain.entries().size());
        EXPECT_EQ(0, chain.entries()[0].offset);
        EXPECT_EQ(0, chain.entries()[0].count);
        EXPECT_EQ(0, chain.entries()[1].offset);
        EXPECT_EQ(1, chain.entries()[1].count);
        EXPECT_EQ(&chain, chain.propertyUpdater());
        EXPECT_FALSE(chain.affectsOtherRows());
    }
    {
        tuks::v2::ChainSortCriterion chain(&f.allocator);
        chain.addCriterion(f.simple("a"));
        chain.addCriterion(f.simple("b"));
        // Without any facet the chain reports none either, and the driver below must cope with
        // rows that have zero properties.
        EXPECT_EQ(nullptr, chain.propertyUpdater());
        EXPECT_EQ(0, chain.totalProperties());
        tuks::TestSortDriverV2 driver(&chain, f.table, {}, &f.allocator);
        EXPECT_EQ(0, driver.numProperties());
    }
    {
        tuks::v2::ChainSortCriterion chain(&f.allocator);
        chain.addCriterion(f.partition("a", {}, {}));
        chain.addCriterion(f.simple("a"));
        chain.addCriterion(
            kyrma::ManagedPtrUtil::make<AffectingPartition>(&f.allocator,
                                                            &f.allocator));
        chain.addCriterion(f.partition("b", {}, {}));
        EXPECT_EQ(4, chain.totalProperties());
        // The two-property facet starts at 1 after the first partition, which pushes the last one
        // to 3; the simple criterion keeps 0 and 0 in between.
        const int offsets[] = {0, 0, 1, 3}, counts[] = {1, 0, 2, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(offsets[i], chain.entries()[std::size_t(i)].offset) << i;
            EXPECT_EQ(counts[i], chain.entries()[std::size_t(i)].count) << i;
        }
        // The simple criterion has no updater, so index 2 here is the fourth entry.
        ASSERT_EQ(3u, chain.updaters().size());
        EXPECT_EQ(3, chain.updaters()[2].offset);
        EXPECT_TRUE(chain.affectsOtherRows());
        tuks::TestSortDriverV2 driver(&chain, f.table, {}, &f.allocator);
        // The call fans out to all three facets; the plain partitions add nothing, which leaves
        // the single marker row.
        EXPECT_EQ(Rows({7}), driver.affectedRows());
    }
}

TEST(V2ChainSortCriterionTest, PartitionSeparatesOnlyTies)
{
    // Each text occurs twice, so the first criterion leaves two ties: rows 0 and 2, and rows 1 and
    // 3.
    Fixture f({text("x"), text("y"), text("x"), text("y")}, {1, 2, 3, 4});
    tuks::v2::ChainSortCriterion chain(&f.allocator);
    chain.addCriterion(f.simple("a"));
    // The ranks in `b` are 0 for the value 3, 1 for the unlisted 1 and 4, and 2 for the value 2.
    // Both ties are split here, so the descending criterion added next never gets to decide.
    chain.addCriterion(f.partition("b", {Datum::createInteger(3)},
                                   {Datum::createInteger(2)}));
    chain.addCriterion(f.simple("b", 0, -1));
    std::pmr::set<int> columns(&f.allocator);
    // Columns 0, 1 and 1 are inserted into the same set, which keeps column 1 once.
    chain.resolve(f.table, &columns);
    EXPECT_EQ(std::set<int>({0, 1}), std::set<int>(columns.begin(), columns.end()));
    tuks::TestSortDriverV2 driver(&chain, f.table, {}, &f.allocator);
    // x: 3 leads, then 1; y: 4 (others) before 2 (trailing).
    EXPECT_EQ(Rows({2, 0, 3, 1}), driver.order());
    // Properties reach the partition at its own offset.
    EXPECT_EQ(2, driver.properties(1).values[0].theInteger());
}

TEST(AllEqualSortCriterionTest, SharedAndNeutral)
{
    // Both columns are in descending order, so a criterion that looked at the values would put row
    // 1 first.
    Fixture f({text("b"), text("a")}, {2, 1});
    {
        kyrma::ManagedPtr<tuks::v2::SortCriterion> first =
            tuks::AllEqualSortCriterion::instance();
        kyrma::ManagedPtr<tuks::v2::SortCriterion> second =
            tuks::AllEqualSortCriterion::instance();
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(nullptr, first->propertyUpdater());
        tuks::TestSortDriverV2 driver(first.get(), f.table, {}, &f.allocator);
        // Every comparison ties, so the driver's row numbers decide.
        EXPECT_EQ(Rows({0, 1}), driver.order());
        // Owned by a chain, it is still never destroyed.
        tuks::v2::ChainSortCriterion chain(&f.allocator);
        chain.addCriterion(std::move(second));
    }
    // Runs after the chain that owned a pointer to the instance has been destroyed. The
    // default-constructed views and spans hold no row, so the answer cannot depend on any values.
    EXPECT_EQ(0, tuks::AllEqualSortCriterion::instance()->compare(
                     tuks::v2::RowView(), tuks::v2::RowView(),
                     tuks::PropertySpan(), tuks::PropertySpan()));
}

}  // namespace
}  // namespace tuks_v2chainsortcriterion_t
