/*
 * Exercises the ranks the partition criterion gives to values and rows, and the row order that
 * follows from them. Each test builds a small table with Fixture, configures a criterion with
 * lists made by list(), then asks for ranks directly or has TestSortDriver::order return the
 * sorted row numbers. Ranking a value needs no column, while ranking a row does, so the test of
 * rowPartitionIndex() calls resolve() itself.
 */
#include <tuks_partitionsortcriterion.h>

#include <tuks_chainsortcriterion.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_testsortdriver.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace tuks_partitionsortcriterion_t {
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
    // Declared before the table so that it is destroyed after it.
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
            // With 7 rows, "n" runs from 7 down to 1.
            table.setValue(int(row), 1,
                           Datum::createInteger(int(values.size() - row)));
        }
    }
};

TEST(PartitionSortCriterionTest, LeadingOthersTrailing)
{
    // The ranks by row are 2, 3, 1, 2, 0, 1, 2. The two As tie at 1; C, D and the null tie at 2
    // because neither list holds them.
    Fixture f({text("C"), text("Z"), text("A"), text("D"), text("B"),
               text("A"), Datum::createNull()});
    tuks::PartitionSortCriterion criterion(&f.allocator);
    criterion.setColumn("p");
    criterion.setPartitions(list({text("B"), text("A")}), list({text("Z")}));
    EXPECT_EQ(2, criterion.othersIndex());
    EXPECT_EQ(0, criterion.partitionIndex(text("B")));
    EXPECT_EQ(1, criterion.partitionIndex(text("A")));
    EXPECT_EQ(2, criterion.partitionIndex(text("Q")));
    EXPECT_EQ(3, criterion.partitionIndex(text("Z")));
    // B, then the As in base order, then the others in base order, then Z.
    EXPECT_EQ(Rows({4, 2, 5, 0, 3, 6, 1}),
              tuks::TestSortDriver::order(f.table, &criterion, &f.allocator));
}

TEST(PartitionSortCriterionTest, ValueInBothListsTakesItsLeadingRank)
{
    Fixture f({text("X")});
    tuks::PartitionSortCriterion criterion(&f.allocator);
    criterion.setPartitions(list({text("A"), text("X")}),
                            list({text("X"), text("A")}));
    // The stored values are A, X, X, A and the others index is 2. The search stops at the X at 1;
    // the copy at 2 would have given rank 3.
    EXPECT_EQ(1, criterion.partitionIndex(text("X")));
    EXPECT_EQ(0, criterion.partitionIndex(text("A")));
    // Matched by datum equality: 1 and 1.0 are the same value.
    tuks::PartitionSortCriterion numbers(&f.allocator);
    numbers.setPartitions(list({Datum::createInteger(1)}), list({}));
    EXPECT_EQ(0, numbers.partitionIndex(Datum::createDouble(1.0)));
    // The string "1" does not equal the number 1, so it gets the others rank, here 1.
    EXPECT_EQ(1, numbers.partitionIndex(text("1")));
}

TEST(PartitionSortCriterionTest, UnresolvedColumnGivesTheOthersRank)
{
    Fixture f({text("B"), text("A")});
    tuks::PartitionSortCriterion criterion(&f.allocator);
    // The table has only columns 0 and 1, so index 7 does not resolve. If "p" were read, row 1
    // would rank 0 and come first; instead both rows rank 1 and keep their base order.
    criterion.setColumn(7);
    criterion.setPartitions(list({text("A")}), list({}));
    criterion.resolve(f.table);
    EXPECT_EQ(1, criterion.rowPartitionIndex(tukp::RowRef{&f.table, 1}));
    EXPECT_EQ(Rows({0, 1}),
              tuks::TestSortDriver::order(f.table, &criterion, &f.allocator));
    criterion.setColumn(0);
    criterion.resolve(f.table);
    EXPECT_EQ(0, criterion.rowPartitionIndex(tukp::RowRef{&f.table, 1}));
}

}  // namespace
}  // namespace tuks_partitionsortcriterion_t
