/*
 * Checks a computed column override from end to end, from its text through the template's binding
 * to cell values, bucket sums and printed form. The fixture owns a table, a template and the rows,
 * and its buckets point into all of these. A test registers its operations first, then calls
 * build, then makes child buckets and fills them, because the root bucket does not exist before
 * build. The expression reads one column and replaces another, so a value taken from the wrong
 * column shows up at once.
 */
#include <tuzg_expressionoverrideoperation.h>
#include <tukt_datumutil.h>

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

namespace tuzg_expressionoverrideoperation_test {

using kemd::Datum;
using tuzg::Bucket;

class OwnerStub : public tuzg::Aggregator {
  public:
    explicit OwnerStub(const tukp::Table *table)
    : d_table_p(table)
    {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    // Gives out no tracker, so the matching release has nothing to free.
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
    // Members are destroyed in reverse order, so the root bucket goes first, while the rows,
    // template, owner and table it points to still exist. Keep root last and the table ahead of
    // the owner that takes its address.
    tukb::BasicTable                              table;
    OwnerStub                                     owner{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::shared_ptr<Bucket>                       root;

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
        // Override operations must be registered by now, and root stays null until the next
        // statement, so child and add come after this call.
        descriptor.bind(table, tukt::TableEvent());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, false);
    }

    Bucket *child(Bucket *parent, int key = 0)
    {
        // The number passed last but one is computed before the push, so a parent's first child
        // gets 1 and its second 2. Children of different parents can share a number.
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(key), &descriptor, parent, 0, &owner,
            int(parent->d_children.size()) + 1, false));
        return parent->d_children.back().get();
    }

    void add(Bucket *bucket, std::vector<Datum> values, std::vector<Datum> weights = {})
    {
        for (std::size_t k = 0; k < values.size(); ++k) {
            // The row count before the append is the index of the new row.
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, values[k]);
            // A weights list shorter than the values leaves column 1 of the remaining rows unset.
            if (k < weights.size()) {
                table.setValue(r, 1, weights[k]);
            }
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            // Taken before the row is pushed, so the position equals the row's own index in
            // d_rows.
            rows.back()->d_position = int(bucket->d_rows.size());
            descriptor.initOverrideValues(&rows.back()->d_values);
            // The bucket holds a plain pointer; the row is owned by the rows vector, whose growth
            // moves the unique_ptr objects but not the rows themselves.
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }
Datum s(const char *value) { return Datum::createStringRef(value, nullptr); }

TEST(ExpressionOverrideOperation, EvaluatesPerRowAndFeedsTheStatistics)
{
    Tree tree;
    auto *expression = new tuzg::ExpressionOverrideOperation("v * 2");
    // The raw pointer is kept beside the managed one so that the test can question the operation
    // after handing it over.
    const int index = tree.descriptor.addOverride(
        kyrma::ManagedPtr<tuzg::OverrideOperation>(expression, nullptr));
    // Ties the operation to column w by the index addOverride returned; v keeps its stored values.
    tree.descriptor.addColumnOverride("w", index);
    tree.build();
    // Binding in build supplies the handle, and the evaluation below rests on it, so the test
    // stops here if it is null.
    ASSERT_NE(nullptr, expression->handle());
    EXPECT_EQ(1, expression->numDependentColumns());
    EXPECT_EQ(0, expression->dependentColumn(0));
    // One column is read, so position 1 is past the end and gives -1 instead of a column index.
    EXPECT_EQ(-1, expression->dependentColumn(1));
    EXPECT_TRUE(expression->hasExpression());
    EXPECT_FALSE(expression->dependsOnRowOrder());
    EXPECT_FALSE(expression->isDataIndependent());
    EXPECT_FALSE(expression->isConstant());
    EXPECT_EQ("v * 2", expression->expression());
    EXPECT_EQ("", expression->expressionName());

    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    // Each stored w is 100, so a read that bypassed the override would give 100 for a cell and 300
    // for the root's sum.
    tree.add(a, {i(1), i(2)}, {i(100), i(100)});
    tree.add(b, {i(5)}, {i(100)});
    kemd::ManagedDatum scratch;
    const auto valueAt = [&](Bucket *bucket, int position) {
        // No expected value is negative, so a cell that does not convert to a number yields -1 and
        // fails the comparison.
        return tukt::DatumUtil::asDouble(
                   bucket->cellValue(&scratch, bucket->d_rows[position], 1))
            .value_or(-1);
    };
    EXPECT_EQ(2.0, valueAt(a, 0));
    EXPECT_EQ(4.0, valueAt(a, 1));
    EXPECT_EQ(10.0, valueAt(b, 0));
    // The statistics read the overridden column through the template.
    EXPECT_EQ(16.0, tree.root->sum(1));
    EXPECT_EQ(8.0, tree.root->sum(0));

    std::ostringstream out;
    expression->print(out, 0, -1);
    EXPECT_EQ("Expression Override Column = v * 2", out.str());
    // With a spacing of zero or more nothing is written, yet the same stream must come back so
    // that calls can be chained.
    for (int spaces : {0, 4}) {
        std::ostringstream none;
        EXPECT_EQ(&none, &expression->print(none, 1, spaces));
        EXPECT_EQ("", none.str());
    }
}

}  // namespace tuzg_expressionoverrideoperation_test
