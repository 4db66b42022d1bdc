/*
 * Checks summaries given as expression text, evaluated for a whole bucket and not for one row. The
 * fixture owns the table, the template and the rows, and links them into buckets by hand.
 * Summaries are added to the template before build, because binding is what gives an expression
 * its handle; evaluating one then needs only a bucket. The tests cover a reference to a named
 * summary, a column read, which has no row to draw on, and an operation that never received a
 * handle.
 */
#include <tuzg_expressionsummaryoperation.h>
#include <tuzg_standardsummaryoperation.h>
#include <tuzr_recordexpressionset.h>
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

namespace tuzg_expressionsummaryoperation_test {

using kemd::Datum;
using tuzg::Bucket;

class OwnerStub : public tuzg::Aggregator {
  public:
    explicit OwnerStub(const tukp::Table *table)
    : d_table_p(table)
    {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    // The fixture runs without dependency tracking, so acquiring yields null and releasing does
    // nothing.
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
    // The owner keeps the address of this table, and the buckets keep pointers to the owner and
    // the template, so the declaration order matters: root, declared last, is destroyed first.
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
        // Binds first so that the summaries are ready when the root is made. Before this call root
        // is null and cannot be passed to child or add.
        descriptor.bind(table, tukt::TableEvent());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, false);
    }

    // The returned pointer is borrowed; the parent's d_children holds the shared pointer that
    // keeps the bucket alive.
    Bucket *child(Bucket *parent, int key = 0)
    {
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(key), &descriptor, parent, 0, &owner,
            int(parent->d_children.size()) + 1, false));
        return parent->d_children.back().get();
    }

    void add(Bucket *bucket, std::vector<Datum> values, std::vector<Datum> weights = {})
    {
        for (std::size_t k = 0; k < values.size(); ++k) {
            // Read before the append, the row count is the index the new row will have.
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, values[k]);
            if (k < weights.size()) {
                table.setValue(r, 1, weights[k]);
            }
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            // The size before the push is the index this row takes in d_rows, so the first row of
            // a bucket gets position 0.
            rows.back()->d_position = int(bucket->d_rows.size());
            descriptor.initOverrideValues(&rows.back()->d_values);
            bucket->d_rows.push_back(rows.back().get());
            // Kept in step with d_rows, so that each row added here counts in the bucket's
            // statistics.
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }
Datum s(const char *value) { return Datum::createStringRef(value, nullptr); }

TEST(ExpressionSummaryOperation, EvaluatesForTheBucketAndRestoresTheRecord)
{
    Tree tree;
    // The name must exist in the template before binding, since the expression below refers to it
    // as total.
    auto total = tree.descriptor.addNamedSummary(
        "total", kyrma::ManagedPtrUtil::make<tuzg::StandardSummaryOperation>(
                     nullptr, 0, tuzg::StandardSummaryOperation::e_SUM));
    auto *expression = new tuzg::ExpressionSummaryOperation("total * 10", "scaled");
    // No template has seen the operation yet, so the handle is null and the column queries fall
    // back to 0 and -1.
    EXPECT_EQ(nullptr, expression->handle());
    EXPECT_EQ(0, expression->numDependentColumns());
    EXPECT_EQ(-1, expression->dependentColumn(0));
    const int index = tree.descriptor.addSummary(
        kyrma::ManagedPtr<tuzg::SummaryOperation>(expression, nullptr));
    // The named summary and the unnamed one must not share an index.
    EXPECT_NE(total, index);
    tree.build();
    // The template set the handle through the raw pointer's object during build; without it the
    // evaluations below would only give nil.
    ASSERT_NE(nullptr, expression->handle());
    EXPECT_TRUE(expression->hasExpression());
    EXPECT_EQ("total * 10", expression->expressionText());
    EXPECT_EQ("scaled", expression->expressionName());
    EXPECT_EQ(0, expression->numDependentColumns());  // reads no column

    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    tree.add(a, {i(1), i(2)});
    tree.add(b, {i(5)});
    auto set = tree.descriptor.expressionSet();
    // Remembered so that the last check can prove that two evaluations left the set's current
    // record as they found it.
    const tuzr::RecordExpressionRecord *before = set->record();
    kemd::ManagedDatum result;
    expression->evaluate(&result, a);
    // Bucket a holds 1 and 2, so total is 3 and the expression gives 30; bucket b holds only 5 and
    // gives 50. The same handle serves both, and only the current record differs.
    EXPECT_EQ(30.0, tukt::DatumUtil::asDouble(result.datum()).value_or(-1));
    expression->evaluate(&result, b);
    EXPECT_EQ(50.0, tukt::DatumUtil::asDouble(result.datum()).value_or(-1));
    EXPECT_EQ(before, set->record());
}

TEST(ExpressionSummaryOperation, ColumnsReadNullForABucket)
{
    Tree tree;
    // A bare column name is a complete expression; the empty second argument leaves the summary
    // without a name.
    auto *column = new tuzg::ExpressionSummaryOperation("w", "");
    tree.descriptor.addSummary(kyrma::ManagedPtr<tuzg::SummaryOperation>(column, nullptr));
    tree.build();
    EXPECT_EQ(1, column->numDependentColumns());
    // Column w has table index 1, which is the value returned for position 0; position 1 is past
    // the end and gives -1.
    EXPECT_EQ(1, column->dependentColumn(0));
    EXPECT_EQ(-1, column->dependentColumn(1));
    // The row does hold 2 in w, so a nil result shows that a bucket evaluation does not pick up
    // the value of one of its rows.
    tree.add(tree.root.get(), {i(1)}, {i(2)});
    kemd::ManagedDatum result;
    // Starting from 3 proves that evaluate overwrites the old result and does not merely leave it
    // alone.
    result.assign(i(3));
    column->evaluate(&result, tree.root.get());
    EXPECT_EQ(Datum::e_NIL, result.datum().type());
}

TEST(ExpressionSummaryOperation, WithoutAHandleGivesNil)
{
    Tree tree;
    tree.build();
    // This operation is never added to the template, so nothing sets its handle. Even a constant
    // expression then gives nil and not 2, although the bucket and its template exist.
    tuzg::ExpressionSummaryOperation op("1 + 1", "");
    kemd::ManagedDatum result;
    result.assign(i(3));
    op.evaluate(&result, tree.root.get());
    EXPECT_EQ(Datum::e_NIL, result.datum().type());
}

}  // namespace tuzg_expressionsummaryoperation_test
