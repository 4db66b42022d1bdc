/*
 * Tests the group template by filling small templates with stub and real operations, binding them
 * to a three-column table and asking for values, writes and invalidations through hand-built
 * bucket trees. The order matters: operations and rows go in first, then the bind, then the
 * buckets, because creating a bucket already computes constants and registers its ancestor
 * references. Cached values and their dirty flags live in the buckets and rows, where the tests
 * read or set them directly. An invalidation reports a cell when its value turns from clean to
 * dirty, so values are read, or flags cleared, before invalidating. A rectangle lists first row,
 * row count, first column and column count.
 */
#include <tuzg_basicbucketdescriptor.h>

#include <tuzg_aggregator.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>
#include <tuzg_depthoverrideoperation.h>
#include <tuzg_expressionbinding.h>
#include <tuzg_expressioncontainer.h>
#include <tuzg_literalsummaryoperation.h>
#include <tuzg_summaryoperation.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using tuzg::BasicBucketDescriptor;
using tuzg::Bucket;
using tuzg::BucketRow;
using tuzg::SummaryOperation;
using Rects = Bucket::Rects;

// Used where a test needs no further access to the object. Where it must tune or inspect a stub
// later, it creates it with new, hands it to a ManagedPtr and keeps the raw pointer, which stays
// valid while the template holds the operation.
template <class TYPE, class... ARGS>
kyrma::ManagedPtr<TYPE> make(ARGS &&...arguments)
{
    return kyrma::ManagedPtrUtil::make<TYPE>(nullptr, std::forward<ARGS>(arguments)...);
}

// A summary with a settable value, dependent columns and flags; counts its
// evaluations.
class StubSummary : public SummaryOperation {
  public:
    // Column -1 stands for any column. The default write action, -1, refuses writes, and 3 turns
    // the stub into a collapse toggle.
    explicit StubSummary(std::vector<int> columns = {}, int write = -1)
    : d_columns(std::move(columns))
    , d_write(write)
    {}

    // Ignores the bucket, so different buckets cache different values only if a test changes
    // d_value between two reads.
    void evaluate(kemd::ManagedDatum *result, Bucket *) override
    {
        ++d_evaluations;
        result->assign(Datum::createInteger(d_value));
    }
    // Any configured action but 3 is returned unchanged, whatever the value. With 3 the answer
    // depends on the value: integer 4 gives 3, integer 0 gives 2, and a value that is neither
    // boolean nor integer gives 0.
    int writeAction(const Datum &value) override
    {
        if (d_write != 3) {
            return d_write;
        }
        // The toggle's answer: true or non-zero collapses, false or 0 expands.
        if (value.type() == Datum::e_BOOLEAN) {
            return value.theBoolean() ? 3 : 2;
        }
        return value.type() == Datum::e_INTEGER ? (value.theInteger() ? 3 : 2) : 0;
    }
    int  numDependentColumns() const override { return int(d_columns.size()); }
    int  dependentColumn(int k) const override { return d_columns[k]; }
    bool dependsOnRowOrder() const override { return d_orderDependent; }
    bool dependsOnCollapseState() const override { return d_collapseDependent; }
    bool isDataIndependent() const override { return d_dataIndependent; }
    bool isConstant() const override { return d_constant; }

    int              d_value             = 0;
    int              d_evaluations       = 0;
    // The flags start out false. Tests set them before the template is bound and before buckets
    // exist, since the column index and the constants are worked out at those points.
    bool             d_orderDependent    = false;
    bool             d_collapseDependent = false;
    bool             d_dataIndependent   = false;
    bool             d_constant          = false;
    std::vector<int> d_columns;
    int              d_write;
};

// An expression summary as the template sees one: evaluated against the
// bucket through the template's record expression set.
class ExpressionStub : public SummaryOperation, public tuzg::ExpressionBinding {
  public:
    ExpressionStub(std::string text, std::string name = "")
    : d_text(std::move(text))
    , d_name(std::move(name))
    {}

    // Needs the handle to be set. Evaluating can re-enter this method through the same expression
    // set, as when one expression summary reads another, so the record of the outer evaluation is
    // put back afterwards; otherwise the outer expression would go on with the inner record.
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override
    {
        ++d_evaluations;
        auto                                set = bucket->d_template_p->expressionSet();
        // Position -1 names no row, so the record stands for the bucket as a whole and reads null
        // for a table column.
        tuzg::ExpressionContainer           record(bucket, -1);
        const tuzr::RecordExpressionRecord *previous = set->record();
        set->setRecord(&record);
        result->assign(d_handle_p->value());
        // The record is a local object, so the set must stop pointing to it before this method
        // returns.
        set->restoreRecord(previous);
    }
    // The columns are known only once the expression has a handle. Until then the count is 0,
    // which keeps a caller's loop away from dependentColumn, where the handle is used unchecked.
    int numDependentColumns() const override
    {
        return d_handle_p ? int(d_handle_p->columns().size()) : 0;
    }
    int  dependentColumn(int k) const override { return d_handle_p->columns()[k]; }
    bool hasExpression() const override { return true; }

    std::string_view expressionText() const override { return d_text; }
    std::string_view expressionName() const override { return d_name; }
    // The handle is borrowed: the stub stores the pointer and does not delete it.
    void setHandle(tuzr::RecordExpressionSetExpressionHandle *handle) override
    {
        d_handle_p = handle;
    }
    tuzr::RecordExpressionSetExpressionHandle *handle() const override
    {
        return d_handle_p;
    }

    int d_evaluations = 0;

  private:
    std::string                                d_text;
    std::string                                d_name;
    tuzr::RecordExpressionSetExpressionHandle *d_handle_p = nullptr;
};

// The least a bucket needs from its aggregator: the base table and an id source. Expanding and
// collapsing do nothing, so tests collapse a bucket by setting its d_collapse, and template
// lookups find nothing.
class TestAggregator : public tuzg::Aggregator {
  public:
    explicit TestAggregator(const tukp::Table *table)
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
    // The first id handed out is 1. The fixture's buckets get their ids from the test instead, so
    // that paths and ids can be predicted.
    int  nextBucketId() override { return ++d_next; }
    tuzg::BucketDescriptor *templateByName(std::string_view) override { return nullptr; }
    tuzg::BucketDescriptor *templateById(int) override { return nullptr; }
    const tukp::Table      &baseTable() const override { return *d_table_p; }

  private:
    const tukp::Table *d_table_p;
    int                d_next = 0;
};

// A table of `rows` rows and the columns "A", "B", "C"; A = row, B = 10 * row.
struct Fixture {
    // The table is declared before the aggregator, which keeps a pointer to it. Tests declare the
    // fixture before the template and the buckets, so that it is destroyed last and the rows and
    // table outlive the buckets pointing to them.
    tukb::BasicTable table;
    TestAggregator   aggregator{&table};
    std::vector<std::unique_ptr<BucketRow>> rows;

    // Column C gets no values, so whatever a test reads there comes from an override or a summary.
    explicit Fixture(int numRows = 4)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("B", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("C", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 3);
        table.appendRows(numRows);
        for (int r = 0; r < numRows; ++r) {
            table.setValue(r, 0, Datum::createInteger(r));
            table.setValue(r, 1, Datum::createInteger(10 * r));
        }
    }

    // The key is what "__groupId" returns, while the id is what "__nodeId" and the group path
    // show. Tests that care about the difference pass distinct numbers.
    std::shared_ptr<Bucket> bucket(BasicBucketDescriptor *descriptor,
                                   Bucket                *parent,
                                   int                    id,
                                   int                    key = 0)
    {
        auto b = std::make_shared<Bucket>(Datum::createInteger(key), descriptor, parent,
                                          0, &aggregator, id, false);
        // The parent shares ownership, so a child is destroyed only when both the returned pointer
        // and this list have let go of it.
        if (parent) {
            parent->d_children.push_back(b);
        }
        return b;
    }

    // Places base row `baseRow` as the next own row of `bucket`.
    BucketRow *addRow(Bucket *bucket, int baseRow)
    {
        // Each row is allocated on its own, so the raw pointers held by buckets stay valid when
        // the vector grows.
        rows.push_back(std::make_unique<BucketRow>());
        BucketRow *row  = rows.back().get();
        row->d_baseRow  = baseRow;
        row->d_bucket_p = bucket;
        // Taken before the row is appended, so the position equals the row's index in the bucket's
        // list.
        row->d_position = int(bucket->d_rows.size());
        bucket->d_rows.push_back(row);
        // Only this bucket's counts go up. Ancestors' counts and the first rows of buckets are
        // left alone, so a test that checks rectangles sets them itself.
        ++bucket->d_fixedAndOwnRows;
        ++bucket->d_headerAndOwnRows;
        ++bucket->d_visibleRows;
        // Creates one dirty entry per override, so the template's overrides must be added before
        // its rows.
        bucket->d_template_p->initOverrideValues(&row->d_values);
        return row;
    }
};

// Uses namespace 0, expanded by default, subgroup order 0, and neither an allocator nor an
// environment.
std::unique_ptr<BasicBucketDescriptor> leafTemplate(int headerRowsOnCollapse = 1)
{
    return std::make_unique<BasicBucketDescriptor>(0, false, headerRowsOnCollapse, 0,
                                                   nullptr, nullptr);
}

// Each pair is a column and a summary index. When a column occurs twice the later pair wins: {0,
// 0} followed by {0, 1} leaves summary 1 in column 0.
tuzg::AggregateRowDescriptor row(std::vector<std::pair<int, int>> cells)
{
    tuzg::AggregateRowDescriptor result;
    for (const auto &[column, summary] : cells) {
        result.addCell(column, summary);
    }
    return result;
}

// Binds with an empty event, which reports no inserted, deleted or moved columns.
void bindFresh(BasicBucketDescriptor &descriptor, const tukp::Table &table)
{
    descriptor.bind(table, tukt::TableEvent());
}

// The marker text makes a value of the wrong type fail the comparison instead of being read as a
// string.
std::string text(const kemd::ManagedDatum &value)
{
    return value.datum().type() == Datum::e_STRING ? std::string(value.datum().theString())
                                                   : std::string("<not a string>");
}

// The chain has the ids 0, 5 and 12, so the leaf's path is "0/5/12/". Depth counts the steps from
// the root, giving 0 for the root and 2 for the leaf.
TEST(BasicBucketDescriptor, RecordFunctionsDescribeTheBucket)
{
    Fixture f;
    auto    t = leafTemplate();
    const char *expressions[] = {"__groupPath", "GroupPath()", "__nodeDepth",
                                 "__groupId", "__nodeId"};
    for (const char *e : expressions) {
        // A summary's index is the number of summaries added before it, so summary i evaluates
        // expressions[i].
        t->addSummary(make<ExpressionStub>(e));
    }
    EXPECT_EQ(nullptr, t->subgroupBucketizer());
    bindFresh(*t, f.table);
    auto root  = f.bucket(t.get(), nullptr, 0);
    // Key 42 and id 5 differ so that mixing up "__groupId" and "__nodeId" would show.
    auto child = f.bucket(t.get(), root.get(), 5, 42);
    auto leaf  = f.bucket(t.get(), child.get(), 12, 7);

    kemd::ManagedDatum value;
    t->summaryValue(&value, 0, leaf.get());
    EXPECT_EQ("0/5/12/", text(value));
    t->summaryValue(&value, 1, leaf.get());
    EXPECT_EQ("0/5/12/", text(value));
    t->summaryValue(&value, 0, root.get());
    EXPECT_EQ("0/", text(value));
    t->summaryValue(&value, 2, root.get());
    EXPECT_EQ(Datum::createInteger(0), value.datum());
    t->summaryValue(&value, 2, leaf.get());
    EXPECT_EQ(Datum::createInteger(2), value.datum());
    t->summaryValue(&value, 3, child.get());
    EXPECT_EQ(Datum::createInteger(42), value.datum());
    t->summaryValue(&value, 4, leaf.get());
    EXPECT_EQ(Datum::createInteger(12), value.datum());
}

// Covers both spellings of an ancestor reference, the quoted path and the one with the group
// prefix. Summary 0 is the target, summary 1 looks two levels up and summary 2 looks one level up.
TEST(BasicBucketDescriptor, AncestorReferencesReadNamedSummariesAbove)
{
    Fixture f;
    auto    t     = leafTemplate();
    auto   *total = new StubSummary({1});
    t->addNamedSummary("total", kyrma::ManagedPtr<SummaryOperation>(total, nullptr));
    t->addSummary(make<ExpressionStub>("$('../../total')"));
    t->addSummary(make<ExpressionStub>("$(group/../total)"));
    bindFresh(*t, f.table);
    ASSERT_EQ(2u, t->summaryAncestorReferences().size());
    // The fields are the name, the index of the summary that refers to it, and the number of
    // levels up.
    EXPECT_EQ((tuzg::AncestorReference{"total", 1, 2}), t->summaryAncestorReferences()[0]);
    EXPECT_EQ((tuzg::AncestorReference{"total", 2, 1}), t->summaryAncestorReferences()[1]);

    auto root  = f.bucket(t.get(), nullptr, 0);
    auto child = f.bucket(t.get(), root.get(), 1);
    auto leaf  = f.bucket(t.get(), child.get(), 2);
    // Each bucket's "total" is computed once and cached: set it per bucket.
    kemd::ManagedDatum value;
    // The root caches 100 and the child caches 10, so the value read from below tells which
    // ancestor supplied it.
    total->d_value = 100;
    t->summaryValue(&value, 0, root.get());
    total->d_value = 10;
    t->summaryValue(&value, 0, child.get());

    t->summaryValue(&value, 1, leaf.get());
    EXPECT_EQ(Datum::createInteger(100), value.datum());  // two levels up
    t->summaryValue(&value, 1, child.get());
    EXPECT_EQ(Datum::createInteger(100), value.datum());  // stops at the root
    t->summaryValue(&value, 2, leaf.get());
    EXPECT_EQ(Datum::createInteger(10), value.datum());   // one level

    // The leaf registered with its ancestors; a change there reaches it.
    // Under the root's "total": the root itself and the child (both stop
    // at the root), the child's one-level reference and the leaf's.
    ASSERT_EQ(1u, root->d_dependents.count(0));
    // Summaries 1 and 2 of the root and of the child make four entries, and the leaf's summary 1
    // makes the fifth. The leaf's summary 2 is registered with the child instead.
    EXPECT_EQ(5u, root->d_dependents[0].size());
    Rects rects;
    t->invalidateSummary(0, root.get(), &rects);
    // The reads above left these three values clean, so a dirty flag here can only come from the
    // change at the root.
    EXPECT_TRUE(leaf->d_summaryState[1].d_dirty);
    EXPECT_TRUE(child->d_summaryState[1].d_dirty);
    EXPECT_FALSE(leaf->d_summaryState[2].d_dirty);  // reads the child's total
    // The child's list also owns the leaf, so both must release it before the leaf is destroyed
    // and its entry removed, which takes the count from 5 to 4.
    leaf.reset();
    child->d_children.clear();
    EXPECT_EQ(4u, root->d_dependents[0].size());  // the leaf unregistered
}

// A duplicate name does not replace the summary it already names, yet the second summary is still
// appended and usable by index.
TEST(BasicBucketDescriptor, FirstNameWinsAndTheSecondStillFillsItsCells)
{
    Fixture f;
    auto    t      = leafTemplate();
    auto   *first  = new StubSummary();
    auto   *second = new StubSummary();
    first->d_value  = 1;
    second->d_value = 2;
    t->addNamedSummary("x", kyrma::ManagedPtr<SummaryOperation>(first, nullptr));
    t->addNamedSummary("x", kyrma::ManagedPtr<SummaryOperation>(second, nullptr));
    t->addSummary(make<ExpressionStub>("x * 10"));
    t->addHeaderRow(row({{0, 0}, {1, 1}}));
    bindFresh(*t, f.table);
    ASSERT_EQ(1u, t->namedSummaries().size());
    EXPECT_EQ(0, t->namedSummaries().at("x"));

    auto               root = f.bucket(t.get(), nullptr, 0);
    kemd::ManagedDatum value;
    // Column 1 refers to summary 1 by index, so the lost name does not matter and its own value 2
    // appears.
    t->headerCellValue(&value, root.get(), 0, 1);
    EXPECT_EQ(Datum::createInteger(2), value.datum());
    t->summaryValue(&value, 2, root.get());
    // The name resolves to summary 0, so the result is 1 * 10, and arithmetic yields a double.
    EXPECT_EQ(Datum::createDouble(10), value.datum());
    kemd::ManagedDatum untouched;
    // The number -5 is a sentinel: an unknown name must leave the caller's result as it was.
    untouched.assign(Datum::createInteger(-5));
    t->namedSummaryValue(&untouched, "nothing", root.get());
    EXPECT_EQ(Datum::createInteger(-5), untouched.datum());
}

// Checks what binding derives: the list of summaries per source column, header cells given by
// column name, and the override of each column.
TEST(BasicBucketDescriptor, BindBuildsTheColumnIndex)
{
    Fixture f;
    auto    t = leafTemplate();
    t->addSummary(make<StubSummary>(std::vector<int>{-1}));  // any column
    t->addSummary(make<StubSummary>(std::vector<int>{1}));
    auto *structural              = new StubSummary(std::vector<int>{2});
    structural->d_dataIndependent = true;
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(structural, nullptr));
    // Column 7 would need entry 8, but a three-column table gives four entries, so this summary is
    // left out of the index.
    t->addSummary(make<StubSummary>(std::vector<int>{7}));  // beyond the table
    tuzg::AggregateRowDescriptor header = row({{0, 0}, {0, 1}});
    header.addCell("C", 2);
    // A cell whose column name is not in the table gets no place in the row's column map.
    header.addCell("missing", 3);
    t->addHeaderRow(header);
    t->addOverride(make<tuzg::DepthOverrideOperation>());
    // An override given by index takes effect before any table is known and stretches the vector
    // to 6 entries, even past the table's last column. One given by name has to wait for the bind,
    // which puts "B" at index 1; -1 marks a column without an override.
    t->addColumnOverride(5, 0);
    t->addColumnOverride("B", 0);
    EXPECT_EQ(6u, t->columnToOverride().size());  // by index, before binding

    bindFresh(*t, f.table);
    const auto &index = t->columnToSummaries();
    ASSERT_EQ(4u, index.size());
    ASSERT_TRUE(index[0]);
    EXPECT_EQ(std::vector<int>{0}, *index[0]);
    EXPECT_FALSE(index[1]);
    ASSERT_TRUE(index[2]);
    EXPECT_EQ(std::vector<int>{1}, *index[2]);
    EXPECT_FALSE(index[3]);  // structural summaries are not listed

    EXPECT_EQ((std::map<int, int>{{0, 1}, {2, 2}}), t->headerRow(0).columnMap());
    EXPECT_EQ((std::vector<int>{-1, 0, -1, -1, -1, 0}), t->columnToOverride());

    // A column inserted in front of B: the override follows B.
    f.table.insertCols(tukt::IndexRange{0, 1});
    tukt::IndexRange inserted{0, 1};
    tukt::TableEvent event;
    event.columnInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);
    t->bind(f.table, event);
    EXPECT_EQ(-1, t->columnToOverride()[1]);
    // B has moved from column 1 to column 2, and the lookup by name finds it there.
    EXPECT_EQ(0, t->columnToOverride()[2]);
}

// The plain summary sits at index 0 on purpose: if an unresolved name were taken for index 0,
// invalidating that summary would also dirty the depth summary.
TEST(BasicBucketDescriptor, RecordFunctionNamesAddNoDependency)
{
    Fixture f;
    auto    t      = leafTemplate();
    auto   *zero   = new StubSummary({0});
    auto   *depth  = new ExpressionStub("__nodeDepth + 1");
    auto   *named  = new StubSummary({1});
    auto   *usesIt = new ExpressionStub("y + 1");
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(zero, nullptr));
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(depth, nullptr));
    t->addNamedSummary("y", kyrma::ManagedPtr<SummaryOperation>(named, nullptr));
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(usesIt, nullptr));
    // Columns 0, 1 and 2 show summaries 0, 1 and 3. Summary 2, named "y", has no cell and can be
    // noticed only through its dependent.
    t->addHeaderRow(row({{0, 0}, {1, 1}, {2, 3}}));
    bindFresh(*t, f.table);
    EXPECT_EQ(0u, t->namedSummaries().count("__nodeDepth"));

    auto               root = f.bucket(t.get(), nullptr, 0);
    kemd::ManagedDatum value;
    // Reading the three cells computes all four summaries, "y" being pulled in by the expression
    // that uses it.
    for (int c = 0; c < 3; ++c) {
        t->headerCellValue(&value, root.get(), 0, c);
    }
    t->headerCellValue(&value, root.get(), 0, 1);
    EXPECT_EQ(Datum::createDouble(1), value.datum());
    // The second read of the cell came from the cache, so the expression ran once.
    EXPECT_EQ(1, depth->d_evaluations);

    zero->d_value = 99;
    Rects rects;
    t->invalidateSummary(0, root.get(), &rects);
    EXPECT_EQ((Rects{{0, 1, 0, 1}}), rects);
    EXPECT_FALSE(root->d_summaryState[1].d_dirty);
    t->headerCellValue(&value, root.get(), 0, 1);
    EXPECT_EQ(1, depth->d_evaluations);

    // A real named dependency does propagate.
    rects.clear();
    t->invalidateSummary(2, root.get(), &rects);
    EXPECT_TRUE(root->d_summaryState[3].d_dirty);
    // The changed summary has no cell of its own, so the one rectangle belongs to summary 3 in
    // column 2.
    EXPECT_EQ((Rects{{0, 1, 2, 1}}), rects);
}

// At the root the reference "../x" stops at the root itself, so the summary reads its own value
// without end and only the nesting bound stops it.
TEST(BasicBucketDescriptor, NestingStopsAtTwentyLevels)
{
    Fixture f;
    auto    t    = leafTemplate();
    auto   *self = new ExpressionStub("$(../x) + 1", "x");
    t->addNamedSummary("x", kyrma::ManagedPtr<SummaryOperation>(self, nullptr));
    t->addFooterRow(row({{0, 0}}));
    bindFresh(*t, f.table);
    auto               root = f.bucket(t.get(), nullptr, 0);
    kemd::ManagedDatum value;
    t->summaryValue(&value, 0, root.get());
    EXPECT_EQ(Datum::e_ERROR, value.datum().type());
    // Twenty levels evaluate and the next request gets the error value without running the
    // expression. The error then passes through each "+ 1" on the way back.
    EXPECT_EQ(20, self->d_evaluations);
    EXPECT_FALSE(root->d_summaryState[0].d_dirty);  // marked clean all the same
    // The footer computes once more without counting the nesting.
    root->d_summaryState[0].d_dirty = true;
    t->footerCellValue(&value, root.get(), 0, 0);
    EXPECT_EQ(Datum::e_ERROR, value.datum().type());
}

TEST(BasicBucketDescriptor, ConstantsAreComputedAtCreation)
{
    Fixture f;
    auto    t        = leafTemplate();
    auto   *constant = new StubSummary();
    constant->d_constant = true;
    constant->d_value    = 1;
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(constant, nullptr));
    t->addHeaderRow(row({{0, 0}}));
    t->addFooterRow(row({{0, 0}}));
    t->addOverride(make<tuzg::DepthOverrideOperation>());
    bindFresh(*t, f.table);

    auto root = f.bucket(t.get(), nullptr, 0);
    EXPECT_FALSE(root->d_summaryState[0].d_dirty);
    // The value 1 was cached when the bucket was created. Changing the stub and marking the entry
    // dirty then tells a cached answer from a recomputed one: the header still gives 1, while the
    // footer evaluates again and gives 2.
    constant->d_value                 = 2;
    root->d_summaryState[0].d_dirty   = true;
    kemd::ManagedDatum value;
    t->headerCellValue(&value, root.get(), 0, 0);
    EXPECT_EQ(Datum::createInteger(1), value.datum());
    // Set again so that the footer check does not depend on what the header read did to the flag.
    root->d_summaryState[0].d_dirty = true;
    t->footerCellValue(&value, root.get(), 0, 0);
    EXPECT_EQ(Datum::createInteger(2), value.datum());

    tuzg::ValueCache cache;
    // An empty cache gains one entry per override, each dirty and holding a placeholder text until
    // the value is computed.
    t->initOverrideValues(&cache);
    ASSERT_EQ(1u, cache.size());
    EXPECT_TRUE(cache[0].d_dirty);
    EXPECT_EQ("Dirty", text(cache[0].d_value));
    t->headerCellValue(&value, root.get(), 0, 2);
    EXPECT_EQ(Datum::e_NIL, value.datum().type());  // no cell
}

// Three kinds of summary answer a write differently: the literal takes the new value, the plain
// stub refuses it, and the toggle returns a code to the caller.
TEST(BasicBucketDescriptor, WritesIntoHeaderAndFooterCells)
{
    Fixture f;
    auto    t = leafTemplate();
    t->addSummary(make<tuzg::LiteralSummaryOperation>(Datum::createInteger(5)));
    t->addSummary(make<StubSummary>(std::vector<int>{0}));   // refuses writes
    t->addSummary(make<StubSummary>(std::vector<int>{}, 3));  // a toggle
    t->addHeaderRow(row({{2, 2}}));
    t->addFooterRow(row({{0, 0}, {1, 1}}));
    bindFresh(*t, f.table);
    auto root = f.bucket(t.get(), nullptr, 0);

    tukp::TableError error;
    EXPECT_EQ(0, t->setFooterCellValue(&error, root.get(), 0, 0, Datum::createInteger(8)));
    kemd::ManagedDatum value;
    t->footerCellValue(&value, root.get(), 0, 0);
    EXPECT_EQ(Datum::createInteger(8), value.datum());

    // A refused write returns -3 and fills in the error. The row in the message is the index among
    // the footer rows, here 0, although a header row comes before it in the view.
    EXPECT_EQ(-3, t->setFooterCellValue(&error, root.get(), 0, 1, Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (0, 1) in this AggregationView since this is a value "
              "in a footer row that cannot be modified!",
              error.message);
    EXPECT_EQ(-3, error.code);
    EXPECT_EQ(nullptr, error.table);
    // A column without a footer cell is refused the same way, and the error argument may be null.
    EXPECT_EQ(-3, t->setFooterCellValue(nullptr, root.get(), 0, 2, Datum::createInteger(1)));

    struct {
        Datum value;
        int   code;
    } toggles[] = {{Datum::createBoolean(true), 3},
                   {Datum::createInteger(4), 3},
                   {Datum::createBoolean(false), 2},
                   {Datum::createInteger(0), 2}};
    for (const auto &c : toggles) {
        EXPECT_EQ(c.code, t->setHeaderCellValue(root.get(), 0, 2, c.value));
        // The written value itself becomes the cached summary value and is marked clean, so the
        // header shows it without evaluating the toggle.
        EXPECT_EQ(c.value, root->d_summaryState[2].d_value.datum());
        EXPECT_FALSE(root->d_summaryState[2].d_dirty);
    }
    // The header answers -1 both for a column without a cell and for a header row that does not
    // exist.
    EXPECT_EQ(-1, t->setHeaderCellValue(root.get(), 0, 0, Datum::createInteger(1)));
    EXPECT_EQ(-1, t->setHeaderCellValue(root.get(), 3, 2, Datum::createInteger(1)));
}

// Follows one source column through a named summary to its dependent, and checks that only cells
// currently on display are reported.
TEST(BasicBucketDescriptor, InvalidationReportsVisibleCellsOnce)
{
    Fixture f;
    auto    t   = leafTemplate(1);
    auto   *sum = new StubSummary({1});
    t->addNamedSummary("s", kyrma::ManagedPtr<SummaryOperation>(sum, nullptr));
    auto *twice = new ExpressionStub("s * 2");
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(twice, nullptr));
    t->addHeaderRow(row({{1, 0}}));
    t->addHeaderRow(row({{2, 1}}));
    t->addFooterRow(row({{1, 0}}));
    bindFresh(*t, f.table);

    auto root  = f.bucket(t.get(), nullptr, 0);
    auto child = f.bucket(t.get(), root.get(), 1);
    child->d_firstRow = 3;
    f.addRow(child.get(), 0);
    f.addRow(child.get(), 1);  // child rows 3..7: 2 headers, 2 rows, 1 footer
    kemd::ManagedDatum value;
    // Computing "s * 2" also computes "s", so this single read leaves both summaries clean.
    t->summaryValue(&value, 1, child.get());

    Rects rects;
    t->invalidateColumn(child.get(), 1, &rects);
    // With its first row at 3, the bucket has headers at 3 and 4, data at 5 and 6 and the footer
    // at 7. Summary "s" fills column 1 of rows 3 and 7, and its dependent fills column 2 of row 4.
    EXPECT_EQ((Rects{{3, 1, 1, 1}, {7, 1, 1, 1}, {4, 1, 2, 1}}), rects);
    rects.clear();
    // Both summaries are already dirty, so the same change reports nothing more.
    t->invalidateColumn(child.get(), 1, &rects);
    EXPECT_TRUE(rects.empty());
    // No summary reads column 0, so this stays empty whatever the flags are.
    t->invalidateColumn(child.get(), 0, &rects);
    EXPECT_TRUE(rects.empty());

    // Under a collapsed parent nothing is reported, the dependent still
    // turns dirty.
    t->summaryValue(&value, 1, child.get());
    root->d_collapse = Bucket::e_COLLAPSED;
    t->invalidateAllColumns(child.get(), &rects);
    EXPECT_TRUE(rects.empty());
    EXPECT_TRUE(child->d_summaryState[1].d_dirty);

    // A collapsed bucket keeps its first header row only.
    root->d_collapse = 0;
    t->summaryValue(&value, 1, child.get());
    child->d_collapse = Bucket::e_COLLAPSED;
    t->invalidateColumn(child.get(), 1, &rects);
    // Row 3 is the one header row kept on collapse; the second header row, with the dependent's
    // cell, and the footer are hidden.
    EXPECT_EQ((Rects{{3, 1, 1, 1}}), rects);
}

// Summary 0 shares column 0 with the order-dependent one but lacks the flag, which shows that
// these invalidations select by flag and not by column.
TEST(BasicBucketDescriptor, OrderAndCollapseDependentSummaries)
{
    Fixture f;
    auto    t      = leafTemplate(1);
    auto   *order  = new StubSummary({0});
    auto   *toggle = new StubSummary();
    order->d_orderDependent     = true;
    toggle->d_collapseDependent = true;
    t->addSummary(make<StubSummary>(std::vector<int>{0}));
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(order, nullptr));
    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(toggle, nullptr));
    t->addHeaderRow(row({{0, 1}, {1, 2}}));
    t->addHeaderRow(row({{1, 2}}));
    t->addFooterRow(row({{1, 2}}));
    bindFresh(*t, f.table);
    auto root = f.bucket(t.get(), nullptr, 0);
    // Clearing the flags by hand stands in for reading each value.
    for (auto &entry : root->d_summaryState) {
        entry.d_dirty = false;
    }

    Rects rects;
    t->invalidateOrderDependent(root.get(), &rects);
    EXPECT_EQ((Rects{{0, 1, 0, 1}}), rects);
    EXPECT_FALSE(root->d_summaryState[0].d_dirty);

    rects.clear();
    t->invalidateCollapseDependent(root.get(), &rects);
    // The bucket has no data rows, so the toggle's cells in column 1 lie in header rows 0 and 1
    // and in footer row 2.
    EXPECT_EQ((Rects{{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}}), rects);
    EXPECT_TRUE(root->d_summaryState[2].d_dirty);

    root->d_summaryState[2].d_dirty = false;
    root->d_collapse                = Bucket::e_COLLAPSED;
    rects.clear();
    t->invalidateCollapseDependent(root.get(), &rects);
    // Collapsing leaves just the first header row, so one cell remains.
    EXPECT_EQ((Rects{{0, 1, 1, 1}}), rects);

    root->d_summaryState[2].d_dirty = false;
    // This variant takes no rectangle list: it marks the toggle dirty and reports no cells.
    t->markCollapseDependentDirty(root.get());
    EXPECT_TRUE(root->d_summaryState[2].d_dirty);
    EXPECT_FALSE(root->d_summaryState[0].d_dirty);
}

// Follows a column override through reads, writes and invalidation, next to an ordinary column
// that goes straight to the table.
TEST(BasicBucketDescriptor, OverriddenDataCells)
{
    Fixture f;
    auto    t = leafTemplate();
    t->addSummary(make<StubSummary>(std::vector<int>{2}));
    t->addFooterRow(row({{2, 0}}));
    t->addOverride(make<tuzg::DepthOverrideOperation>());
    t->addColumnOverride(2, 0);
    bindFresh(*t, f.table);
    auto       root  = f.bucket(t.get(), nullptr, 0);
    auto       child = f.bucket(t.get(), root.get(), 1);
    BucketRow *row   = f.addRow(child.get(), 3);

    kemd::ManagedDatum scratch;
    const Datum       *value = nullptr;
    t->dataCellValue(&value, &scratch, row, f.table, 2);
    EXPECT_EQ(Datum::createInteger(1), *value);  // depth, not the table's value
    t->dataCellValue(&value, &scratch, row, f.table, 1);
    // Column 1 has no override, so the value comes from base row 3, which is 10 * 3.
    EXPECT_EQ(Datum::createInteger(30), *value);
    t->dataCellValue(&value, &scratch, row, f.table, 9);
    // A column beyond the table reads as null.
    EXPECT_EQ(Datum::e_NIL, value->type());

    bool handled = false;
    // The override takes the write, and the row keeps 7 in place of the computed depth.
    EXPECT_EQ(0, t->setDataCellValue(row, &f.table, 2, Datum::createInteger(7), &handled));
    EXPECT_TRUE(handled);
    t->dataCellValue(&value, &scratch, row, f.table, 2);
    EXPECT_EQ(Datum::createInteger(7), *value);
    EXPECT_EQ(0, t->setDataCellValue(row, &f.table, 1, Datum::createInteger(5), &handled));
    // The flag was true from the previous write, so this also shows that it is reset when the
    // table takes the value.
    EXPECT_FALSE(handled);
    kemd::ManagedDatum cell;
    f.table.getValue(&cell, 3, 1);
    EXPECT_EQ(Datum::createInteger(5), cell.datum());

    // Dirtying the override reports the rows' cells and the column's
    // summaries in the bucket and its ancestors.
    kemd::ManagedDatum ignored;
    t->summaryValue(&ignored, 0, child.get());
    t->summaryValue(&ignored, 0, root.get());
    // Adding the row did not raise the root's count or place the child, so both are set here to
    // give the rectangles a position.
    root->d_visibleRows  = 4;
    child->d_firstRow    = 1;
    Rects rects;
    t->invalidateOverride(0, child.get(), &rects);
    EXPECT_TRUE(row->d_values[0].d_dirty);
    EXPECT_TRUE(child->d_summaryState[0].d_dirty);
    EXPECT_TRUE(root->d_summaryState[0].d_dirty);
    ASSERT_FALSE(rects.empty());
    // The template has no header rows, so the child's first row, 1, is the data row, and column 2
    // is the overridden one.
    EXPECT_EQ((tukt::CellRange{1, 1, 2, 1}), rects.front());
    rects.clear();
    t->invalidateOverride(0, child.get(), &rects);
    EXPECT_TRUE(rects.empty());
}

// Two overrides in neighbouring columns make a shifted or swapped entry visible in the vector.
TEST(BasicBucketDescriptor, ColumnChangesMoveTheOverrideVector)
{
    Fixture f;
    auto    t = leafTemplate();
    t->addOverride(make<tuzg::DepthOverrideOperation>());
    t->addOverride(make<tuzg::DepthOverrideOperation>());
    t->addColumnOverride(1, 0);
    t->addColumnOverride(2, 1);
    bindFresh(*t, f.table);
    EXPECT_EQ((std::vector<int>{-1, 0, 1}), t->columnToOverride());

    // Deleting column 0 then rebinding from the mappings by index: the
    // mappings keep their indexes, so the vector is rebuilt the same way.
    tukt::IndexRange deleted{0, 1};
    // Only the event reports the deletion; the table keeps its three columns.
    tukt::TableEvent deletion;
    deletion.columnDeletes = tukt::Span<tukt::IndexRange>(&deleted, 1);
    t->bind(f.table, deletion);
    EXPECT_EQ((std::vector<int>{-1, 0, 1}), t->columnToOverride());

    // A triple-form move and a delete beyond the vector change nothing
    // that the rebuild keeps; an unchanged vector survives both.
    tukt::IndexMove  move{0, 2, 1};
    // Covers columns 10 to 12, well past the three entries of the vector.
    tukt::IndexRange far{10, 3};
    tukt::TableEvent moving;
    moving.columnMoves   = tukt::Span<tukt::IndexMove>(&move, 1);
    moving.columnDeletes = tukt::Span<tukt::IndexRange>(&far, 1);
    t->bind(f.table, moving);
    EXPECT_EQ((std::vector<int>{-1, 0, 1}), t->columnToOverride());
}

TEST(BasicBucketDescriptor, RowOverridesAndAccessors)
{
    Fixture f;
    auto    t = leafTemplate(2);
    t->setOrdinal(6);
    EXPECT_EQ(6, t->ordinal());
    EXPECT_EQ(2, t->numHeaderRowsOnCollapse());
    EXPECT_FALSE(t->isCollapsedByDefault());
    EXPECT_FALSE(t->layoutFlag1());
    EXPECT_FALSE(t->layoutFlag2());
    // Without column overrides the accessor gives null, not a pointer into an empty vector.
    EXPECT_EQ(nullptr, t->columnOverrides());
    EXPECT_NE(nullptr, t->expressionSet());
    EXPECT_EQ(t->expressionSet(), t->expressionSet());

    t->addSummary(make<StubSummary>(std::vector<int>{0}));
    t->addNamedSummary("n", make<StubSummary>(std::vector<int>{0}));
    t->addFooterRow(row({{0, 0}}));
    // An override that reads column 1 and one that reads no column.
    class ColumnOverride : public tuzg::DepthOverrideOperation {
      public:
        int numDependentColumns() const override { return 1; }
        int dependentColumn(int) const override { return 1; }
    };
    t->addOverride(make<ColumnOverride>());
    t->addOverride(make<tuzg::DepthOverrideOperation>());
    t->addColumnOverride(0, 0);
    t->addColumnOverride("B", 1);
    ASSERT_NE(nullptr, t->columnOverrides());
    EXPECT_EQ(0, t->columnOverrides()->d_overrideIndex);
    bindFresh(*t, f.table);

    auto       root = f.bucket(t.get(), nullptr, 0);
    BucketRow *a    = f.addRow(root.get(), 0);
    BucketRow *b    = f.addRow(root.get(), 1);
    kemd::ManagedDatum scratch;
    const Datum       *value = nullptr;
    // Computes both override values in both rows, so that each starts out clean.
    for (BucketRow *r : {a, b}) {
        t->dataCellValue(&value, &scratch, r, f.table, 0);
        t->dataCellValue(&value, &scratch, r, f.table, 1);
    }
    t->footerCellValue(&scratch, root.get(), 0, 0);
    Rects rects;
    t->invalidateRowOverrides({b}, &rects);
    // Only the override with a column: row b's cell of column 0, then the
    // footer of the summary of column 0.
    EXPECT_EQ((Rects{{1, 1, 0, 1}, {2, 1, 0, 1}}), rects);
    EXPECT_TRUE(b->d_values[0].d_dirty);
    EXPECT_FALSE(a->d_values[0].d_dirty);
    // The second override depends on no column, so invalidating by row leaves it clean.
    EXPECT_FALSE(b->d_values[1].d_dirty);

    // The dependent-object slots act on named summaries only.
    int object = 0;
    // Nothing is expected here beyond the calls returning, with a known name as well as with an
    // unknown one.
    t->addNamedSummaryDependent("n", &object, 3);
    t->addNamedSummaryDependent("unknown", &object, 3);
    t->addNamedOverrideDependent("n", &object, 1);
    t->removeNamedSummaryDependent("n", &object);
    t->removeNamedOverrideDependent("unknown", &object);
}

// The position is an index into the bucket's own rows, not into the table: position 0 holds base
// row 2, whose column B is 20. The template is not bound here, since these reads do not need it.
TEST(ExpressionContainer, ReadsTheRowAtItsPosition)
{
    Fixture f;
    auto    t    = leafTemplate();
    auto    root = f.bucket(t.get(), nullptr, 0);
    f.addRow(root.get(), 2);
    kemd::ManagedDatum scratch;
    EXPECT_EQ(Datum::createInteger(20),
              tuzg::ExpressionContainer(root.get(), 0).getValue(&scratch, 1));
    // No row at position -1, a column beyond the table and a position beyond the bucket's rows
    // each read as null.
    EXPECT_EQ(Datum::e_NIL,
              tuzg::ExpressionContainer(root.get(), -1).getValue(&scratch, 1).type());
    EXPECT_EQ(Datum::e_NIL,
              tuzg::ExpressionContainer(root.get(), 0).getValue(&scratch, 9).type());
    EXPECT_EQ(Datum::e_NIL,
              tuzg::ExpressionContainer(root.get(), 4).getValue(&scratch, 0).type());
}

}  // namespace
