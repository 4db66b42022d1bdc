#include <tuzx_aggregationtabletransformer.h>

#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_bucketizer.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_columndependencytracker.h>
#include <tuzg_depthoverrideoperation.h>
#include <tuzg_expressionoverrideoperation.h>
#include <tuzg_literaloverrideoperation.h>
#include <tuzg_literalsummaryoperation.h>
#include <tuzg_standardsummaryoperation.h>
#include <tuzg_togglesummaryoperation.h>
#include <tuzg_summaryoperation.h>

#include <tuzx_filterutil.h>

#include <tukx_buffertabletransformer.h>
#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_testtableshadow.h>
#include <tukx_uniquetabletransformer.h>
#include <tukpi_testtableobserver.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>
#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using kemd::Datum;
using namespace tuzg;
using tuzx::AggregationTableTransformer;

namespace {

// Rows of the bucket and all its sub-buckets.
int countRows(const Bucket *bucket)
{
    int n = int(bucket->d_rows.size());
    for (const auto &child : bucket->d_children) {
        n += countRows(child.get());
    }
    return n;
}

// The counting summary of these tests: rows below the bucket.
class CountSummary : public SummaryOperation {
  public:
    explicit CountSummary(int column) : d_column(column) {}
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override
    {
        ++s_evaluations;
        result->assign(Datum::createInteger(countRows(bucket)));
    }
    int numDependentColumns() const override { return 1; }
    int dependentColumn(int) const override { return d_column; }
    static int s_evaluations;

  private:
    int d_column;
};
int CountSummary::s_evaluations = 0;

// The bucket's key, fixed when the bucket is built.
class KeySummary : public SummaryOperation {
  public:
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override
    {
        result->assign(bucket->d_key.datum());
    }
    bool isConstant() const override { return true; }
    bool isDataIndependent() const override { return true; }
};

// Key from column `keyColumn`, template selector from column `typeColumn`.
class PairBucketizer : public Bucketizer {
  public:
    PairBucketizer(int keyColumn, int typeColumn)
    : d_key(keyColumn), d_type(typeColumn) {}
    void bind(const tukp::Table &) override {}
    void bucketize(kemd::ManagedDatum *templateId,
                   kemd::ManagedDatum *groupValue,
                   const TableRow     &row,
                   Bucket *) override
    {
        row.d_table_p->getValue(groupValue, row.d_row, d_key);
        row.d_table_p->getValue(templateId, row.d_row, d_type);
    }
    bool dependsOnColumns(const tukt::IndexRange &) const override { return true; }
    void collectColumns(std::vector<int> *columns) const override
    {
        columns->push_back(d_key);
        columns->push_back(d_type);
    }

  private:
    int d_key, d_type;
};

// A header cell that expands (written 2) or collapses (written 3) its
// bucket.
class ToggleSummary : public SummaryOperation {
  public:
    void evaluate(kemd::ManagedDatum *result, Bucket *) override
    {
        result->assign(Datum::createInteger(0));
    }
    int writeAction(const kemd::Datum &value) override
    {
        return value.type() == Datum::e_INTEGER ? value.theInteger() : -1;
    }
};

// Records every event the view emits.
class Recorder : public tukp::TableObserver {
  public:
    void setEventPending(const tukp::Table *) override { d_pending = true; }
    bool isEventPending() const override { return d_pending; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        d_pending = false;
        std::ostringstream text;
        text << event;
        d_events.push_back(text.str());
        d_deletes.push_back(int(event.rowDeletes.size()));
        d_inserts.push_back(int(event.rowInserts.size()));
        d_cells.push_back(int(event.cellUpdates.size()));
        d_last.clear();
        for (const tukt::IndexRange &r : event.rowDeletes) {
            d_last += "D" + std::to_string(r.position) + "," + std::to_string(r.count) + " ";
        }
        for (const tukt::IndexMove &m : event.rowMoves) {
            d_last += "M" + std::to_string(m.destination) + "," + std::to_string(m.position)
                      + "," + std::to_string(m.count) + " ";
        }
        for (const tukt::IndexRange &r : event.rowInserts) {
            d_last += "I" + std::to_string(r.position) + "," + std::to_string(r.count) + " ";
        }
        for (const tukt::CellRange &c : event.cellUpdates) {
            d_last += "C" + std::to_string(c.rowStart) + "," + std::to_string(c.rowCount)
                      + "," + std::to_string(c.columnStart) + ","
                      + std::to_string(c.columnCount) + " ";
        }
        for (const tukt::IndexRange &r : event.columnInserts) {
            d_last += "CI" + std::to_string(r.position) + "," + std::to_string(r.count) + " ";
        }
    }
    bool                     d_pending = false;
    std::vector<std::string> d_events;
    std::vector<int>         d_deletes, d_inserts, d_cells;
    std::string              d_last;
};

std::string render(const tukp::Table &view)
{
    std::string text;
    for (int r = 0; r < view.numRows(); ++r) {
        for (int c = 0; c < view.numColumns(); ++c) {
            text += (c ? "|" : "") + tukx::TestTableShadow::cellText(view, r, c);
        }
        text += "\n";
    }
    return text;
}

// Base columns g1 (level 1 key), g2 (level 2 key), v (values), t (type).
// Templates: key 1 "L1" (header: key, count; footer: count) splits by g2
// into key 2 "L2" (header: key, count).
struct Fixture {
    std::shared_ptr<tukb::BasicTable>            base;
    std::unique_ptr<AggregationTableTransformer> view;
    BasicBucketDescriptor                       *l1 = nullptr;
    BasicBucketDescriptor                       *l2 = nullptr;

    explicit Fixture(int  subgroupOrder   = 0,
                     bool l2Collapsed     = false,
                     bool withFooter      = true,
                     int  l1CollapsedRows = 1,
                     int  l2CollapsedRows = 1)
    : base(std::make_shared<tukb::BasicTable>())
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("g1", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("g2", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("t", tukp::ColumnType::e_UNKNOWN)};
        base->insertCols(0, columns, 4);
        kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(nullptr);
        view = std::make_unique<AggregationTableTransformer>(
            0, subgroupOrder, false, a,
            kyrma::ManagedPtr<Bucketizer>(new ColumnBucketizer(0, Datum::createInteger(1)),
                                          nullptr),
            nullptr);
        auto level1 = new BasicBucketDescriptor(
            kyrma::ManagedPtr<Bucketizer>(new ColumnBucketizer(1, Datum::createInteger(2)),
                                          nullptr),
            0, false, l1CollapsedRows, subgroupOrder, a, nullptr);
        const int key1   = level1->addSummary(kyrma::ManagedPtr<SummaryOperation>(
            new KeySummary(), nullptr));
        const int count1 = level1->addSummary(kyrma::ManagedPtr<SummaryOperation>(
            new CountSummary(2), nullptr));
        AggregateRowDescriptor header1;
        header1.addCell(0, key1);
        header1.addCell(2, count1);
        level1->addHeaderRow(header1);
        if (withFooter) {
            AggregateRowDescriptor footer1;
            footer1.addCell(2, count1);
            level1->addFooterRow(footer1);
        }
        auto level2 = new BasicBucketDescriptor(0, l2Collapsed, l2CollapsedRows, 0, a,
                                                nullptr);
        const int key2   = level2->addSummary(kyrma::ManagedPtr<SummaryOperation>(
            new KeySummary(), nullptr));
        const int count2 = level2->addSummary(kyrma::ManagedPtr<SummaryOperation>(
            new CountSummary(2), nullptr));
        AggregateRowDescriptor header2;
        header2.addCell(1, key2);
        header2.addCell(2, count2);
        level2->addHeaderRow(header2);
        l1 = level1;
        l2 = level2;
        view->addTemplate(1, "L1", kyrma::ManagedPtr<BucketDescriptor>(level1, nullptr));
        view->addTemplate(2, "L2", kyrma::ManagedPtr<BucketDescriptor>(level2, nullptr));
    }

    void row(int g1, const char *g2, int v)
    {
        const int r = base->numRows();
        base->appendRows(1);
        base->setValue(r, 0, Datum::createInteger(g1));
        base->setValue(r, 1, Datum::createStringRef(g2, nullptr));
        base->setValue(r, 2, Datum::createInteger(v));
    }

    void bind() { view->setBaseTable(base); }
};

// r0 (1 x 10) r1 (2 y 20) r2 (1 y 30) r3 (1 x 40)
void fourRows(Fixture *f)
{
    f->row(1, "x", 10);
    f->row(2, "y", 20);
    f->row(1, "y", 30);
    f->row(1, "x", 40);
}

const char *const k_FOUR_ROWS = "1|[nil]|3|[nil]\n"
                                "[nil]|\"x\"|2|[nil]\n"
                                "1|\"x\"|10|[nil]\n"
                                "1|\"x\"|40|[nil]\n"
                                "[nil]|\"y\"|1|[nil]\n"
                                "1|\"y\"|30|[nil]\n"
                                "[nil]|[nil]|3|[nil]\n"
                                "2|[nil]|1|[nil]\n"
                                "[nil]|\"y\"|1|[nil]\n"
                                "2|\"y\"|20|[nil]\n"
                                "[nil]|[nil]|1|[nil]\n";

// A view freshly bound to `f`'s base as it is now (default expansion).
std::string rebuilt(const Fixture &f, int subgroupOrder = 0)
{
    Fixture fresh(subgroupOrder);
    fresh.base = f.base;
    fresh.view->setBaseTable(fresh.base);
    const std::string text = render(*fresh.view);
    fresh.base->removeObserver(fresh.view.get());
    return text;
}

// Follows `view` with a shadow copy and the recorder.
struct Watch {
    tukx::TestTableShadow shadow;
    Recorder              recorder;
    tukp::Table          *view;
    explicit Watch(tukp::Table *v) : shadow(v), view(v)
    {
        view->appendObserver(&shadow);
        view->appendObserver(&recorder);
    }
    ~Watch()
    {
        view->removeObserver(&shadow);
        view->removeObserver(&recorder);
    }
};

}  // namespace

TEST(AggregationTableTransformer, BindingEmitsOneEventAndLaysOutTheTree)
{
    Fixture f;
    fourRows(&f);
    Recorder recorder;
    f.view->appendObserver(&recorder);
    f.bind();
    ASSERT_EQ(1u, recorder.d_events.size());
    EXPECT_EQ("I0,11 CI0,4 ", recorder.d_last);
    EXPECT_EQ(k_FOUR_ROWS, render(*f.view));
    EXPECT_EQ(11, f.view->numRows());
    EXPECT_EQ(4, f.view->numColumns());
    EXPECT_EQ(2, f.view->columnIndex("v"));
    f.view->removeObserver(&recorder);
}

TEST(AggregationTableTransformer, TemplatesIdsAndBucketIds)
{
    Fixture f;
    EXPECT_EQ(2, f.l1->ordinal());
    EXPECT_EQ(3, f.l2->ordinal());
    EXPECT_EQ(f.l1, f.view->templateById(1));
    EXPECT_EQ(f.l2, f.view->templateByName("L2"));
    EXPECT_EQ(nullptr, f.view->templateById(3));
    EXPECT_EQ(nullptr, f.view->templateByName("L3"));
    EXPECT_EQ(0, f.view->rootTemplate().ordinal());
    fourRows(&f);
    f.bind();
    // Buckets are numbered in creation order: 1 (g1 1), 2 (x), 3 (y),
    // 4 (g1 2), 5 (y under 2).
    EXPECT_EQ(0, f.view->root().d_id);
    EXPECT_EQ(1, f.view->root().d_children[0]->d_id);
    EXPECT_EQ(3, f.view->root().d_children[1]->d_id);
    EXPECT_EQ(5, f.view->root().d_children[0]->d_children[1]->d_id);
    EXPECT_EQ(f.view->root().d_children[1]->d_children[0].get(),
              f.view->root().findBucketById(4));
    EXPECT_EQ(nullptr, f.view->root().findBucketById(6));
    EXPECT_EQ(6, f.view->nextBucketId());
}

TEST(AggregationTableTransformer, SiblingOrder)
{
    {
        // Descending keys with the sub-group order set.
        Fixture f(1);
        fourRows(&f);
        f.bind();
        const Bucket &root = f.view->root();
        ASSERT_EQ(2u, root.d_children.size());
        EXPECT_EQ(2, root.d_children[0]->d_key.datum().theInteger());
        EXPECT_EQ(1, root.d_children[1]->d_key.datum().theInteger());
        EXPECT_EQ("\"y\"", tukx::TestTableShadow::cellText(*f.view, 5, 1));
        EXPECT_EQ("\"x\"", tukx::TestTableShadow::cellText(*f.view, 7, 1));
    }
    {
        // Equal keys, different templates: two siblings by template id;
        // a selector naming no template leaves the row an own row, in
        // base-row order.
        auto base = std::make_shared<tukb::BasicTable>();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("t", tukp::ColumnType::e_UNKNOWN)};
        base->insertCols(0, columns, 2);
        const int keys[]  = {5, 5, 5, 7, 5};
        const int types[] = {2, 1, 9, 1, 9};
        base->appendRows(5);
        for (int r = 0; r < 5; ++r) {
            base->setValue(r, 0, Datum::createInteger(keys[r]));
            base->setValue(r, 1, Datum::createInteger(types[r]));
        }
        AggregationTableTransformer view(
            0, 0, false, nullptr,
            kyrma::ManagedPtr<Bucketizer>(new PairBucketizer(0, 1), nullptr), nullptr);
        for (int key = 1; key <= 2; ++key) {
            auto t = new BasicBucketDescriptor(0, false, 1, 0, nullptr, nullptr);
            const int s = t->addSummary(
                kyrma::ManagedPtr<SummaryOperation>(new KeySummary(), nullptr));
            AggregateRowDescriptor header;
            header.addCell(1, s);
            t->addHeaderRow(header);
            view.addTemplate(key, kyrma::ManagedPtr<BucketDescriptor>(t, nullptr));
        }
        view.setBaseTable(base);
        const Bucket &root = view.root();
        ASSERT_EQ(3u, root.d_children.size());
        EXPECT_EQ(2, root.d_children[0]->d_template_p->ordinal());  // 5, key 1
        EXPECT_EQ(3, root.d_children[1]->d_template_p->ordinal());  // 5, key 2
        EXPECT_EQ(7, root.d_children[2]->d_key.datum().theInteger());
        ASSERT_EQ(2u, root.d_rows.size());
        EXPECT_EQ(2, root.d_rows[0]->d_baseRow);
        EXPECT_EQ(4, root.d_rows[1]->d_baseRow);
        // The root's own rows come after its sub-buckets.
        EXPECT_EQ("5|9", tukx::TestTableShadow::cellText(view, 6, 0) + "|"
                             + tukx::TestTableShadow::cellText(view, 6, 1));
        EXPECT_EQ(8, view.numRows());
        base->removeObserver(&view);
    }
}

TEST(AggregationTableTransformer, InsertAndDeleteCreateAndDropBuckets)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    // A new level-1 bucket: header, sub-bucket header, row, footer in one
    // event.
    f.row(3, "z", 50);
    ASSERT_EQ(4u, w.recorder.d_events.size());  // append, then three cell writes
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(15, f.view->numRows());
    EXPECT_EQ(rebuilt(f), render(*f.view));
    // Removing the last row of a bucket removes it with its header and
    // footer rows.
    const std::size_t before = w.recorder.d_events.size();
    f.base->removeRows(tukt::IndexRange{1, 1});
    EXPECT_EQ(before + 1, w.recorder.d_events.size());
    EXPECT_EQ("D7,4 ", w.recorder.d_last.substr(0, 5));
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(rebuilt(f), render(*f.view));
    EXPECT_EQ(2u, f.view->root().d_children.size());
}

TEST(AggregationTableTransformer, GroupingUpdateMovesTheRowInOneEvent)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    // r3 (1 x) becomes (2 x): it leaves bucket x of 1 and founds x of 2.
    f.base->setValue(3, 0, Datum::createInteger(2));
    ASSERT_EQ(1u, w.recorder.d_events.size());
    EXPECT_EQ(1, w.recorder.d_deletes[0]);
    EXPECT_GE(w.recorder.d_inserts[0], 1);
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(rebuilt(f), render(*f.view));
    // r0 (1 x) becomes (1 y): the x bucket of 1 empties and goes.
    f.base->setValue(0, 1, Datum::createStringRef("y", nullptr));
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(rebuilt(f), render(*f.view));
    ASSERT_EQ(1u, f.view->root().d_children[0]->d_children.size());
}

TEST(AggregationTableTransformer, ValueUpdateGivesCellUpdatesAndDirtiesOnlyItsColumn)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    render(*f.view);  // every summary read, so clean
    Watch w(f.view.get());
    CountSummary::s_evaluations = 0;
    f.base->setValue(2, 2, Datum::createInteger(31));
    ASSERT_EQ(1u, w.recorder.d_events.size());
    EXPECT_EQ(0, w.recorder.d_deletes[0]);
    EXPECT_EQ(0, w.recorder.d_inserts[0]);
    // The row's own cell and the count cells of its bucket, its parent
    // (header and footer), all in column 2.
    // (header of 1; header of y, the row, footer of 1), nothing else.
    EXPECT_EQ("C0,1,2,1 C4,3,2,1 ", w.recorder.d_last);
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ("31", tukx::TestTableShadow::cellText(*f.view, 5, 2));
    // A column no summary uses: only the row's cell.
    f.base->setValue(2, 3, Datum::createInteger(1));
    EXPECT_EQ("C5,1,3,1 ", w.recorder.d_last);
    // Only the buckets above the row computed their counts again (header
    // and footer share one summary); bucket x and key 2 kept theirs.
    render(*f.view);
    EXPECT_EQ(2, CountSummary::s_evaluations);
}

TEST(AggregationTableTransformer, BaseMovesReorderRowsInBothForms)
{
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        Fixture f;
        fourRows(&f);
        f.row(1, "x", 60);
        f.bind();
        Watch w(f.view.get());
        if (form == 0) {
            f.base->moveRows(tukt::IndexMove{0, 4, 1});  // r4 first
        }
        else {
            const tukt::IndexRange order[] = {{4, 1}, {0, 4}};
            f.base->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
        }
        ASSERT_EQ(1u, w.recorder.d_events.size());
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ(rebuilt(f), render(*f.view));
        EXPECT_EQ("60", tukx::TestTableShadow::cellText(*f.view, 2, 2));
        EXPECT_NE(std::string::npos, w.recorder.d_last.find("M")) << w.recorder.d_last;
        // Another move, the other way.
        f.base->moveRows(tukt::IndexMove{4, 0, 1});
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ(rebuilt(f), render(*f.view));
    }
}

TEST(AggregationTableTransformer, CollapseAndExpand)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    Bucket *one = f.view->root().d_children[0].get();
    // Collapsing keeps the collapsed row count (1) and deletes the rest.
    f.view->collapseNode(one->d_id, false);
    EXPECT_EQ("D1,6 ", w.recorder.d_last);
    EXPECT_EQ(5, f.view->numRows());
    EXPECT_EQ("", w.shadow.failure());
    // Rows below it change nothing visible, yet its summaries follow.
    f.row(1, "y", 70);
    EXPECT_EQ(5, f.view->numRows());
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ("4", tukx::TestTableShadow::cellText(*f.view, 0, 2));
    f.base->setValue(0, 2, Datum::createInteger(11));
    EXPECT_EQ(std::string::npos, w.recorder.d_last.find("C1,")) << w.recorder.d_last;
    EXPECT_EQ("", w.shadow.failure());
    // Expanding under a collapsed parent changes nothing visible.
    Bucket *x = one->d_children[0].get();
    x->d_collapse |= Bucket::e_COLLAPSED_BY_REQUEST;
    f.view->expandNode(x->d_id, false);
    EXPECT_EQ(5, f.view->numRows());
    // Expanding inserts once, after the kept row.
    f.view->expandNode(one->d_id, false);
    EXPECT_EQ("I1,7 ", w.recorder.d_last.substr(0, 5));
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(rebuilt(f), render(*f.view));
    // By key path: collapse g1 = 1 / "x", then expand it again.
    std::vector<kemd::ManagedDatum> keys(2);
    keys[0].assign(Datum::createInteger(1));
    keys[1].assign(Datum::createStringRef("x", nullptr));
    f.view->collapseKeyPath(keys, false);
    EXPECT_EQ("D2,2 ", w.recorder.d_last.substr(0, 5));
    f.view->expandPath(keys, {"L1", "L2"}, false);
    EXPECT_EQ("I2,2 ", w.recorder.d_last.substr(0, 5));
    const std::size_t events = w.recorder.d_events.size();
    f.view->expandPath(keys, {"L1", "nothing"}, false);
    f.view->collapsePath(keys, {"L1"}, false);
    EXPECT_EQ(events, w.recorder.d_events.size());
    // Id 0: every top-level bucket.
    f.view->collapseNode(0, false);
    EXPECT_EQ(2, f.view->numRows());
    f.view->expandNode(0, true);
    EXPECT_EQ(rebuilt(f), render(*f.view));
    EXPECT_EQ("", w.shadow.failure());
}

TEST(AggregationTableTransformer, StartCollapsedTemplate)
{
    Fixture f(0, true);
    fourRows(&f);
    f.bind();
    // Level 2 buckets show their header only.
    EXPECT_EQ(7, f.view->numRows());
    render(*f.view);
    Watch w(f.view.get());
    f.row(1, "x", 80);
    // Only the count cells of the collapsed bucket, its parent's header
    // and footer.
    EXPECT_EQ("C0,2,2,1 C3,1,2,1 ", w.recorder.d_last);
    EXPECT_EQ(7, f.view->numRows());
    EXPECT_EQ("", w.shadow.failure());
    f.view->expandNode(f.view->root().d_children[0]->d_children[0]->d_id, false);
    EXPECT_EQ("I2,3 ", w.recorder.d_last.substr(0, 5));
    EXPECT_EQ("", w.shadow.failure());
}

TEST(AggregationTableTransformer, Writes)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    tukp::TableError error;
    // Own row: written into the base.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 2, 2, Datum::createInteger(12)));
    EXPECT_EQ(12, std::stoi(tukx::TestTableShadow::cellText(*f.base, 0, 2)));
    EXPECT_EQ("", w.shadow.failure());
    // A header cell whose summary refuses (the key summary refuses).
    error.message = "";
    EXPECT_EQ(-2, f.view->setValueChecked(&error, 1, 0, Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (1, 0) in this AggregationView since this is a "
              "value in a header row that cannot be modified!",
              std::string(error.message));
    EXPECT_EQ(-2, error.code);
    EXPECT_EQ(f.view.get(), error.table);
    // A header cell without a summary refuses too.
    EXPECT_EQ(-2, f.view->setValueChecked(&error, 1, 3, Datum::createInteger(1)));
    // Footer.
    EXPECT_EQ(-3, f.view->setValueChecked(&error, 6, 2, Datum::createInteger(1)));
    EXPECT_EQ(-3, error.code);
    EXPECT_NE(std::string::npos, std::string(error.message).find("footer row"));
    // Outside the table: -1, the record untouched.
    tukp::TableError untouched;
    untouched.message = "before";
    EXPECT_EQ(-1, f.view->setValueChecked(&untouched, f.view->numRows(), 0,
                                          Datum::createInteger(1)));
    EXPECT_EQ(-1, f.view->setValueChecked(&untouched, 0, 4, Datum::createInteger(1)));
    EXPECT_EQ("before", std::string(untouched.message));
    EXPECT_EQ(nullptr, untouched.table);
    // Writing a grouping cell moves the row.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(2)));
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(rebuilt(f), render(*f.view));
    kemd::ManagedDatum value;
    EXPECT_EQ(-1, f.view->getValueChecked(&value, -1, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, 0, -1));
}

// A base whose cell writes throw while `d_writesThrow` is set.
class ThrowingBase : public tukb::BasicTable {
  public:
    using BasicTable::setValue;
    void setValue(int row, int column, const Datum &value) override
    {
        if (d_writesThrow) {
            throw std::logic_error("write");
        }
        BasicTable::setValue(row, column, value);
    }
    int setValueChecked(tukp::TableError *error, int row, int column, const Datum &value) override
    {
        if (d_writesThrow) {
            throw std::logic_error("write");
        }
        return BasicTable::setValueChecked(error, row, column, value);
    }
    bool d_writesThrow = false;
};

// Throws from every event it is given.
class ThrowingObserver : public tukpi::TestTableObserver {
  public:
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        TestTableObserver::processEvent(table, event);
        throw std::runtime_error("observer");
    }
};

// A write through the view runs in a transaction of the view and one of the
// base.  When the write throws, or either end throws, the failure reaches
// the caller and both transactions are over: the view's observers hear of
// the write, and later writes reach them as usual.
TEST(AggregationTableTransformer, AWriteThatThrowsEndsBothTransactions)
{
    enum Thrower { e_WRITE, e_BASE_END, e_VIEW_END };
    const struct {
        const char *label;
        Thrower     thrower;
        const char *thrown;
        int         cell;  // the base's cell (0, 2) after it
    } cases[] = {
        {"the base's write throws", e_WRITE, "write", 10},
        {"the base's end throws", e_BASE_END, "observer", 12},
        {"the view's end throws", e_VIEW_END, "observer", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fixture                             f;
        const std::shared_ptr<ThrowingBase> base = std::make_shared<ThrowingBase>();
        for (int column = 0; column < f.base->numColumns(); ++column) {
            const tukp::ColumnInfo info = f.base->columnInfo(column);
            base->insertCols(column, &info, 1);
        }
        f.base = base;
        fourRows(&f);
        f.bind();
        Watch            w(f.view.get());
        ThrowingObserver observer;
        tukp::Table     *observed = nullptr;  // the table whose end throws, if any
        if (c.thrower != e_WRITE) {
            observed = c.thrower == e_VIEW_END ? static_cast<tukp::Table *>(f.view.get())
                                               : base.get();
            observed->appendObserver(&observer);
        }
        base->d_writesThrow = c.thrower == e_WRITE;
        std::string thrown  = "nothing";
        try {
            tukp::TableError error;
            f.view->setValueChecked(&error, 2, 2, Datum::createInteger(12));
        }
        catch (const std::exception &e) {
            thrown = e.what();
        }
        if (observed) {
            observed->removeObserver(&observer);
        }
        base->d_writesThrow = false;
        EXPECT_EQ(c.thrown, thrown);
        EXPECT_FALSE(f.view->isTransactionActive());
        EXPECT_FALSE(base->isTransactionActive());
        EXPECT_EQ(c.cell, std::stoi(tukx::TestTableShadow::cellText(*base, 0, 2)));
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ(rebuilt(f), render(*f.view));
        tukp::TableError error;
        EXPECT_EQ(0, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(2)));
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ(rebuilt(f), render(*f.view));
    }
}

TEST(AggregationTableTransformer, HeaderWriteActions)
{
    Fixture f;
    // A literal summary in level 1's header column 3: stored, written
    // down, or expand / collapse by the written value.
    auto literal = new LiteralSummaryOperation(Datum::createInteger(0));
    const int index = f.l1->addSummary(kyrma::ManagedPtr<SummaryOperation>(literal, nullptr));
    AggregateRowDescriptor header;
    header.addCell(3, index);
    f.l1->addHeaderRow(header);
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    // Headers at rows 0 and 1 of bucket 1 now.
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 1, 3, Datum::createInteger(5)));
    EXPECT_EQ("5", tukx::TestTableShadow::cellText(*f.view, 1, 3));
    EXPECT_EQ("", w.shadow.failure());
    literal->setWriteDown(true);
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 1, 3, Datum::createInteger(9)));
    // Written down to every own row of the sub-buckets (theirs have no
    // header in column 3 but take the write through their rows).
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(9, std::stoi(tukx::TestTableShadow::cellText(*f.base, 0, 3)));
    EXPECT_EQ(9, std::stoi(tukx::TestTableShadow::cellText(*f.base, 2, 3)));
    EXPECT_EQ("[nil]", tukx::TestTableShadow::cellText(*f.base, 1, 3));
}

TEST(AggregationTableTransformer, TrackersAreSharedPerPathAndReleased)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    const Bucket &root = f.view->root();
    EXPECT_EQ(root.d_children[0]->d_children[0]->d_tracker_p,
              root.d_children[1]->d_children[0]->d_tracker_p);
    EXPECT_NE(root.d_tracker_p, root.d_children[0]->d_tracker_p);
    EXPECT_EQ((std::set<int>{0, 1}), root.d_children[0]->d_tracker_p->columns());
    EXPECT_EQ((std::set<int>{0}), root.d_tracker_p->columns());
}

TEST(AggregationTableTransformer, HeaderWritesExpandAndCollapse)
{
    Fixture f(0, false, true, 2);  // level 1 keeps both headers collapsed
    const int index = f.l1->addSummary(
        kyrma::ManagedPtr<SummaryOperation>(new ToggleSummary(), nullptr));
    AggregateRowDescriptor header;
    header.addCell(3, index);
    f.l1->addHeaderRow(header);
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 1, 3, Datum::createInteger(3)));
    EXPECT_TRUE(f.view->root().d_children[0]->isCollapsed());
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ(2, f.view->root().d_children[0]->d_visibleRows);
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 1, 3, Datum::createInteger(2)));
    EXPECT_FALSE(f.view->root().d_children[0]->isCollapsed());
    EXPECT_EQ("", w.shadow.failure());
    tukp::TableError error;
    EXPECT_EQ(-2, f.view->setValueChecked(&error, 1, 3, Datum::createInteger(-1)));
    // Toggling by id and by path.
    const int id = f.view->root().d_children[1]->d_id;
    f.view->toggleNode(id, false);
    EXPECT_TRUE(f.view->root().d_children[1]->isCollapsed());
    f.view->toggleNode(id, false);
    EXPECT_FALSE(f.view->root().d_children[1]->isCollapsed());
    f.view->toggleNode(0, false);
    f.view->toggleNode(99, false);
    std::vector<kemd::ManagedDatum> keys(1);
    keys[0].assign(Datum::createInteger(2));
    f.view->togglePath(keys, {"L1"}, true);
    EXPECT_TRUE(f.view->root().d_children[1]->isCollapsed());
    // An empty path is the root: collapsing it keeps its header rows
    // (none); reopening it leaves the bucket collapsed by request shut.
    f.view->collapseKeyPath({}, false);
    EXPECT_EQ(0, f.view->numRows());
    f.view->expandKeyPath({}, false);
    EXPECT_FALSE(f.view->root().d_children[0]->isCollapsed());
    EXPECT_TRUE(f.view->root().d_children[1]->isCollapsed());
    EXPECT_EQ("", w.shadow.failure());
}

TEST(AggregationTableTransformer, BaseEventsOutsideTheBaseChangeNothing)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    const std::string before = render(*f.view);
    const tukt::IndexRange far[] = {{9, 2}};
    const tukt::IndexMove  move[] = {{0, 3, 5}};
    tukt::TableEvent       event;
    event.rowDeletes = tukt::Span<tukt::IndexRange>(far, 1);
    f.view->processEvent(f.base.get(), event);
    event.reset();
    event.rowMoves = tukt::Span<tukt::IndexMove>(move, 1);
    f.view->processEvent(f.base.get(), event);
    event.reset();
    event.rowInserts = tukt::Span<tukt::IndexRange>(far, 1);
    f.view->processEvent(f.base.get(), event);
    EXPECT_EQ(before, render(*f.view));
}

TEST(AggregationTableTransformer, BaseColumnChangesPassThrough)
{
    Fixture f;
    fourRows(&f);
    f.bind();
    Recorder recorder;
    f.view->appendObserver(&recorder);
    const tukp::ColumnInfo extra[] = {tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
    f.base->insertCols(4, extra, 1);
    ASSERT_EQ(1u, recorder.d_events.size());
    EXPECT_EQ("CI4,1 ", recorder.d_last);
    EXPECT_EQ(5, f.view->numColumns());
    EXPECT_EQ(4, f.view->columnIndex("w"));
    // Rows and buckets stay; the new column reads the base.
    EXPECT_EQ(11, f.view->numRows());
    f.base->setValue(0, 4, Datum::createInteger(5));
    EXPECT_EQ("5", tukx::TestTableShadow::cellText(*f.view, 2, 4));
    f.view->removeObserver(&recorder);
}

TEST(AggregationTableTransformer, CollapsedBucketReportsTheRowsItKeeps)
{
    Fixture f(0, false, true, 1, 2);  // level 2 keeps its header and a row
    f.row(1, "x", 10);
    f.row(1, "x", 40);
    f.bind();
    Watch w(f.view.get());
    std::vector<kemd::ManagedDatum> keys(2);
    keys[0].assign(Datum::createInteger(1));
    keys[1].assign(Datum::createStringRef("x", nullptr));
    f.view->collapseKeyPath(keys, false);
    EXPECT_EQ("D3,1 ", w.recorder.d_last.substr(0, 5));
    EXPECT_EQ("10", tukx::TestTableShadow::cellText(*f.view, 2, 2));
    // A new first row of the bucket takes the kept row's place.
    f.base->beginTransaction();
    f.base->insertRows(tukt::IndexRange{0, 1});
    f.base->setValue(0, 0, Datum::createInteger(1));
    f.base->setValue(0, 1, Datum::createStringRef("x", nullptr));
    f.base->setValue(0, 2, Datum::createInteger(5));
    f.base->endTransaction();
    EXPECT_EQ("5", tukx::TestTableShadow::cellText(*f.view, 2, 2));
    EXPECT_EQ(4, f.view->numRows());
    EXPECT_EQ("", w.shadow.failure());
    // Removing it brings the old one back.
    f.base->removeRows(tukt::IndexRange{0, 1});
    EXPECT_EQ("10", tukx::TestTableShadow::cellText(*f.view, 2, 2));
    EXPECT_EQ("", w.shadow.failure());
}

TEST(AggregationTableTransformer, StandardSummariesAndOverridesInTheView)
{
    Fixture f(0, false, true, 2);  // a collapsed level 1 keeps both headers
    // Level 1's second header: sum and median of v, and the collapse
    // toggle; level 2's rows show their depth in column t and twice v
    // in column g1, level 1's rows (none here) a literal.
    AggregateRowDescriptor header;
    header.addCell(1, f.l1->addSummary(kyrma::ManagedPtr<SummaryOperation>(
                          new StandardSummaryOperation("v", StandardSummaryOperation::e_SUM),
                          nullptr)));
    header.addCell(2, f.l1->addSummary(kyrma::ManagedPtr<SummaryOperation>(
                          new StandardSummaryOperation(2, StandardSummaryOperation::e_MEDIAN),
                          nullptr)));
    header.addCell(3, f.l1->addSummary(kyrma::ManagedPtr<SummaryOperation>(
                          new ToggleSummaryOperation(), nullptr)));
    f.l1->addHeaderRow(header);
    f.l2->addColumnOverride(
        "t", f.l2->addOverride(kyrma::ManagedPtr<OverrideOperation>(
                 new DepthOverrideOperation(), nullptr)));
    f.l2->addColumnOverride(
        0, f.l2->addOverride(kyrma::ManagedPtr<OverrideOperation>(
               new ExpressionOverrideOperation("v * 2"), nullptr)));
    f.l1->addColumnOverride(
        3, f.l1->addOverride(kyrma::ManagedPtr<OverrideOperation>(
               new LiteralOverrideOperation(Datum::createInteger(5)), nullptr)));
    fourRows(&f);
    f.bind();
    Watch w(f.view.get());
    EXPECT_EQ("1|[nil]|3|[nil]\n"
              "[nil]|80|30|false\n"
              "[nil]|\"x\"|2|[nil]\n"
              "20|\"x\"|10|2\n"
              "80|\"x\"|40|2\n"
              "[nil]|\"y\"|1|[nil]\n"
              "60|\"y\"|30|2\n"
              "[nil]|[nil]|3|[nil]\n"
              "2|[nil]|1|[nil]\n"
              "[nil]|20|20|false\n"
              "[nil]|\"y\"|1|[nil]\n"
              "40|\"y\"|20|2\n"
              "[nil]|[nil]|1|[nil]\n",
              render(*f.view));
    // A value change reaches the summaries and the expression override.
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 3, 2, Datum::createInteger(11)));
    EXPECT_EQ("", w.shadow.failure());
    EXPECT_EQ("22", tukx::TestTableShadow::cellText(*f.view, 3, 0));
    EXPECT_EQ("81", tukx::TestTableShadow::cellText(*f.view, 1, 1));
    // Writing true into the toggle collapses the bucket, 0 opens it again.
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 1, 3, Datum::createBoolean(true)));
    EXPECT_TRUE(f.view->root().d_children[0]->isCollapsed());
    EXPECT_EQ("true", tukx::TestTableShadow::cellText(*f.view, 1, 3));
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 1, 3, Datum::createInteger(0)));
    EXPECT_FALSE(f.view->root().d_children[0]->isCollapsed());
    EXPECT_EQ("", w.shadow.failure());
}

TEST(AggregationTableTransformer, CollapsedBucketWithSubBucketsShowsItsOwnRows)
{
    // Level 1 sends the "x" rows to level 2 and keeps the others as own
    // rows, shown after its sub-bucket; collapsed it keeps its header and
    // two rows, which are then its first own rows.
    for (const bool startCollapsed : {false, true}) {
        SCOPED_TRACE(startCollapsed);
        Fixture f(0, false, true, 3);
        auto *split = new ColumnBucketizer(1, Datum::createInteger(99));
        split->addSpecialTemplate(Datum::createStringRef("x", nullptr), 2);
        auto *level1 = new BasicBucketDescriptor(
            kyrma::ManagedPtr<Bucketizer>(split, nullptr), 0, startCollapsed, 3, 0,
            nullptr, nullptr);
        const int key = level1->addSummary(
            kyrma::ManagedPtr<SummaryOperation>(new KeySummary(), nullptr));
        AggregateRowDescriptor header;
        header.addCell(0, key);
        level1->addHeaderRow(header);
        AggregateRowDescriptor footer;
        footer.addCell(0, key);
        level1->addFooterRow(footer);
        f.view->addTemplate(1, "L1", kyrma::ManagedPtr<BucketDescriptor>(level1, nullptr));
        f.row(1, "x", 10);
        f.row(1, "y", 20);
        f.row(1, "y", 30);
        f.row(1, "x", 40);
        f.bind();
        Watch   w(f.view.get());
        Bucket *one = f.view->root().d_children[0].get();
        if (!startCollapsed) {
            f.view->collapseNode(one->d_id, false);
        }
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ(3, f.view->numRows());
        EXPECT_EQ("20", tukx::TestTableShadow::cellText(*f.view, 1, 2));
        EXPECT_EQ("30", tukx::TestTableShadow::cellText(*f.view, 2, 2));
        // A new own row first in the bucket takes the first kept place.
        f.base->beginTransaction();
        f.base->insertRows(tukt::IndexRange{0, 1});
        f.base->setValue(0, 0, Datum::createInteger(1));
        f.base->setValue(0, 1, Datum::createStringRef("z", nullptr));
        f.base->setValue(0, 2, Datum::createInteger(5));
        f.base->endTransaction();
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ("5", tukx::TestTableShadow::cellText(*f.view, 1, 2));
        // Expanded again: the sub-bucket first, then the own rows.
        f.view->expandNode(one->d_id, false);
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ("1|[nil]|[nil]|[nil]\n"
                  "[nil]|\"x\"|2|[nil]\n"
                  "1|\"x\"|10|[nil]\n"
                  "1|\"x\"|40|[nil]\n"
                  "1|\"z\"|5|[nil]\n"
                  "1|\"y\"|20|[nil]\n"
                  "1|\"y\"|30|[nil]\n"
                  "1|[nil]|[nil]|[nil]\n",
                  render(*f.view));
        // And collapsed once more.
        f.view->collapseNode(one->d_id, false);
        EXPECT_EQ("", w.shadow.failure());
        EXPECT_EQ("5", tukx::TestTableShadow::cellText(*f.view, 1, 2));
        EXPECT_EQ("20", tukx::TestTableShadow::cellText(*f.view, 2, 2));
    }
}

namespace {

// ---- the randomized comparison with a view built from scratch

// Columns of the base: g1 and g2 split the rows, v and w carry values, x
// is a spare column that comes and goes.
const char *const k_RANDOM_COLUMNS[] = {"g1", "g2", "v", "w", "x"};

// A header or footer row of `t`: the standard summaries `codes` over
// `column`, in the cells of g1, g2, v and w in order (by name, so that the
// cells follow their columns).
void addSummaryRow(BasicBucketDescriptor *t,
                   bool                   footer,
                   const char            *column,
                   std::vector<int>       codes)
{
    AggregateRowDescriptor row;
    for (std::size_t c = 0; c < codes.size(); ++c) {
        row.addCell(k_RANDOM_COLUMNS[c],
                    t->addSummary(kyrma::ManagedPtr<SummaryOperation>(
                        new StandardSummaryOperation(column, codes[c]), nullptr)));
    }
    if (footer) {
        t->addFooterRow(row);
    }
    else {
        t->addHeaderRow(row);
    }
}

// The view of the randomized test.  The root splits by "g1" (3 stays an
// own row of the root), level 1 by "g2" ("o" stays an own row of level 1,
// shown after its sub-buckets); both levels show standard summaries.  With
// `override`, level 2's rows show a literal in column w.
std::unique_ptr<AggregationTableTransformer> makeRandomView(bool typedExtremes,
                                                            bool level2Collapsed,
                                                            bool override = false)
{
    using Op   = StandardSummaryOperation;
    auto *root = new ColumnBucketizer("g1", Datum::createInteger(1));
    root->addSpecialTemplate(Datum::createInteger(3), 99);
    auto view = std::make_unique<AggregationTableTransformer>(
        0, 0, typedExtremes, nullptr, kyrma::ManagedPtr<Bucketizer>(root, nullptr),
        nullptr);
    auto *split = new ColumnBucketizer("g2", Datum::createInteger(2));
    split->addSpecialTemplate(Datum::createStringRef("o", nullptr), 99);
    auto *l1 = new BasicBucketDescriptor(kyrma::ManagedPtr<Bucketizer>(split, nullptr), 0,
                                         false, 2, 0, nullptr, nullptr);
    addSummaryRow(l1, false, "v", {Op::e_SUM, Op::e_COUNT_ALL, Op::e_AVERAGE, Op::e_MIN});
    addSummaryRow(l1, false, "v", {Op::e_MAX, Op::e_COUNT, Op::e_FIRST, Op::e_LAST});
    addSummaryRow(l1, false, "v",
                  {Op::e_COUNT_UNIQUE, Op::e_STDDEV, Op::e_MEDIAN, Op::e_COUNT_UNIQUE_ALL});
    addSummaryRow(l1, true, "w", {Op::e_SUM, Op::e_MIN, Op::e_MAX, Op::e_GROUP_ID});
    addSummaryRow(l1, true, "w", {Op::e_AVERAGE, Op::e_COUNT_UNIQUE});
    auto *l2 = new BasicBucketDescriptor(0, level2Collapsed, 2, 0, nullptr, nullptr);
    addSummaryRow(l2, false, "v", {Op::e_SUM, Op::e_MIN, Op::e_MAX, Op::e_LAST});
    addSummaryRow(l2, true, "v", {Op::e_COUNT_UNIQUE, Op::e_AVERAGE});
    if (override) {
        l2->addColumnOverride("w", l2->addOverride(kyrma::ManagedPtr<OverrideOperation>(
                                       new LiteralOverrideOperation(Datum::createInteger(5)),
                                       nullptr)));
    }
    view->addTemplate(1, "L1", kyrma::ManagedPtr<BucketDescriptor>(l1, nullptr));
    view->addTemplate(2, "L2", kyrma::ManagedPtr<BucketDescriptor>(l2, nullptr));
    return view;
}

// A value for column `column` (0 g1, 1 g2, else v or w): mostly small
// integers, sometimes what statistics must treat with care (fractions,
// numbers too large to add exactly, number texts; with `orderSensitive`
// also NaN, negative zero and texts of numbers other values hold, whose
// extremes depend on the order of the rows).
Datum randomValue(std::mt19937 &random, int column, bool orderSensitive)
{
    const unsigned pick = random() % 40;
    if (column == 0) {
        return pick < 2 ? Datum::createNull() : Datum::createInteger(int(pick % 4));
    }
    if (column == 1) {
        const char *const keys[] = {"a", "b", "o"};
        return pick < 2 ? Datum::createNull()
                        : Datum::createStringRef(keys[pick % 3], nullptr);
    }
    switch (pick) {
      case 0: return Datum::createNull();
      case 1: return Datum::createDouble(0.5);
      case 2: return Datum::createDouble(-0.25);
      case 3: return Datum::createDouble(0.1);
      case 4: return Datum::createDouble(orderSensitive ? -0.0 : 8.0);
      case 5: return Datum::createDouble(0.0);
      case 6: return Datum::createDouble(1e20);
      case 7: return Datum::createDouble(9007199254740993.0);
      case 8: return Datum::createStringRef(orderSensitive ? "7" : "7.5", nullptr);
      case 9: return Datum::createStringRef(orderSensitive ? "3x" : "13x", nullptr);
      case 10: return Datum::createStringRef("abc", nullptr);
      case 11: return Datum::createDouble(orderSensitive ? std::nan("") : 3.0);
      case 12: return Datum::createDouble(2.0);
      case 13: return Datum::createBoolean(true);
      default: return Datum::createInteger(int(random() % 9) - 2);
    }
}

// One bucket's place: keys and template names from the root down.
struct RandomPlace {
    std::vector<kemd::ManagedDatum> keys;
    std::vector<std::string>        types;
    const Bucket                   *bucket = nullptr;
};

// Every bucket below `bucket`, children before their parent.
void collectRandomPlaces(const Bucket             *bucket,
                         const RandomPlace        &path,
                         std::vector<RandomPlace> *out)
{
    for (const auto &child : bucket->d_children) {
        RandomPlace below = path;
        below.keys.emplace_back();
        below.keys.back().assign(child->d_key.datum());
        below.types.push_back(child->d_template_p->ordinal() == 2 ? "L1" : "L2");
        below.bucket = child.get();
        collectRandomPlaces(child.get(), below, out);
        out->push_back(below);
    }
}

// The cell as compared: doubles by their bits when `exact`, else to 12
// digits (a sum or deviation computed in another order of the rows may
// differ in its last bits: the view keeps such summaries when rows move);
// everything else printed.
std::string cellForm(const tukp::Table &table, int row, int column, bool exact)
{
    kemd::ManagedDatum buffer;
    const Datum       *value = table.valuePtr(&buffer, row, column);
    if (value->type() != Datum::e_DOUBLE) {
        return tukx::TestTableShadow::cellText(table, row, column);
    }
    const double number = value->theDouble();
    if (exact) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        return "double " + std::to_string(bits);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", number);
    return text;
}

// The first difference between `live` and a view built now over `base`
// with the same buckets collapsed; empty when there is none.  With
// `freshBackwards` the new view's cells are read from the last row up (no
// row's neighbour above was read before it), the live view's in order.
std::string compareWithRebuild(AggregationTableTransformer             &live,
                               const std::shared_ptr<tukp::Table>      &base,
                               bool                                     typedExtremes,
                               bool                                     level2Collapsed,
                               bool                                     override = false,
                               bool                                     freshBackwards = false)
{
    std::unique_ptr<AggregationTableTransformer> fresh =
        makeRandomView(typedExtremes, level2Collapsed, override);
    fresh->setBaseTable(base);
    std::vector<RandomPlace> places;
    collectRandomPlaces(&live.root(), RandomPlace(), &places);
    std::string difference;
    for (const RandomPlace &place : places) {
        const Bucket *other = fresh->root().descendByKeysAndTemplates(
            place.keys, {fresh->templateByName(place.types[0]),
                         place.types.size() > 1 ? fresh->templateByName(place.types[1])
                                                : nullptr});
        if (place.types.size() == 1) {
            other = fresh->root().descendByKeysAndTemplates(
                place.keys, {fresh->templateByName(place.types[0])});
        }
        if (!other) {
            difference = "a live bucket is missing from the rebuilt view";
            break;
        }
        const bool wanted = place.bucket->d_collapse & Bucket::e_COLLAPSED_BY_REQUEST;
        const bool has    = other->d_collapse & Bucket::e_COLLAPSED_BY_REQUEST;
        if (wanted && !has) {
            fresh->collapsePath(place.keys, place.types, false);
        }
        else if (!wanted && has) {
            fresh->expandPath(place.keys, place.types, false);
        }
    }
    if (live.root().isCollapsed()) {
        fresh->collapseKeyPath({}, false);
    }
    if (difference.empty() && live.numRows() != fresh->numRows()) {
        difference = "rows " + std::to_string(live.numRows()) + " against "
                     + std::to_string(fresh->numRows());
    }
    std::vector<std::string> backwards;
    if (freshBackwards && difference.empty()) {
        const int columns = fresh->numColumns();
        backwards.resize(std::size_t(fresh->numRows()) * std::size_t(columns));
        for (int r = fresh->numRows() - 1; r >= 0; --r) {
            for (int c = 0; c < columns; ++c) {
                backwards[std::size_t(r) * std::size_t(columns) + std::size_t(c)] =
                    cellForm(*fresh, r, c, false);
            }
        }
    }
    for (int r = 0; difference.empty() && r < live.numRows(); ++r) {
        for (int c = 0; c < live.numColumns(); ++c) {
            const std::string mine   = cellForm(live, r, c, false);
            const std::string theirs =
                freshBackwards
                    ? backwards[std::size_t(r) * std::size_t(live.numColumns()) + std::size_t(c)]
                    : cellForm(*fresh, r, c, false);
            if (mine != theirs) {
                difference = "cell (" + std::to_string(r) + ", " + std::to_string(c)
                             + "): " + mine + " against " + theirs;
                break;
            }
        }
    }
    base->removeObserver(fresh.get());
    return difference;
}

// One random change of the base, or of the view's expansion (of the root
// too with `rootToggles`: a collapsed root keeps the rows it had to keep
// when it collapsed, which a rebuilt view does not know); its name.
std::string randomStep(std::mt19937                &random,
                       tukb::BasicTable            *base,
                       AggregationTableTransformer *view,
                       bool                         orderSensitive,
                       bool                         rootToggles = false)
{
    const int  n      = base->numRows();
    const auto column = [&](int c) { return base->columnIndex(k_RANDOM_COLUMNS[c]); };
    const auto write  = [&](int row) {
        const int c = int(random() % 4);
        base->setValue(row, column(c), randomValue(random, c, orderSensitive));
    };
    switch (random() % 9) {
      case 0:
      case 1: {
        const int count = 1 + int(random() % 3);
        if (n + count > 24) {
            return "skip";
        }
        const int at = int(random() % unsigned(n + 1));
        base->beginTransaction();
        base->insertRows(tukt::IndexRange{at, count});
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) {
                base->setValue(at + i, column(c), randomValue(random, c, orderSensitive));
            }
        }
        base->endTransaction();
        return "insert " + std::to_string(count) + " at " + std::to_string(at);
      }
      case 2: {
        if (n == 0) {
            return "skip";
        }
        const int at    = int(random() % unsigned(n));
        const int count = 1 + int(random() % unsigned(std::min(3, n - at)));
        base->removeRows(tukt::IndexRange{at, count});
        return "remove " + std::to_string(count) + " at " + std::to_string(at);
      }
      case 3: {
        if (n < 2) {
            return "skip";
        }
        if (random() % 2) {
            const int count = 1 + int(random() % unsigned(std::min(4, n - 1)));
            const int from  = int(random() % unsigned(n - count + 1));
            const int to    = int(random() % unsigned(n - count + 1));
            if (to == from) {
                return "skip";
            }
            base->moveRows(tukt::IndexMove{to, from, count});
            return "move " + std::to_string(count) + " from " + std::to_string(from)
                   + " to " + std::to_string(to);
        }
        std::vector<tukt::IndexRange> blocks;
        for (int start = 0; start < n;) {
            const int count = std::min(n - start, 1 + int(random() % 4));
            blocks.push_back(tukt::IndexRange{start, count});
            start += count;
        }
        std::shuffle(blocks.begin(), blocks.end(), random);
        base->moveRows(tukt::Span<tukt::IndexRange>(blocks.data(), blocks.size()));
        return "reorder";
      }
      case 4:
      case 5:
        if (n == 0) {
            return "skip";
        }
        write(int(random() % unsigned(n)));
        return "write";
      case 6:
        if (n < 2) {
            return "skip";
        }
        base->beginTransaction();
        for (int k = 1 + int(random() % 5); k > 0; --k) {
            write(int(random() % unsigned(n)));
        }
        if (random() % 2) {
            base->moveRows(tukt::IndexMove{0, n - 1, 1});
        }
        base->endTransaction();
        return "transaction";
      case 7: {
        // The spare column comes or goes, anywhere: the others shift.
        const int spare = column(4);
        if (spare >= 0) {
            base->removeCols(tukt::IndexRange{spare, 1});
            return "remove column";
        }
        const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
        base->insertCols(int(random() % unsigned(base->numColumns() + 1)), &info, 1);
        return "insert column";
      }
      default: {
        if (rootToggles && random() % 8 == 0) {
            // The root itself: collapsed, it shows its first own row.
            if (view->root().isCollapsed()) {
                view->expandKeyPath({}, false);
            }
            else {
                view->collapseKeyPath({}, false);
            }
            return "toggle";
        }
        std::vector<RandomPlace> places;
        collectRandomPlaces(&view->root(), RandomPlace(), &places);
        if (places.empty()) {
            return "skip";
        }
        const RandomPlace &place = places[random() % places.size()];
        view->togglePath(place.keys, place.types, random() % 4 == 0);
        return "toggle";
      }
    }
}

}  // namespace

TEST(AggregationTableTransformer, RandomChangesMatchARebuildCellByCell)
{
    // Variants 4 to 7 read the rebuilt view from its last row up: a row's
    // bucket found from the root each time equals the one found from the
    // row before's bucket.
    for (int variant = 0; variant < 8; ++variant) {
        const bool typed     = variant & 1;
        const bool collapsed = variant & 2;
        const bool backwards = variant & 4;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("variant " + std::to_string(variant) + " seed "
                         + std::to_string(seed));
            std::mt19937 random(seed * 7919u + unsigned(variant));
            auto         base = std::make_shared<tukb::BasicTable>();
            for (int c = 0; c < 4; ++c) {
                const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
                base->insertCols(c, &info, 1);
            }
            std::unique_ptr<AggregationTableTransformer> live =
                makeRandomView(typed, collapsed);
            live->setBaseTable(base);
            Watch       w(live.get());
            std::string history;
            for (int step = 0; step < 250; ++step) {
                history += randomStep(random, base.get(), live.get(), false) + "; ";
                ASSERT_EQ("", w.shadow.failure()) << history;
                ASSERT_EQ("", compareWithRebuild(*live, base, typed, collapsed, false,
                                                 backwards))
                    << history;
            }
            base->removeObserver(live.get());
        }
    }
}

TEST(AggregationTableTransformer, RandomChangesUnderAnOverrideMatchARebuildCellByCell)
{
    // Rows that move show their template's override once they are in their
    // new bucket, read first through the cells the event reports.
    for (int variant = 0; variant < 2; ++variant) {
        const bool collapsed = variant & 1;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("variant " + std::to_string(variant) + " seed "
                         + std::to_string(seed));
            std::mt19937 random(seed * 3571u + unsigned(variant));
            auto         base = std::make_shared<tukb::BasicTable>();
            for (int c = 0; c < 4; ++c) {
                const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
                base->insertCols(c, &info, 1);
            }
            std::unique_ptr<AggregationTableTransformer> live =
                makeRandomView(false, collapsed, true);
            live->setBaseTable(base);
            Watch       w(live.get());
            std::string history;
            for (int step = 0; step < 250; ++step) {
                history += randomStep(random, base.get(), live.get(), false) + "; ";
                ASSERT_EQ("", w.shadow.failure()) << history;
                ASSERT_EQ("", compareWithRebuild(*live, base, false, collapsed, true))
                    << history;
            }
            base->removeObserver(live.get());
        }
    }
}

TEST(AggregationTableTransformer, RunningStatisticsMatchTheWalkEventByEvent)
{
    // Two views over one base, one keeping running statistics, one walking
    // its buckets for every summary: the same events and, to the bit, the
    // same cells after every change, NaN, signed zeros, inexact sums and
    // number texts included.
    for (int variant = 0; variant < 4; ++variant) {
        const bool typed     = variant & 1;
        const bool collapsed = variant & 2;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("variant " + std::to_string(variant) + " seed "
                         + std::to_string(seed));
            std::mt19937 random(seed * 104729u + unsigned(variant));
            auto         base = std::make_shared<tukb::BasicTable>();
            for (int c = 0; c < 4; ++c) {
                const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
                base->insertCols(c, &info, 1);
            }
            std::unique_ptr<AggregationTableTransformer> running =
                makeRandomView(typed, collapsed);
            std::unique_ptr<AggregationTableTransformer> walking =
                makeRandomView(typed, collapsed);
            walking->setRunningStatistics(false);
            running->setBaseTable(base);
            walking->setBaseTable(base);
            Watch       mine(running.get());
            Watch       theirs(walking.get());
            std::string history;
            for (int step = 0; step < 250; ++step) {
                // The same expansion changes reach both views.
                std::mt19937 replay = random;
                history += randomStep(random, base.get(), running.get(), true, true) + "; ";
                if (history.ends_with("toggle; ")) {
                    randomStep(replay, base.get(), walking.get(), true, true);
                }
                ASSERT_EQ("", mine.shadow.failure()) << history;
                ASSERT_EQ(theirs.recorder.d_events, mine.recorder.d_events) << history;
                ASSERT_EQ(walking->numRows(), running->numRows()) << history;
                for (int r = 0; r < running->numRows(); ++r) {
                    for (int c = 0; c < running->numColumns(); ++c) {
                        ASSERT_EQ(cellForm(*walking, r, c, true), cellForm(*running, r, c, true))
                            << "cell (" << r << ", " << c << ") after " << history;
                    }
                }
            }
            base->removeObserver(running.get());
            base->removeObserver(walking.get());
        }
    }
}

TEST(AggregationTableTransformer, StandardSummariesReadNoBaseCellsOnceKept)
{
    // Sums, averages, extremes, distinct and row counts over 2000 rows in
    // ten groups: after a change, reading them again reads no base cell
    // (the statistics hold them), and they match a walking view.
    using Op  = StandardSummaryOperation;
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 2; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c == 0 ? 0 : 2],
                                    tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    base->appendRows(2000);
    for (int r = 0; r < 2000; ++r) {
        base->setValue(r, 0, Datum::createInteger(r % 10));
        base->setValue(r, 1, r % 3 ? Datum::createInteger(r % 97 - 40)
                                   : Datum::createDouble((r % 13) * 0.25 + 0.125));
    }
    const auto make = [&](bool running) {
        auto view = std::make_unique<AggregationTableTransformer>(
            0, 0, false, nullptr,
            kyrma::ManagedPtr<Bucketizer>(new ColumnBucketizer("g1", Datum::createInteger(1)),
                                          nullptr),
            nullptr);
        auto *group = new BasicBucketDescriptor(0, true, 1, 0, nullptr, nullptr);
        AggregateRowDescriptor header;
        const int codes[] = {Op::e_SUM, Op::e_AVERAGE, Op::e_MIN, Op::e_MAX,
                             Op::e_COUNT_UNIQUE, Op::e_COUNT_ALL};
        for (int i = 0; i < 6; ++i) {
            header.addCell(i < 2 ? i : 0, group->addSummary(kyrma::ManagedPtr<SummaryOperation>(
                                              new StandardSummaryOperation("v", codes[i]),
                                              nullptr)));
        }
        group->addHeaderRow(header);
        view->addTemplate(1, kyrma::ManagedPtr<BucketDescriptor>(group, nullptr));
        view->setRunningStatistics(running);
        view->setBaseTable(base);
        return view;
    };
    auto running = make(true);
    auto walking = make(false);
    const auto read = [](AggregationTableTransformer &view) {
        std::string text;
        for (const auto &child : view.root().d_children) {
            for (int code : {Op::e_SUM, Op::e_AVERAGE, Op::e_MIN, Op::e_MAX,
                             Op::e_COUNT_UNIQUE, Op::e_COUNT_ALL}) {
                kemd::ManagedDatum value;
                StandardSummaryOperation operation("v", code);
                operation.resolveColumns(view);
                operation.evaluate(&value, child.get());
                std::ostringstream out;
                value.datum().print(out, 0, -1);
                text += out.str() + " ";
            }
        }
        return text;
    };
    EXPECT_EQ(read(*walking), read(*running));
    base->setValue(7, 1, Datum::createInteger(1000));
    base->setValue(8, 0, Datum::createInteger(3));
    const std::int64_t before = base->statistics()->valuePtrCount;
    const std::string  kept   = read(*running);
    EXPECT_EQ(before, base->statistics()->valuePtrCount);
    EXPECT_EQ(read(*walking), kept);
    EXPECT_NE(std::string::npos, kept.find("1000"));
    base->removeObserver(running.get());
    base->removeObserver(walking.get());
}

TEST(AggregationTableTransformer, ManyRowsMoveAndCrowdInOnePlace)
{
    // 300 rows inserted one by one at one place (their order labels run
    // out of room again and again), then moved in long and short blocks
    // both ways: after every change the view equals a rebuilt one, the
    // first and last rows of every bucket included, and its events
    // follow.
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 4; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
    live->setBaseTable(base);
    Watch        w(live.get());
    std::mt19937 random(5);
    const auto   fill = [&](int row) {
        const char *const keys[] = {"a", "b", "o"};
        base->setValue(row, 0, Datum::createInteger(int(random() % 3)));
        base->setValue(row, 1, Datum::createStringRef(keys[random() % 3], nullptr));
        base->setValue(row, 2, Datum::createInteger(int(random() % 50)));
        base->setValue(row, 3, Datum::createInteger(int(random() % 7)));
    };
    for (int i = 0; i < 300; ++i) {
        const int at = std::min(base->numRows(), 5);
        base->beginTransaction();
        base->insertRows(tukt::IndexRange{at, 1});
        fill(at);
        base->endTransaction();
        ASSERT_EQ("", w.shadow.failure()) << i;
        if (i % 50 == 49) {
            ASSERT_EQ("", compareWithRebuild(*live, base, false, false)) << i;
        }
    }
    const tukt::IndexMove moves[] = {{0, 200, 90},  {250, 10, 20}, {7, 290, 1},
                                     {299, 0, 1},   {40, 41, 150}, {100, 20, 70},
                                     {3, 4, 1},     {120, 30, 100}};
    for (const tukt::IndexMove &move : moves) {
        base->moveRows(move);
        ASSERT_EQ("", w.shadow.failure()) << move.destination << " " << move.position;
        ASSERT_EQ("", compareWithRebuild(*live, base, false, false))
            << move.destination << " " << move.position;
    }
    base->removeObserver(live.get());
}

TEST(AggregationTableTransformer, LargeBucketsMatchARebuildAfterManyMovesInOneTransaction)
{
    // Buckets of a hundred rows and more (their own lists span many
    // blocks) while transactions move dozens of rows between them at once,
    // rows come and go and values change: after every change the view
    // equals a rebuilt one and its events follow.
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 4; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    std::mt19937 random(29);
    const char *const keys[] = {"a", "b", "o"};
    const auto        fill   = [&](int row, int c) {
        switch (c) {
          case 0: base->setValue(row, 0, Datum::createInteger(int(random() % 4))); break;
          case 1:
            base->setValue(row, 1, Datum::createStringRef(keys[random() % 3], nullptr));
            break;
          default: base->setValue(row, c, Datum::createInteger(int(random() % 100) - 20));
        }
    };
    base->beginTransaction();
    base->insertRows(tukt::IndexRange{0, 900});
    for (int r = 0; r < 900; ++r) {
        for (int c = 0; c < 4; ++c) {
            fill(r, c);
        }
    }
    base->endTransaction();
    std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
    live->setBaseTable(base);
    Watch w(live.get());
    for (int step = 0; step < 60; ++step) {
        const int n    = base->numRows();
        const int kind = int(random() % 6);
        base->beginTransaction();
        if (kind == 0) {
            const int at    = int(random() % unsigned(n + 1));
            const int count = 1 + int(random() % 20);
            base->insertRows(tukt::IndexRange{at, count});
            for (int r = at; r < at + count; ++r) {
                for (int c = 0; c < 4; ++c) {
                    fill(r, c);
                }
            }
        }
        else if (kind == 1) {
            const int count = 1 + int(random() % 20);
            base->removeRows(tukt::IndexRange{int(random() % unsigned(n - count)), count});
        }
        else {
            // Many writes, most to the grouping columns.
            for (int k = 1 + int(random() % 80); k > 0; --k) {
                fill(int(random() % unsigned(n)), int(random() % 6) % 4);
            }
        }
        base->endTransaction();
        ASSERT_EQ("", w.shadow.failure()) << "step " << step;
        ASSERT_EQ("", compareWithRebuild(*live, base, false, false)) << "step " << step;
    }
    base->removeObserver(live.get());
}

TEST(AggregationTableTransformer, BucketsEmptiedAndRowsWrittenTwiceInOneMoveMatchARebuild)
{
    // Transactions that move rows between buckets of forty rows and more
    // while one bucket loses every row (it goes, and the rows moved with
    // it are placed from the root), or while some rows get both grouping
    // columns written (their search starts higher), or move into buckets
    // not there yet: after every one the view's events follow and it
    // equals a rebuilt view.
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 4; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    std::mt19937      random(53);
    const char *const keys[] = {"a", "b", "c"};
    base->beginTransaction();
    base->insertRows(tukt::IndexRange{0, 400});
    for (int r = 0; r < 400; ++r) {
        base->setValue(r, 0, Datum::createInteger(int(random() % 3)));
        base->setValue(r, 1, Datum::createStringRef(keys[random() % 3], nullptr));
        base->setValue(r, 2, Datum::createInteger(int(random() % 50)));
        base->setValue(r, 3, Datum::createInteger(int(random() % 50)));
    }
    base->endTransaction();
    std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
    live->setBaseTable(base);
    Watch      w(live.get());
    const auto keyOf = [&](int row, int column) {
        kemd::ManagedDatum value;
        base->getValue(&value, row, column);
        return value;
    };
    for (int step = 0; step < 40; ++step) {
        const int kind = step % 3;
        const int n    = base->numRows();
        std::vector<kemd::ManagedDatum> gone;
        base->beginTransaction();
        if (kind == 0) {
            // Every row of one (g1, g2) bucket leaves it, most to another
            // bucket that stays, among moves elsewhere.
            const int from = int(random() % unsigned(n));
            gone.push_back(keyOf(from, 0));
            gone.push_back(keyOf(from, 1));
            const int g2 = gone[1].datum().theString()[0] - 'a';
            for (int r = 0; r < n; ++r) {
                if (keyOf(r, 0).datum() == gone[0].datum()
                    && keyOf(r, 1).datum() == gone[1].datum()) {
                    base->setValue(r, 1, Datum::createStringRef(
                                             keys[(g2 + 1 + int(random() % 2)) % 3], nullptr));
                }
                else if (!(keyOf(r, 1).datum() == gone[1].datum()) && random() % 8 == 0) {
                    // Not into the bucket that goes.
                    base->setValue(r, 0, Datum::createInteger(int(random() % 3)));
                }
            }
        }
        else {
            for (int k = 0; k < 60; ++k) {
                const int r = int(random() % unsigned(n));
                if (kind == 1) {
                    // Both grouping columns, with a value between them.
                    base->setValue(r, 1, Datum::createStringRef(keys[random() % 3], nullptr));
                    base->setValue(int(random() % unsigned(n)), 3,
                                   Datum::createInteger(int(random() % 50)));
                    base->setValue(r, 0, Datum::createInteger(int(random() % 3)));
                }
                else {
                    // Now and then a key no bucket has yet.
                    base->setValue(r, 0, Datum::createInteger(int(random() % 5)));
                }
            }
        }
        base->endTransaction();
        ASSERT_EQ("", w.shadow.failure()) << "step " << step;
        ASSERT_EQ("", compareWithRebuild(*live, base, false, false)) << "step " << step;
        if (!gone.empty()) {
            ASSERT_EQ(nullptr, live->root().descendByKeys(gone)) << "step " << step;
        }
    }
    base->removeObserver(live.get());
}

TEST(AggregationTableTransformer, ARowReportedInTwoUpdatesOfOneEventGoesWhereBothPutIt)
{
    // One event reports a row's two grouping cells in two updates (either
    // order, the lower level's first or last): the row's search for its
    // new bucket starts at the root, and the view equals a rebuilt one.
    struct Case {
        int  g1Before, g1After;
        const char *g2Before, *g2After;
        bool lowerFirst;
    };
    const Case cases[] = {{0, 1, "a", "b", true},
                          {0, 1, "a", "b", false},
                          {2, 0, "b", "a", true},
                          {1, 1, "a", "b", true},   // the upper key stays
                          {1, 2, "b", "b", false}}; // the lower key stays
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.g1Before) + c.g2Before + " to "
                     + std::to_string(c.g1After) + c.g2After
                     + (c.lowerFirst ? " lower first" : " upper first"));
        auto base = std::make_shared<tukb::BasicTable>();
        for (int col = 0; col < 4; ++col) {
            const tukp::ColumnInfo info(k_RANDOM_COLUMNS[col], tukp::ColumnType::e_UNKNOWN);
            base->insertCols(col, &info, 1);
        }
        // Every (g1, g2) bucket holds several rows.
        const char *const keys[] = {"a", "b"};
        base->appendRows(36);
        for (int r = 0; r < 36; ++r) {
            base->setValue(r, 0, Datum::createInteger(r % 3));
            base->setValue(r, 1, Datum::createStringRef(keys[r / 3 % 2], nullptr));
            base->setValue(r, 2, Datum::createInteger(r));
            base->setValue(r, 3, Datum::createInteger(1));
        }
        std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
        live->setBaseTable(base);
        Watch w(live.get());
        kemd::ManagedDatum buffer;
        int                row = 0;
        while (!(base->valuePtr(&buffer, row, 0)->theInteger() == c.g1Before
                 && base->valuePtr(&buffer, row, 1)->theString() == c.g2Before)) {
            ++row;
        }
        // The base changes unseen; the event then reports both cells.
        base->removeObserver(live.get());
        base->setValue(row, 0, Datum::createInteger(c.g1After));
        base->setValue(row, 1, Datum::createStringRef(c.g2After, nullptr));
        base->appendObserver(live.get());
        const tukt::CellRange lower{row, 1, 1, 1};
        const tukt::CellRange upper{row, 1, 0, 1};
        const tukt::CellRange updates[] = {c.lowerFirst ? lower : upper,
                                           c.lowerFirst ? upper : lower};
        tukt::TableEvent event;
        event.cellUpdates = tukt::Span<tukt::CellRange>(updates, 2);
        live->processEvent(base.get(), event);
        ASSERT_EQ("", w.shadow.failure());
        ASSERT_EQ("", compareWithRebuild(*live, base, false, false));
        base->removeObserver(live.get());
    }
}

TEST(AggregationTableTransformer, RowsMovedTogetherIntoOneBucketAreReportedAtTheirPlaces)
{
    // Transactions move from one to two dozen rows into one bucket at once
    // (they land among each other and among the rows there, in any order
    // of the writes), some with new rows in several ranges that go there
    // too: after every
    // one the view's events follow and it equals a rebuilt view.
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 4; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    std::mt19937      random(41);
    const char *const keys[] = {"a", "b"};
    const auto        group  = [&](int row, int g1, int g2) {
        base->setValue(row, 0, Datum::createInteger(g1));
        base->setValue(row, 1, Datum::createStringRef(keys[g2], nullptr));
    };
    base->beginTransaction();
    base->insertRows(tukt::IndexRange{0, 80});
    for (int r = 0; r < 80; ++r) {
        group(r, int(random() % 2), int(random() % 2));
        base->setValue(r, 2, Datum::createInteger(int(random() % 30)));
        base->setValue(r, 3, Datum::createInteger(int(random() % 30)));
    }
    base->endTransaction();
    std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
    live->setBaseTable(base);
    Watch w(live.get());
    for (int step = 0; step < 120; ++step) {
        const int        g1    = int(random() % 2);
        const int        g2    = int(random() % 2);
        const int        count = 1 + int(random() % 24);
        std::vector<int> rows(unsigned(base->numRows()));
        std::iota(rows.begin(), rows.end(), 0);
        std::shuffle(rows.begin(), rows.end(), random);
        base->beginTransaction();
        // New rows in one or more ranges (placed range by range, the last
        // first), some of them into the same bucket.
        for (int ranges = random() % 2 ? 0 : 1 + int(random() % 3); ranges > 0; --ranges) {
            const int at = int(random() % unsigned(base->numRows() + 1));
            base->insertRows(tukt::IndexRange{at, 2});
            for (int r = at; r < at + 2; ++r) {
                group(r, random() % 3 ? g1 : 1 - g1, g2);
                base->setValue(r, 2, Datum::createInteger(int(random() % 30)));
            }
            for (int &row : rows) {
                row += row >= at ? 2 : 0;
            }
        }
        for (int i = 0; i < count; ++i) {
            group(rows[unsigned(i)], g1, g2);
        }
        base->endTransaction();
        ASSERT_EQ("", w.shadow.failure()) << "step " << step;
        ASSERT_EQ("", compareWithRebuild(*live, base, false, false)) << "step " << step;
        if (base->numRows() > 120) {
            base->removeRows(tukt::IndexRange{0, 30});
        }
    }
    base->removeObserver(live.get());
}

namespace {

// The rows of the cell updates of the last event of a table.
class ReportedRows : public tukp::TableObserver {
  public:
    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        d_rows.clear();
        for (const tukt::CellRange &cells : event.cellUpdates) {
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                d_rows.push_back(r);
            }
        }
    }

    std::vector<int> d_rows;
};

}  // namespace

TEST(AggregationTableTransformer, ReadsInAnyOrderOfAViewLongerThanItsCacheMatchARebuild)
{
    // A view of some 9000 rows, far more than its cache of looked-up rows
    // holds: transactions move rows between buckets and change values;
    // then the cells the event reported, random cells, rows that share a
    // place in the cache read by turns, and short scans both ways equal
    // those of a view built afresh, and so does every cell in order.
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 4; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    std::mt19937 random(53);
    base->beginTransaction();
    base->insertRows(tukt::IndexRange{0, 9000});
    for (int r = 0; r < 9000; ++r) {
        for (int c = 0; c < 4; ++c) {
            base->setValue(r, c, randomValue(random, c, false));
        }
    }
    base->endTransaction();
    std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
    live->setBaseTable(base);
    ReportedRows reported;
    live->appendObserver(&reported);
    for (int step = 0; step < 16; ++step) {
        // Grouping columns, values only, or both.
        const int columns = step % 3 == 0 ? 2 : 4;
        const int first   = step % 3 == 1 ? 2 : 0;
        base->beginTransaction();
        for (int k = 1 + int(random() % 400); k > 0; --k) {
            const int c = first + int(random() % unsigned(columns - first));
            base->setValue(int(random() % 9000u), c, randomValue(random, c, false));
        }
        base->endTransaction();
        std::unique_ptr<AggregationTableTransformer> fresh = makeRandomView(false, false);
        fresh->setBaseTable(base);
        ASSERT_EQ(fresh->numRows(), live->numRows()) << "step " << step;
        const int  rows = live->numRows();
        const auto same = [&](int r, int c) {
            return cellForm(*live, r, c, false) == cellForm(*fresh, r, c, false);
        };
        for (const int r : reported.d_rows) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_TRUE(same(r, c)) << "reported row " << r << " step " << step;
            }
        }
        for (int i = 0; i < 300; ++i) {
            const int r = int(random() % unsigned(rows));
            ASSERT_TRUE(same(r, int(random() % 4u))) << "row " << r << " step " << step;
        }
        for (int i = 0; i < 20; ++i) {
            const int r = int(random() % 4096u);
            for (int round = 0; round < 2; ++round) {
                for (int other = r; other < rows; other += 4096) {
                    ASSERT_TRUE(same(other, 2)) << "row " << other << " step " << step;
                }
            }
        }
        for (int i = 0; i < 10; ++i) {
            const int r    = int(random() % unsigned(rows));
            const int ahead = random() % 2 ? 1 : -1;
            for (int s = r; s >= 0 && s < rows && std::abs(s - r) < 60; s += ahead) {
                ASSERT_TRUE(same(s, 3)) << "row " << s << " step " << step;
            }
        }
        base->removeObserver(fresh.get());
        ASSERT_EQ("", compareWithRebuild(*live, base, false, false)) << "step " << step;
    }
    live->removeObserver(&reported);
    base->removeObserver(live.get());
}

namespace {

// Every row of the tree under `bucket` sits under the keys its base row
// reads (g1, then g2) and is its base row's only row: `seen` marks them.
void checkPlacement(const Bucket &bucket, const tukp::Table &base, std::vector<int> *seen)
{
    for (const auto &child : bucket.d_children) {
        checkPlacement(*child, base, seen);
    }
    for (int i = 0; i < bucket.d_rows.size(); ++i) {
        const BucketRow *row = bucket.d_rows[i];
        ASSERT_EQ(&bucket, row->d_bucket_p);
        ASSERT_EQ(i, row->position());
        const int b = row->baseRow();
        ASSERT_TRUE(b >= 0 && b < int(seen->size())) << b;
        ASSERT_EQ(0, (*seen)[std::size_t(b)]++) << "base row " << b << " twice";
        kemd::ManagedDatum g2, g1;
        base.getValue(&g2, b, 1);
        base.getValue(&g1, b, 0);
        ASSERT_TRUE(g2.datum() == bucket.d_key.datum()) << "base row " << b;
        ASSERT_TRUE(g1.datum() == bucket.d_parent_p->d_key.datum()) << "base row " << b;
    }
}

void checkAllPlaced(const Fixture &f)
{
    std::vector<int> seen(std::size_t(f.base->numRows()), 0);
    checkPlacement(f.view->root(), *f.base, &seen);
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), 0));
}

const char *const k_KEYS[] = {"x", "y", "z"};

}  // namespace

TEST(AggregationTableTransformer, LargeBatchesOfNewRowsAreEachPlacedOnce)
{
    // Batches of new rows of several MiB each: at binding, then in a
    // transaction after rows went (their rows freed) and with rows in the
    // middle.
    const int batch = int((std::size_t(8) << 20) / sizeof(BucketRow)) + 500;
    Fixture   f;
    std::mt19937 random(5);
    const auto fill = [&](int from, int count) {
        for (int r = from; r < from + count; ++r) {
            f.base->setValue(r, 0, Datum::createInteger(int(random() % 4u)));
            f.base->setValue(r, 1, Datum::createStringRef(k_KEYS[random() % 3u], nullptr));
            f.base->setValue(r, 2, Datum::createInteger(r));
        }
    };
    f.base->appendRows(batch);
    fill(0, batch);
    f.bind();
    checkAllPlaced(f);
    ASSERT_EQ(batch, countRows(&f.view->root()));

    f.base->removeRows(tukt::IndexRange{100, 1000});
    f.base->beginTransaction();
    f.base->insertRows(tukt::IndexRange{50, batch + 7});
    fill(50, batch + 7);
    f.base->endTransaction();
    checkAllPlaced(f);
    ASSERT_EQ(2 * batch + 7 - 1000, countRows(&f.view->root()));
    f.base->removeObserver(f.view.get());
}

TEST(AggregationTableTransformer, BatchesThroughAFilterAndASortMatchARebuildCellByCell)
{
    // A base long enough for many blocks, filtered ("v < 4") and sorted by
    // v before the view, its filtered rows past the length from which the
    // view asks for memory ahead: a transaction of many writes reaches the
    // view as one event of many scattered row deletes, moves and inserts
    // (past the most moves it looks ahead for, too), with rows removed and
    // inserted in the base beside them.
    const int rows = 2 * AggregationTableTransformer::k_PREFETCH_ROWS + 2000;
    kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(nullptr);
    for (unsigned seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed * 6007u);
        auto         base = std::make_shared<tukb::BasicTable>();
        for (int c = 0; c < 4; ++c) {
            const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
            base->insertCols(c, &info, 1);
        }
        const auto fill = [&](int row) {
            for (int c = 0; c < 4; ++c) {
                base->setValue(row, c,
                               c == 2 ? Datum::createInteger(int(random() % 8u))
                                      : randomValue(random, c, false));
            }
        };
        base->appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            fill(r);
        }
        auto filter = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
            alloc, alloc, kyrma::ManagedPtr<tukp::Table>(base.get(), nullptr, nullptr));
        tukx::FilterTableTransformer::CriterionPtr criterion = kyrma::SharedPtrUtil::toShared(
            tuzx::FilterUtil::createCriterion(alloc, "v < 4", nullptr, 0), alloc);
        filter->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(&criterion, 1));
        auto sort = kyrma::ManagedPtrUtil::make<tukx::v2::SortTableTransformer>(
            alloc, kyrma::ManagedPtr<tukp::Table>(std::move(filter)), alloc);
        auto order = kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(alloc, alloc);
        order->setColumn("v");
        sort->setSortCriterion(kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(order)));
        const std::shared_ptr<tukp::Table> sorted = kyrma::SharedPtrUtil::toShared(
            kyrma::ManagedPtr<tukp::Table>(std::move(sort)), alloc);

        std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
        live->setBaseTable(sorted);
        Watch       w(live.get());
        std::string history;
        for (int step = 0; step < 8; ++step) {
            const int writes = 1 + int(random() % 300u);
            base->beginTransaction();
            for (int k = 0; k < writes; ++k) {
                const int row = int(random() % unsigned(base->numRows()));
                base->setValue(row, 2, Datum::createInteger(int(random() % 8u)));
            }
            if (random() % 3 == 0) {
                for (int k = 1 + int(random() % 3u); k > 0; --k) {
                    base->removeRows(
                        tukt::IndexRange{int(random() % unsigned(base->numRows())), 1});
                }
            }
            if (random() % 3 == 0) {
                const int at = int(random() % unsigned(base->numRows() + 1));
                const int count = 1 + int(random() % 4u);
                base->insertRows(tukt::IndexRange{at, count});
                for (int r = at; r < at + count; ++r) {
                    fill(r);
                }
            }
            base->endTransaction();
            history += std::to_string(writes) + " writes; ";
            ASSERT_GE(sorted->numRows(), AggregationTableTransformer::k_PREFETCH_ROWS);
            ASSERT_EQ("", w.shadow.failure()) << history;
            ASSERT_EQ("", compareWithRebuild(*live, sorted, false, false)) << history;
        }
        sorted->removeObserver(live.get());
    }
}

namespace {

// Tells the row-move events a table delivers by whether few enough rows
// are carried for the view to follow them (see `tukt::IndexMove::follow`).
struct CarriedRowsCounter : tukp::TableObserver {
    int few  = 0;
    int many = 0;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        if (event.rowMoves.empty()) {
            return;
        }
        tukt::IndexMove::Carried carried[tukt::IndexMove::k_MOST_CARRIED];
        const int                count = tukt::IndexMove::follow(
            event.rowMoves.data(), int(event.rowMoves.size()), carried,
            tukt::IndexMove::k_MOST_CARRIED);
        ++(count >= 0 ? few : many);
    }
};

}  // namespace

TEST(AggregationTableTransformer, RowsCarriedOnByASortedBaseMatchARebuild)
{
    // A sorted view's moves carry a row that goes far on through move after
    // move, and the rows it passes on with it: the view takes each carried
    // row out of its base list and its bucket once and puts it back once
    // while few rows are carried, and follows the moves one by one when
    // many are (and in a list too short for it to pay).  Transactions of a
    // few writes to the sort column and of many, with rows removed and
    // inserted beside them, over a base long enough and over one too
    // short: after each the view's events follow and it equals a rebuilt
    // view, and both kinds of event came to the long one.
    kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(nullptr);
    for (const int rows : {AggregationTableTransformer::k_CARRY_ROWS + 400, 900}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        std::mt19937 random(41);
        auto         base = std::make_shared<tukb::BasicTable>();
        for (int c = 0; c < 4; ++c) {
            const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
            base->insertCols(c, &info, 1);
        }
        const auto fill = [&](int row) {
            for (int c = 0; c < 4; ++c) {
                base->setValue(row, c,
                               c == 2 ? Datum::createInteger(int(random() % 60u))
                                      : randomValue(random, c, false));
            }
        };
        base->appendRows(rows);
        for (int r = 0; r < base->numRows(); ++r) {
            fill(r);
        }
        auto sort = kyrma::ManagedPtrUtil::make<tukx::v2::SortTableTransformer>(
            alloc, kyrma::ManagedPtr<tukp::Table>(base.get(), nullptr, nullptr), alloc);
        auto order = kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(alloc, alloc);
        order->setColumn("v");
        sort->setSortCriterion(kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(order)));
        const std::shared_ptr<tukp::Table> sorted = kyrma::SharedPtrUtil::toShared(
            kyrma::ManagedPtr<tukp::Table>(std::move(sort)), alloc);
        CarriedRowsCounter counter;
        sorted->appendObserver(&counter);

        std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, false);
        live->setBaseTable(sorted);
        Watch       w(live.get());
        std::string history;
        for (int step = 0; step < 24; ++step) {
            const int writes = step % 4 == 3 ? rows / 3 + int(random() % unsigned(rows / 3))
                                             : 1 + int(random() % 40u);
            base->beginTransaction();
            for (int k = 0; k < writes; ++k) {
                const int row = int(random() % unsigned(base->numRows()));
                base->setValue(row, 2, Datum::createInteger(int(random() % 60u)));
            }
            if (random() % 3 == 0) {
                base->removeRows(tukt::IndexRange{int(random() % unsigned(base->numRows())), 1});
            }
            if (random() % 3 == 0) {
                const int at = int(random() % unsigned(base->numRows() + 1));
                base->insertRows(tukt::IndexRange{at, 2});
                fill(at);
                fill(at + 1);
            }
            base->endTransaction();
            history += std::to_string(writes) + " writes; ";
            ASSERT_EQ("", w.shadow.failure()) << history;
            ASSERT_EQ("", compareWithRebuild(*live, sorted, false, false)) << history;
        }
        ASSERT_GE(sorted->numRows(),
                  rows > 1000 ? AggregationTableTransformer::k_CARRY_ROWS : 0);
        EXPECT_GT(counter.few, 0);
        EXPECT_GT(counter.many, 0);
        sorted->removeObserver(&counter);
        sorted->removeObserver(live.get());
    }
}

namespace {

// A base of `rows` random rows of the randomized test's columns.
std::shared_ptr<tukb::BasicTable> randomBase(std::mt19937 &random, int rows)
{
    auto base = std::make_shared<tukb::BasicTable>();
    for (int c = 0; c < 4; ++c) {
        const tukp::ColumnInfo info(k_RANDOM_COLUMNS[c], tukp::ColumnType::e_UNKNOWN);
        base->insertCols(c, &info, 1);
    }
    base->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 4; ++c) {
            base->setValue(r, c, randomValue(random, c, false));
        }
    }
    return base;
}

// Every cell of a view bound to `base` now, in order, then the rows of
// `again` once more (read from the view's row cache where it kept them).
std::string readView(const std::shared_ptr<tukb::BasicTable> &base,
                     const std::vector<int>                  &again)
{
    std::unique_ptr<AggregationTableTransformer> view = makeRandomView(false, false);
    view->setBaseTable(base);
    std::string text = std::to_string(view->numRows()) + " rows\n";
    for (int r = 0; r < view->numRows(); ++r) {
        for (int c = 0; c < 4; ++c) {
            text += cellForm(*view, r, c, true) + (c < 3 ? "|" : "\n");
        }
    }
    for (const int r : again) {
        if (r < view->numRows()) {
            text += cellForm(*view, r, 2, true) + "\n";
        }
    }
    base->removeObserver(view.get());
    return text;
}

}  // namespace

TEST(AggregationTableTransformer, RowsInsertedIntoALongBaseMatchARebuildCellByCell)
{
    // A base past the length from which new rows find their buckets first
    // and are placed after: each transaction inserts rows in one or
    // several ranges (more than a window of rows at times, some after all
    // other rows), some of them of groups no row is in yet (several new
    // rows of the same new group in one event, so that later ones go to a
    // bucket an earlier one made), some of existing groups.
    const int rows = AggregationTableTransformer::k_PREFETCH_ROWS + 700;
    for (int variant = 0; variant < 2; ++variant) {
        const bool collapsed = variant == 1;
        SCOPED_TRACE("variant " + std::to_string(variant));
        std::mt19937                            random(8803u + unsigned(variant));
        const std::shared_ptr<tukb::BasicTable> base = randomBase(random, rows);
        std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, collapsed);
        live->setBaseTable(base);
        Watch       w(live.get());
        std::string history;
        for (int step = 0; step < 6; ++step) {
            const int ranges = step == 0 ? 1 : 1 + int(random() % 4u);
            base->beginTransaction();
            for (int k = 0; k < ranges; ++k) {
                // Every other transaction also adds rows after all others.
                const int at    = k == 0 && step % 2 == 1
                                      ? base->numRows()
                                      : int(random() % unsigned(base->numRows() + 1));
                const int count = (step == 0 ? 12 : 3) + int(random() % 30u);
                base->insertRows(tukt::IndexRange{at, count});
                for (int r = at; r < at + count; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        base->setValue(r, c, randomValue(random, c, false));
                    }
                    if (random() % 3 == 0) {
                        // A group of no earlier row, shared by a few new ones.
                        base->setValue(r, 0, Datum::createInteger(1000 + 10 * step
                                                                  + int(random() % 3u)));
                    }
                }
                history += "insert " + std::to_string(at) + "+" + std::to_string(count)
                           + "; ";
            }
            base->endTransaction();
            ASSERT_EQ("", w.shadow.failure()) << history;
            ASSERT_EQ("", compareWithRebuild(*live, base, false, collapsed)) << history;
        }
        base->removeObserver(live.get());
    }
}

TEST(AggregationTableTransformer, ManyGroupWritesToALongBaseInOneTransactionMatchARebuild)
{
    // A base past the length from which moved rows ask for their places
    // ahead while they are placed one after another: each transaction
    // writes the grouping columns of hundreds of rows (more than the
    // event's places asked for at once; some rows twice, some back to the
    // group they hold) with value writes between, so that hundreds of rows
    // move between buckets of a few hundred rows each in one event.
    const int rows = AggregationTableTransformer::k_PREFETCH_ROWS + 500;
    for (int variant = 0; variant < 2; ++variant) {
        const bool collapsed = variant == 1;
        SCOPED_TRACE("variant " + std::to_string(variant));
        std::mt19937                            random(5309u + unsigned(variant));
        const std::shared_ptr<tukb::BasicTable> base = randomBase(random, rows);
        std::unique_ptr<AggregationTableTransformer> live = makeRandomView(false, collapsed);
        live->setBaseTable(base);
        Watch w(live.get());
        for (int step = 0; step < 5; ++step) {
            const int writes = 150 + int(random() % 350u);
            base->beginTransaction();
            for (int k = 0; k < writes; ++k) {
                const int row    = int(random() % unsigned(rows));
                const int column = random() % 4 == 0 ? 2 + int(random() % 2u)
                                                     : int(random() % 2u);
                base->setValue(row, column, randomValue(random, column, false));
            }
            base->endTransaction();
            ASSERT_EQ("", w.shadow.failure()) << "step " << step;
            ASSERT_EQ("", compareWithRebuild(*live, base, false, collapsed))
                << "step " << step;
        }
        base->removeObserver(live.get());
    }
}

TEST(AggregationTableTransformer, ViewsBuiltOneAfterAnotherReadAsTheFirstViewOfAThread)
{
    // Views of large and small bases built and destroyed one after another
    // on this thread (a later one may write its row cache where an earlier
    // one kept its own), some while another view is alive: each reads as
    // the first and only view of a new thread reads the same base.
    std::mt19937 random(61);
    const int    k_SIZES[] = {9000, 40, 3000, 9000, 1, 600, 12000, 200};
    std::unique_ptr<AggregationTableTransformer> alive;
    for (const int rows : k_SIZES) {
        const std::shared_ptr<tukb::BasicTable> base = randomBase(random, rows);
        std::vector<int>                        again;
        for (int i = 0; i < 200; ++i) {
            again.push_back(int(random() % unsigned(rows + 50)));
        }
        // The system's own threads: their logging context goes when they end.
        std::string               alone;
        kyrmt::ThreadUtil::Handle handle;
        ASSERT_EQ(0, kyrmt::ThreadUtil::create(&handle,
                                               [&] { alone = readView(base, again); }));
        kyrmt::ThreadUtil::join(&handle);
        ASSERT_EQ(alone, readView(base, again)) << rows << " rows";
        if (rows == 3000) {
            alive = makeRandomView(false, false);  // lives on while others come and go
            alive->setBaseTable(base);
        }
    }
    ASSERT_TRUE(alive);
    ASSERT_GT(alive->numRows(), 3000);
    alive.reset();
}

namespace {

// A filter, a column select, a buffer with smart updates, a unique view
// and a sort over `base`, and an aggregation view over the sort: a chain
// whose filter carries the base's single writes up to the unique view, its
// buffer leaving its copy's cells as they were while the base holds the
// current ones.
struct HeldChainView {
    tukx::FilterTableTransformer                 *filter = nullptr;
    tukx::ColumnSelectTableTransformer           *select = nullptr;
    tukx::BufferTableTransformer                 *buffer = nullptr;
    std::shared_ptr<tukp::Table>                  sorted;
    std::unique_ptr<AggregationTableTransformer>  live;

    explicit HeldChainView(tukb::BasicTable *base)
    {
        kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(nullptr);
        auto filterView = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
            alloc, alloc, kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        filter = filterView.get();
        setCriterion("x < 7");
        auto selectView = kyrma::ManagedPtrUtil::make<tukx::ColumnSelectTableTransformer>(
            alloc, alloc, kyrma::ManagedPtr<tukp::Table>(std::move(filterView)));
        select = selectView.get();
        setSelection(false);
        auto bufferView = kyrma::ManagedPtrUtil::make<tukx::BufferTableTransformer>(
            alloc, alloc, kyrma::ManagedPtr<tukp::Table>(std::move(selectView)));
        bufferView->setSmartUpdates(true);
        buffer      = bufferView.get();
        auto unique = kyrma::ManagedPtrUtil::make<tukx::UniqueTableTransformer>(
            alloc, 0, std::vector<std::string>{"id"}, alloc,
            kyrma::ManagedPtr<tukp::Table>(std::move(bufferView)));
        auto sort = kyrma::ManagedPtrUtil::make<tukx::v2::SortTableTransformer>(
            alloc, kyrma::ManagedPtr<tukp::Table>(std::move(unique)), alloc);
        auto order = kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(alloc, alloc);
        order->setColumn("w");
        sort->setSortCriterion(kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(order)));
        sorted = kyrma::SharedPtrUtil::toShared(kyrma::ManagedPtr<tukp::Table>(std::move(sort)),
                                                alloc);
        live   = makeRandomView(false, false);
        live->setBaseTable(sorted);
    }

    ~HeldChainView() { sorted->removeObserver(live.get()); }

    void setCriterion(const char *text)
    {
        kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(nullptr);
        tukx::FilterTableTransformer::CriterionPtr criterion = kyrma::SharedPtrUtil::toShared(
            tuzx::FilterUtil::createCriterion(alloc, text, nullptr, 0), alloc);
        filter->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(&criterion, 1));
    }

    void setSelection(bool moved)
    {
        using Selection = tukx::ColumnSelectTableTransformer_Selection;
        static const Selection plain[]  = {{"id", ""}, {"g1", ""}, {"g2", ""}, {"v", ""},
                                           {"w", ""},  {"x", ""},  {"u", ""}};
        static const Selection others[] = {{"v", ""}, {"id", ""}, {"u", ""}, {"g1", ""},
                                           {"w", ""}, {"g2", ""}, {"x", ""}};
        select->setSelection(moved ? others : plain, 7);
    }
};

// Every cell of `table` with its type: an equal value of another form
// shows.
std::string typedCells(const tukp::Table &table)
{
    std::string text;
    kemd::ManagedDatum buffer;
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < table.numColumns(); ++c) {
            text += std::to_string(int(table.valuePtr(&buffer, r, c)->type())) + ':'
                    + tukx::TestTableShadow::cellText(table, r, c) + ' ';
        }
        text += '\n';
    }
    return text;
}

}  // namespace

TEST(AggregationTableTransformer, AViewOverAChainWhoseBufferHoldsItsBaseCellsMatchesARebuild)
{
    // Two equal bases, each with the chain of `HeldChainView`; the second
    // base has a passive observer, so that its filter takes every write
    // through the event path and its buffer never holds.  Both get the
    // same random steps: runs of single writes, mostly of the carried
    // column (values of every kind), transactions of many writes, rows
    // inserted and removed, the select's columns moved and the filter's
    // criterion changed between them.  After every few steps the first
    // side's view must match its shadow and a view built afresh over its
    // sort, and every table of the two sides the same cells with the same
    // types.
    const char *const names[] = {"g1", "g2", "v", "w", "x", "id", "u"};
    // Tells, when the view delivers, how many rows the first side's buffer
    // holds (before any observer reads a cell): a column the view does not
    // read ("u") is still held then.
    struct HoldProbe : tukpi::TestTableObserver {
        const tukx::BufferTableTransformer *buffer   = nullptr;
        int                                 mostHeld = 0;
        int                                 holding  = 0;

        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            mostHeld = std::max(mostHeld, buffer->heldRowCount());
            holding += buffer->heldRowCount() > 0;
            TestTableObserver::processEvent(table, event);
        }
    };
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed * 7919u);
        const int    rows = 200 + int(random() % 200u);
        std::shared_ptr<tukb::BasicTable> bases[2] = {std::make_shared<tukb::BasicTable>(),
                                                      std::make_shared<tukb::BasicTable>()};
        for (const auto &base : bases) {
            for (int c = 0; c < 7; ++c) {
                const tukp::ColumnInfo info(names[c], tukp::ColumnType::e_UNKNOWN);
                base->insertCols(c, &info, 1);
            }
            base->appendRows(rows);
        }
        // A step's writes, made to both bases alike.
        struct Write {
            int                row;
            int                column;
            kemd::ManagedDatum value{nullptr};
        };
        int        nextId   = 0;
        const auto rowWrites = [&](int row, std::vector<Write> *writes) {
            for (int c = 0; c < 4; ++c) {
                writes->push_back(Write{row, c});
                writes->back().value.assign(randomValue(random, c, false));
            }
            writes->push_back(Write{row, 4});
            writes->back().value.assign(Datum::createInteger(int(random() % 10u)));
            writes->push_back(Write{row, 5});
            writes->back().value.assign(Datum::createInteger(nextId++));
            writes->push_back(Write{row, 6});
            writes->back().value.assign(Datum::createInteger(int(random() % 4u)));
        };
        const auto apply = [&](const std::vector<Write> &writes) {
            for (const auto &base : bases) {
                for (const Write &write : writes) {
                    base->setValue(write.row, write.column, write.value.datum());
                }
            }
        };
        std::vector<Write> initial;
        for (int r = 0; r < rows; ++r) {
            rowWrites(r, &initial);
        }
        apply(initial);
        tukpi::TestTableObserver passive;
        bases[1]->appendObserver(&passive);
        HeldChainView sides[2] = {HeldChainView(bases[0].get()), HeldChainView(bases[1].get())};
        HoldProbe     probe;
        probe.buffer = sides[0].buffer;
        sides[0].live->appendObserver(&probe);
        Watch         w(sides[0].live.get());
        std::string   history;
        bool          isMoved  = false;
        for (int step = 0; step < 120; ++step) {
            const unsigned     pick = random() % 10;
            const int          n    = bases[0]->numRows();
            std::vector<Write> writes;
            if (pick < 6) {
                // Runs of single writes, mostly of a column the chain
                // carries (one the view reads, or one it does not).
                const int carried = random() % 2 == 0 ? 2 : 6;
                for (int k = 1 + int(random() % 40u); k > 0; --k) {
                    const int row = int(random() % unsigned(n));
                    const int c   = random() % 4 == 0 ? int(random() % 4u) : carried;
                    writes.push_back(Write{row, c});
                    writes.back().value.assign(c == 6 ? Datum::createInteger(int(random() % 4u))
                                                      : randomValue(random, c, false));
                }
                apply(writes);
                history += std::to_string(writes.size()) + " single; ";
            }
            else if (pick == 6) {
                for (int k = 1 + int(random() % 60u); k > 0; --k) {
                    const int row = int(random() % unsigned(n));
                    const int c   = int(random() % 5u);
                    writes.push_back(Write{row, c});
                    writes.back().value.assign(c == 4 ? Datum::createInteger(int(random() % 10u))
                                                      : randomValue(random, c, false));
                }
                for (const auto &base : bases) {
                    base->beginTransaction();
                }
                apply(writes);
                for (const auto &base : bases) {
                    base->endTransaction();
                }
                history += "transaction; ";
            }
            else if (pick == 7) {
                const int at = int(random() % unsigned(n + (n > 50 ? 0 : 1)));
                if (random() % 2 == 0 && n > 50) {
                    for (const auto &base : bases) {
                        base->removeRows(tukt::IndexRange{at, 1});
                    }
                    history += "remove; ";
                }
                else {
                    for (const auto &base : bases) {
                        base->insertRows(tukt::IndexRange{at, 1});
                    }
                    rowWrites(at, &writes);
                    apply(writes);
                    history += "insert; ";
                }
            }
            else if (pick == 8) {
                isMoved = !isMoved;
                for (HeldChainView &side : sides) {
                    side.setSelection(isMoved);
                }
                history += "selection; ";
            }
            else {
                const char *text = random() % 2 == 0 ? "x < 7" : "x > 1";
                for (HeldChainView &side : sides) {
                    side.setCriterion(text);
                }
                history += "criterion; ";
            }
            ASSERT_EQ(0, sides[1].buffer->heldRowCount());
            if (step % 4 != 3) {
                continue;
            }
            ASSERT_EQ("", w.shadow.failure()) << history;
            ASSERT_EQ("", compareWithRebuild(*sides[0].live, sides[0].sorted, false, false))
                << history;
            ASSERT_EQ(typedCells(*sides[1].buffer), typedCells(*sides[0].buffer)) << history;
            ASSERT_EQ(typedCells(*sides[1].sorted), typedCells(*sides[0].sorted)) << history;
            ASSERT_EQ(typedCells(*sides[1].live), typedCells(*sides[0].live)) << history;
        }
        // The first side's buffer held rows of its base when the view
        // delivered (its shadow's reads then end each hold).
        EXPECT_LE(1, probe.mostHeld);
        EXPECT_LT(10, probe.holding);
        sides[0].live->removeObserver(&probe);
        bases[1]->removeObserver(&passive);
    }
}

TEST(AggregationTableTransformer, CellsWrittenInTheEventOfAColumnChangeMatchARebuild)
{
    // While a column change replans the running statistics, the event's
    // own cell writes (rows moving to buckets old and new, values of the
    // columns the sums and extremes keep) must leave them to the recount
    // at the event's end.
    struct Change {
        const char *name;
        bool        remove;    // else insert
        bool        newBucket; // a written row opens a bucket of its own
    };
    const Change changes[] = {{"insert, rows to old buckets", false, false},
                              {"insert, a row to a new bucket", false, true},
                              {"remove, rows to old buckets", true, false},
                              {"remove, a row to a new bucket", true, true}};
    for (const Change &change : changes) {
        for (const bool typed : {false, true}) {
            for (unsigned seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(std::string(change.name) + (typed ? ", typed" : "") + ", seed "
                             + std::to_string(seed));
                std::mt19937                      random(seed * 3301u);
                std::shared_ptr<tukb::BasicTable> base = randomBase(random, 40);
                if (change.remove) {
                    const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
                    base->insertCols(int(random() % 5), &info, 1);
                }
                std::unique_ptr<AggregationTableTransformer> live = makeRandomView(typed, false);
                live->setBaseTable(base);
                Watch w(live.get());

                base->beginTransaction();
                if (change.remove) {
                    base->removeCols(tukt::IndexRange{base->columnIndex("x"), 1});
                }
                else {
                    const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
                    base->insertCols(int(random() % 5), &info, 1);
                }
                const int g1 = base->columnIndex("g1");
                const int v  = base->columnIndex("v");
                const int w2 = base->columnIndex("w");
                for (int k = 0; k < 6; ++k) {
                    const int r = int(random() % unsigned(base->numRows()));
                    base->setValue(r, g1,
                                   change.newBucket && k == 0
                                       ? Datum::createInteger(7)
                                       : randomValue(random, 0, false));
                    base->setValue(r, v, randomValue(random, 2, true));
                    base->setValue(r, w2, Datum::createStringRef("kept text", nullptr));
                }
                base->endTransaction();

                ASSERT_EQ("", w.shadow.failure());
                ASSERT_EQ("", compareWithRebuild(*live, base, typed, false));
                // The statistics count what the rows hold now: later
                // writes keep them in step.
                for (int r = 0; r < base->numRows(); r += 7) {
                    base->setValue(r, v, Datum::createInteger(r));
                    base->setValue(r, w2, Datum::createInteger(-r));
                }
                ASSERT_EQ("", w.shadow.failure());
                ASSERT_EQ("", compareWithRebuild(*live, base, typed, false));
                base->removeObserver(live.get());
            }
        }
    }
}

namespace {

// A view of distinct counts, sums and extremes over "v" and "w" by "g1",
// on `allocator` (its kept values come from it); with `ids`, each group
// shows its id too.
std::unique_ptr<AggregationTableTransformer> makeDistinctView(kyrma::Allocator *allocator,
                                                              bool              ids = false)
{
    using Op  = StandardSummaryOperation;
    auto view = std::make_unique<AggregationTableTransformer>(
        0, 0, false, allocator,
        kyrma::ManagedPtr<Bucketizer>(new ColumnBucketizer("g1", Datum::createInteger(1)),
                                      nullptr),
        nullptr);
    auto *l1 = new BasicBucketDescriptor(0, false, 2, 0, allocator, nullptr);
    addSummaryRow(l1, false, "w",
                  {Op::e_COUNT_UNIQUE, Op::e_SUM, Op::e_MIN, Op::e_COUNT_UNIQUE_ALL});
    addSummaryRow(l1, true, "v", {Op::e_SUM, Op::e_MAX, Op::e_COUNT_UNIQUE});
    if (ids) {
        addSummaryRow(l1, true, "v", {Op::e_GROUP_ID});
    }
    view->addTemplate(1, "L1", kyrma::ManagedPtr<BucketDescriptor>(l1, nullptr));
    return view;
}

// Writes a text of its own, too long to sit in a datum's word, into
// every row's "w"; `length` long at least.
void writeTexts(tukb::BasicTable *base, const char *prefix, std::size_t length)
{
    const int w = base->columnIndex("w");
    base->beginTransaction();
    for (int r = 0; r < base->numRows(); ++r) {
        std::string text = std::string(prefix) + " text of row " + std::to_string(r);
        text.resize(std::max(text.size(), length), '.');
        base->setValue(r, w, Datum::createStringRef(text, nullptr));
    }
    base->endTransaction();
}

}  // namespace

TEST(AggregationTableTransformer, AFailedAllocationInAnEventLeavesNoFreedValueKept)
{
    // The view may be left behind by an event whose allocation failed,
    // but what it keeps stays its own: later events, the removal of every
    // row and its end free each block once.  Each edit runs on a fresh
    // view whose allocator fails from its k-th allocation on, for every k
    // up to the first that lets the event through.
    struct Edit {
        const char                             *name;
        std::function<void(tukb::BasicTable *)> apply;
    };
    const Edit edits[] = {
        {"long texts written", [](tukb::BasicTable *base) {
             writeTexts(base, "second", 2000);
         }},
        {"rows inserted with long texts", [](tukb::BasicTable *base) {
             const int w = base->columnIndex("w");
             const int v = base->columnIndex("v");
             base->beginTransaction();
             base->insertRows(tukt::IndexRange{5, 30});
             for (int r = 5; r < 35; ++r) {
                 const std::string text(2000 + std::size_t(r), 'n');
                 base->setValue(r, w, Datum::createStringRef(text, nullptr));
                 base->setValue(r, v, Datum::createDouble(0.5 * r));
             }
             base->endTransaction();
         }},
    };
    for (const Edit &edit : edits) {
        int failures = 0;
        for (int k = 0;; ++k) {
            ASSERT_LT(k, 5000) << edit.name << ": never got through";
            kyrma::TestAllocator allocator;
            bool                 threw = false;
            {
                std::mt19937                      random(k + 1u);
                std::shared_ptr<tukb::BasicTable> base = randomBase(random, 60);
                writeTexts(base.get(), "first", 0);
                std::unique_ptr<AggregationTableTransformer> view =
                    makeDistinctView(&allocator);
                view->setBaseTable(base);
                allocator.setAllocationLimit(k);
                try {
                    edit.apply(base.get());
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                allocator.setAllocationLimit(-1);
                writeTexts(base.get(), "third", 0);
                base->removeRows(tukt::IndexRange{0, base->numRows()});
                base->removeObserver(view.get());
            }
            EXPECT_EQ(0, allocator.numBlocksInUse()) << edit.name << " " << k;
            EXPECT_EQ(0, allocator.numMismatches()) << edit.name << " " << k;
            if (::testing::Test::HasFailure()) {
                return;  // the first failing case says enough
            }
            if (!threw) {
                break;
            }
            ++failures;
        }
        EXPECT_LT(0, failures) << edit.name << ": never reached the allocator";
    }
}

namespace {

// An allocator that fails its `k`-th request (counting from 0) and, with
// `failFrom`, every one after it; it counts blocks in use through a test
// allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void heal() { d_countdown = -1; }
    bool failed() const { return d_failed; }

    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            d_countdown = d_persistent ? 0 : -1;
            d_failed    = true;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
    bool                 d_failed     = false;
};

// The ids of `bucket`'s tree, parents first.
void collectIds(const Bucket &bucket, std::vector<int> *ids)
{
    ids->push_back(bucket.d_id);
    for (const auto &child : bucket.d_children) {
        collectIds(*child, ids);
    }
}

// The first cell where `live` differs from a view of distinct counts and
// ids bound to `base` now, doubles compared by their bits when `exact`
// (else as `cellForm` does), and with `exact` the first bucket id too;
// empty when none.
std::string freshDifference(AggregationTableTransformer        &live,
                            const std::shared_ptr<tukp::Table> &base,
                            bool                                exact)
{
    std::unique_ptr<AggregationTableTransformer> fresh = makeDistinctView(nullptr, true);
    fresh->setBaseTable(base);
    std::string difference;
    std::vector<int> liveIds;
    std::vector<int> freshIds;
    collectIds(live.root(), &liveIds);
    collectIds(fresh->root(), &freshIds);
    if (exact && liveIds != freshIds) {
        difference = "other bucket ids";
    }
    if (difference.empty()
        && (live.numRows() != fresh->numRows() || live.numColumns() != fresh->numColumns())) {
        difference = "rows " + std::to_string(live.numRows()) + " against "
                     + std::to_string(fresh->numRows());
    }
    for (int r = 0; difference.empty() && r < live.numRows(); ++r) {
        for (int c = 0; c < live.numColumns(); ++c) {
            const std::string mine   = cellForm(live, r, c, exact);
            const std::string theirs = cellForm(*fresh, r, c, exact);
            if (mine != theirs) {
                difference = "cell (" + std::to_string(r) + ", " + std::to_string(c)
                             + "): " + mine + " against " + theirs;
                break;
            }
        }
    }
    base->removeObserver(fresh.get());
    return difference;
}

// Writes random keys and values into every `step`-th row from `first`.
void writeRandomRows(tukb::BasicTable *base, std::mt19937 &random, int first, int step)
{
    for (int r = first; r < base->numRows(); r += step) {
        for (int c = 0; c < 4; ++c) {
            base->setValue(r, c, randomValue(random, c, false));
        }
    }
}

}  // namespace

TEST(AggregationTableTransformer, AFailedAllocationMidEventLeavesTheViewInStepWithItsBase)
{
    // Whatever request of the view fails during a base event, the view
    // ends it in step with its base (made anew, or showing no row when
    // even that fails until the next event makes it anew), and what its
    // observer heard says so.  Every k is tried until the event goes
    // through, the failure once (the rebuild then succeeds) and from k on
    // (the rebuild fails too).
    struct Edit {
        const char                                            *name;
        std::function<void(tukb::BasicTable *, std::mt19937 &)> apply;
    };
    const Edit edits[] = {
        {"rows inserted", [](tukb::BasicTable *base, std::mt19937 &random) {
             base->beginTransaction();
             base->insertRows(tukt::IndexRange{4, 9});
             for (int r = 4; r < 13; ++r) {
                 for (int c = 0; c < 4; ++c) {
                     base->setValue(r, c, randomValue(random, c, false));
                 }
             }
             base->endTransaction();
         }},
        {"rows deleted", [](tukb::BasicTable *base, std::mt19937 &) {
             base->removeRows(tukt::IndexRange{3, 11});
         }},
        {"rows moved", [](tukb::BasicTable *base, std::mt19937 &) {
             base->moveRows(tukt::IndexMove{2, 30, 6});
         }},
        {"group keys written", [](tukb::BasicTable *base, std::mt19937 &) {
             base->beginTransaction();
             for (int r = 0; r < base->numRows(); r += 3) {
                 base->setValue(r, 0, Datum::createInteger((r / 3) % 5));
             }
             base->endTransaction();
         }},
        {"summarised values written", [](tukb::BasicTable *base, std::mt19937 &) {
             base->beginTransaction();
             for (int r = 1; r < base->numRows(); r += 2) {
                 base->setValue(r, 2, Datum::createDouble(0.1 * r));
                 base->setValue(r, 3, Datum::createDouble(1e20 - r));
             }
             base->endTransaction();
         }},
        {"a transaction of several", [](tukb::BasicTable *base, std::mt19937 &random) {
             base->beginTransaction();
             base->removeRows(tukt::IndexRange{0, 5});
             base->insertRows(tukt::IndexRange{10, 4});
             base->moveRows(tukt::IndexMove{1, 20, 3});
             writeRandomRows(base, random, 2, 4);
             base->endTransaction();
         }},
    };
    for (const Edit &edit : edits) {
        for (const bool persistent : {false, true}) {
            int failures = 0;
            for (int k = 0;; ++k) {
                ASSERT_LT(k, 5000) << edit.name << ": never got through";
                FailingAllocator allocator;
                bool             through = false;
                {
                    std::mt19937                      random(k + 7u);
                    std::shared_ptr<tukb::BasicTable> base = randomBase(random, 48);
                    std::unique_ptr<AggregationTableTransformer> view =
                        makeDistinctView(&allocator, true);
                    view->setBaseTable(base);
                    tukx::TestTableShadow shadow(view.get());
                    view->appendObserver(&shadow);
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    bool threw = false;
                    try {
                        edit.apply(base.get(), random);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.heal();
                    const std::string when = std::string(edit.name)
                                             + (persistent ? " failing from " : " failing at ")
                                             + std::to_string(k);
                    ASSERT_EQ(threw, allocator.failed()) << when;
                    ASSERT_EQ("", shadow.failure()) << when;
                    if (threw && persistent) {
                        ASSERT_EQ(0, view->numRows()) << when << ": a view out of step shows";
                    }
                    else {
                        // Made anew, the view is a fresh one to the last bit;
                        // in step, its sums may differ there (kept as rows
                        // moved).
                        ASSERT_EQ("", freshDifference(*view, base, threw)) << when;
                    }
                    // Healed: the next events make it anew and keep it in
                    // step.
                    writeRandomRows(base.get(), random, k % 5, 5);
                    ASSERT_EQ("", shadow.failure()) << when << ", then writes";
                    ASSERT_EQ("", freshDifference(*view, base, false)) << when << ", then writes";
                    base->insertRows(tukt::IndexRange{0, 2});
                    writeRandomRows(base.get(), random, 0, 17);
                    base->removeRows(tukt::IndexRange{5, 3});
                    ASSERT_EQ("", shadow.failure()) << when << ", then rows";
                    ASSERT_EQ("", freshDifference(*view, base, false)) << when << ", then rows";
                    view->removeObserver(&shadow);
                    base->removeObserver(view.get());
                    through = !threw;
                }
                ASSERT_EQ(0, allocator.numBlocksInUse()) << edit.name << " " << k;
                ASSERT_EQ(0, allocator.numMismatches()) << edit.name << " " << k;
                if (through) {
                    break;
                }
                ++failures;
            }
            EXPECT_LT(0, failures) << edit.name << ": never reached the allocator";
        }
    }
}
