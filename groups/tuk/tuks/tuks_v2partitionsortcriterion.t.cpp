/*
 * Checks the partition criterion on its own: which ranks it stores, how they compare, and what
 * happens when its column is missing. The fixture builds a small table and the criterion, and
 * TestSortDriverV2 initialises each row's property, so the tests can read the ranks directly as
 * well as through the resulting order.
 */
#include <tuks_v2partitionsortcriterion.h>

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

namespace tuks_v2partitionsortcriterion_t {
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
    // The table takes this allocator's address, so the allocator has to be constructed first and
    // destroyed last.
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table{&allocator};

    // One row is made per entry of `a`; a shorter `b` would be read past its end.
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

    // The lists are turned into managed values before they are handed to the criterion, and the
    // order within each list sets the ranks.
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

TEST(V2PartitionSortCriterionTest, RanksArePropertiesAndDifferences)
{
    Fixture f({text("C"), text("Z"), text("A"), text("B"), text("A")},
              {0, 0, 0, 0, 0});
    // B ranks 0, A ranks 1, unlisted values rank 2 and Z ranks 3, so rows 0 to 4 hold the ranks 2,
    // 3, 1, 0 and 1.
    auto criterion = f.partition("a", {text("B"), text("A")}, {text("Z")});
    // The criterion acts as its own property facet.
    EXPECT_EQ(criterion.get(), criterion->propertyUpdater());
    EXPECT_EQ(1, criterion->numProperties());
    EXPECT_FALSE(criterion->affectsOtherRows());
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    EXPECT_EQ(Datum::e_INTEGER, driver.properties(1).values[0].type());
    EXPECT_EQ(3, driver.properties(1).values[0].theInteger());
    // Row 3 holds B with rank 0 and row 1 holds Z with rank 3, hence 0 - 3.
    EXPECT_EQ(-3, driver.compare(3, 1));  // a difference, not clamped
    // Rows 2 and 4 share rank 1 and fall back to their row numbers.
    EXPECT_EQ(Rows({3, 2, 4, 0, 1}), driver.order());
    // Row 0 drops from rank 2 to rank 0, ties with row 3 and precedes it by its smaller row
    // number.
    driver.setValue(0, 0, text("B"));  // updateProperties recomputes
    EXPECT_EQ(Rows({0, 3, 2, 4, 1}), driver.order());
    EXPECT_TRUE(driver.affectedRows().empty());
}

TEST(V2PartitionSortCriterionTest, UnresolvedColumnGivesOthersRank)
{
    Fixture f({text("A"), text("B")}, {0, 0});
    // No column has this name. With one leading value the others rank is 1, whereas a resolved
    // column would have given the B in row 1 rank 0.
    auto    criterion = f.partition("missing", {text("B")}, {});
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    EXPECT_EQ(1, driver.properties(0).values[0].theInteger());
    EXPECT_EQ(1, driver.properties(1).values[0].theInteger());
    // Equal ranks leave the order to the row numbers.
    EXPECT_EQ(Rows({0, 1}), driver.order());
}

}  // namespace
}  // namespace tuks_v2partitionsortcriterion_t
