/*
 * Runs the expression bucketizer on a small table and checks its results, its reported columns and
 * its depth variable, then checks the row record on its own. The bucketizer tests bind before
 * splitting rows, because binding compiles the expressions. The last test swaps in a violation
 * handler that records failed checks and returns, so the code after a failed check can be observed
 * too.
 */
#include <tuzg_expressionbucketizer.h>

#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_tablerowexpressionrecordcontainer.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kemd::Datum;

// A holds 1 and 2, C holds 10 and 20, and B is left unset, so that the columns read by the
// expressions are not adjacent.
struct ExpressionTable {
    tukb::BasicTable table;

    ExpressionTable()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("B", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("C", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 3);
        table.appendRows(2);
        for (int r = 0; r < 2; ++r) {
            table.setValue(r, 0, Datum::createInteger(r + 1));
            table.setValue(r, 2, Datum::createInteger(10 * (r + 1)));
        }
    }
};

TEST(ExpressionBucketizer, EvaluatesBothExpressionsPerRow)
{
    ExpressionTable                      t;
    tuzg::ExpressionBucketizer bucketizer("C + A", "A * 2", 0, nullptr, nullptr);
    std::vector<int>           columns;
    bucketizer.collectColumns(&columns);
    EXPECT_EQ(std::vector<int>{-1}, columns);  // nothing compiled yet
    bucketizer.bind(t.table);
    columns.clear();
    bucketizer.collectColumns(&columns);
    // The group expression reads C and A and the template expression reads A; column 0 is listed
    // once and the result is sorted.
    EXPECT_EQ((std::vector<int>{0, 2}), columns);
    // Column 1 is read by neither expression, yet the bucketizer still reports a dependency.
    EXPECT_TRUE(bucketizer.dependsOnColumns(tukt::IndexRange{1, 1}));

    kemd::ManagedDatum templateId, group;
    for (int r = 0; r < 2; ++r) {
        const tuzg::Bucketizer::TableRow row = {&t.table, r};
        bucketizer.bucketize(&templateId, &group, row, nullptr);
        // Row 0 gives 10 + 1 = 11 and row 1 gives 20 + 2 = 22. The arithmetic results are expected
        // as doubles although the cells hold integers.
        EXPECT_EQ(Datum::createDouble(11 * (r + 1)), group.datum());
        EXPECT_EQ(Datum::createDouble(2 * (r + 1)), templateId.datum());
    }
}

TEST(ExpressionBucketizer, NodeDepthIsThatOfTheBucketBeingSplit)
{
    ExpressionTable                       t;
    tuzg::ExpressionBucketizer  bucketizer("__nodeDepth", "1", 0, nullptr, nullptr);
    bucketizer.bind(t.table);
    std::vector<int> columns;
    bucketizer.collectColumns(&columns);
    // A depth variable and a literal read no column, so even after binding the list is -1 for
    // every column.
    EXPECT_EQ(std::vector<int>{-1}, columns);
    EXPECT_TRUE(bucketizer.dependsOnColumns(tukt::IndexRange{7, 1}));

    tuzg::BasicBucketDescriptor descriptor(0, false, 1, 0, nullptr, nullptr);
    tuzg::Bucket root(Datum::createInteger(0), &descriptor, nullptr, 0, nullptr, 0, false);
    tuzg::Bucket child(Datum::createInteger(1), &descriptor, &root, 0, nullptr, 1, false);
    kemd::ManagedDatum               templateId, group;
    const tuzg::Bucketizer::TableRow row = {&t.table, 0};
    bucketizer.bucketize(&templateId, &group, row, &root);
    // The depth comes back as the integer the variable produced, whereas the literal 1 below is
    // expected as a double.
    EXPECT_EQ(Datum::createInteger(0), group.datum());
    bucketizer.bucketize(&templateId, &group, row, &child);
    EXPECT_EQ(Datum::createInteger(1), group.datum());
    EXPECT_EQ(Datum::createDouble(1), templateId.datum());
    // With no bucket the variable falls back to -1.
    bucketizer.bucketize(&templateId, &group, row, nullptr);
    EXPECT_EQ(Datum::createInteger(-1), group.datum());
}

// The handler is a plain function and cannot capture locals, so the failed checks are gathered
// here.
std::vector<std::string> g_violations;

// Returning normally lets the checked function carry on, which is how the test gets to see its
// null result.
void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

TEST(TableRowExpressionRecordContainer, ChecksTheColumnIndex)
{
    ExpressionTable                                             t;
    const tuzg::TableRowExpressionRecordContainer::TableRow row = {&t.table, 1};
    const tuzg::TableRowExpressionRecordContainer     record(&row, nullptr);
    kemd::ManagedDatum                                scratch;
    EXPECT_EQ(Datum::createInteger(20), record.columnValue(&scratch, 2));

    // The handler is process-wide, so the earlier one is kept and put back before the test ends.
    const auto previous = kyrs::Assert::setViolationHandler(&recordViolation);
    g_violations.clear();
    EXPECT_EQ(Datum::e_NIL, record.getValue(&scratch, -1).type());
    // The table has three columns, so 3 is the first index past the end.
    EXPECT_EQ(Datum::e_NIL, record.getValue(&scratch, 3).type());
    kyrs::Assert::setViolationHandler(previous);
#ifndef NDEBUG
    // The messages are expected only in builds without NDEBUG, in call order: -1 breaks the lower
    // bound, then 3 the upper. The null results above are expected in both kinds of build.
    EXPECT_EQ((std::vector<std::string>{"0 <= index", "index < d_tableRow_p->numColumns()"}),
              g_violations);
#endif
}

}  // namespace
