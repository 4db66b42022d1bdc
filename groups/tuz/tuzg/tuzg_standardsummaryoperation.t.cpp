/*
 * Checks the standard summaries against small bucket trees built by hand over a one-column table.
 * `Tree` supplies the table, the template and the root; `child` and `add` grow it, and the free
 * `evaluate` runs one operation and returns its datum. Expected values are datums written with `i`
 * for integers and `d` for doubles, as the result type is part of what is checked. The tests go
 * from the code table over values, empty children and unresolved columns to typed extremes and the
 * answers given to the template.
 */
#include <tuzg_standardsummaryoperation.h>

#include <tuzg_aggregator.h>
#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tuzg_standardsummaryoperation_test {

using kemd::Datum;
using tuzg::Bucket;
using tuzg::StandardSummaryOperation;
using Op = StandardSummaryOperation;

// The least an `Aggregator` needs here for buckets to be built and read: only `baseTable` gives
// something real. The table is held by pointer, not owned, and has to outlive the stub.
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

// Column "v" under a template with one header and one footer row; rows
// are put into buckets by hand, all counted.
struct Tree {
    // Declaration order matters: `owner` takes the address of `table`, and the buckets get the
    // addresses of `descriptor` and `owner`. Members are destroyed in reverse, so `root` is let go
    // before the things it points to.
    tukb::BasicTable                              table;
    OwnerStub                                     owner{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 1, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::shared_ptr<Bucket>                       root;

    explicit Tree(bool typedExtremes = false)
    {
        const tukp::ColumnInfo column("v", tukp::ColumnType::e_UNKNOWN);
        table.insertCols(0, &column, 1);
        descriptor.addHeaderRow(tuzg::AggregateRowDescriptor());
        descriptor.addFooterRow(tuzg::AggregateRowDescriptor());
        root = std::make_shared<Bucket>(Datum::createInteger(0), &descriptor, nullptr, 0,
                                        &owner, 0, typedExtremes);
    }

    // The parent's list owns the new bucket, so the returned pointer is to be used only while the
    // child stays in that list. The typed-extremes flag is taken from the parent so that a tree
    // has one setting.
    Bucket *child(Bucket *parent)
    {
        parent->d_children.push_back(std::make_shared<Bucket>(
            Datum::createInteger(0), &descriptor, parent, 0, &owner, 1,
            parent->d_typedExtremes));
        return parent->d_children.back().get();
    }

    // Does by hand the bookkeeping that links a value to a bucket: a new table row, a `BucketRow`
    // naming that base row and its bucket, and the bucket's own list and counter. Base rows number
    // on across buckets, so the order of the `add` calls fixes them.
    void add(Bucket *bucket, std::vector<Datum> values)
    {
        for (const Datum &value : values) {
            const int r = table.numRows();
            table.appendRows(1);
            table.setValue(r, 0, value);
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow  = r;
            rows.back()->d_bucket_p = bucket;
            // Taken before the row is pushed, so it is the row's own index: 0 for the first.
            rows.back()->d_position = int(bucket->d_rows.size());
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
        }
    }
};

Datum evaluate(int code, Bucket *bucket, int column = 0)
{
    // Static so that it outlives the call: the returned datum may point into storage this object
    // manages. The next call overwrites it, so a returned datum is to be used at once.
    static kemd::ManagedDatum result;
    Op(column, code).evaluate(&result, bucket);
    return result.datum();
}

Datum i(int value) { return Datum::createInteger(value); }
Datum d(double value) { return Datum::createDouble(value); }
Datum s(const char *value) { return Datum::createStringRef(value, nullptr); }

std::string textOf(const Datum &value)
{
    return value.type() == Datum::e_STRING ? std::string(value.theString()) : "<other>";
}

TEST(StandardSummaryOperation, NamesAndCodes)
{
    // Spelled out again and not taken from `codeName`, so that a change of order in the table
    // shows up here.
    const char *const names[] = {"sum",    "average",     "min",          "max",
                                 "stddev", "count",       "median",       "count_all",
                                 "first",  "last",        "depth",        "count_unique",
                                 "count_unique_all", "node_collapsed", "node_id",
                                 "group_id"};
    for (int code = 0; code < Op::k_NUM_CODES; ++code) {
        EXPECT_EQ(names[code], Op::codeName(code));
        EXPECT_EQ(code, Op::codeOf(names[code]));
    }
    EXPECT_EQ(-1, Op::codeOf("Sum"));
    EXPECT_EQ(-1, Op::codeOf("weighted_average"));
    EXPECT_EQ("", Op::codeName(16));
    EXPECT_EQ("", Op::codeName(-1));
}

TEST(StandardSummaryOperation, ResultsAndTypes)
{
    // Root: own rows 1, "abc", 3; child a: 10, 20; child b: 10.
    Tree    tree;
    Bucket *a = tree.child(tree.root.get());
    Bucket *b = tree.child(tree.root.get());
    tree.add(tree.root.get(), {i(1), s("abc"), i(3)});
    tree.add(a, {i(10), i(20)});
    tree.add(b, {d(10.0)});
    Bucket *root = tree.root.get();

    // The numbers are 1, 3, 10, 20 and 10; "abc" is left out. The squares add up to 222.8, and
    // dividing by all five gives 44.56, so the expected deviation is about 6.675.
    const double mean   = 44.0 / 5.0;
    double       square = 0.0;
    for (double x : {1.0, 3.0, 10.0, 20.0, 10.0}) {
        square += (x - mean) * (x - mean);
    }
    // "count", "first", "last" and "count_unique" rest on the root's own three rows, while the
    // sum, the average, the extremes and "count_all" take in the children. Sorted, the numbers are
    // 1, 3, 10, 10, 20, which puts the median at 10.
    const struct {
        int   code;
        Datum expected;
    } cases[] = {
        {Op::e_SUM, d(44.0)},
        {Op::e_AVERAGE, d(mean)},
        {Op::e_MIN, d(1.0)},
        {Op::e_MAX, d(20.0)},
        {Op::e_STDDEV, d(std::sqrt(square / 5.0))},
        {Op::e_COUNT, d(3.0)},
        {Op::e_MEDIAN, d(10.0)},
        {Op::e_COUNT_ALL, d(6.0)},
        {Op::e_FIRST, i(1)},
        {Op::e_LAST, i(3)},
        {Op::e_DEPTH, i(0)},
        {Op::e_COUNT_UNIQUE, i(3)},
        {Op::e_COUNT_UNIQUE_ALL, i(6)},  // 10 and 10.0 differ in type
        {Op::e_GROUP_ID, i(1)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, evaluate(c.code, root)) << Op::codeName(c.code);
    }
    EXPECT_EQ(i(1), evaluate(Op::e_DEPTH, a));
    // Column 0 is valid here, so these answers come from the code and not from the column check.
    for (int code : {13, 14, 16, 99, -1}) {
        EXPECT_EQ("Not Available", textOf(evaluate(code, root))) << code;
    }
}

TEST(StandardSummaryOperation, CountsOwnRowsOnlyAndFirstDescends)
{
    Tree    tree;
    Bucket *empty = tree.child(tree.root.get());
    Bucket *a     = tree.child(tree.root.get());
    Bucket *b     = tree.child(tree.root.get());
    (void)empty;
    tree.add(a, {i(5), i(6)});
    tree.add(b, {i(7)});
    EXPECT_EQ(d(0.0), evaluate(Op::e_COUNT, tree.root.get()));
    EXPECT_EQ(d(3.0), evaluate(Op::e_COUNT_ALL, tree.root.get()));
    EXPECT_EQ(d(2.0), evaluate(Op::e_COUNT, a));

    // The first child is empty: "first" leaves the result as it was; a
    // root whose first child has rows shows that child's first row.
    kemd::ManagedDatum result;
    // The -1 is a marker no row holds, so finding it afterwards shows that nothing was written.
    result.assign(i(-1));
    Op(0, Op::e_FIRST).evaluate(&result, tree.root.get());
    EXPECT_EQ(i(-1), result.datum());
    // Without the empty bucket, `a` becomes the first child, and `empty` is not to be used any
    // more.
    tree.root->d_children.erase(tree.root->d_children.begin());
    EXPECT_EQ(i(5), evaluate(Op::e_FIRST, tree.root.get()));
    EXPECT_EQ(i(7), evaluate(Op::e_LAST, tree.root.get()));
}

TEST(StandardSummaryOperation, NoNumbersAndUnresolvedColumns)
{
    Tree tree;
    tree.add(tree.root.get(), {s("x"), Datum::createBoolean(true), Datum::createNull()});
    for (int code : {Op::e_SUM, Op::e_AVERAGE, Op::e_MIN, Op::e_MAX, Op::e_STDDEV,
                     Op::e_MEDIAN}) {
        EXPECT_EQ(d(0.0), evaluate(code, tree.root.get())) << Op::codeName(code);
    }
    Tree average;
    average.add(average.root.get(), {i(1), s("abc"), i(3)});
    EXPECT_EQ(d(2.0), evaluate(Op::e_AVERAGE, average.root.get()));

    // A name the table does not have: the error datum with code 0 for the
    // codes that read a column; count, count_all and depth still answer.
    kemd::ManagedDatum result;
    // Codes 13 and 14 give no error either, since they never get to a column.
    for (int code = 0; code < Op::k_NUM_CODES; ++code) {
        Op op("missing", code);
        op.resolveColumns(tree.table);
        EXPECT_EQ(-1, op.columnIndex());
        op.evaluate(&result, tree.root.get());
        const bool readsColumn = code != Op::e_COUNT && code != Op::e_COUNT_ALL &&
                                 code != Op::e_DEPTH && code != 13 && code != 14;
        EXPECT_EQ(readsColumn, result.datum().type() == Datum::e_ERROR)
            << Op::codeName(code);
        if (readsColumn) {
            EXPECT_EQ(0, result.datum().theError().code());
        }
    }
    Op named("v", Op::e_SUM);
    named.resolveColumns(tree.table);
    EXPECT_EQ(0, named.columnIndex());
    Op byIndex(0, Op::e_SUM);
    byIndex.resolveColumns(tree.table);
    EXPECT_EQ(0, byIndex.columnIndex());
}

TEST(StandardSummaryOperation, TypedExtremes)
{
    Tree dates(true);
    dates.add(dates.root.get(), {Datum::createDateFromSerial(40),
                                 Datum::createDateFromSerial(10)});
    EXPECT_EQ(Datum::createDateFromSerial(10), evaluate(Op::e_MIN, dates.root.get()));
    EXPECT_EQ(Datum::createDateFromSerial(40), evaluate(Op::e_MAX, dates.root.get()));

    Tree numbers(true);
    numbers.add(numbers.root.get(), {i(4), i(9)});
    EXPECT_EQ(i(4), evaluate(Op::e_MIN, numbers.root.get()));

    Tree strings(true);  // the extreme is a string: not a kept type
    // The string is the lower end here, so the minimum falls back to 0.0 while the maximum keeps 9
    // as an integer.
    strings.add(strings.root.get(), {s("2x"), i(9)});
    EXPECT_EQ(d(0.0), evaluate(Op::e_MIN, strings.root.get()));
    EXPECT_EQ(i(9), evaluate(Op::e_MAX, strings.root.get()));

    Tree nil(true);
    // One null spoils both ends, although 4 is there.
    nil.add(nil.root.get(), {i(4), Datum::createNull()});
    EXPECT_EQ(d(0.0), evaluate(Op::e_MIN, nil.root.get()));
    EXPECT_EQ(d(0.0), evaluate(Op::e_MAX, nil.root.get()));

    Tree untyped;  // the flag off: dates are not numbers
    untyped.add(untyped.root.get(), {Datum::createDateFromSerial(40)});
    EXPECT_EQ(d(0.0), evaluate(Op::e_MIN, untyped.root.get()));
}

TEST(StandardSummaryOperation, SlotAnswers)
{
    for (int code = 0; code < Op::k_NUM_CODES; ++code) {
        // No table stands behind column 3: the answers checked here need neither a resolved column
        // nor a bucket.
        const Op op(3, code);
        const bool depth = code == Op::e_DEPTH;
        EXPECT_EQ(depth ? 0 : 1, op.numDependentColumns());
        EXPECT_EQ(depth ? -1 : 3, op.dependentColumn(0));
        EXPECT_EQ(code == Op::e_FIRST || code == Op::e_LAST || code == Op::e_GROUP_ID,
                  op.dependsOnRowOrder());
        EXPECT_EQ(-1, const_cast<Op &>(op).writeAction(i(1)));
        EXPECT_FALSE(op.hasExpression());
        EXPECT_FALSE(op.dependsOnCollapseState());
        EXPECT_FALSE(op.isDataIndependent());
        EXPECT_FALSE(op.isConstant());
        EXPECT_FALSE(op.acceptsColumn());
    }
}

}  // namespace tuzg_standardsummaryoperation_test
