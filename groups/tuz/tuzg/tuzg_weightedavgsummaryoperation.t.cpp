/*
 * Checks the weighted average over a root bucket and its child, with columns given by index and by
 * name, and the two ways to a result of 0: an unresolved column and weights that cancel out. The
 * fixture owns the table, a bound template, the rows and the bucket tree, and fills column 0 with
 * data and column 1 with weights. A test calls build before it adds children or rows, since those
 * hang from the root.
 */
#include <tuzg_weightedavgsummaryoperation.h>

#include <tuzg_aggregator.h>
#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tuzg_weightedavgsummaryoperation_test {

using kemd::Datum;
using tuzg::Bucket;

// Gives the buckets an aggregator whose one real answer is the base table, which is borrowed.
// Templates and the dependency tracker come back null, and node requests have no effect.
class OwnerStub : public tuzg::Aggregator {
  public:
    explicit OwnerStub(const tukp::Table *table)
    : d_table_p(table)
    {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    tuzg::ColumnDependencyTracker *
    acquireDependencyTracker(const std::vector<tuzg::BucketDescriptor *> &) override
    {
        return nullptr;
    }
    void releaseDependencyTracker(tuzg::ColumnDependencyTracker *) override {}
    int  nextBucketId() override { return 0; }
    tuzg::BucketDescriptor *templateByName(std::string_view) override { return nullptr; }
    tuzg::BucketDescriptor *templateById(int) override { return nullptr; }
    const tukp::Table      &baseTable() const override { return *d_table_p; }

  private:
    const tukp::Table *d_table_p;
};

// Columns "v" and "w" under a template with one header row; rows are put
// into buckets by hand, all counted, their override values set up.
struct Tree {
    // The table precedes the owner, which is built from its address. The root is declared last and
    // so destroyed first, before the rows, the descriptor and the owner its buckets point to.
    tukb::BasicTable                              table;
    OwnerStub                                     owner{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::shared_ptr<Bucket>                       root;

    // The columns must exist before build binds the descriptor to the table. "v" becomes index 0
    // and "w" index 1, the positions the tests pass by number.
    Tree()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        descriptor.addHeaderRow(tuzg::AggregateRowDescriptor());
    }

    // Binds the template (after its operations are added) and makes the root.
    void build()
    {
        descriptor.bind(table, tukt::TableEvent());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, false);
    }

    // Needs build to have run, since the new bucket hangs under an existing parent. The id counts
    // siblings from 1.
    Bucket *child(Bucket *parent, int key = 0)
    {
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(key), &descriptor, parent, 0, &owner,
            int(parent->d_children.size()) + 1, false));
        return parent->d_children.back().get();
    }

    // Appends one table row for each value and files it under the bucket. Rows added to different
    // buckets share the one table, so the base row number goes on counting while the position
    // restarts within each bucket.
    void add(Bucket *bucket, std::vector<Datum> values, std::vector<Datum> weights = {})
    {
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, values[k]);
            // Rows past the end of the weights get no weight cell.
            if (k < weights.size()) {
                table.setValue(r, 1, weights[k]);
            }
            // Held by unique_ptr because the bucket keeps the plain address, which must not move
            // when the vector reallocates.
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            rows.back()->d_position = int(bucket->d_rows.size());
            // Done after bind, so that the values are set up from the bound descriptor.
            descriptor.initOverrideValues(&rows.back()->d_values);
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }
Datum s(const char *value) { return Datum::createStringRef(value, nullptr); }

TEST(WeightedAvgSummaryOperation, WeighsRowsWhereBothAreNumbers)
{
    Tree tree;
    tree.build();
    Bucket *a = tree.child(tree.root.get());
    // Of these three rows only the first counts: "none" is no number as data, and "x" is none as a
    // weight, so each drops its whole row, including the weight 5.
    tree.add(tree.root.get(), {i(10), s("none"), i(4)}, {d(1.0), d(5.0), s("x")});
    // The text "3" does count, as the weight 3. The row belongs to the child, yet the root's
    // average takes it in.
    tree.add(a, {i(20)}, {s("3")});
    kemd::ManagedDatum result;
    tuzg::WeightedAvgSummaryOperation byIndex(0, 1);
    byIndex.evaluate(&result, tree.root.get());
    // The sums are 10 * 1 + 20 * 3 = 70 and 1 + 3 = 4, giving 17.5.
    EXPECT_EQ(d((10.0 * 1.0 + 20.0 * 3.0) / 4.0), result.datum());
    EXPECT_EQ(2, byIndex.numDependentColumns());
    EXPECT_EQ(1, byIndex.dependentColumn(0));  // the weight first
    EXPECT_EQ(0, byIndex.dependentColumn(1));

    tuzg::WeightedAvgSummaryOperation byName("v", "w");
    // A named column has index -1 until it is resolved.
    EXPECT_EQ(-1, byName.dependentColumn(0));
    byName.evaluate(&result, tree.root.get());  // unresolved: no values
    EXPECT_EQ(d(0.0), result.datum());
    byName.resolveColumns(tree.table);
    EXPECT_EQ(1, byName.dependentColumn(0));
    byName.evaluate(&result, tree.root.get());
    EXPECT_EQ(d(17.5), result.datum());

    // One missing column is enough for 0.0, even though "v" resolves.
    tuzg::WeightedAvgSummaryOperation missing("v", "nothing");
    missing.resolveColumns(tree.table);
    missing.evaluate(&result, tree.root.get());
    EXPECT_EQ(d(0.0), result.datum());
}

TEST(WeightedAvgSummaryOperation, WeightsSummingToZeroGiveZero)
{
    Tree tree;
    tree.build();
    // The weighted sum is 20 - 60 = -40 and the weights sum to 0, so a plain division would give
    // an infinity.
    tree.add(tree.root.get(), {i(10), i(30)}, {d(2.0), d(-2.0)});
    kemd::ManagedDatum result;
    tuzg::WeightedAvgSummaryOperation op(0, 1);
    op.evaluate(&result, tree.root.get());
    EXPECT_EQ(d(0.0), result.datum());
}

}  // namespace tuzg_weightedavgsummaryoperation_test
