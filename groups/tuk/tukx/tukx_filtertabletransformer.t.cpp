#include <tukx_filtertabletransformer.h>

#include <tukx_buffertabletransformer.h>
#include <tukx_columnselecttabletransformer.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>
#include <tukx_uniquetabletransformer.h>

#include <tukf_andfiltercriterion.h>
#include <tukf_simplefiltercriterion.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_permutationutil.h>
#include <tukxi_rowpermutation.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_instrumentabletable.h>
#include <tukp_tableerror.h>
#include <tukp_tableobserver.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>
#include <tukp_windowwriter.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_indexmove.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontainer.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace tukx_filtertabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukf::SimpleFilterCriterion;
using tukpi::TestTableObserver;
using tukx::BufferTableTransformer;
using tukx::FilterTableTransformer;
using CriterionPtr = FilterTableTransformer::CriterionPtr;
using Criteria     = std::vector<CriterionPtr>;
using Lines        = std::vector<std::string>;

// A base of columns "id" (the row's identity, never changed), "v" (what
// the criteria read) and "w" (what they do not), one row per value of `v`.
BasicTable *makeBase(kyrma::ManagedPtr<tukp::Table> *owner,
                     const std::vector<int>         &values,
                     kyrma::Allocator               *allocator = nullptr)
{
    kyrma::ManagedPtr<BasicTable> table =
        kyrma::ManagedPtrUtil::make<BasicTable>(allocator, allocator);
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 3);
    table->appendRows(int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        table->setValue(int(i), 0, Datum::createInteger(int(i)));
        table->setValue(int(i), 1, Datum::createInteger(values[i]));
    }
    BasicTable *raw = table.get();
    *owner          = std::move(table);
    return raw;
}

CriterionPtr compare(SimpleFilterCriterion::Operation operation,
                     const char                      *column,
                     int                              value)
{
    tukp::ColumnOrValue constant;
    constant.setValue(Datum::createInteger(value));
    return std::make_shared<SimpleFilterCriterion>(
        operation, tukp::ColumnOrValue(tukp::ColumnId(column)), constant, true);
}

CriterionPtr vAtLeast(int value)
{
    return compare(SimpleFilterCriterion::e_GREATER_THAN_EQUAL, "v", value);
}

// Replays the view's events on a copy of its (id, v, w) cells: rows are
// deleted, moved and inserted as the events say, inserted rows and updated
// cells are read from the view.  After every event the copy must equal the
// view, so an event that leaves out a change, or names a wrong one, shows.
class Shadow : public tukp::TableObserver {
  public:
    explicit Shadow(const tukp::Table *view) : d_view_p(view) { d_rows = read(); }

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }

    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        ++d_events;
        for (const tukt::IndexRange &range : event.rowDeletes) {
            d_rows.erase(d_rows.begin() + range.position,
                         d_rows.begin() + range.position + range.count);
        }
        if (event.version == 0) {
            tukxi::PermutationUtil::applyMoves(&d_rows, event.rowMoves);
        }
        else {
            tukxi::PermutationUtil::applyRangeOrder(&d_rows, event.rowMoveRanges,
                                                    0);
        }
        std::vector<std::size_t> fresh;
        int                      shift = 0;
        for (std::uint32_t k = event.rowInserts.size(); k > 0; --k) {
            const tukt::IndexRange &range = event.rowInserts[k - 1];
            d_rows.insert(d_rows.begin() + range.position + shift, range.count,
                          Row());
            for (int i = 0; i < range.count; ++i) {
                fresh.push_back(range.position + shift + i);
            }
            shift += range.count;
        }
        const std::vector<Row> now = read();
        for (std::size_t row : fresh) {
            d_rows[row] = now[row];
        }
        for (const tukt::CellRange &cells : event.cellUpdates) {
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                d_rows[r] = now[r];
            }
        }
        EXPECT_EQ(now, d_rows) << "after " << event;
    }

    int d_events = 0;

  private:
    typedef std::vector<std::string> Row;

    std::vector<Row> read() const
    {
        std::vector<Row>   rows;
        kemd::ManagedDatum buffer;
        for (int r = 0; r < d_view_p->numRows(); ++r) {
            Row row;
            for (const char *name : {"id", "v", "w"}) {
                const int column = d_view_p->columnIndex(name);
                std::ostringstream text;
                text << *d_view_p->valuePtr(&buffer, r, column);
                row.push_back(text.str());
            }
            rows.push_back(row);
        }
        return rows;
    }

    const tukp::Table *d_view_p;
    std::vector<Row>   d_rows;
};

std::vector<int> baseRows(const FilterTableTransformer &view)
{
    std::vector<int> rows;
    for (int r = 0; r < view.numRows(); ++r) {
        rows.push_back(view.baseRow(r));
    }
    return rows;
}

struct Fixture {
    kyrma::ManagedPtr<tukp::Table> owner;
    BasicTable                    *base;
    FilterTableTransformer         view;
    TestTableObserver              observer;

    explicit Fixture(const std::vector<int> &values)
    : base(makeBase(&owner, values))
    , view(nullptr, std::move(owner))
    {
        view.appendObserver(&observer);
    }

    void set(const Criteria &criteria)
    {
        view.setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
    }

    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(FilterTableTransformerTest, WithoutCriteriaBaseEventsPassUnchanged)
{
    Fixture f({1, 2, 3, 4, 5});
    EXPECT_EQ(5, f.view.numRows());
    EXPECT_EQ(3, f.view.numColumns());
    f.base->insertRows(tukt::IndexRange{2, 2});
    const tukt::IndexRange order[] = {{3, 4}, {0, 3}};
    f.base->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 2)] }",
                     "{ version 1 rowMoveRanges [(3, 4) (0, 3)] }"}),
              f.take());
    EXPECT_EQ(7, f.view.numRows());

    f.set({});
    EXPECT_TRUE(f.take().empty()) << "no criteria set on a view without any";
}

TEST(FilterTableTransformerTest, SettingCriteriaDeletesTheRejectedRows)
{
    Fixture f({1, 0, 0, 1, 0, 1});
    Shadow  shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.set({vAtLeast(1)});
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(4, 1) (1, 2)] }"}), f.take());
    EXPECT_EQ((std::vector<int>{0, 3, 5}), baseRows(f.view));
    EXPECT_EQ(3, f.view.numRows());
    EXPECT_EQ((std::pmr::vector<int>{1}), f.view.dependentColumns());

    f.set({});
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 1) (1, 2)] }"}), f.take());
    EXPECT_EQ(6, f.view.numRows());
    EXPECT_EQ(2, shadow.d_events);
}

TEST(FilterTableTransformerTest, EquivalentListsEmitNothing)
{
    Fixture            f({1, 0, 2, 1});
    const CriterionPtr a = vAtLeast(1);
    const CriterionPtr b = compare(SimpleFilterCriterion::e_LESS_THAN, "id", 3);
    f.set({a, b});
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(3, 1) (1, 1)] }"}), f.take());

    const Criteria equivalents[] = {
        {a, b},
        {b, a},
        {a, b, a},
        {vAtLeast(1), compare(SimpleFilterCriterion::e_LESS_THAN, "id", 3)},
        {b, vAtLeast(1), b},
    };
    for (const Criteria &criteria : equivalents) {
        f.set(criteria);
        EXPECT_TRUE(f.take().empty()) << criteria.size() << " criteria";
        EXPECT_EQ((std::vector<int>{0, 2}), baseRows(f.view));
    }
    f.set({a, a, b});
    EXPECT_EQ(2u, f.view.filterCriteria().size()) << "duplicates dropped";
}

TEST(FilterTableTransformerTest, CriteriaThatChangeNoRowEmitAnEmptyEvent)
{
    Fixture f({1, 2, 3});
    f.set({vAtLeast(0)});
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    f.set({});
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
}

TEST(FilterTableTransformerTest, AReplacementDeletesFirstThenInserts)
{
    Fixture f({0, 1, 2, 3, 0, 2});
    Shadow  shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.set({vAtLeast(2)});
    f.take();
    EXPECT_EQ((std::vector<int>{2, 3, 5}), baseRows(f.view));
    f.set({compare(SimpleFilterCriterion::e_NOT_EQUAL, "v", 3)});
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(1, 1)] rowInserts [(1, 1) (0, 2)] }"}),
              f.take());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 4, 5}), baseRows(f.view));
}

TEST(FilterTableTransformerTest, CellUpdatesOfOtherColumnsFollowTheIncludedRows)
{
    Fixture f({1, 0, 0, 1, 0, 1});
    Shadow  shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.set({vAtLeast(1)});
    f.take();
    f.base->beginTransaction();
    for (int row : {0, 3, 4, 5}) {
        f.base->setValue(row, 2, Datum::createInteger(row));
    }
    f.base->endTransaction();
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 2, 1)] }"}), f.take());

    f.base->setValue(1, 2, Datum::createInteger(9));
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take()) << "a hidden row";
}

TEST(FilterTableTransformerTest, ARowThatStartsToPassIsInserted)
{
    Fixture f({1, 0, 0, 1, 0, 1});
    Shadow  shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.set({vAtLeast(1)});
    f.take();
    f.base->setValue(2, 1, Datum::createInteger(5));
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(1, 1)] }"}), f.take());
    f.base->setValue(3, 1, Datum::createInteger(-1));
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(2, 1)] }"}), f.take());
    f.base->setValue(2, 1, Datum::createInteger(7));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}), f.take())
        << "still passing: a cell update";
    EXPECT_EQ((std::vector<int>{0, 2, 5}), baseRows(f.view));
}

TEST(FilterTableTransformerTest, AColumnInsertRebindsAndEvaluatesAgain)
{
    Fixture f({1, 0, 1});
    Shadow  shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.set({vAtLeast(1)});
    f.take();
    f.base->insertCols(tukt::IndexRange{0, 1});
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(0, 1)] }"}), f.take());
    EXPECT_EQ(4, f.view.numColumns());
    EXPECT_EQ((std::pmr::vector<int>{2}), f.view.dependentColumns());
    f.base->setValue(1, 2, Datum::createInteger(3));
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(1, 1)] }"}), f.take());

    // Removing the column the criterion reads: it reads nil, which is less
    // than 1, and every row leaves.
    f.base->removeCols(tukt::IndexRange{2, 1});
    EXPECT_EQ((Lines{"{ version 0 columnDeletes [(2, 1)] rowDeletes [(0, 3)] }"}),
              f.take());
    EXPECT_EQ(0, f.view.numRows());
}

TEST(FilterTableTransformerTest, BaseRowEditsUnderCriteria)
{
    Fixture f({1, 0, 1, 0, 1, 1});
    Shadow  shadow(&f.view);
    f.view.appendObserver(&shadow);
    f.set({vAtLeast(1)});
    f.take();
    f.base->removeRows(tukt::IndexRange{1, 2});  // base 1 hidden, 2 shown
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(1, 1)] }"}), f.take());
    f.base->insertRows(tukt::IndexRange{0, 2});   // null v: hidden
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    const tukt::IndexRange order[] = {{4, 2}, {0, 4}};  // shown rows first
    f.base->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(1, 2) (0, 1)] }"}), f.take());
    f.base->moveRows(tukt::IndexMove{0, 5, 1});  // a hidden row
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    f.base->moveRows(tukt::IndexMove{0, 5, 1});  // now a shown row
    EXPECT_EQ((Lines{"{ version 0 rowMoves [(0, 2, 1)] }"}), f.take());
    EXPECT_EQ(6, shadow.d_events);
    EXPECT_EQ(3, f.view.numRows());
}

TEST(FilterTableTransformerTest, RandomEditsAgainstAShadow)
{
    std::mt19937 random(153);
    Fixture      f({});
    Shadow       shadow(&f.view);
    f.view.appendObserver(&shadow);
    int nextId = 0;
    for (int step = 0; step < 600; ++step) {
        const int rows = f.base->numRows();
        switch (random() % 7) {
          case 0: {
            const int count    = 1 + int(random() % 3);
            const int position = int(random() % (rows + 1));
            f.base->insertRows(tukt::IndexRange{position, count});
            for (int i = 0; i < count; ++i) {
                f.base->setValue(position + i, 0, Datum::createInteger(1000 + nextId++));
                f.base->setValue(position + i, 1,
                                 Datum::createInteger(int(random() % 4)));
            }
            break;
          }
          case 1:
            if (rows > 0) {
                const int position = int(random() % rows);
                f.base->removeRows(tukt::IndexRange{
                    position, 1 + int(random() % (rows - position))});
            }
            break;
          case 2:
            if (rows > 1) {
                std::vector<tukt::IndexRange> order;
                const int cut = 1 + int(random() % (rows - 1));
                order.push_back(tukt::IndexRange{cut, rows - cut});
                order.push_back(tukt::IndexRange{0, cut});
                f.base->moveRows(tukt::Span<tukt::IndexRange>(order));
            }
            break;
          case 3:
            if (rows > 1) {
                const int position = int(random() % rows);
                f.base->moveRows(tukt::IndexMove{int(random() % rows), position, 1});
            }
            break;
          case 4:
          case 5:
            if (rows > 0) {
                f.base->beginTransaction();
                for (int k = 0; k < 3; ++k) {
                    f.base->setValue(int(random() % rows), 1 + int(random() % 2),
                                     Datum::createInteger(int(random() % 4)));
                }
                f.base->endTransaction();
            }
            break;
          default: {
            Criteria criteria;
            const int count = int(random() % 3);
            for (int k = 0; k < count; ++k) {
                criteria.push_back(random() % 2 ? vAtLeast(int(random() % 4))
                                                : compare(SimpleFilterCriterion::e_NOT_EQUAL,
                                                          "v", int(random() % 4)));
            }
            f.set(criteria);
            break;
          }
        }
        ASSERT_FALSE(::testing::Test::HasFailure()) << "step " << step;
    }
    EXPECT_LT(300, shadow.d_events);
}

// The view's event of a base event worked out the plain way, step by step
// as the view's contract reads: a flag per base row in base order, brought
// through the base's row changes, the inserted rows (all rows, when the
// columns changed) and the rows of cell rectangles over a criterion column
// evaluated again, and the row parts derived from the whole mapping of new
// view rows to old ones.  It observes the base after the view (so the
// criteria are bound to the new columns) and checks the view's event of
// the same base event.
class StepByStepFilter : public tukp::TableObserver {
  public:
    StepByStepFilter(const BasicTable *base, const FilterTableTransformer *view)
    : d_base_p(base)
    , d_view_p(view)
    {
        reset();
    }

    // Takes the view's present rows as the starting point.
    void reset()
    {
        d_included.assign(std::size_t(d_base_p->numRows()), false);
        for (int r = 0; r < d_view_p->numRows(); ++r) {
            d_included[std::size_t(d_view_p->baseRow(r))] = true;
        }
        d_criteria = d_view_p->filterCriteria().size();
    }

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }

    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        std::ostringstream expected;
        expected << this->expected(event);
        ASSERT_FALSE(d_viewEvents->empty()) << "the view emitted nothing";
        EXPECT_EQ(expected.str(), d_viewEvents->back()) << "base event " << event;
        ++d_checked;
    }

    const std::vector<std::string> *d_viewEvents = nullptr;
    int                              d_checked    = 0;

  private:
    bool evaluate(int row) const
    {
        for (const CriterionPtr &criterion : d_view_p->filterCriteria()) {
            if (!criterion->evaluate(tukp::RowRef{d_base_p, row})) {
                return false;
            }
        }
        return true;
    }

    bool readsColumnOf(const tukt::CellRange &cells) const
    {
        for (const int c : d_view_p->dependentColumns()) {
            if (c >= cells.columnStart
                && std::int64_t(c) < std::int64_t(cells.columnStart) + cells.columnCount) {
                return true;
            }
        }
        return false;
    }

    tukt::TableEvent expected(const tukt::TableEvent &event)
    {
        d_out = std::make_unique<tukt::TableEventBuilder>(event.version, nullptr);
        if (d_view_p->filterCriteria().empty()) {
            d_included.assign(std::size_t(d_base_p->numRows()), false);
            return event;
        }
        const int n = d_base_p->numRows();
        tukxi::IndexMap rows(int(d_included.size()), nullptr);
        rows.removeRanges(event.rowDeletes);
        if (event.version != 0) {
            rows.applyRangeOrder(event.rowMoveRanges);
        }
        else {
            rows.applyMoves(event.rowMoves);
        }
        rows.insertRanges(event.rowInserts);
        std::pmr::vector<int> oldOf;
        rows.toIndexes(&oldOf);
        std::vector<int> oldView(d_included.size(), -1);
        int              shown = 0;
        for (std::size_t i = 0; i < d_included.size(); ++i) {
            if (d_included[i]) {
                oldView[i] = shown++;
            }
        }
        std::vector<bool> now(std::size_t(n), false);
        for (int i = 0; i < n; ++i) {
            now[std::size_t(i)] = oldOf[std::size_t(i)] < 0 || d_included[std::size_t(oldOf[std::size_t(i)])];
        }
        if (event.changesColumns()) {
            for (int i = 0; i < n; ++i) {
                now[std::size_t(i)] = evaluate(i);
            }
        }
        else {
            for (int i = 0; i < n; ++i) {
                if (oldOf[std::size_t(i)] < 0) {
                    now[std::size_t(i)] = evaluate(i);
                }
            }
        }
        std::set<int> entered;
        for (const tukt::CellRange &cells : event.cellUpdates) {
            if (!readsColumnOf(cells)) {
                continue;
            }
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                const bool before = now[std::size_t(r)];
                now[std::size_t(r)] = evaluate(r);
                if (!before && now[std::size_t(r)]) {
                    entered.insert(r);
                }
            }
        }
        std::vector<int> mapping, newView(std::size_t(n), -1);
        for (int i = 0; i < n; ++i) {
            if (now[std::size_t(i)]) {
                newView[std::size_t(i)] = int(mapping.size());
                const int origin = oldOf[std::size_t(i)];
                mapping.push_back(origin >= 0 ? oldView[std::size_t(origin)] : -1);
            }
        }
        tukxi::RowPermutation permutation;
        permutation.setMapping(shown, tukt::Span<int>(mapping.data(), std::uint32_t(mapping.size())));
        permutation.addDeletes(&d_out->rowDeletes);
        if (event.version == 0) {
            permutation.addMoves(&d_out->rowMoves);
        }
        else {
            permutation.addMoveRanges(&d_out->rowMoveRanges);
        }
        permutation.addInserts(&d_out->rowInserts);
        for (const tukt::CellRange &cells : event.cellUpdates) {
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                if (now[std::size_t(r)] && !entered.count(r)) {
                    d_out->cellUpdates.push_back(tukt::CellRange{
                        newView[std::size_t(r)], 1, cells.columnStart, cells.columnCount});
                }
            }
        }
        tukxi::CellUpdateUtil::normalize(&d_out->cellUpdates);
        d_included = now;
        tukt::TableEvent out;
        d_out->event(&out);
        out.columnDeletes    = event.columnDeletes;
        out.columnMoveRanges = event.columnMoveRanges;
        out.columnMoves      = event.columnMoves;
        out.columnInserts    = event.columnInserts;
        out.version          = event.version;
        return out;
    }

    const BasicTable                        *d_base_p;
    const FilterTableTransformer            *d_view_p;
    std::vector<bool>                        d_included;
    std::size_t                              d_criteria = 0;
    std::unique_ptr<tukt::TableEventBuilder> d_out;
};

// The cells of every view row, printed, and the base row each stands for.
std::vector<std::string> snapshot(const FilterTableTransformer &view)
{
    std::vector<std::string> rows;
    kemd::ManagedDatum       buffer;
    for (int r = 0; r < view.numRows(); ++r) {
        std::ostringstream text;
        text << view.baseRow(r) << ":";
        for (int c = 0; c < view.numColumns(); ++c) {
            text << " " << *view.valuePtr(&buffer, r, c);
        }
        rows.push_back(text.str());
    }
    return rows;
}

TEST(FilterTableTransformerTest, RandomEventsMatchTheStepsAndARebuild)
{
    // Long random runs of row inserts, deletes and moves (both encodings),
    // cell writes alone and in transactions, column inserts, moves and
    // deletes, and criteria changes: every event of the view equals the one
    // the plain steps give, and after each the view shows what a view
    // built afresh over the base shows.
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        Fixture      f({1, 0, 2, 3, 0, 1, 2});
        StepByStepFilter steps(f.base, &f.view);
        steps.d_viewEvents = &f.observer.events();
        f.base->appendObserver(&steps);
        int nextId = 0;
        for (int step = 0; step < 700; ++step) {
            const int rows    = f.base->numRows();
            const int columns = f.base->numColumns();
            const int value   = int(random() % 4);
            switch (random() % 12) {
              case 0: {
                const int count    = 1 + int(random() % 4);
                const int position = int(random() % unsigned(rows + 1));
                f.base->beginTransaction();
                f.base->insertRows(tukt::IndexRange{position, count});
                for (int i = 0; i < count; ++i) {
                    f.base->setValue(position + i, 0, Datum::createInteger(1000 + nextId++));
                    f.base->setValue(position + i, 1 % columns,
                                     Datum::createInteger(int(random() % 4)));
                }
                f.base->endTransaction();
                break;
              }
              case 1:
                if (rows > 0) {
                    const int position = int(random() % unsigned(rows));
                    f.base->removeRows(tukt::IndexRange{
                        position, 1 + int(random() % unsigned(std::min(rows - position, 4)))});
                }
                break;
              case 2:
                if (rows > 1) {
                    const int cut = 1 + int(random() % unsigned(rows - 1));
                    const tukt::IndexRange order[] = {{cut, rows - cut}, {0, cut}};
                    f.base->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
                }
                break;
              case 3:
                if (rows > 1) {
                    f.base->moveRows(tukt::IndexMove{int(random() % unsigned(rows)),
                                                     int(random() % unsigned(rows)), 1});
                }
                break;
              case 4:
              case 5:
              case 6:
                if (rows > 0) {
                    f.base->setValue(int(random() % unsigned(rows)),
                                     int(random() % unsigned(columns)),
                                     Datum::createInteger(value));
                }
                break;
              case 7:
                if (rows > 0) {
                    f.base->beginTransaction();
                    for (int k = int(random() % 6); k > 0; --k) {
                        f.base->setValue(int(random() % unsigned(rows)),
                                         int(random() % unsigned(columns)),
                                         Datum::createInteger(int(random() % 4)));
                    }
                    if (random() % 3 == 0) {
                        f.base->insertRows(tukt::IndexRange{int(random() % unsigned(rows)), 1});
                    }
                    f.base->endTransaction();
                }
                break;
              case 8: {
                const tukp::ColumnInfo extra("x" + std::to_string(step), tukp::ColumnType::e_UNKNOWN);
                f.base->insertCols(int(random() % unsigned(columns + 1)), &extra, 1);
                break;
              }
              case 9:
                if (columns > 3) {
                    // Any column but "id", also one the criteria read.
                    int column = 1 + int(random() % unsigned(columns - 1));
                    if (column == f.base->columnIndex("id")) {
                        column = 0;
                    }
                    if (f.base->columnIndex("id") != column) {
                        f.base->removeCols(tukt::IndexRange{column, 1});
                    }
                }
                else if (columns > 1) {
                    f.base->moveCols(tukt::IndexMove{0, columns - 1, 1});
                }
                break;
              case 10:
                if (columns > 1) {
                    f.base->moveCols(tukt::IndexMove{int(random() % unsigned(columns)),
                                                     int(random() % unsigned(columns)), 1});
                }
                break;
              default: {
                Criteria criteria;
                for (int k = int(random() % 3); k > 0; --k) {
                    criteria.push_back(random() % 2
                                           ? vAtLeast(int(random() % 4))
                                           : compare(SimpleFilterCriterion::e_NOT_EQUAL,
                                                     random() % 2 ? "v" : "w",
                                                     int(random() % 4)));
                }
                f.set(criteria);
                steps.reset();
                break;
              }
            }
            ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed << " step " << step;
            FilterTableTransformer fresh(nullptr,
                                         kyrma::ManagedPtr<tukp::Table>(f.base, nullptr, nullptr));
            std::vector<CriterionPtr> criteria(f.view.filterCriteria().begin(),
                                               f.view.filterCriteria().end());
            fresh.setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
            ASSERT_EQ(snapshot(fresh), snapshot(f.view)) << "seed " << seed << " step " << step;
            for (const CriterionPtr &criterion : criteria) {
                criterion->bind(f.view);  // back to the view under test
            }
        }
        EXPECT_LT(200, steps.d_checked) << seed;
        f.base->removeObserver(&steps);
    }
}

// A base (id, v, w) of small integers under a filter (w < 6), a column
// select (id, v as "value", w), a buffer with smart updates and a unique
// view by id: the views an event passes through one after the other, each
// reading the rows of the one below that the event names.
struct ViewChain {
    FilterTableTransformer              *filter;
    tukx::ColumnSelectTableTransformer  *select;
    BufferTableTransformer              *buffer;
    std::unique_ptr<tukx::UniqueTableTransformer> unique;

    // `valueFirst`: the select shows "v" first, away from its base index.
    explicit ViewChain(tukp::Table *base, bool valueFirst = false)
    {
        auto owned = kyrma::ManagedPtrUtil::make<FilterTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        filter = owned.get();
        const CriterionPtr criteria[] = {
            compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6)};
        filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria, 1));
        auto select = kyrma::ManagedPtrUtil::make<tukx::ColumnSelectTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(owned)));
        const tukx::ColumnSelectTableTransformer_Selection selections[] = {
            {"id", ""}, {"v", "value"}, {"w", ""}};
        const tukx::ColumnSelectTableTransformer_Selection valueFirstSelections[] = {
            {"v", "value"}, {"id", ""}, {"w", ""}};
        select->setSelection(valueFirst ? valueFirstSelections : selections, 3);
        this->select = select.get();
        auto copy = kyrma::ManagedPtrUtil::make<BufferTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(select)));
        copy->setSmartUpdates(true);
        buffer = copy.get();
        unique = std::make_unique<tukx::UniqueTableTransformer>(
            0, std::vector<std::string>{"id"}, nullptr,
            kyrma::ManagedPtr<tukp::Table>(std::move(copy)));
    }
};

// Every cell of `table`, printed, row by row.
std::vector<std::string> cells(const tukp::Table &table)
{
    std::vector<std::string> rows;
    for (int r = 0; r < table.numRows(); ++r) {
        std::string row;
        for (int c = 0; c < table.numColumns(); ++c) {
            row += tukx::TestTableShadow::cellText(table, r, c) + " ";
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(FilterTableTransformerTest, AChainFollowsRandomTransactionsAsARebuildShowsThem)
{
    // Random transactions of cell writes (rows entering and leaving the
    // filter, keys changing, values written again unchanged), row inserts
    // and deletes, and single writes: the buffer's copy reads the rows
    // each filter event names back through the select and the filter.
    // Every event of the buffer and of the unique view, replayed on a copy
    // of its cells, gives the cells of a chain built afresh over the base.
    for (const unsigned seed : {5u, 6u, 7u, 8u}) {
        std::mt19937                   random(seed);
        kyrma::ManagedPtr<tukp::Table> owner;
        std::vector<int>               values;
        for (int i = 0; i < 30; ++i) {
            values.push_back(int(random() % 10));
        }
        BasicTable *base = makeBase(&owner, values);
        const auto  put  = [&](int row, int column) {
            // "id" is the unique view's key (0 .. 4), "w" what the filter reads.
            const int range[] = {5, 10, 10};
            base->setValue(row, column,
                           Datum::createInteger(int(random() % range[column])));
        };
        for (int row = 0; row < base->numRows(); ++row) {
            put(row, 0);
            put(row, 2);
        }
        ViewChain             chain(base);
        tukx::TestTableShadow bufferShadow(chain.buffer);
        tukx::TestTableShadow uniqueShadow(chain.unique.get());
        chain.buffer->appendObserver(&bufferShadow);
        chain.unique->appendObserver(&uniqueShadow);
        for (int step = 0; step < 300; ++step) {
            const int rows = base->numRows();
            switch (random() % 4) {
              case 0:
                if (rows > 0) {
                    put(int(random() % unsigned(rows)), int(random() % 3));
                }
                break;
              case 1:
                if (rows > 0) {
                    // Rows in any order, some twice; v most often.
                    base->beginTransaction();
                    for (int k = 2 + int(random() % 12); k > 0; --k) {
                        const unsigned column = random() % 5;
                        put(int(random() % unsigned(rows)), column < 3 ? 1 : int(column - 3) * 2);
                    }
                    base->endTransaction();
                }
                break;
              case 2: {
                base->beginTransaction();
                const int position = int(random() % unsigned(rows + 1));
                const int count    = 1 + int(random() % 3);
                base->insertRows(tukt::IndexRange{position, count});
                for (int i = 0; i < count; ++i) {
                    for (int column = 0; column < 3; ++column) {
                        put(position + i, column);
                    }
                }
                for (int k = int(random() % 4); k > 0; --k) {
                    put(int(random() % unsigned(rows + count)), 1);
                }
                base->endTransaction();
                break;
              }
              default:
                if (rows > 4) {
                    base->beginTransaction();
                    const int position = int(random() % unsigned(rows - 2));
                    base->removeRows(tukt::IndexRange{position, 1 + int(random() % 2)});
                    for (int k = int(random() % 4); k > 0; --k) {
                        put(int(random() % unsigned(base->numRows())), 1);
                    }
                    base->endTransaction();
                }
                break;
            }
            ASSERT_EQ("", bufferShadow.failure()) << "seed " << seed << " step " << step;
            ASSERT_EQ("", uniqueShadow.failure()) << "seed " << seed << " step " << step;
            ViewChain fresh(base);
            ASSERT_EQ(cells(*fresh.buffer), cells(*chain.buffer))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(cells(*fresh.unique), cells(*chain.unique))
                << "seed " << seed << " step " << step;
        }
        EXPECT_LT(250, uniqueShadow.events()) << seed;
        chain.unique->removeObserver(&uniqueShadow);
        chain.buffer->removeObserver(&bufferShadow);
    }
}

// Checks every event a view emits that says its cells are a column band:
// they are one (their check passes), and they are the normal form, as
// shuffled and normalised as any cells are they come back as they were.
class BandCheck : public tukp::TableObserver {
  public:
    explicit BandCheck(unsigned seed)
    : d_random(seed)
    {}

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        if (!event.isCellBand()) {
            return;
        }
        ++d_bands;
        std::pmr::vector<tukt::CellRange> cells(event.cellUpdates.begin(),
                                                event.cellUpdates.end());
        if (!tukt::TableEventUtil::isColumnBand(event.cellUpdates)) {
            d_failure = "not a band: " + cellText(cells);
            return;
        }
        std::pmr::vector<tukt::CellRange> shuffled(cells);
        std::shuffle(shuffled.begin(), shuffled.end(), d_random);
        tukxi::CellUpdateUtil::normalize(&shuffled);
        if (shuffled != cells) {
            d_failure = "not normal: " + cellText(cells) + " normalises to " +
                        cellText(shuffled);
        }
    }

    int                bands() const { return d_bands; }
    const std::string &failure() const { return d_failure; }

  private:
    static std::string cellText(const std::pmr::vector<tukt::CellRange> &cells)
    {
        std::ostringstream text;
        for (const tukt::CellRange &range : cells) {
            text << range;
        }
        return text.str();
    }

    std::mt19937 d_random;
    int          d_bands = 0;
    std::string  d_failure;
};

TEST(FilterTableTransformerTest, EventsSaidToBeABandAreTheNormalFormAtEveryView)
{
    // Random transactions of writes of "v" (scattered, repeated, some of
    // the value a cell holds), some with writes of "w" (rows entering and
    // leaving the filter), row inserts and deletes, and buffered spells,
    // through the chain with "v" shown at its own index or first: each
    // view's events that say their cells are a column band are the normal
    // form of those cells, each view says so of many, and the views show
    // what a chain built afresh shows.
    for (const bool valueFirst : {false, true}) {
        for (const unsigned seed : {11u, 12u, 13u}) {
            std::mt19937                   random(seed);
            kyrma::ManagedPtr<tukp::Table> owner;
            std::vector<int>               values;
            for (int i = 0; i < 60; ++i) {
                values.push_back(int(random() % 10));
            }
            BasicTable *base = makeBase(&owner, values);
            const auto  put  = [&](int row, int column) {
                const int range[] = {5, 10, 10};
                base->setValue(row, column,
                               Datum::createInteger(int(random() % range[column])));
            };
            for (int row = 0; row < base->numRows(); ++row) {
                put(row, 0);
                put(row, 2);
            }
            ViewChain chain(base, valueFirst);
            BandCheck atBase(seed), atFilter(seed), atSelect(seed), atBuffer(seed),
                atUnique(seed);
            const std::pair<tukp::Table *, BandCheck *> checks[] = {
                {base, &atBase},
                {chain.filter, &atFilter},
                {chain.select, &atSelect},
                {chain.buffer, &atBuffer},
                {chain.unique.get(), &atUnique}};
            for (const auto &[view, check] : checks) {
                view->appendObserver(check);
            }
            for (int step = 0; step < 250; ++step) {
                const int      rows = base->numRows();
                const unsigned kind = random() % 8;
                const bool     buffered = kind == 7;
                if (buffered) {
                    chain.buffer->enableBuffering();
                }
                for (int t = buffered ? 3 : 1; t > 0; --t) {
                    base->beginTransaction();
                    if (kind == 5 && rows < 120) {
                        const int position = int(random() % unsigned(base->numRows() + 1));
                        base->insertRows(tukt::IndexRange{position, 1});
                        for (int column = 0; column < 3; ++column) {
                            put(position, column);
                        }
                    }
                    if (kind == 6 && base->numRows() > 10) {
                        base->removeRows(tukt::IndexRange{
                            int(random() % unsigned(base->numRows() - 2)), 1});
                    }
                    for (int k = 1 + int(random() % 40); k > 0; --k) {
                        const int row = int(random() % unsigned(base->numRows()));
                        put(row, kind == 4 && k % 3 == 0 ? 2 : 1);
                    }
                    base->endTransaction();
                }
                if (buffered) {
                    chain.buffer->disableBuffering();
                }
                for (const auto &[view, check] : checks) {
                    ASSERT_EQ("", check->failure())
                        << "seed " << seed << " step " << step << " " << valueFirst;
                }
                ViewChain fresh(base, valueFirst);
                ASSERT_EQ(cells(*fresh.buffer), cells(*chain.buffer))
                    << "seed " << seed << " step " << step;
                ASSERT_EQ(cells(*fresh.unique), cells(*chain.unique))
                    << "seed " << seed << " step " << step;
            }
            for (const auto &[view, check] : checks) {
                EXPECT_LT(40, check->bands()) << "seed " << seed << " " << valueFirst;
                view->removeObserver(check);
            }
        }
    }
}

// The printed event of the cell updates `cells` alone.
std::string cellEvent(const std::vector<tukt::CellRange> &cells)
{
    tukt::TableEvent event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), std::uint32_t(cells.size()));
    std::ostringstream text;
    text << event;
    return text.str();
}

TEST(FilterTableTransformerTest, SingleWritesReachEveryViewAsPlainMappingsSay)
{
    // Random single writes of "v" (rows in and out of the filter, values
    // written again unchanged), with writes of "w" and of the key between
    // them: each view gets one event per write, and that of a "v" write is
    // what the plain mappings say: the filter's row is the count of passing
    // rows above, the select's column that of "v", the buffer drops a value
    // written again, the unique view shows the first row of each key.
    for (const unsigned seed : {11u, 12u, 13u}) {
        std::mt19937                   random(seed);
        kyrma::ManagedPtr<tukp::Table> owner;
        std::vector<int>               values;
        for (int i = 0; i < 40; ++i) {
            values.push_back(int(random() % 10));
        }
        BasicTable *base = makeBase(&owner, values);
        for (int row = 0; row < base->numRows(); ++row) {
            base->setValue(row, 0, Datum::createInteger(int(random() % 5)));
            base->setValue(row, 2, Datum::createInteger(int(random() % 10)));
        }
        ViewChain          chain(base);
        TestTableObserver  filterSeen, selectSeen, bufferSeen, uniqueSeen;
        tukx::TestTableShadow uniqueShadow(chain.unique.get());
        chain.filter->appendObserver(&filterSeen);
        chain.select->appendObserver(&selectSeen);
        chain.buffer->appendObserver(&bufferSeen);
        chain.unique->appendObserver(&uniqueShadow);
        chain.unique->appendObserver(&uniqueSeen);
        const auto integer = [&](int row, int column) {
            kemd::ManagedDatum value;
            base->getValue(&value, row, column);
            return value.datum().theInteger();
        };
        int shownWrites = 0, unchangedWrites = 0, hiddenWrites = 0;
        for (int step = 0; step < 400; ++step) {
            const int      row    = int(random() % unsigned(base->numRows()));
            const unsigned pick   = random() % 8;
            const int      column = pick == 0 ? 0 : pick == 1 ? 2 : 1;
            const int      ranges[] = {5, 10, 10};
            const int      value    = random() % 3 == 0 ? integer(row, column)
                                                        : int(random() % ranges[column]);
            // The plain expectations of a "v" write, before it.
            int  filterRow = 0;
            for (int r = 0; r < row; ++r) {
                filterRow += integer(r, 2) < 6;
            }
            const bool passes    = integer(row, 2) < 6;
            const bool unchanged = integer(row, 1) == value;
            int        uniqueRow = -1, representatives = 0;
            std::set<int> keys;
            for (int r = 0; r < base->numRows(); ++r) {
                if (integer(r, 2) < 6 && keys.insert(int(integer(r, 0))).second) {
                    if (r == row) {
                        uniqueRow = representatives;
                    }
                    ++representatives;
                }
            }
            filterSeen.clear();
            selectSeen.clear();
            bufferSeen.clear();
            uniqueSeen.clear();
            base->setValue(row, column, Datum::createInteger(value));
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(step);
            ASSERT_EQ(1u, filterSeen.events().size()) << where;
            ASSERT_EQ(1u, selectSeen.events().size()) << where;
            ASSERT_EQ(1u, bufferSeen.events().size()) << where;
            ASSERT_EQ(1u, uniqueSeen.events().size()) << where;
            ASSERT_EQ("", uniqueShadow.failure()) << where;
            if (column != 1) {
                continue;
            }
            const std::vector<tukt::CellRange> none;
            const std::vector<tukt::CellRange> atFilterRow = {{filterRow, 1, 1, 1}};
            const std::vector<tukt::CellRange> atUniqueRow = {{uniqueRow, 1, 1, 1}};
            EXPECT_EQ(cellEvent(passes ? atFilterRow : none), filterSeen.events()[0]) << where;
            EXPECT_EQ(cellEvent(passes ? atFilterRow : none), selectSeen.events()[0]) << where;
            EXPECT_EQ(cellEvent(passes && !unchanged ? atFilterRow : none),
                      bufferSeen.events()[0])
                << where;
            EXPECT_EQ(cellEvent(passes && !unchanged && uniqueRow >= 0 ? atUniqueRow : none),
                      uniqueSeen.events()[0])
                << where;
            shownWrites += passes && !unchanged && uniqueRow >= 0;
            unchangedWrites += passes && unchanged;
            hiddenWrites += !passes;
        }
        // Every kind of write came up.
        EXPECT_LT(10, shownWrites) << seed;
        EXPECT_LT(10, unchangedWrites) << seed;
        EXPECT_LT(10, hiddenWrites) << seed;
        chain.unique->removeObserver(&uniqueSeen);
        chain.unique->removeObserver(&uniqueShadow);
        chain.buffer->removeObserver(&bufferSeen);
        chain.select->removeObserver(&selectSeen);
        chain.filter->removeObserver(&filterSeen);
    }
}

// Records what the last view of a chain delivers: each event, printed, with
// which of the chain's views had their "ObjectId" attribute in force and how
// many attribute containers were pushed.
class ChainRecorder : public TestTableObserver {
  public:
    std::vector<const void *> views;
    std::vector<std::string>  lines;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        std::ostringstream line;
        line << event << " containers "
             << kivl_AttributeContext::getContext()->numAttributeContainers() << " ids";
        for (const void *view : views) {
            line << ' '
                 << kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
                        "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(view))));
        }
        lines.push_back(line.str());
        TestTableObserver::processEvent(table, event);
    }
};

// The calling thread's attribute context, printed on one line.
std::string printedContext()
{
    std::ostringstream text;
    kivl_AttributeContext::getContext()->print(text, 0, -1);
    return text.str();
}

// Prints the attribute context whenever the view it observes delivers.
class ContextPrinter : public TestTableObserver {
  public:
    std::vector<std::string> contexts;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        contexts.push_back(printedContext());
        TestTableObserver::processEvent(table, event);
    }
};

// A general container around the writes, below the views' attributes.
class OuterRequest : public kivl_AttributeContainer {
  public:
    bool hasValue(const kivl_Attribute &attribute) const override
    {
        return attribute == kivl_Attribute("request", 5);
    }
    std::ostream &print(std::ostream &stream, int, int) const override
    {
        return stream << "[ request = 5 ] ";
    }
};

TEST(FilterTableTransformerTest, DeliveriesCarryEveryViewsObjectIdInNestingOrder)
{
    // What a record written by the chain's last observer would read from the
    // context: the "ObjectId" of each view the event passed through, the
    // innermost first, above what the writer pushed, and nothing after the
    // delivery.  The same for a cell each view takes from its base, a row
    // the filter drops, a value the buffer finds unchanged, and the merged
    // event of a transaction, which goes the event path.
    kyrma::ManagedPtr<tukp::Table> owner;
    BasicTable *base = makeBase(&owner, {1, 2, 3, 4});
    for (int row = 0; row < 4; ++row) {
        base->setValue(row, 2, Datum::createInteger(row == 2 ? 9 : 1));  // 2 filtered out
    }
    ViewChain      chain(base);
    ContextPrinter printer;
    chain.unique->appendObserver(&printer);
    const auto id = [](const void *view) {
        return "[ [ ObjectId = "
               + std::to_string(std::int64_t(reinterpret_cast<std::intptr_t>(view)))
               + " ] ] ";
    };
    const std::string views = id(chain.unique.get()) + id(chain.buffer) + id(chain.select)
                              + id(chain.filter);
    OuterRequest                    request;
    kivl_AttributeContext          *context = kivl_AttributeContext::getContext();
    const std::string               before  = printedContext();
    kivl_AttributeContext::iterator pushed  = context->addAttributes(&request);
    base->setValue(1, 1, Datum::createInteger(7));  // shown, taken by each view
    base->setValue(2, 1, Datum::createInteger(7));  // filtered out
    base->setValue(1, 1, Datum::createInteger(7));  // unchanged in the buffer
    base->beginTransaction();
    base->setValue(0, 1, Datum::createInteger(8));
    base->setValue(3, 1, Datum::createInteger(8));
    base->endTransaction();
    context->removeAttributes(pushed);
    chain.unique->removeObserver(&printer);
    const std::string inside = views + "[ request = 5 ] " + before;
    EXPECT_EQ(std::vector<std::string>(4, inside), printer.contexts);
    EXPECT_EQ(before, printedContext()) << "nothing left behind";
}

// Every counter of `table` but the two processing times (a clock's).
std::vector<std::int64_t> counters(const tukp::Table &table)
{
    const tukp::TableStatistics &s = *table.statistics();
    return {s.columnDeletesCount, s.columnMovesCount,  s.columnInsertsCount,
            s.rowDeletesCount,    s.rowMovesCount,     s.rowInsertsCount,
            s.cellUpdatesCount,   s.valuePtrCount,     s.getValueCount,
            s.setValueCount,      s.visitCellValuesCount, s.windowsInCount,
            s.windowsOutCount,    s.eventsCount,       s.transactionCount};
}

TEST(FilterTableTransformerTest, TakenCellsMatchTheEventPathOfEveryView)
{
    // Two chains over equal bases get the same random edits.  In the first
    // every table has the one observer above it, so that each view takes
    // its base's one-cell updates without an event; in the second every
    // table has a second, passive observer as well, which sends every
    // update through the event path.  Writes of "v" (shown, filtered out,
    // written again unchanged), of "w" (the filter's column) and of the
    // key, transactions, row edits, and changes that make a view decline
    // (no criteria, "v" shown twice or not at all, smart updates off,
    // buffering, an instrumented view) come in random order.  The last
    // view's events with the attributes in force during them, each view's
    // counters, pending flags and cells, and the instrumentors' logs must
    // be the same.
    // The chain goes first, even when a failed assertion ends the test
    // early: what observes it or instruments it outlives it.
    struct Side {
        kyrma::ManagedPtr<tukp::Table>                  owner;
        BasicTable                                     *base = nullptr;
        ChainRecorder                                   recorder;
        std::vector<std::unique_ptr<TestTableObserver>> passive;
        tukp::TestInstrumentor                          instrumentor;
        std::unique_ptr<ViewChain>                      chain;

        std::vector<tukp::Table *> tables() const
        {
            return {base, chain->filter, chain->select, chain->buffer, chain->unique.get()};
        }
    };
    int valueWrites = 0;
    for (const unsigned seed : {21u, 22u, 23u, 24u}) {
        std::mt19937     random(seed);
        std::vector<int> values;
        for (int i = 0; i < 24; ++i) {
            values.push_back(int(random() % 10));
        }
        std::vector<std::vector<int>> keysAndW;
        for (std::size_t i = 0; i < values.size(); ++i) {
            keysAndW.push_back({int(random() % 5), int(random() % 10)});
        }
        Side sides[2];
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            side.base  = makeBase(&side.owner, values);
            for (std::size_t i = 0; i < values.size(); ++i) {
                side.base->setValue(int(i), 0, Datum::createInteger(keysAndW[i][0]));
                side.base->setValue(int(i), 2, Datum::createInteger(keysAndW[i][1]));
            }
            side.chain = std::make_unique<ViewChain>(side.base);
            side.recorder.views = {side.chain->filter, side.chain->select,
                                   side.chain->buffer, side.chain->unique.get()};
            side.chain->unique->appendObserver(&side.recorder);
            if (k == 1) {
                for (tukp::Table *table : side.tables()) {
                    side.passive.push_back(std::make_unique<TestTableObserver>());
                    table->appendObserver(side.passive.back().get());
                }
            }
        }
        for (int step = 0; step < 400; ++step) {
            const unsigned pick   = random() % 20;
            const int      rows   = sides[0].base->numRows();
            const int      row    = int(random() % unsigned(rows));
            const int      column = pick == 0 ? 0 : pick == 1 ? 2 : 1;
            const int      ranges[] = {5, 10, 10};
            kemd::ManagedDatum current;
            for (Side &side : sides) {
                side.base->getValue(&current, row, column);  // counted on both
            }
            const int value = random() % 3 == 0 ? int(current.datum().theInteger())
                                                : int(random() % unsigned(ranges[column]));
            const int      other  = int(random() % 8);
            const int      viewAt = int(random() % 4);
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (Side &side : sides) {
                ViewChain &chain = *side.chain;
                if (pick < 12) {
                    side.base->setValue(row, column, Datum::createInteger(value));
                }
                else if (pick == 12) {
                    side.base->beginTransaction();
                    side.base->setValue(row, 1, Datum::createInteger(value));
                    side.base->setValue((row + other) % rows, 1,
                                        Datum::createInteger(other));
                    side.base->endTransaction();
                }
                else if (pick == 13) {
                    side.base->insertRows(tukt::IndexRange{row, 1});
                    side.base->setValue(row, 0, Datum::createInteger(other % 5));
                    side.base->setValue(row, 1, Datum::createInteger(value));
                    side.base->setValue(row, 2, Datum::createInteger(other));
                }
                else if (pick == 14 && rows > 12) {
                    side.base->removeRows(tukt::IndexRange{row, 1});
                }
                else if (pick == 15) {
                    // No criteria, or the one again.
                    Criteria criteria;
                    if (other % 2 == 0) {
                        criteria.push_back(compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6));
                    }
                    chain.filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
                }
                else if (pick == 16) {
                    // "v" shown once, twice or not at all.
                    const tukx::ColumnSelectTableTransformer_Selection once[] = {
                        {"id", ""}, {"v", "value"}, {"w", ""}};
                    const tukx::ColumnSelectTableTransformer_Selection twice[] = {
                        {"id", ""}, {"v", "value"}, {"w", ""}, {"v", "again"}};
                    const tukx::ColumnSelectTableTransformer_Selection none[] = {
                        {"id", ""}, {"w", ""}, {"w", "value"}};
                    if (other % 3 == 0) {
                        chain.select->setSelection(once, 3);
                    }
                    else if (other % 3 == 1) {
                        chain.select->setSelection(twice, 4);
                    }
                    else {
                        chain.select->setSelection(none, 3);
                    }
                }
                else if (pick == 17) {
                    chain.buffer->setSmartUpdates(other % 3 != 0);
                }
                else if (pick == 18) {
                    if (chain.buffer->isBuffering()) {
                        chain.buffer->disableBuffering();
                    }
                    else if (other % 2 == 0) {
                        chain.buffer->enableBuffering();
                    }
                }
                else {
                    // One view instrumented, or none.
                    for (tukp::Table *table : side.tables()) {
                        dynamic_cast<tukp::InstrumentableTable *>(table)->setInstrumentor(nullptr);
                    }
                    if (other % 2 == 0) {
                        dynamic_cast<tukp::InstrumentableTable *>(side.tables()[1 + viewAt])
                            ->setInstrumentor(&side.instrumentor);
                    }
                }
            }
            ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            const std::vector<tukp::Table *> tables[] = {sides[0].tables(), sides[1].tables()};
            for (std::size_t t = 0; t < tables[0].size(); ++t) {
                ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                    << where << " table " << t;
                ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
            }
            for (std::size_t t = 1; t < tables[0].size(); ++t) {
                ASSERT_EQ(dynamic_cast<tukp::TableObserver *>(tables[1][t])->isEventPending(),
                          dynamic_cast<tukp::TableObserver *>(tables[0][t])->isEventPending())
                    << where << " table " << t;
            }
            valueWrites += pick < 12 && column == 1;
        }
        for (Side &side : sides) {
            const std::vector<tukp::Table *> tables = side.tables();
            for (std::size_t t = 0; t < side.passive.size(); ++t) {
                tables[t]->removeObserver(side.passive[t].get());
            }
            side.chain->unique->removeObserver(&side.recorder);
            for (tukp::Table *table : tables) {
                dynamic_cast<tukp::InstrumentableTable *>(table)->setInstrumentor(nullptr);
            }
        }
    }
    EXPECT_LT(600, valueWrites);
}

TEST(FilterTableTransformerTest, ChainsKeptAsFoundFollowEveryChangeOfTheirShape)
{
    // A filter keeps what it found of the chain above it (column select,
    // buffer, unique view) for the column last written, until a change that
    // could alter it.  Two equal chains over equal bases of "id", "v", "w"
    // and "x" get the same random steps: writes of every column, so that
    // the column kept changes; columns inserted, moved and removed in the
    // base, so that every view resolves its columns again; selections that
    // show "v" and "x" in another order, twice, not at all, or "v" as the
    // unique view's key "id"; criteria on "w", on "x" or none; smart
    // updates and buffering off and on; a view instrumented; an extra
    // observer on a view; and the whole chain made again, its views likely
    // where the last one's were.  Every table of the second chain has a
    // passive observer as well, which sends everything through the event
    // path.  What the last view delivers with the attributes in force, each
    // table's counters, cells and pending flag, and the instrumentors' logs
    // must be the same.
    using Selection = tukx::ColumnSelectTableTransformer_Selection;
    const std::vector<std::vector<Selection>> selections = {
        {{"id", ""}, {"v", "value"}, {"w", ""}, {"x", ""}},
        {{"x", ""}, {"id", ""}, {"w", ""}, {"v", "value"}},
        {{"id", ""}, {"v", "value"}, {"w", ""}, {"x", ""}, {"v", "again"}},
        {{"id", ""}, {"w", ""}, {"x", ""}},
        {{"id", "key"}, {"v", "id"}, {"w", ""}, {"x", ""}}};
    struct Side {
        kyrma::ManagedPtr<tukp::Table>                  owner;
        BasicTable                                     *base = nullptr;
        ChainRecorder                                   recorder;
        TestTableObserver                               extra;
        std::vector<std::unique_ptr<TestTableObserver>> passive;
        tukp::TestInstrumentor                          instrumentor;
        std::unique_ptr<ViewChain>                      chain;

        std::vector<tukp::Table *> tables() const
        {
            return {base, chain->filter, chain->select, chain->buffer, chain->unique.get()};
        }

        void makeChain(const std::vector<Selection> &selection, bool observed)
        {
            chain = std::make_unique<ViewChain>(base);
            chain->select->setSelection(selection.data(), int(selection.size()));
            recorder.views = {chain->filter, chain->select, chain->buffer, chain->unique.get()};
            chain->unique->appendObserver(&recorder);
            if (observed) {
                for (tukp::Table *table : tables()) {
                    passive.push_back(std::make_unique<TestTableObserver>());
                    table->appendObserver(passive.back().get());
                }
            }
        }

        void dropChain(int extraAt)
        {
            const std::vector<tukp::Table *> all = tables();
            for (std::size_t t = 0; t < passive.size(); ++t) {
                all[t]->removeObserver(passive[t].get());
            }
            passive.clear();
            if (extraAt >= 0) {
                all[std::size_t(extraAt)]->removeObserver(&extra);
            }
            chain->unique->removeObserver(&recorder);
            for (tukp::Table *table : all) {
                dynamic_cast<tukp::InstrumentableTable *>(table)->setInstrumentor(nullptr);
            }
            chain.reset();
        }
    };
    int taken = 0;
    for (unsigned seed = 61; seed < 69; ++seed) {
        std::mt19937     random(seed);
        std::vector<int> values;
        for (int i = 0; i < 20; ++i) {
            values.push_back(int(random() % 10));
        }
        std::vector<std::vector<int>> others;
        for (std::size_t i = 0; i < values.size(); ++i) {
            others.push_back({int(random() % 5), int(random() % 10), int(random() % 10)});
        }
        Side sides[2];
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            side.base  = makeBase(&side.owner, values);
            const tukp::ColumnInfo x("x", tukp::ColumnType::e_UNKNOWN);
            side.base->insertCols(3, &x, 1);
            for (std::size_t i = 0; i < values.size(); ++i) {
                side.base->setValue(int(i), 0, Datum::createInteger(others[i][0]));
                side.base->setValue(int(i), 2, Datum::createInteger(others[i][1]));
                side.base->setValue(int(i), 3, Datum::createInteger(others[i][2]));
            }
            side.makeChain(selections[0], k == 1);
        }
        int         extraAt = -1;  // the table of the first side's extra observer
        const char *last    = "v";
        for (int step = 0; step < 800; ++step) {
            // Mostly writes, so that a write of the column kept comes soon
            // after most changes.
            const unsigned draw = random() % 40;
            const unsigned pick = draw < 28 ? draw % 13 : draw < 30 ? 13 : draw - 16;
            const int      rows = sides[0].base->numRows();
            const int      row  = int(random() % unsigned(rows));
            // Half the writes go to the column written last: the one kept.
            const unsigned which = random() % 12;
            const char *name = random() % 2 == 0 ? last
                               : which < 6       ? "v"
                               : which < 10      ? "x"
                               : which == 10     ? "w"
                                                 : "id";
            last = pick < 14 ? name : last;
            const int      column = sides[0].base->columnIndex(name);
            const int      value  = int(random() % (name[0] == 'i' ? 5 : 10));
            const int      other  = int(random() % 15);
            const int      viewAt = int(random() % 4);
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (Side &side : sides) {
                ViewChain &chain = *side.chain;
                const int  added = side.base->columnIndex("y");
                if (pick < 13) {
                    side.base->setValue(row, column, Datum::createInteger(value));
                }
                else if (pick == 13) {
                    // Written again with what it holds: a buffer passes nothing on.
                    kemd::ManagedDatum current;
                    side.base->getValue(&current, row, column);
                    side.base->setValue(row, column, current.datum());
                }
                else if (pick == 14 && added < 0) {
                    const tukp::ColumnInfo y("y", tukp::ColumnType::e_UNKNOWN);
                    side.base->insertCols(other % (side.base->numColumns() + 1), &y, 1);
                }
                else if (pick == 14) {
                    side.base->removeCols(tukt::IndexRange{added, 1});
                }
                else if (pick == 15) {
                    const int columns = side.base->numColumns();
                    side.base->moveCols(tukt::IndexMove{other % columns, viewAt % columns, 1});
                }
                else if (pick == 16) {
                    const std::vector<Selection> &selection =
                        selections[std::size_t(other) % selections.size()];
                    chain.select->setSelection(selection.data(), int(selection.size()));
                }
                else if (pick == 17 || pick == 23) {
                    Criteria criteria;
                    if (other % 3 == 0) {
                        criteria.push_back(compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6));
                    }
                    else if (other % 3 == 1) {
                        criteria.push_back(compare(SimpleFilterCriterion::e_LESS_THAN, "x", 5));
                    }
                    chain.filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
                }
                else if (pick == 18) {
                    chain.buffer->setSmartUpdates(other % 3 != 0);
                }
                else if (pick == 19) {
                    if (chain.buffer->isBuffering()) {
                        chain.buffer->disableBuffering();
                    }
                    else if (other % 2 == 0) {
                        chain.buffer->enableBuffering();
                    }
                }
                else if (pick == 20) {
                    // One view instrumented, or none.
                    for (tukp::Table *table : side.tables()) {
                        dynamic_cast<tukp::InstrumentableTable *>(table)->setInstrumentor(nullptr);
                    }
                    if (other % 2 == 0) {
                        dynamic_cast<tukp::InstrumentableTable *>(side.tables()[1 + viewAt])
                            ->setInstrumentor(&side.instrumentor);
                    }
                }
                else if (pick == 21 && &side == &sides[0]) {
                    // The first side only: the second's tables all have two.
                    if (extraAt >= 0) {
                        side.tables()[std::size_t(extraAt)]->removeObserver(&side.extra);
                    }
                    else {
                        side.tables()[std::size_t(1 + viewAt)]->appendObserver(&side.extra);
                    }
                }
                else if (pick == 22) {
                    side.dropChain(&side == &sides[0] ? extraAt : -1);
                    side.makeChain(selections[std::size_t(other) % selections.size()],
                                   &side == &sides[1]);
                }
            }
            if (pick == 21) {
                extraAt = extraAt >= 0 ? -1 : 1 + viewAt;
            }
            else if (pick == 22) {
                extraAt = -1;
            }
            ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            const std::vector<tukp::Table *> tables[] = {sides[0].tables(), sides[1].tables()};
            for (std::size_t t = 0; t < tables[0].size(); ++t) {
                ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                    << where << " table " << t;
                ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
            }
            for (std::size_t t = 1; t < tables[0].size(); ++t) {
                ASSERT_EQ(dynamic_cast<tukp::TableObserver *>(tables[1][t])->isEventPending(),
                          dynamic_cast<tukp::TableObserver *>(tables[0][t])->isEventPending())
                    << where << " table " << t;
            }
            taken += pick < 14 && (name[0] == 'v' || name[0] == 'x');
        }
        for (Side &side : sides) {
            side.dropChain(&side == &sides[0] ? extraAt : -1);
        }
    }
    EXPECT_LT(2000, taken);
}

TEST(FilterTableTransformerTest, EachChangeOfAChainKeptAsFoundTellsItsFilter)
{
    // For each change that can alter what a filter keeps of the chain above
    // it, one after another on the same pair of chains: "x" written at
    // every row (so that the filter keeps the chain for "x"), the change,
    // then "x" written at every row again, some with what they hold.  The
    // second chain's tables all have a passive observer too, so that it
    // takes the event path.  What the last view delivers, each table's
    // counters and cells must be the same after every write.
    using Selection = tukx::ColumnSelectTableTransformer_Selection;
    const Selection shown[]  = {{"id", ""}, {"v", "value"}, {"w", ""}, {"x", ""}};
    const Selection hidden[] = {{"id", ""}, {"v", "value"}, {"w", ""}};
    const Selection twice[]  = {{"id", ""}, {"v", "value"}, {"w", ""}, {"x", ""}, {"x", "again"}};
    const Selection keyed[]  = {{"id", "key"}, {"v", "value"}, {"w", ""}, {"x", "id"}};
    struct Side {
        kyrma::ManagedPtr<tukp::Table>                  owner;
        BasicTable                                     *base = nullptr;
        ChainRecorder                                   recorder;
        std::vector<std::unique_ptr<TestTableObserver>> passive;
        tukp::TestInstrumentor                          instrumentor;
        std::unique_ptr<ViewChain>                      chain;

        std::vector<tukp::Table *> tables() const
        {
            return {base, chain->filter, chain->select, chain->buffer, chain->unique.get()};
        }
    };
    struct Change {
        const char                                    *name;
        std::function<void(ViewChain *, BasicTable *, tukp::TestInstrumentor *)> make;
    };
    const Change changes[] = {
        {"criteria read x",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             const CriterionPtr criteria[] = {compare(SimpleFilterCriterion::e_LESS_THAN, "x", 5)};
             chain->filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria, 1));
         }},
        {"criteria read w",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             const CriterionPtr criteria[] = {compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6)};
             chain->filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria, 1));
         }},
        {"x hidden",
         [&](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->select->setSelection(hidden, 3);
         }},
        {"x shown",
         [&](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->select->setSelection(shown, 4);
         }},
        {"x shown twice",
         [&](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->select->setSelection(twice, 5);
         }},
        {"x the key",
         [&](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->select->setSelection(keyed, 4);
         }},
        {"x shown again",
         [&](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->select->setSelection(shown, 4);
         }},
        {"column before x",
         [](ViewChain *, BasicTable *base, tukp::TestInstrumentor *) {
             const tukp::ColumnInfo y("y", tukp::ColumnType::e_UNKNOWN);
             base->insertCols(0, &y, 1);
         }},
        {"smart updates off",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->buffer->setSmartUpdates(false);
         }},
        {"smart updates on",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->buffer->setSmartUpdates(true);
         }},
        {"buffering",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->buffer->enableBuffering();
         }},
        {"buffering no more",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->buffer->disableBuffering();
         }},
        {"unique view instrumented",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *instrumentor) {
             chain->unique->setInstrumentor(instrumentor);
         }},
        {"unique view plain",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->unique->setInstrumentor(nullptr);
         }},
        {"select instrumented",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *instrumentor) {
             chain->select->setInstrumentor(instrumentor);
         }},
        {"select plain",
         [](ViewChain *chain, BasicTable *, tukp::TestInstrumentor *) {
             chain->select->setInstrumentor(nullptr);
         }},
    };
    Side sides[2];
    std::mt19937 random(71);
    std::vector<int> values;
    for (int i = 0; i < 16; ++i) {
        values.push_back(int(random() % 10));
    }
    std::vector<std::vector<int>> others;
    for (std::size_t i = 0; i < values.size(); ++i) {
        others.push_back({int(random() % 4), int(random() % 10), int(random() % 10)});
    }
    for (int k = 0; k < 2; ++k) {
        Side &side = sides[k];
        side.base  = makeBase(&side.owner, values);
        const tukp::ColumnInfo x("x", tukp::ColumnType::e_UNKNOWN);
        side.base->insertCols(3, &x, 1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            side.base->setValue(int(i), 0, Datum::createInteger(others[i][0]));
            side.base->setValue(int(i), 2, Datum::createInteger(others[i][1]));
            side.base->setValue(int(i), 3, Datum::createInteger(others[i][2]));
        }
        side.chain = std::make_unique<ViewChain>(side.base);
        side.chain->select->setSelection(shown, 4);
        side.recorder.views = {side.chain->filter, side.chain->select, side.chain->buffer,
                               side.chain->unique.get()};
        side.chain->unique->appendObserver(&side.recorder);
        if (k == 1) {
            for (tukp::Table *table : side.tables()) {
                side.passive.push_back(std::make_unique<TestTableObserver>());
                table->appendObserver(side.passive.back().get());
            }
        }
    }
    const auto compareSides = [&](const std::string &where) {
        ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
        ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
        const std::vector<tukp::Table *> tables[] = {sides[0].tables(), sides[1].tables()};
        for (std::size_t t = 0; t < tables[0].size(); ++t) {
            ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t])) << where << " table " << t;
            ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
        }
    };
    const auto writeX = [&](const std::string &where) {
        const int rows = sides[0].base->numRows();
        for (int r = 0; r < rows; ++r) {
            const int  value = int(random() % 10);
            const bool again = random() % 3 == 0;
            for (Side &side : sides) {
                const int          column = side.base->columnIndex("x");
                kemd::ManagedDatum current;
                side.base->getValue(&current, r, column);
                side.base->setValue(r, column,
                                    again ? current.datum() : Datum::createInteger(value));
            }
            compareSides(where + " row " + std::to_string(r));
        }
    };
    writeX("before");
    for (const Change &change : changes) {
        for (Side &side : sides) {
            change.make(side.chain.get(), side.base, &side.instrumentor);
        }
        compareSides(change.name);
        writeX(change.name);
    }
    for (Side &side : sides) {
        const std::vector<tukp::Table *> tables = side.tables();
        for (std::size_t t = 0; t < side.passive.size(); ++t) {
            tables[t]->removeObserver(side.passive[t].get());
        }
        side.chain->unique->removeObserver(&side.recorder);
        for (tukp::Table *table : tables) {
            dynamic_cast<tukp::InstrumentableTable *>(table)->setInstrumentor(nullptr);
        }
    }
}

// Logs each event it receives, with the counters of the tables it is
// given, read while the event is delivered, when `reading`.
class CountsReader : public TestTableObserver {
  public:
    std::vector<const tukp::Table *> tables;
    std::vector<std::string>         lines;
    bool                             reading = false;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        std::ostringstream line;
        line << event;
        for (const tukp::Table *read : reading ? tables : std::vector<const tukp::Table *>()) {
            for (const std::int64_t count : counters(*read)) {
                line << ' ' << count;
            }
            line << " |";
        }
        lines.push_back(line.str());
        TestTableObserver::processEvent(table, event);
    }
};

TEST(FilterTableTransformerTest, CountsKeptForAChainAreExactWheneverRead)
{
    // A filter carrying writes through the chain it kept counts them, and
    // the filter, column select and buffer get those counts when their
    // counters are read.  Two equal chains over equal bases get the same
    // random steps; on the second every table has a passive observer too,
    // so that every write takes the event path, whose counts are added as
    // they happen.  Steps: runs of up to 12 writes with no read between
    // them; writes the filter reads; the buffer and the unique view made
    // again over the same column select, or the column select too (the old
    // ones gone with counts not yet read); an observer added to and
    // removed from the column
    // select; an instrumentor set and cleared.  In a random quarter of the
    // steps the observer of the last view reads the three views' counters
    // inside each delivery; after a random third of the steps, and at the
    // end, every table's counters and cells are compared.
    struct Side {
        std::vector<std::unique_ptr<TestTableObserver>>     passive;
        CountsReader                                        reader;
        TestTableObserver                                   extra;
        std::vector<std::vector<std::int64_t>>              reads;
        tukp::TestInstrumentor                              instrumentor;
        kyrma::ManagedPtr<tukp::Table>                      owner;
        BasicTable                                         *base = nullptr;
        std::unique_ptr<FilterTableTransformer>             filter;
        std::unique_ptr<tukx::ColumnSelectTableTransformer> select;
        std::unique_ptr<BufferTableTransformer>             buffer;
        std::unique_ptr<tukx::UniqueTableTransformer>       unique;

        std::vector<tukp::Table *> tables() const
        {
            return {base, filter.get(), select.get(), buffer.get(), unique.get()};
        }

        // The buffer and the unique view over the column select, each
        // watched by a passive observer on the event side; `withSelect`:
        // the column select over the filter too.
        void makeTop(bool eventSide, bool withSelect)
        {
            if (unique) {
                unique->removeObserver(&reader);
                if (eventSide) {
                    unique->removeObserver(passive[4].get());
                    buffer->removeObserver(passive[3].get());
                }
                unique.reset();
                buffer.reset();
            }
            if (withSelect) {
                if (select && eventSide) {
                    select->removeObserver(passive[2].get());
                }
                select.reset();
                select = std::make_unique<tukx::ColumnSelectTableTransformer>(
                    nullptr, kyrma::ManagedPtr<tukp::Table>(filter.get(), nullptr, nullptr));
                const tukx::ColumnSelectTableTransformer_Selection selections[] = {
                    {"id", ""}, {"v", "value"}, {"w", ""}};
                select->setSelection(selections, 3);
                if (eventSide) {
                    select->appendObserver(passive[2].get());
                }
            }
            buffer = std::make_unique<BufferTableTransformer>(
                nullptr, kyrma::ManagedPtr<tukp::Table>(select.get(), nullptr, nullptr));
            buffer->setSmartUpdates(true);
            unique = std::make_unique<tukx::UniqueTableTransformer>(
                0, std::vector<std::string>{"id"}, nullptr,
                kyrma::ManagedPtr<tukp::Table>(buffer.get(), nullptr, nullptr));
            unique->appendObserver(&reader);
            reader.tables = {filter.get(), select.get(), buffer.get()};
            if (eventSide) {
                buffer->appendObserver(passive[3].get());
                unique->appendObserver(passive[4].get());
            }
        }
    };
    int runWrites = 0;
    int remade    = 0;
    for (const unsigned seed : {41u, 42u, 43u, 44u}) {
        std::mt19937     random(seed);
        std::vector<int> values;
        for (int i = 0; i < 40; ++i) {
            values.push_back(int(random() % 10));
        }
        std::vector<int> ws;
        for (std::size_t i = 0; i < values.size(); ++i) {
            ws.push_back(int(random() % 10));
        }
        Side sides[2];
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            side.base  = makeBase(&side.owner, values);
            for (std::size_t i = 0; i < values.size(); ++i) {
                side.base->setValue(int(i), 2, Datum::createInteger(ws[i]));
            }
            side.filter = std::make_unique<FilterTableTransformer>(
                nullptr, kyrma::ManagedPtr<tukp::Table>(side.base, nullptr, nullptr));
            const CriterionPtr criteria[] = {
                compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6)};
            side.filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria, 1));
            for (int t = 0; t < 5; ++t) {
                side.passive.push_back(std::make_unique<TestTableObserver>());
            }
            if (k == 1) {
                side.base->appendObserver(side.passive[0].get());
                side.filter->appendObserver(side.passive[1].get());
            }
            side.makeTop(k == 1, true);
        }
        for (int step = 0; step < 300; ++step) {
            const unsigned    pick  = random() % 16;
            const int         rows  = sides[0].base->numRows();
            const int         run   = 1 + int(random() % 12);
            std::vector<int>  writeRows;
            std::vector<int>  writeValues;
            for (int i = 0; i < run; ++i) {
                writeRows.push_back(int(random() % unsigned(rows)));
                writeValues.push_back(int(random() % 4));  // often unchanged
            }
            const bool        compareAll = random() % 3 == 0;
            const bool        reading    = random() % 4 == 0;
            const std::string where      = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (int k = 0; k < 2; ++k) {
                Side &side          = sides[k];
                side.reader.reading = reading;
                if (pick < 11) {
                    for (int i = 0; i < run; ++i) {
                        side.base->setValue(writeRows[std::size_t(i)], 1,
                                            Datum::createInteger(writeValues[std::size_t(i)]));
                    }
                }
                else if (pick == 11) {
                    side.base->setValue(writeRows[0], 2,
                                        Datum::createInteger(writeValues[0] * 3));
                }
                else if (pick == 12) {
                    side.makeTop(k == 1, writeValues[0] % 2 == 0);
                }
                else if (pick == 13) {
                    side.select->appendObserver(&side.extra);
                    side.base->setValue(writeRows[0], 1, Datum::createInteger(writeValues[0]));
                    side.select->removeObserver(&side.extra);
                }
                else if (pick == 14) {
                    side.select->setInstrumentor(&side.instrumentor);
                    side.base->setValue(writeRows[0], 1, Datum::createInteger(writeValues[0]));
                    side.select->setInstrumentor(nullptr);
                }
                else {
                    // One view's counters read in the middle of a run.
                    side.base->setValue(writeRows[0], 1, Datum::createInteger(writeValues[0]));
                    side.reads.push_back(counters(*side.tables()[1 + std::size_t(run % 3)]));
                    side.base->setValue(writeRows[1 % run], 1,
                                        Datum::createInteger(writeValues[1 % run]));
                }
            }
            runWrites += pick < 11 ? run : 0;
            remade += pick == 12;
            ASSERT_EQ(sides[1].reader.lines, sides[0].reader.lines) << where;
            ASSERT_EQ(sides[1].reads, sides[0].reads) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            if (compareAll || step == 299) {
                // Top first or bottom first: each view's read settles.
                std::vector<tukp::Table *> tables[] = {sides[0].tables(), sides[1].tables()};
                if (step % 2 == 1) {
                    std::reverse(tables[0].begin(), tables[0].end());
                    std::reverse(tables[1].begin(), tables[1].end());
                }
                for (std::size_t t = 0; t < tables[0].size(); ++t) {
                    ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                        << where << " table " << t;
                    ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t]))
                        << where << " table " << t;
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            side.unique->removeObserver(&side.reader);
            if (k == 1) {
                const std::vector<tukp::Table *> tables = side.tables();
                for (std::size_t t = 0; t < tables.size(); ++t) {
                    tables[t]->removeObserver(side.passive[t].get());
                }
            }
        }
    }
    EXPECT_LT(3000, runWrites);
    EXPECT_LT(40, remade);
}


// Logs each event it receives; when `reading`, with the cells of the
// tables it is given, read inside the delivery; when `backRow` is set,
// first writes `backValue` into that row of `base`'s column 1 from inside
// the next delivery (once), and when `guest` is set too, then makes it an
// observer of `base` for one more write of that cell and removes it
// again, all inside the delivery.
class HoldReader : public TestTableObserver {
  public:
    std::vector<const tukp::Table *> tables;
    std::vector<std::string>         lines;
    bool                             reading   = false;
    BasicTable                      *base      = nullptr;
    int                              backRow   = -1;
    int                              backValue = 0;
    tukp::TableObserver             *guest     = nullptr;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        std::ostringstream line;
        line << event;
        if (backRow >= 0) {
            const int row = backRow;
            backRow       = -1;
            base->setValue(row, 1, Datum::createInteger(backValue));
            if (guest) {
                base->appendObserver(guest);
                base->setValue(row, 1, Datum::createInteger(backValue + 1));
                base->removeObserver(guest);
            }
        }
        for (const tukp::Table *read : reading ? tables : std::vector<const tukp::Table *>()) {
            for (const std::string &row : cells(*read)) {
                line << ' ' << row;
            }
            line << " |";
        }
        lines.push_back(line.str());
        TestTableObserver::processEvent(table, event);
    }
};

// Logs the cells of `table` into `*lines` when told an event is pending.
class PendingReader : public TestTableObserver {
  public:
    const tukp::Table        *table = nullptr;
    std::vector<std::string> *lines = nullptr;

    void setEventPending(const tukp::Table *pending) override
    {
        for (const std::string &row : cells(*table)) {
            lines->push_back(row);
        }
        TestTableObserver::setEventPending(pending);
    }
};

TEST(FilterTableTransformerTest, ABufferHoldingTheBaseCellsShowsWhatItsCopyWould)
{
    // While a buffer over a column select over a filter takes the writes
    // of one base column through the chain the filter kept, it leaves its
    // copy's cells as they were and compares each write with the old cell
    // the base kept.  Two equal chains over equal bases get the same
    // random steps; the second base has a passive observer, so that no
    // chain is kept and the buffer's copy follows every write.  Each step
    // starts with a run of up to 12 writes of the shown column with no
    // read between them (values often unchanged), then changes one of the
    // rows written, so that its cell is likely held: a write of the
    // criteria's column, of the unique view's key, of a string, a checked
    // write, a transaction, a window writer, a row inserted, removed or
    // moved, buffering on and off around writes, a write from inside a
    // delivery (in half of those with an observer added to the base and
    // removed there around one more write: the chain takes the base's
    // writes with no walk of the base under way), an observer (which
    // reads the buffer when told of a pending event) or an instrumentor
    // set on the base around a write, a read of one cell, a run of writes
    // of a second carried column shown at another index than its own (the
    // hold moves to it and back); every 40 steps the two carried columns'
    // shown indexes are swapped before writes of both.  In a random third of
    // the steps the observer of the last view reads every view's cells
    // inside each delivery; after a random quarter, and at the end, every
    // table's cells and counters are compared.
    static kyrma::NewDeleteAllocator s_strings;
    struct Side {
        TestTableObserver                                   passive;
        PendingReader                                       extra;
        HoldReader                                          reader;
        tukp::TestInstrumentor                              instrumentor;
        kyrma::ManagedPtr<tukp::Table>                      owner;
        BasicTable                                         *base = nullptr;
        std::unique_ptr<FilterTableTransformer>             filter;
        std::unique_ptr<tukx::ColumnSelectTableTransformer> select;
        std::unique_ptr<BufferTableTransformer>             buffer;
        std::unique_ptr<tukx::UniqueTableTransformer>       unique;
        bool                                                swapped = false;

        std::vector<tukp::Table *> tables() const
        {
            return {base, filter.get(), select.get(), buffer.get(), unique.get()};
        }
    };
    int mostHeld  = 0;
    int ranksKept = 0;
    for (const unsigned seed : {51u, 52u, 53u, 54u, 55u}) {
        std::mt19937     random(seed);
        std::vector<int> values;
        std::vector<int> ws;
        for (int i = 0; i < 40; ++i) {
            values.push_back(int(random() % 4));
            ws.push_back(int(random() % 10));
        }
        // Strings in two of the seeds: the base then reads each cell
        // before a write.
        const bool strings = seed % 2 == 0;
        Side       sides[2];
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            side.base  = makeBase(&side.owner, values);
            // A second column the chain carries, shown at another index
            // than its own.
            const tukp::ColumnInfo other[] = {tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN)};
            side.base->insertCols(3, other, 1);
            for (std::size_t i = 0; i < values.size(); ++i) {
                side.base->setValue(int(i), 0, Datum::createInteger(int(i % 7)));
                side.base->setValue(int(i), 2, Datum::createInteger(ws[i]));
                side.base->setValue(int(i), 3, Datum::createInteger(int(i % 5)));
            }
            if (k == 1) {
                side.base->appendObserver(&side.passive);
            }
            side.filter = std::make_unique<FilterTableTransformer>(
                nullptr, kyrma::ManagedPtr<tukp::Table>(side.base, nullptr, nullptr));
            const CriterionPtr criteria[] = {compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6)};
            side.filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria, 1));
            side.select = std::make_unique<tukx::ColumnSelectTableTransformer>(
                nullptr, kyrma::ManagedPtr<tukp::Table>(side.filter.get(), nullptr, nullptr));
            const tukx::ColumnSelectTableTransformer_Selection selections[] = {
                {"id", ""}, {"v", "value"}, {"x", ""}, {"w", ""}};
            side.select->setSelection(selections, 4);
            side.buffer = std::make_unique<BufferTableTransformer>(
                nullptr, kyrma::ManagedPtr<tukp::Table>(side.select.get(), nullptr, nullptr));
            side.buffer->setSmartUpdates(true);
            side.unique = std::make_unique<tukx::UniqueTableTransformer>(
                0, std::vector<std::string>{"id"}, nullptr,
                kyrma::ManagedPtr<tukp::Table>(side.buffer.get(), nullptr, nullptr));
            side.unique->appendObserver(&side.reader);
            side.reader.tables = {side.buffer.get(), side.unique.get()};
            side.extra.table   = side.buffer.get();
            side.extra.lines   = &side.reader.lines;
            side.reader.base   = side.base;
        }
        for (int step = 0; step < 400; ++step) {
            const unsigned   pick = random() % 21;
            const int        rows = sides[0].base->numRows();
            const int        run  = 1 + int(random() % 12);
            std::vector<int> writeRows;
            std::vector<int> writeValues;
            for (int i = 0; i < run; ++i) {
                writeRows.push_back(int(random() % unsigned(rows)));
                writeValues.push_back(int(random() % 4));  // often unchanged
            }
            const int         spot       = int(random() % unsigned(rows));
            const bool        compareAll = random() % 4 == 0;
            const bool        reading    = random() % 3 == 0;
            const std::string where      = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick " + std::to_string(pick);
            for (int k = 0; k < 2; ++k) {
                Side       &side = sides[k];
                BasicTable *base = side.base;
                const auto  write = [&](int i) {
                    base->setValue(writeRows[std::size_t(i)], 1,
                                   Datum::createInteger(writeValues[std::size_t(i)]));
                };
                side.reader.reading = reading;
                for (int i = 0; i < run; ++i) {
                    write(i);
                }
                // A row just written, and a new value for it.
                const int held  = writeRows[std::size_t(spot) % writeRows.size()];
                const int fresh = writeValues[std::size_t(spot) % writeValues.size()] + 1;
                if (pick == 8) {
                    base->setValue(held, 2, Datum::createInteger(fresh * 3));
                }
                else if (pick == 9) {
                    base->setValue(held, 0, Datum::createInteger(fresh));
                    write(0);
                }
                else if (pick == 10 && strings) {
                    const Datum text = Datum::copyString("a text with a block", &s_strings);
                    base->setValue(held, 1, text);
                    Datum::destroy(text, &s_strings);
                    write(0);
                }
                else if (pick == 11) {
                    tukp::TableError error;
                    EXPECT_EQ(0, base->setValueChecked(&error, held, 1, Datum::createInteger(fresh)));
                    write(0);
                }
                else if (pick == 12) {
                    base->beginTransaction();
                    for (int i = 0; i < run; ++i) {
                        base->setValue(writeRows[std::size_t(i)], 1,
                                       Datum::createInteger(writeValues[std::size_t(i)] + 1));
                    }
                    base->endTransaction();
                    write(0);
                }
                else if (pick == 13) {
                    kyrma::ManagedPtr<tukp::WindowWriter> writer;
                    base->windowWriter(&writer, tukt::CellRange{held, 1, 1, 1});
                    writer->setValue(0, 0, Datum::createInteger(fresh));
                    writer.reset();
                    write(0);
                }
                else if (pick == 14) {
                    const unsigned edit = unsigned(step) % 3;
                    if (edit == 0) {
                        base->insertRows(tukt::IndexRange{spot, 1});
                        base->setValue(spot, 0, Datum::createInteger(spot % 7));
                        base->setValue(spot, 1, Datum::createInteger(fresh));
                        base->setValue(spot, 2, Datum::createInteger(spot % 10));
                    }
                    else if (edit == 1 && rows > 30) {
                        base->removeRows(tukt::IndexRange{spot, 1});
                    }
                    else {
                        base->moveRows(tukt::IndexMove{spot, 1, (spot * 7) % rows});
                    }
                    for (int i = 0; i < run; ++i) {
                        if (writeRows[std::size_t(i)] < base->numRows()) {
                            base->setValue(writeRows[std::size_t(i)], 1,
                                           Datum::createInteger(writeValues[std::size_t(i)] + 2));
                        }
                    }
                }
                else if (pick == 15) {
                    side.buffer->enableBuffering();
                    for (int i = 0; i < run; ++i) {
                        base->setValue(writeRows[std::size_t(i)], 1,
                                       Datum::createInteger(writeValues[std::size_t(i)] + 1));
                    }
                    side.reader.lines.push_back(cells(*side.buffer).front());
                    side.buffer->disableBuffering();
                    write(0);
                }
                else if (pick == 16) {
                    // Back into the base from inside the delivery of a
                    // write, before the next comes; in every other such
                    // step with an observer of the base added and removed
                    // inside the delivery too.
                    side.reader.backRow   = held;
                    side.reader.backValue = fresh;
                    side.reader.guest     = step % 2 == 0 ? &side.extra : nullptr;
                    write(0);
                    side.reader.backRow = -1;
                    side.reader.guest   = nullptr;
                    write(1 % run);
                }
                else if (pick == 17) {
                    base->appendObserver(&side.extra);
                    base->setValue(held, 1, Datum::createInteger(fresh));
                    base->removeObserver(&side.extra);
                    write(0);
                }
                else if (pick == 18) {
                    base->setInstrumentor(&side.instrumentor);
                    base->setValue(held, 1, Datum::createInteger(fresh));
                    base->setInstrumentor(nullptr);
                    write(0);
                }
                else if (pick == 19) {
                    // One cell of the buffer and one of the unique view
                    // read in the middle of a run.
                    kemd::ManagedDatum buffer;
                    std::ostringstream text;
                    if (side.buffer->numRows() > 0) {
                        const int row = spot % side.buffer->numRows();
                        const int          shown = side.swapped ? 2 : 1;
                        text << *side.buffer->valuePtr(&buffer, row, shown);
                        kemd::ManagedDatum got;
                        side.buffer->getValue(&got, row, shown);
                        text << ' ' << got.datum();
                    }
                    if (side.unique->numRows() > 0) {
                        text << ' '
                             << *side.unique->valuePtr(&buffer, spot % side.unique->numRows(), 1);
                    }
                    side.reader.lines.push_back(text.str());
                    write(0);
                }
                else if (pick == 20) {
                    // A run of the other carried column: the hold moves
                    // to it, and back with the next write.
                    for (int i = 0; i < run; ++i) {
                        base->setValue(writeRows[std::size_t(i)], 3,
                                       Datum::createInteger(writeValues[std::size_t(i)]));
                    }
                    write(0);
                }
                if (step % 40 == 20) {
                    // The two carried columns shown at each other's index
                    // (or back), outside the random sequence: a hold at
                    // the index a column had is over, and the chain is
                    // kept again at the new one.
                    side.swapped = !side.swapped;
                    const tukx::ColumnSelectTableTransformer_Selection plain[] = {
                        {"id", ""}, {"v", "value"}, {"x", ""}, {"w", ""}};
                    const tukx::ColumnSelectTableTransformer_Selection swapped[] = {
                        {"id", ""}, {"x", ""}, {"v", "value"}, {"w", ""}};
                    side.select->setSelection(side.swapped ? swapped : plain, 4);
                    for (int i = 0; i < run; ++i) {
                        write(i);
                    }
                    base->setValue(held, 3, Datum::createInteger(fresh));
                    write(0);
                }
                if (step == 350) {
                    // Values equal to the cells' but other datums: the
                    // doubles of the integers just written, then zeros of
                    // either sign.  A view that keeps an equal value keeps
                    // the datum it had, so the holding side holds no more
                    // (late in the run, outside the random sequence: the
                    // holds before are the rest's).  In odd seeds the
                    // doubles come in a transaction first, so that the
                    // copy keeps the integers before any hold of the rows.
                    const auto doubles = [&] {
                        for (int i = 0; i < run; ++i) {
                            base->setValue(writeRows[std::size_t(i)], 1,
                                           Datum::createDouble(writeValues[std::size_t(i)]));
                        }
                    };
                    if (seed % 2 == 1) {
                        base->beginTransaction();
                        doubles();
                        base->endTransaction();
                    }
                    doubles();
                    if (seed % 2 == 0) {
                        for (int i = 0; i < run; ++i) {
                            base->setValue(writeRows[std::size_t(i)], 1, Datum::createDouble(0.0));
                            base->setValue(writeRows[std::size_t(i)], 1, Datum::createDouble(-0.0));
                        }
                    }
                    write(0);
                    // Each cell's type and word, not only its value.
                    std::ostringstream forms;
                    kemd::ManagedDatum cell;
                    for (int row = 0; row < side.buffer->numRows(); ++row) {
                        side.buffer->getValue(&cell, row, side.swapped ? 2 : 1);
                        forms << int(cell.datum().type()) << ':' << cell.datum().word() << ' ';
                    }
                    side.reader.lines.push_back(forms.str());
                }
            }
            mostHeld = std::max(mostHeld, sides[0].buffer->heldRowCount());
            ASSERT_EQ(0, sides[1].buffer->heldRowCount()) << where;
            ranksKept += sides[0].filter->keepsViewRows();
            ASSERT_FALSE(sides[1].filter->keepsViewRows()) << where;
            ASSERT_EQ(sides[1].reader.lines, sides[0].reader.lines) << where;
            if (compareAll || step == 399) {
                // Top first or bottom first.
                std::vector<tukp::Table *> tables[] = {sides[0].tables(), sides[1].tables()};
                if (step % 2 == 1) {
                    std::reverse(tables[0].begin(), tables[0].end());
                    std::reverse(tables[1].begin(), tables[1].end());
                }
                for (std::size_t t = 0; t < tables[0].size(); ++t) {
                    ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            sides[k].unique->removeObserver(&sides[k].reader);
        }
        sides[1].base->removeObserver(&sides[1].passive);
    }
    // The holding side held: many rows at once, not read in between; and
    // its filter read its view rows from a copy of the ranks in many steps.
    EXPECT_LT(15, mostHeld);
    EXPECT_LT(100, ranksKept);
}

// Writes one more cell of the base inside a transaction from within the
// delivery it observes, when armed: a write that comes while the base is
// still delivering its own.
class WritingObserver : public TestTableObserver {
  public:
    BasicTable *base  = nullptr;
    int         row   = -1;
    int         column = 0;
    int         value = 0;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        TestTableObserver::processEvent(table, event);
        if (row < 0) {
            return;
        }
        const int at = row;
        row          = -1;  // once: the write's own event comes here too
        base->beginTransaction();
        base->setValue(at, column, Datum::createInteger(value));
        base->endTransaction();
    }
};

TEST(FilterTableTransformerTest, TakenWritesOfWideBasesMatchTheEventPath)
{
    // Two filters over equal bases of up to 90 columns, each under a unique
    // view keyed by a random column, get the same random writes of any
    // column.  The first's base has the filter as its only observer, so
    // that the filter takes one-cell writes of the columns its criteria do
    // not read, and the unique view those of other columns than its key;
    // the second's base has a passive observer too, which sends every
    // write through the event path.  The criteria read random columns below
    // and above 64 (or a name that resolves to none) and change now and
    // then; a column inserted in front moves every criterion's column and
    // the key one on, across 64 too; an extra observer comes and goes on
    // the first base; an observer of the unique view writes into the base
    // inside a delivery.  The views' events, attributes, counters and cells
    // must be the same.
    struct Side {
        BasicTable                                   *base   = nullptr;
        FilterTableTransformer                       *filter = nullptr;
        ChainRecorder                                 recorder;
        WritingObserver                               writer;
        TestTableObserver                             passive;
        std::unique_ptr<tukx::UniqueTableTransformer> view;
    };
    int taken = 0;
    int read  = 0;
    for (const unsigned seed : {31u, 32u, 33u, 34u, 35u, 36u}) {
        std::mt19937 random(seed);
        const int    columns   = 3 + int(random() % 88);
        const int    rows      = 16;
        const int    keepMode  = int(random() % 2);
        const int    keyColumn = int(random() % unsigned(columns));
        std::vector<int> cellValues;
        for (int i = 0; i < rows * columns; ++i) {
            cellValues.push_back(int(random() % 10));
        }
        Side sides[2];
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            auto  table = kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
            for (int c = 0; c < columns; ++c) {
                const tukp::ColumnInfo info("c" + std::to_string(c),
                                            tukp::ColumnType::e_UNKNOWN);
                table->insertCols(c, &info, 1);
            }
            table->appendRows(rows);
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    table->setValue(r, c, Datum::createInteger(cellValues[r * columns + c]));
                }
            }
            side.base   = table.get();
            auto filter = kyrma::ManagedPtrUtil::make<FilterTableTransformer>(
                nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
            side.filter = filter.get();
            side.view   = std::make_unique<tukx::UniqueTableTransformer>(
                keepMode, std::vector<std::string>{"c" + std::to_string(keyColumn)}, nullptr,
                kyrma::ManagedPtr<tukp::Table>(std::move(filter)));
            side.recorder.views = {side.filter, side.view.get()};
            side.writer.base    = side.base;
            side.view->appendObserver(&side.recorder);
            side.view->appendObserver(&side.writer);
            if (k == 1) {
                side.base->appendObserver(&side.passive);
            }
        }
        bool extra = false;  // the first base's extra observer
        for (int step = 0; step < 300; ++step) {
            const unsigned pick   = random() % 16;
            const int      width  = sides[0].base->numColumns();
            const int      row    = int(random() % unsigned(rows));
            const int      column = int(random() % unsigned(width));
            const int      value  = int(random() % 10);
            Criteria       criteria;
            if (pick == 12) {
                const int count = 1 + int(random() % 3);
                for (int i = 0; i < count; ++i) {
                    const unsigned    named = random() % unsigned(width + 1);
                    const std::string name  = named == unsigned(width)
                                                  ? std::string("none")
                                                  : "c" + std::to_string(named);
                    criteria.push_back(compare(SimpleFilterCriterion::e_LESS_THAN,
                                               name.c_str(), 3 + int(random() % 7)));
                }
            }
            const bool arm     = random() % 6 == 0;
            const int  armRow  = int(random() % unsigned(rows));
            const int  armCell = int(random() % unsigned(width));
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (Side &side : sides) {
                if (arm) {
                    side.writer.row    = armRow;
                    side.writer.column = armCell;
                    side.writer.value  = value;
                }
                if (pick < 10) {
                    side.base->setValue(row, column, Datum::createInteger(value));
                }
                else if (pick == 10) {
                    side.base->beginTransaction();
                    side.base->setValue(row, column, Datum::createInteger(value));
                    side.base->setValue((row + 1) % rows, column,
                                        Datum::createInteger(9 - value));
                    side.base->endTransaction();
                }
                else if (pick == 11 && width < 100) {
                    const tukp::ColumnInfo info("front" + std::to_string(step),
                                                tukp::ColumnType::e_UNKNOWN);
                    side.base->insertCols(0, &info, 1);
                }
                else if (pick == 12) {
                    side.filter->setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
                }
                else if (pick == 13 && &side == &sides[0]) {
                    if (extra) {
                        side.base->removeObserver(&side.passive);
                    }
                    else {
                        side.base->appendObserver(&side.passive);
                    }
                }
                else if (pick == 14) {
                    // A column the criteria read, mostly.
                    const std::pmr::vector<int> &dependent =
                        side.filter->dependentColumns();
                    const int at = dependent.empty() || dependent[0] < 0
                                       ? column
                                       : dependent[std::size_t(value) % dependent.size()];
                    if (at >= 0 && at < width) {
                        side.base->setValue(row, at, Datum::createInteger(value));
                    }
                }
                else if (pick == 15) {
                    // The key column.
                    const int at = side.base->columnIndex("c" + std::to_string(keyColumn));
                    side.base->setValue(row, at, Datum::createInteger(value % 4));
                }
                side.writer.row = -1;
            }
            if (pick == 13) {
                extra = !extra;
            }
            if (pick < 10 && !extra && !sides[0].filter->filterCriteria().empty()) {
                const std::pmr::vector<int> &dependent = sides[0].filter->dependentColumns();
                const bool reads =
                    std::find(dependent.begin(), dependent.end(), column) != dependent.end();
                taken += !reads;
                read += reads;
            }
            ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
            ASSERT_EQ(sides[1].writer.events(), sides[0].writer.events()) << where;
            ASSERT_EQ(counters(*sides[1].filter), counters(*sides[0].filter)) << where;
            ASSERT_EQ(cells(*sides[1].filter), cells(*sides[0].filter)) << where;
            ASSERT_EQ(counters(*sides[1].view), counters(*sides[0].view)) << where;
            ASSERT_EQ(cells(*sides[1].view), cells(*sides[0].view)) << where;
            ASSERT_EQ(sides[1].filter->dependentColumns(), sides[0].filter->dependentColumns())
                << where;
        }
        for (Side &side : sides) {
            if (&side == &sides[1] || extra) {
                side.base->removeObserver(&side.passive);
            }
            side.view->removeObserver(&side.writer);
            side.view->removeObserver(&side.recorder);
        }
    }
    // Both kinds of write came up often.
    EXPECT_LT(200, taken);
    EXPECT_LT(20, read);
}

// A chain of views of random kinds in random order over a base of "id"
// (a key of few values here), "v" and "w": filters, column selects,
// buffers and unique views, each configured at random, the last owning the
// others.
struct RandomChain {
    kyrma::ManagedPtr<tukp::Table>        top;
    BasicTable                           *base = nullptr;
    std::vector<tukp::Table *>            views;  // bottom up
    std::vector<BufferTableTransformer *> buffers;

    // Cell (r, c) of the base is `cellValues[3 * r + c]`.
    RandomChain(const std::vector<int> &cellValues, int rows, std::mt19937 *random)
    {
        kyrma::ManagedPtr<tukp::Table> owner;
        base = makeBase(&owner, std::vector<int>(std::size_t(rows), 0));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 3; ++c) {
                base->setValue(r, c, Datum::createInteger(cellValues[std::size_t(r * 3 + c)]));
            }
        }
        const char *const names[] = {"id", "v", "w"};
        top                = std::move(owner);
        const int length   = 1 + int((*random)() % 5);
        for (int i = 0; i < length; ++i) {
            const unsigned kind = (*random)() % 4;
            if (kind == 0) {
                auto view = kyrma::ManagedPtrUtil::make<FilterTableTransformer>(
                    nullptr, nullptr, std::move(top));
                Criteria criteria;
                if ((*random)() % 5 != 0) {
                    const char *name = names[1 + (*random)() % 2];
                    criteria.push_back(compare(SimpleFilterCriterion::e_LESS_THAN, name,
                                               2 + int((*random)() % 7)));
                }
                view->setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
                views.push_back(view.get());
                top = kyrma::ManagedPtr<tukp::Table>(std::move(view));
            }
            else if (kind == 1) {
                auto view = kyrma::ManagedPtrUtil::make<tukx::ColumnSelectTableTransformer>(
                    nullptr, nullptr, std::move(top));
                std::vector<tukx::ColumnSelectTableTransformer_Selection> selections = {
                    {"id", ""}, {"v", ""}, {"w", ""}};
                std::shuffle(selections.begin(), selections.end(), *random);
                if ((*random)() % 4 == 0) {
                    selections.push_back({"v", "again"});  // "v" shown twice
                }
                view->setSelection(selections.data(), int(selections.size()));
                views.push_back(view.get());
                top = kyrma::ManagedPtr<tukp::Table>(std::move(view));
            }
            else if (kind == 2) {
                auto view = kyrma::ManagedPtrUtil::make<BufferTableTransformer>(
                    nullptr, nullptr, std::move(top));
                view->setSmartUpdates((*random)() % 4 != 0);
                views.push_back(view.get());
                buffers.push_back(view.get());
                top = kyrma::ManagedPtr<tukp::Table>(std::move(view));
            }
            else {
                const int                      keepMode = int((*random)() % 2);
                const std::vector<std::string> keys     = {(*random)() % 3 == 0 ? "v" : "id"};
                auto view = kyrma::ManagedPtrUtil::make<tukx::UniqueTableTransformer>(
                    nullptr, keepMode, keys, nullptr, std::move(top));
                views.push_back(view.get());
                top = kyrma::ManagedPtr<tukp::Table>(std::move(view));
            }
        }
    }

    std::vector<tukp::Table *> tables() const
    {
        std::vector<tukp::Table *> all = {base};
        all.insert(all.end(), views.begin(), views.end());
        return all;
    }
};

TEST(FilterTableTransformerTest, RandomChainsDeliverAsTheEventPathDoes)
{
    // Two equal chains of random views (kinds, order and settings) over
    // equal bases get the same random edits.  In the first every table has
    // the one observer above it, so that views take their bases' one-cell
    // writes and empty events without an event made; in the second every
    // table has a passive observer as well, which sends everything through
    // the event path.  An extra observer comes and goes on a random table
    // of the first; an observer of the last view writes into the base inside
    // a transaction from within a delivery; buffers start and stop
    // buffering; a random view is instrumented now and then.  What the last
    // view delivers with the attributes in force, what the writer saw, each
    // table's counters, cells and pending flag, and the instrumentors' logs
    // must be the same.
    struct Side {
        ChainRecorder                                   recorder;
        WritingObserver                                 writer;
        TestTableObserver                               extra;
        std::vector<std::unique_ptr<TestTableObserver>> passive;
        tukp::TestInstrumentor                          instrumentor;
        std::unique_ptr<RandomChain>                    chain;
    };
    std::size_t delivered = 0;
    for (unsigned seed = 41; seed < 53; ++seed) {
        std::mt19937     random(seed);
        const int        rows = 12 + int(random() % 8);
        std::vector<int> cellValues;
        for (int i = 0; i < rows * 3; ++i) {
            cellValues.push_back(int(random() % (i % 3 == 0 ? 4 : 10)));
        }
        const std::mt19937 shape = random;
        Side               sides[2];
        for (int k = 0; k < 2; ++k) {
            Side        &side = sides[k];
            std::mt19937 own  = shape;  // both chains alike
            side.chain        = std::make_unique<RandomChain>(cellValues, rows, &own);
            if (k == 0) {
                random = own;
            }
            side.recorder.views = std::vector<const void *>(side.chain->views.begin(),
                                                            side.chain->views.end());
            side.writer.base    = side.chain->base;
            side.chain->top->appendObserver(&side.recorder);
            side.chain->top->appendObserver(&side.writer);
            if (k == 1) {
                for (tukp::Table *table : side.chain->tables()) {
                    side.passive.push_back(std::make_unique<TestTableObserver>());
                    table->appendObserver(side.passive.back().get());
                }
            }
        }
        const std::size_t tableCount = sides[0].chain->tables().size();
        int               extraAt    = -1;  // the first side's extra observer
        for (int step = 0; step < 250; ++step) {
            const unsigned pick   = random() % 20;
            const int      row    = int(random() % unsigned(rows));
            const int      column = pick < 10 ? 1 : pick < 13 ? 2 : pick == 13 ? 0 : 1;
            const int      value  = int(random() % (column == 0 ? 4 : 10));
            const int      other  = int(random() % 10);
            const std::size_t at  = random() % tableCount;
            const bool     arm    = random() % 5 == 0;
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (Side &side : sides) {
                RandomChain &chain = *side.chain;
                if (arm) {
                    side.writer.row    = (row + other) % rows;
                    side.writer.column = 1 + other % 2;
                    side.writer.value  = other;
                }
                if (pick < 14) {
                    chain.base->setValue(row, column, Datum::createInteger(value));
                }
                else if (pick == 14) {
                    chain.base->beginTransaction();
                    chain.base->setValue(row, 1, Datum::createInteger(value));
                    chain.base->setValue((row + other) % rows, 2, Datum::createInteger(other));
                    chain.base->endTransaction();
                }
                else if (pick == 15) {
                    // The first side only: the second's tables all have two.
                    tukp::Table *table =
                        chain.tables()[extraAt >= 0 ? std::size_t(extraAt) : at];
                    if (&side == &sides[0] && extraAt >= 0) {
                        table->removeObserver(&side.extra);
                    }
                    else if (&side == &sides[0]) {
                        table->appendObserver(&side.extra);
                    }
                }
                else if (pick == 16 && !chain.buffers.empty()) {
                    BufferTableTransformer *buffer =
                        chain.buffers[std::size_t(other) % chain.buffers.size()];
                    if (buffer->isBuffering()) {
                        buffer->disableBuffering();
                    }
                    else {
                        buffer->enableBuffering();
                    }
                }
                else if (pick == 17) {
                    // One view instrumented, or none.
                    for (tukp::Table *view : chain.views) {
                        dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
                    }
                    if (other % 2 == 0) {
                        dynamic_cast<tukp::InstrumentableTable *>(
                            chain.views[std::size_t(other) % chain.views.size()])
                            ->setInstrumentor(&side.instrumentor);
                    }
                }
                else {
                    // Written again with what it holds: a buffer passes nothing on.
                    kemd::ManagedDatum current;
                    chain.base->getValue(&current, row, 1);
                    chain.base->setValue(row, 1, current.datum());
                }
                side.writer.row = -1;
            }
            if (pick == 15) {
                extraAt = extraAt >= 0 ? -1 : int(at);
            }
            ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
            ASSERT_EQ(sides[1].writer.events(), sides[0].writer.events()) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            const std::vector<tukp::Table *> tables[] = {sides[0].chain->tables(),
                                                         sides[1].chain->tables()};
            for (std::size_t t = 0; t < tableCount; ++t) {
                ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                    << where << " table " << t;
                ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
            }
            for (std::size_t t = 1; t < tableCount; ++t) {
                ASSERT_EQ(dynamic_cast<tukp::TableObserver *>(tables[1][t])->isEventPending(),
                          dynamic_cast<tukp::TableObserver *>(tables[0][t])->isEventPending())
                    << where << " table " << t;
            }
        }
        delivered += sides[0].recorder.lines.size();
        for (Side &side : sides) {
            const std::vector<tukp::Table *> tables = side.chain->tables();
            for (std::size_t t = 0; t < side.passive.size(); ++t) {
                tables[t]->removeObserver(side.passive[t].get());
            }
            if (&side == &sides[0] && extraAt >= 0) {
                tables[std::size_t(extraAt)]->removeObserver(&side.extra);
            }
            side.chain->top->removeObserver(&side.writer);
            side.chain->top->removeObserver(&side.recorder);
            for (tukp::Table *view : side.chain->views) {
                dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
            }
        }
    }
    EXPECT_LT(2000u, delivered);
}

TEST(FilterTableTransformerTest, RandomChainsWithTransactionsOnTheirViewsDeliverAsTheEventPathDoes)
{
    // Two equal chains of random views over equal bases, the first taking
    // one-cell writes and empty events view by view, the second, all of
    // whose tables have a passive observer too, sending them through the
    // event path.  Transactions open and close, nested at times, on random
    // tables of the chain, views as well as the base, around runs of base
    // writes, so that a view holding a transaction folds what comes up to
    // it until its end; a random view is instrumented now and then, inside
    // such a transaction as well.  The last view's deliveries with the
    // attributes in force, each table's counters, cells and transaction
    // state, and the instrumentors' logs must be the same.  (The pending
    // flags differ by design here: a transaction opened on a view of two
    // observers announces itself to them, on a view of one it does not.)
    struct Side {
        ChainRecorder                                   recorder;
        std::vector<std::unique_ptr<TestTableObserver>> passive;
        tukp::TestInstrumentor                          instrumentor;
        std::unique_ptr<RandomChain>                    chain;
    };
    std::size_t delivered = 0;
    int         folded    = 0;  // base writes made with a view's transaction open
    for (unsigned seed = 71; seed < 83; ++seed) {
        std::mt19937     random(seed);
        const int        rows = 10 + int(random() % 8);
        std::vector<int> cellValues;
        for (int i = 0; i < rows * 3; ++i) {
            cellValues.push_back(int(random() % (i % 3 == 0 ? 4 : 10)));
        }
        const std::mt19937 shape = random;
        Side               sides[2];
        for (int k = 0; k < 2; ++k) {
            Side        &side = sides[k];
            std::mt19937 own  = shape;  // both chains alike
            side.chain        = std::make_unique<RandomChain>(cellValues, rows, &own);
            if (k == 0) {
                random = own;
            }
            side.recorder.views = std::vector<const void *>(side.chain->views.begin(),
                                                            side.chain->views.end());
            side.chain->top->appendObserver(&side.recorder);
            if (k == 1) {
                for (tukp::Table *table : side.chain->tables()) {
                    side.passive.push_back(std::make_unique<TestTableObserver>());
                    table->appendObserver(side.passive.back().get());
                }
            }
        }
        const std::size_t   tableCount = sides[0].chain->tables().size();
        std::vector<size_t> open;  // the tables of the open transactions, in order
        for (int step = 0; step < 250; ++step) {
            const unsigned    pick   = random() % 16;
            const int         row    = int(random() % unsigned(rows));
            const int         column = pick < 8 ? 1 : pick < 10 ? 2 : 0;
            const int         value  = int(random() % (column == 0 ? 4 : 10));
            const std::size_t at     = random() % tableCount;
            const int         other  = int(random() % 10);
            const std::string where  = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (Side &side : sides) {
                RandomChain                     &chain  = *side.chain;
                const std::vector<tukp::Table *> tables = chain.tables();
                if (pick < 11) {
                    chain.base->setValue(row, column, Datum::createInteger(value));
                }
                else if (pick < 13 && open.size() < 3) {
                    tables[at]->beginTransaction();
                }
                else if (pick < 15 && !open.empty()) {
                    tables[open.back()]->endTransaction();
                }
                else if (pick == 15) {
                    // One view instrumented, or none.
                    for (tukp::Table *view : chain.views) {
                        dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
                    }
                    if (other % 2 == 0) {
                        dynamic_cast<tukp::InstrumentableTable *>(
                            chain.views[std::size_t(other) % chain.views.size()])
                            ->setInstrumentor(&side.instrumentor);
                    }
                }
            }
            if (pick < 11) {
                folded += std::any_of(open.begin(), open.end(),
                                      [](std::size_t t) { return t > 0; });
            }
            else if (pick < 13 && open.size() < 3) {
                open.push_back(at);
            }
            else if (pick < 15 && !open.empty()) {
                open.pop_back();
            }
            ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            const std::vector<tukp::Table *> tables[] = {sides[0].chain->tables(),
                                                         sides[1].chain->tables()};
            for (std::size_t t = 0; t < tableCount; ++t) {
                ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                    << where << " table " << t;
                if (open.empty()) {
                    // Views above an open transaction are behind their
                    // bases until it ends: read only when all are in step.
                    ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t]))
                        << where << " table " << t;
                }
                ASSERT_EQ(tables[1][t]->isTransactionActive(), tables[0][t]->isTransactionActive())
                    << where << " table " << t;
            }
        }
        for (Side &side : sides) {
            const std::vector<tukp::Table *> tables = side.chain->tables();
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                tables[*it]->endTransaction();
            }
        }
        ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << "seed " << seed;
        delivered += sides[0].recorder.lines.size();
        for (Side &side : sides) {
            const std::vector<tukp::Table *> tables = side.chain->tables();
            for (std::size_t t = 0; t < side.passive.size(); ++t) {
                tables[t]->removeObserver(side.passive[t].get());
            }
            side.chain->top->removeObserver(&side.recorder);
            for (tukp::Table *view : side.chain->views) {
                dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
            }
        }
    }
    // Deliveries came often, and many writes met a view's open transaction.
    EXPECT_LT(500u, delivered);
    EXPECT_LT(300, folded);
}

// The calling thread's attribute context printed as `printedContext` does,
// each of `views`' "ObjectId" values given as "view" and its index: the
// same text for two chains alike.
std::string contextOfViews(const std::vector<tukp::Table *> &views)
{
    std::string text = printedContext();
    for (std::size_t i = 0; i < views.size(); ++i) {
        const std::string id =
            "ObjectId = " + std::to_string(std::int64_t(reinterpret_cast<std::intptr_t>(views[i])));
        for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id, at)) {
            text.replace(at, id.size(), "ObjectId = view" + std::to_string(i));
        }
    }
    return text;
}

// Observes the last view of a chain: logs each event, with the attribute
// context read at random deliveries (the others leave the views' deferred
// attributes unlisted, as a delivery under which no one reads does), and
// inside some deliveries opens a transaction on the chain's base that
// writes a cell and may append a row, once for a delivery and its own.
class RandomContextReader : public TestTableObserver {
  public:
    std::mt19937               random;
    BasicTable                *base = nullptr;
    std::vector<tukp::Table *> views;
    std::vector<std::string>   lines;
    bool                       writing = false;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        std::ostringstream line;
        line << event;
        const unsigned pick = random() % 8;
        if (pick < 3) {
            line << " in " << contextOfViews(views);
        }
        lines.push_back(line.str());
        TestTableObserver::processEvent(table, event);
        if (pick == 0 && !writing) {
            writing        = true;
            const int rows = base->numRows();
            base->beginTransaction();
            base->setValue(int(random() % unsigned(rows)), 1 + int(random() % 2),
                           Datum::createInteger(int(random() % 10)));
            if (random() % 3 == 0 && rows < 40) {
                base->appendRows(1);
            }
            base->endTransaction();
            writing = false;
        }
    }
};

TEST(FilterTableTransformerTest, RandomChainsReadAtRandomDeliverAsTheEventPathDoes)
{
    // Two equal chains of random views over equal bases get the same
    // random writes, as in the test above, the first taking one-cell
    // writes view by view, the second, all of whose tables have a passive
    // observer too, sending them through the event path.  Here the last
    // view's observer reads the attribute context only now and then, so
    // that the views' attributes are sometimes listed and sometimes not
    // when their scopes end, and opens a transaction on the base from
    // inside some deliveries; some writes come under a container of the
    // writer's own, pushed at once; an extra observer comes and goes on a
    // random table of the first chain; a random view is instrumented now
    // and then.  The events with the contexts read, each table's counters,
    // cells and pending flag, and the instrumentors' logs must be the same,
    // and nothing stays pushed after a write.
    struct Side {
        RandomContextReader                             reader;
        TestTableObserver                               extra;
        std::vector<std::unique_ptr<TestTableObserver>> passive;
        tukp::TestInstrumentor                          instrumentor;
        std::unique_ptr<RandomChain>                    chain;
    };
    const std::string before = printedContext();
    std::size_t       read   = 0;
    for (unsigned seed = 61; seed < 71; ++seed) {
        std::mt19937     random(seed);
        const int        rows = 12 + int(random() % 8);
        std::vector<int> cellValues;
        for (int i = 0; i < rows * 3; ++i) {
            cellValues.push_back(int(random() % (i % 3 == 0 ? 4 : 10)));
        }
        const std::mt19937 shape  = random;
        const unsigned     reader = unsigned(random());
        Side               sides[2];
        for (int k = 0; k < 2; ++k) {
            Side        &side = sides[k];
            std::mt19937 own  = shape;  // both chains alike
            side.chain        = std::make_unique<RandomChain>(cellValues, rows, &own);
            if (k == 0) {
                random = own;
            }
            side.reader.random.seed(reader);
            side.reader.base  = side.chain->base;
            side.reader.views = side.chain->views;
            side.chain->top->appendObserver(&side.reader);
            if (k == 1) {
                for (tukp::Table *table : side.chain->tables()) {
                    side.passive.push_back(std::make_unique<TestTableObserver>());
                    table->appendObserver(side.passive.back().get());
                }
            }
        }
        const std::size_t tableCount = sides[0].chain->tables().size();
        int               extraAt    = -1;  // the first side's extra observer
        for (int step = 0; step < 200; ++step) {
            const unsigned    pick   = random() % 20;
            const int         height = sides[0].chain->base->numRows();
            const int         row    = int(random() % unsigned(height));
            const int         column = pick < 12 ? 1 : pick < 14 ? 2 : pick == 14 ? 0 : 1;
            const int         value  = int(random() % (column == 0 ? 4 : 10));
            const int         other  = int(random() % 10);
            const std::size_t at     = random() % tableCount;
            const std::string where  = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick "
                                      + std::to_string(pick);
            for (Side &side : sides) {
                RandomChain &chain = *side.chain;
                if (pick < 15) {
                    chain.base->setValue(row, column, Datum::createInteger(value));
                }
                else if (pick == 15) {
                    // The first side only: the second's tables all have two.
                    tukp::Table *table =
                        chain.tables()[extraAt >= 0 ? std::size_t(extraAt) : at];
                    if (&side == &sides[0] && extraAt >= 0) {
                        table->removeObserver(&side.extra);
                    }
                    else if (&side == &sides[0]) {
                        table->appendObserver(&side.extra);
                    }
                }
                else if (pick == 16) {
                    chain.base->beginTransaction();
                    chain.base->setValue(row, 1, Datum::createInteger(value));
                    chain.base->setValue((row + other) % height, 2, Datum::createInteger(other));
                    chain.base->endTransaction();
                }
                else if (pick == 17) {
                    // One view instrumented, or none.
                    for (tukp::Table *view : chain.views) {
                        dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
                    }
                    if (other % 2 == 0) {
                        dynamic_cast<tukp::InstrumentableTable *>(
                            chain.views[std::size_t(other) % chain.views.size()])
                            ->setInstrumentor(&side.instrumentor);
                    }
                }
                else {
                    // Under a container of the writer's, listed at its push.
                    OuterRequest                    request;
                    kivl_AttributeContext          *context = kivl_AttributeContext::getContext();
                    kivl_AttributeContext::iterator pushed  = context->addAttributes(&request);
                    chain.base->setValue(row, 1, Datum::createInteger(value));
                    context->removeAttributes(pushed);
                }
            }
            if (pick == 15) {
                extraAt = extraAt >= 0 ? -1 : int(at);
            }
            ASSERT_EQ(before, printedContext()) << where << ": nothing stays pushed";
            ASSERT_EQ(sides[1].reader.lines, sides[0].reader.lines) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            const std::vector<tukp::Table *> tables[] = {sides[0].chain->tables(),
                                                         sides[1].chain->tables()};
            for (std::size_t t = 0; t < tableCount; ++t) {
                ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                    << where << " table " << t;
                ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
            }
            for (std::size_t t = 1; t < tableCount; ++t) {
                ASSERT_EQ(dynamic_cast<tukp::TableObserver *>(tables[1][t])->isEventPending(),
                          dynamic_cast<tukp::TableObserver *>(tables[0][t])->isEventPending())
                    << where << " table " << t;
            }
        }
        for (const std::string &line : sides[0].reader.lines) {
            read += line.find(" in ") != std::string::npos;
        }
        for (Side &side : sides) {
            const std::vector<tukp::Table *> tables = side.chain->tables();
            for (std::size_t t = 0; t < side.passive.size(); ++t) {
                tables[t]->removeObserver(side.passive[t].get());
            }
            if (&side == &sides[0] && extraAt >= 0) {
                tables[std::size_t(extraAt)]->removeObserver(&side.extra);
            }
            side.chain->top->removeObserver(&side.reader);
            for (tukp::Table *view : side.chain->views) {
                dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
            }
        }
    }
    // Contexts were read under every kind of delivery, on both sides alike.
    EXPECT_LT(300u, read);
}

// An integer cell printed, or "nil".
std::string integerText(const Datum &value)
{
    return value.type() == Datum::e_NIL ? std::string("nil")
                                        : std::to_string(value.theInteger());
}

// Records every visited cell, printed.
struct CellRecorder : tukp::TableValueVisitor {
    std::vector<std::string> cells;
    void visit(int row, int column, const Datum &value) override
    {
        cells.push_back(std::to_string(row) + "," + std::to_string(column) + "="
                        + integerText(value));
    }
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(FilterTableTransformerTest, AVisitOfOneWindowReadsAsAmongOthers)
{
    // A window visited alone (one row of the filter, one column of the
    // select: what a one-cell read asks) reads the cells, and counts the
    // base windows, it reads and counts beside another window.
    std::mt19937                   random(17);
    kyrma::ManagedPtr<tukp::Table> owner;
    std::vector<int>               values;
    for (int i = 0; i < 30; ++i) {
        values.push_back(int(random() % 100));
    }
    BasicTable *base = makeBase(&owner, values);
    for (int row = 0; row < base->numRows(); ++row) {
        base->setValue(row, 2, Datum::createInteger(int(random() % 10)));
    }
    ViewChain chain(base);
    // Columns out of order, one twice, one missing.
    tukx::ColumnSelectTableTransformer shuffled(
        nullptr, kyrma::ManagedPtr<tukp::Table>(chain.filter, nullptr, nullptr));
    const tukx::ColumnSelectTableTransformer_Selection selections[] = {
        {"w", ""}, {"id", ""}, {"zz", ""}, {"v", "x"}, {"w", "again"}};
    shuffled.setSelection(selections, 5);
    const std::vector<const tukp::Table *> views = {chain.filter, chain.select, &shuffled};
    for (int round = 0; round < 300; ++round) {
        const tukp::Table *view = views[std::size_t(round % 3)];
        const int          rows = view->numRows();
        ASSERT_LT(2, rows);
        const int row     = int(random() % unsigned(rows));
        const int width   = view->numColumns();
        const int column  = int(random() % unsigned(width));
        const int count   = round % 3 == 0 ? 1 : 1 + int(random() % unsigned(rows - row));
        const int columns = round % 3 == 0 ? 1 + int(random() % unsigned(width - column)) : 1;
        const tukp::CellWindow one{100, row, count, 200, column, columns};
        const tukp::CellWindow other{0, 0, 2, 0, 0, 3};
        const tukp::TableStatistics &statistics = *view->statistics();
        CellRecorder alone;
        std::int64_t before = statistics.windowsOutCount;
        view->visitCellValues(&alone, tukt::Span<tukp::CellWindow>(&one, 1));
        const std::int64_t aloneWindows = statistics.windowsOutCount - before;
        const tukp::CellWindow both[] = {other, one};
        CellRecorder           beside;
        before = statistics.windowsOutCount;
        view->visitCellValues(&beside, tukt::Span<tukp::CellWindow>(both, 2));
        const std::int64_t bothWindows = statistics.windowsOutCount - before;
        CellRecorder       otherOnly;
        before = statistics.windowsOutCount;
        view->visitCellValues(&otherOnly, tukt::Span<tukp::CellWindow>(&other, 1));
        const std::int64_t otherWindows = statistics.windowsOutCount - before;
        // The other window's targets are rows 0 and 1, this one's 100 on.
        std::vector<std::string> expected;
        for (const std::string &cell : beside.cells) {
            if (std::stoi(cell) >= 100) {
                expected.push_back(cell);
            }
        }
        EXPECT_EQ(otherOnly.cells.size() + expected.size(), beside.cells.size());
        std::sort(expected.begin(), expected.end());
        std::sort(alone.cells.begin(), alone.cells.end());
        EXPECT_EQ(expected, alone.cells) << "round " << round;
        EXPECT_EQ(std::size_t(count * columns), alone.cells.size()) << "round " << round;
        EXPECT_EQ(bothWindows - otherWindows, aloneWindows) << "round " << round;
        // Every cell read is the view's own.
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < columns; ++j) {
                kemd::ManagedDatum value;
                view->getValue(&value, row + i, column + j);
                const std::string cell = std::to_string(100 + i) + "," + std::to_string(200 + j)
                                         + "=" + integerText(value.datum());
                EXPECT_TRUE(std::binary_search(alone.cells.begin(), alone.cells.end(), cell))
                    << "round " << round << " " << cell;
            }
        }
    }
}

TEST(FilterTableTransformerTest, ScatteredWritesOfATransactionNameTheRanksOfTheirRows)
{
    // Transactions of writes of "v" in a table of thousands of rows, some
    // a few rows apart and some far apart, in any order and some twice,
    // with rows entering and leaving between them: the filter's event names
    // the rows that pass at their ranks counted plainly.
    std::mt19937      random(29);
    const int         n = 6000;
    Fixture           f(std::vector<int>(std::size_t(n), 0));
    BasicTable       *base = f.base;
    std::vector<bool> passes(std::size_t(n), false);
    for (int row = 0; row < n; ++row) {
        const int w = int(random() % 10);
        base->setValue(row, 2, Datum::createInteger(w));
        passes[std::size_t(row)] = w < 6;
    }
    f.set({compare(SimpleFilterCriterion::e_LESS_THAN, "w", 6)});
    for (int round = 0; round < 200; ++round) {
        // A few rows enter or leave.
        for (int k = int(random() % 4); k > 0; --k) {
            const int row = int(random() % n);
            const int w   = int(random() % 10);
            base->setValue(row, 2, Datum::createInteger(w));
            passes[std::size_t(row)] = w < 6;
        }
        f.take();
        const int        near  = int(random() % unsigned(n));
        std::vector<int> rows;
        base->beginTransaction();
        for (int k = 1 + int(random() % 40); k > 0; --k) {
            const int row = random() % 2 ? (near + int(random() % 300)) % n
                                         : int(random() % unsigned(n));
            rows.push_back(row);
            base->setValue(row, 1, Datum::createInteger(int(random() % 5)));
            if (random() % 5 == 0) {
                rows.push_back(row);
                base->setValue(row, 1, Datum::createInteger(int(random() % 5)));
            }
        }
        base->endTransaction();
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        std::pmr::vector<tukt::CellRange> shown;
        for (const int row : rows) {
            if (passes[std::size_t(row)]) {
                const int rank = int(std::count(passes.begin(), passes.begin() + row, true));
                shown.push_back(tukt::CellRange{rank, 1, 1, 1});
            }
        }
        tukxi::CellUpdateUtil::normalize(&shown, nullptr);
        tukt::TableEvent expected;
        expected.cellUpdates = shown;
        std::ostringstream text;
        text << expected;
        ASSERT_EQ(Lines({text.str()}), f.take()) << "round " << round;
    }
}

TEST(FilterTableTransformerTest, CheckedAccessTranslatesRows)
{
    Fixture f({1, 0, 1});
    f.set({vAtLeast(1)});
    tukp::TableError error;
    EXPECT_EQ(-1, f.view.setValueChecked(&error, -1, 0, Datum::createInteger(0)));
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 2, 0, Datum::createInteger(0)));
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 0, 3, Datum::createInteger(0)));
    EXPECT_EQ(0, f.view.setValueChecked(&error, 1, 2, Datum::createInteger(42)));
    kemd::ManagedDatum value;
    EXPECT_EQ(0, f.base->getValueChecked(&value, 2, 2));
    EXPECT_EQ(Datum::createInteger(42), value.datum()) << "view row 1 is base row 2";
    EXPECT_EQ(0, f.view.getValueChecked(&value, 1, 0));
    EXPECT_EQ(Datum::createInteger(2), value.datum());
    EXPECT_EQ(-1, f.view.getValueChecked(&value, 2, 0));
    kemd::ManagedDatum buffer;
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&buffer, 0, -1));
    EXPECT_EQ(Datum::createInteger(2), *f.view.valuePtrChecked(&buffer, 1, 0));
    EXPECT_EQ(1, f.view.columnIndex("v"));
    EXPECT_EQ("w", f.view.columnInfo(2).name);
}

class Collector : public tukp::TableValueVisitor {
  public:
    void visitOwned(int, int, const Datum &) override {}
    void visit(int row, int column, const Datum &value) override
    {
        std::ostringstream text;
        text << row << "," << column << "=" << value;
        d_cells.push_back(text.str());
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
    Lines d_cells;
};

TEST(FilterTableTransformerTest, VisitsTranslateWindowsIntoBaseRuns)
{
    Fixture f({1, 0, 1, 1, 0, 1});
    f.set({vAtLeast(1)});   // view rows 0..3 are base rows 0, 2, 3, 5
    Collector                    visitor;
    const tukp::CellWindow windows[] = {{10, 0, 4, 0, 0, 1},
                                        {20, 1, 2, 5, 0, 1},
                                        {30, 1, 0, 0, 0, 1}};
    f.view.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(windows, 3));
    EXPECT_EQ((Lines{"10,0=0", "11,0=2", "12,0=3", "13,0=5", "20,5=2", "21,5=3"}),
              visitor.d_cells);
    const tukp::TableStatistics *statistics = f.view.statistics();
    EXPECT_EQ(3, statistics->windowsInCount);
    EXPECT_EQ(4, statistics->windowsOutCount) << "(0) (2 3) (5), then (2 3)";
}

// Observes the view and records whether the "ObjectId" attribute was in
// force while the view delivered its event.
class AttributeProbe : public TestTableObserver {
  public:
    explicit AttributeProbe(const void *view) : d_view_p(view) {}
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        d_seen = kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
            "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(d_view_p))));
        TestTableObserver::processEvent(table, event);
    }
    const void *d_view_p;
    bool        d_seen = false;
};

TEST(FilterTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    Fixture        f({1, 2});
    AttributeProbe probe(&f.view);
    f.view.appendObserver(&probe);
    const kivl_Attribute attribute(
        "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(&f.view)));
    f.base->setValue(0, 2, Datum::createInteger(1));
    EXPECT_TRUE(probe.d_seen);
    EXPECT_FALSE(kivl_AttributeContext::getContext()->hasAttribute(attribute))
        << "removed after the event";
    f.view.removeObserver(&probe);
}

TEST(FilterTableTransformerTest, FactoryFailuresThrowAndLeaveTheViewWhole)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<tukp::Table> owner;
        std::vector<int>               values(300, 1);
        values[7] = 0;
        BasicTable            *base = makeBase(&owner, values, &allocator);
        FilterTableTransformer view(&allocator, std::move(owner));
        TestTableObserver      observer;
        view.appendObserver(&observer);
        const Criteria criteria = {vAtLeast(1)};
        allocator.setAllocationLimit(0);
        EXPECT_THROW(view.setFilterCriterion(tukt::Span<CriterionPtr>(criteria)),
                     std::bad_alloc);
        allocator.setAllocationLimit(-1);
        EXPECT_TRUE(observer.events().empty());
        EXPECT_EQ(300, view.numRows()) << "still passing its base through";
        EXPECT_TRUE(view.filterCriteria().empty());
        view.setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
        EXPECT_EQ(299, view.numRows());
        base->setValue(7, 1, Datum::createInteger(1));
        EXPECT_EQ(300, view.numRows());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukx_filtertabletransformer_t

namespace tukx_filtertabletransformer_t {
namespace {

// An allocator that fails one allocation (the `k`-th from `failAt(k)` on,
// counting from 0) or, with `failFrom(k)`, every one from the `k`-th on;
// it counts blocks in use through a test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

std::vector<int> passingRows(const BasicTable &base)
{
    std::vector<int>   rows;
    kemd::ManagedDatum buffer;
    const int          v = base.columnIndex("v");
    for (int r = 0; r < base.numRows(); ++r) {
        const Datum &value = *base.valuePtr(&buffer, r, v);
        if (value.type() == Datum::e_INTEGER && value.theInteger() >= 1) {
            rows.push_back(r);
        }
    }
    return rows;
}

// An allocation failure at any point of the view's handling of a base event
// must leave the view in step with its base and its observers in step with
// the view (the events they got replay to its rows), so that later events
// are translated soundly.  Failing once, the view is rebuilt at once; with
// memory still short, it is rebuilt when that needs no new memory, else it
// shows no row until the next base event rebuilds it.  Each edit runs on a fresh view whose allocator fails at the k-th
// allocation, for every k up to the first that lets the event through.
TEST(FilterTableTransformerTest, AFailureMidwayThroughABaseEventResynchronizes)
{
    struct Edit {
        const char                       *name;
        std::function<void(BasicTable *)> apply;
    };
    const Edit edits[] = {
        {"insert",
         [](BasicTable *base) {
             base->beginTransaction();
             base->insertRows(tukt::IndexRange{7, 300});
             for (int i = 0; i < 300; ++i) {
                 base->setValue(7 + i, 0, Datum::createInteger(1000 + i));
                 base->setValue(7 + i, 1, Datum::createInteger(1));
             }
             base->endTransaction();
         }},
        {"deletes",
         [](BasicTable *base) {
             base->beginTransaction();
             for (int r = base->numRows() - 1; r >= 0; r -= 3) {
                 base->removeRows(tukt::IndexRange{r, 1});
             }
             base->endTransaction();
         }},
        {"range moves",
         [](BasicTable *base) {
             std::vector<tukt::IndexRange> order = {{301, 299}, {0, 301}};
             base->moveRows(tukt::Span<tukt::IndexRange>(order));
         }},
        {"triple move",
         [](BasicTable *base) {
             base->beginTransaction();
             for (int k = 0; k < 40; ++k) {
                 base->moveRows(tukt::IndexMove{5 * k, 301 + 7 * k, 3});
             }
             base->endTransaction();
         }},
        {"cell writes",
         [](BasicTable *base) {
             base->beginTransaction();
             for (int i = 0; i < base->numRows(); ++i) {
                 base->setValue(i, 1, Datum::createInteger(i % 3 == 0 ? 1 : 0));
             }
             base->endTransaction();
         }},
        {"column insert and writes",
         [](BasicTable *base) {
             base->beginTransaction();
             base->insertCols(tukt::IndexRange{0, 1});
             for (int i = 0; i < base->numRows(); i += 3) {
                 base->setValue(i, 2, Datum::createInteger(i % 2 == 0 ? 1 : 0));
             }
             base->endTransaction();
         }},
    };
    for (const bool persistent : {false, true}) {
        for (const Edit &edit : edits) {
            const std::string name =
                std::string(edit.name) + (persistent ? ", failing from " : ", failing at ");
            int failures = 0;
            for (int k = 0;; ++k) {
                ASSERT_LT(k, 1000) << name << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    std::vector<int> values(600);
                    for (int i = 0; i < 600; ++i) {
                        values[i] = i % 2;
                    }
                    kyrma::ManagedPtr<tukp::Table> owner;
                    BasicTable            *base = makeBase(&owner, values);
                    FilterTableTransformer view(&allocator, std::move(owner));
                    const Criteria         criteria = {vAtLeast(1)};
                    view.setFilterCriterion(tukt::Span<CriterionPtr>(criteria));
                    Shadow shadow(&view);
                    view.appendObserver(&shadow);

                    persistent ? allocator.failFrom(k) : allocator.failAt(k);
                    try {
                        edit.apply(base);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.succeed();

                    EXPECT_EQ(base->numColumns(), view.numColumns()) << name << k;
                    if (!persistent || !threw || view.numRows() > 0) {
                        ASSERT_EQ(passingRows(*base), baseRows(view)) << name << k;
                    }

                    // The next event finds the view whole (the shadow
                    // compares every row after each event).
                    base->setValue(0, 1, Datum::createInteger(1));
                    EXPECT_EQ(passingRows(*base), baseRows(view)) << name << k;
                    base->setValue(base->numRows() - 1, 1, Datum::createInteger(0));
                    EXPECT_EQ(passingRows(*base), baseRows(view)) << name << k;
                    view.removeObserver(&shadow);
                }
                EXPECT_EQ(0, allocator.numBlocksInUse()) << name << k;
                if (::testing::Test::HasFailure()) {
                    return;  // the first failing case says enough
                }
                if (!threw) {
                    break;
                }
                ++failures;
            }
            EXPECT_LT(0, failures) << name << ": never reached the allocator";
        }
    }
}

// A view that lost its records to a failure catches up before a criteria
// change: one event shows the rows again, then the change is applied.
TEST(FilterTableTransformerTest, ACriteriaChangeAfterAFailureCatchesUpFirst)
{
    FailingAllocator allocator;
    {
        kyrma::ManagedPtr<tukp::Table> owner;
        BasicTable            *base = makeBase(&owner, {1, 0, 2, 3}, nullptr);
        FilterTableTransformer view(&allocator, std::move(owner));
        view.setFilterCriterion(
            tukt::Span<CriterionPtr>(Criteria{vAtLeast(1)}));
        Shadow shadow(&view);
        view.appendObserver(&shadow);
        allocator.failFrom(0);
        EXPECT_THROW(base->insertRows(tukt::IndexRange{0, 1}), std::bad_alloc);
        allocator.succeed();
        ASSERT_EQ(0, view.numRows()) << "records dropped";
        view.setFilterCriterion(
            tukt::Span<CriterionPtr>(Criteria{vAtLeast(1), vAtLeast(3)}));
        EXPECT_EQ((std::vector<int>{4}), baseRows(view)) << "3 after a nil row";
        EXPECT_EQ(3, shadow.d_events) << "drop, catch-up, criteria change";
        view.removeObserver(&shadow);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// Keeps the cell updates of each event it is given.
class CellUpdatesRecorder : public tukp::TableObserver {
  public:
    std::vector<std::vector<tukt::CellRange>> events;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        events.emplace_back(event.cellUpdates.begin(), event.cellUpdates.end());
    }
};

// Random transactions of cell writes: of the column the criteria do not
// read alone (scattered or in a block of rows, some rows twice), or mixed
// with writes of the one they read (rows entering and leaving).  Each view
// event's cell updates are what a cell-update set of the base event's rows
// in view, before and after it, gives at their view rows.
TEST(FilterTableTransformerTest, TransactionsOfWritesNameTheShownRowsAsOneSetGivesThem)
{
    for (const unsigned seed : {11u, 12u, 13u}) {
        std::mt19937     random(seed);
        std::vector<int> values;
        for (int i = 0; i < 40; ++i) {
            values.push_back(int(random() % 4));
        }
        Fixture f(values);
        f.set({vAtLeast(1)});
        CellUpdatesRecorder baseEvents, viewEvents;
        f.base->appendObserver(&baseEvents);
        f.view.appendObserver(&viewEvents);
        const int rows = f.base->numRows();
        for (int step = 0; step < 300; ++step) {
            std::vector<int> before;
            for (int r = 0; r < rows; ++r) {
                before.push_back(f.view.viewRow(r));
            }
            const unsigned shape = random() % 4;
            int            row   = int(random() % unsigned(rows));
            f.base->beginTransaction();
            for (int k = 1 + int(random() % 12); k > 0; --k) {
                // w (2) scattered, w in a block from `row` on, or v (1) too.
                const int column = shape == 3 && random() % 2 ? 1 : 2;
                if (shape == 1) {
                    row = (row + 1 + int(random() % 2)) % rows;
                }
                else {
                    row = int(random() % unsigned(rows));
                }
                f.base->setValue(row, column, Datum::createInteger(int(random() % 4)));
            }
            f.base->endTransaction();
            ASSERT_EQ(baseEvents.events.size(), viewEvents.events.size());
            tukxi::CellUpdateSet expected;
            for (const tukt::CellRange &cells : baseEvents.events.back()) {
                for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                    const int view = f.view.viewRow(r);
                    if (view >= 0 && before[std::size_t(r)] >= 0) {
                        expected.add(tukt::CellRange{view, 1, cells.columnStart,
                                                     cells.columnCount});
                    }
                }
            }
            std::pmr::vector<tukt::CellRange> rectangles;
            expected.collectUpdates(&rectangles);
            ASSERT_EQ(std::vector<tukt::CellRange>(rectangles.begin(), rectangles.end()),
                      viewEvents.events.back())
                << "seed " << seed << " step " << step;
        }
        f.view.removeObserver(&viewEvents);
        f.base->removeObserver(&baseEvents);
    }
}

// After each random transaction (scattered or block writes of "w", or of
// "v" too, which make rows enter and leave) the view's rows are read in
// the orders readers use: the event's rectangles as windows in order (the
// rows it listed), the same backwards, each row twice, rows at random, and
// windows of several rows among them.  Every read gives the cells of the
// base row a plain scan of the base says the view row stands for, at the
// windows' targets.
TEST(FilterTableTransformerTest, ReadsAfterATransactionFindTheRowsAPlainScanGives)
{
    for (const unsigned seed : {41u, 42u, 43u}) {
        std::mt19937     random(seed);
        std::vector<int> values;
        for (int i = 0; i < 60; ++i) {
            values.push_back(int(random() % 4));
        }
        Fixture f(values);
        f.set({vAtLeast(1)});
        CellUpdatesRecorder viewEvents;
        f.view.appendObserver(&viewEvents);
        const int rows = f.base->numRows();
        for (int step = 0; step < 200; ++step) {
            const unsigned shape = random() % 4;
            int            row   = int(random() % unsigned(rows));
            f.base->beginTransaction();
            for (int k = 1 + int(random() % 20); k > 0; --k) {
                const int column = shape == 3 && random() % 2 ? 1 : 2;
                row = shape == 1 ? (row + 1 + int(random() % 2)) % rows
                                 : int(random() % unsigned(rows));
                f.base->setValue(row, column, Datum::createInteger(int(random() % 4)));
            }
            f.base->endTransaction();
            // The plain scan: the base rows whose v passes, in order.
            std::vector<int> plain;
            for (int r = 0; r < rows; ++r) {
                kemd::ManagedDatum value;
                f.base->getValue(&value, r, 1);
                if (value.datum().theInteger() >= 1) {
                    plain.push_back(r);
                }
            }
            ASSERT_EQ(int(plain.size()), f.view.numRows()) << "seed " << seed;
            std::vector<tukp::CellWindow> listed;
            for (const tukt::CellRange &cells : viewEvents.events.back()) {
                listed.push_back(tukp::CellWindow{100 + cells.rowStart, cells.rowStart,
                                                  cells.rowCount, 10, 0, 3});
            }
            std::vector<std::vector<tukp::CellWindow>> orders;
            orders.push_back(listed);
            orders.emplace_back(listed.rbegin(), listed.rend());
            std::vector<tukp::CellWindow> twice, scattered;
            for (const tukp::CellWindow &window : listed) {
                for (int i = 0; i < window.rowCount; ++i) {
                    const tukp::CellWindow one{100 + window.row + i, window.row + i, 1,
                                               10, 0, 3};
                    twice.push_back(one);
                    twice.push_back(one);
                }
            }
            for (int k = 0; k < 12 && !plain.empty(); ++k) {
                const int first = int(random() % plain.size());
                const int count = k % 3 == 0 ? 1 + int(random() % (plain.size() - first)) : 1;
                scattered.push_back(tukp::CellWindow{100 + first, first, count, 10, 0, 3});
            }
            orders.push_back(twice);
            orders.push_back(scattered);
            for (std::size_t o = 0; o < orders.size(); ++o) {
                // Each order twice: once in one visit, once a window a visit.
                for (const bool apart : {false, true}) {
                    CellRecorder read;
                    if (apart) {
                        for (const tukp::CellWindow &window : orders[o]) {
                            f.view.visitCellValues(&read,
                                                   tukt::Span<tukp::CellWindow>(&window, 1));
                        }
                    }
                    else {
                        f.view.visitCellValues(
                            &read, tukt::Span<tukp::CellWindow>(orders[o].data(),
                                                                orders[o].size()));
                    }
                    CellRecorder expected;
                    for (const tukp::CellWindow &window : orders[o]) {
                        for (int i = 0; i < window.rowCount; ++i) {
                            for (int c = 0; c < 3; ++c) {
                                kemd::ManagedDatum value;
                                f.base->getValue(&value, plain[std::size_t(window.row + i)], c);
                                expected.visit(window.targetRow + i, 10 + c, value.datum());
                            }
                        }
                    }
                    std::sort(read.cells.begin(), read.cells.end());
                    std::sort(expected.cells.begin(), expected.cells.end());
                    ASSERT_EQ(expected.cells, read.cells)
                        << "seed " << seed << " step " << step << " order " << o
                        << (apart ? " apart" : "");
                }
                for (const tukp::CellWindow &window : orders[o]) {
                    ASSERT_EQ(plain[std::size_t(window.row)], f.view.baseRow(window.row))
                        << "seed " << seed << " step " << step << " order " << o;
                }
            }
        }
        f.view.removeObserver(&viewEvents);
    }
}

// The reads a view on top makes of a transaction's cells: the rows the
// view event named, as one-row windows in their order, with rows it did not
// name, windows of several rows and a first part read apart mixed in.  One
// visit of them gives, in the order of the windows, the cells a plain scan
// of the base says the rows stand for, and passes on the base windows a
// visit of each window alone passes on (the maximal runs of base rows).
TEST(FilterTableTransformerTest, ReadsOfTheNamedRowsVisitInWindowOrderAsAPlainScanGives)
{
    for (const unsigned seed : {51u, 52u, 53u, 54u}) {
        std::mt19937     random(seed);
        std::vector<int> values;
        for (int i = 0; i < 80; ++i) {
            values.push_back(int(random() % 4));
        }
        Fixture f(values);
        f.set({vAtLeast(1)});
        CellUpdatesRecorder viewEvents;
        f.view.appendObserver(&viewEvents);
        const int                    rows       = f.base->numRows();
        const tukp::TableStatistics &statistics = *f.view.statistics();
        for (int step = 0; step < 150; ++step) {
            const unsigned shape = random() % 4;
            f.base->beginTransaction();
            for (int k = 1 + int(random() % 30); k > 0; --k) {
                const int column = shape == 3 && random() % 2 ? 1 : 2;
                f.base->setValue(int(random() % unsigned(rows)), column,
                                 Datum::createInteger(int(random() % 4)));
            }
            f.base->endTransaction();
            std::vector<int> plain;
            for (int r = 0; r < rows; ++r) {
                kemd::ManagedDatum value;
                f.base->getValue(&value, r, 1);
                if (value.datum().theInteger() >= 1) {
                    plain.push_back(r);
                }
            }
            ASSERT_EQ(int(plain.size()), f.view.numRows());
            if (plain.empty()) {
                continue;
            }
            // The named rows one by one, targets apart from the rows.
            std::vector<tukp::CellWindow> windows;
            const int                     columns = 1 + int(random() % 3);
            for (const tukt::CellRange &cells : viewEvents.events.back()) {
                for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                    const unsigned mix = random() % 8;
                    const int      any = int(random() % plain.size());
                    if (mix == 0) {
                        windows.push_back(tukp::CellWindow{300 + any, any, 1, 20, 0, columns});
                    }
                    else if (mix == 1) {
                        const int count = 1 + int(random() % (plain.size() - any));
                        windows.push_back(tukp::CellWindow{300 + any, any, count, 20, 0, 3});
                    }
                    windows.push_back(tukp::CellWindow{100 + r, r, 1, 10, 3 - columns, columns});
                }
            }
            const std::size_t apart = windows.empty() ? 0 : random() % windows.size();
            std::vector<std::pair<std::size_t, std::size_t>> visits;
            if (step % 2) {
                visits.push_back({0, apart});
                visits.push_back({apart, windows.size()});
            }
            else {
                visits.push_back({0, windows.size()});
            }
            for (const auto &[begin, end] : visits) {
                CellRecorder       read;
                const std::int64_t before = statistics.windowsOutCount;
                f.view.visitCellValues(
                    &read, tukt::Span<tukp::CellWindow>(windows.data() + begin,
                                                        std::uint32_t(end - begin)));
                const std::int64_t passed = statistics.windowsOutCount - before;
                CellRecorder       expected;
                std::int64_t       runs = 0;
                for (std::size_t w = begin; w < end; ++w) {
                    const tukp::CellWindow &window = windows[w];
                    for (int i = 0; i < window.rowCount; ++i) {
                        const int base = plain[std::size_t(window.row + i)];
                        runs += i == 0 || base != plain[std::size_t(window.row + i - 1)] + 1;
                        for (int c = 0; c < window.columnCount; ++c) {
                            kemd::ManagedDatum value;
                            f.base->getValue(&value, base, window.column + c);
                            expected.visit(window.targetRow + i, window.targetColumn + c,
                                           value.datum());
                        }
                    }
                }
                ASSERT_EQ(expected.cells, read.cells) << "seed " << seed << " step " << step;
                ASSERT_EQ(runs, passed) << "seed " << seed << " step " << step;
            }
            // The reads leave every row where a plain scan has it.
            for (int k = 0; k < 6; ++k) {
                const int row = int(random() % plain.size());
                ASSERT_EQ(plain[std::size_t(row)], f.view.baseRow(row))
                    << "seed " << seed << " step " << step;
            }
        }
        f.view.removeObserver(&viewEvents);
    }
}

// Events of cell-update lists of any shape from a scripted base whose
// values stay (no row enters or leaves): rows ascending apart or touching,
// out of order, overlapping, of several column ranges or without rows.
// Each view event's cell updates are what a cell-update set of the lists'
// rows in view gives at their view rows.
TEST(FilterTableTransformerTest, AnyCellUpdateListNamesTheShownRowsAsOneSetGivesThem)
{
    // Small blocks in a small table, blocks of thousands of rows, whose
    // events of more rows than the view lists for its reads are joined
    // apart, hundreds of rectangles of one row and of two mixed, and more
    // single rows than the view lists.
    struct Case {
        int rows;
        int block;
        int steps;
        int ranges;  // at most, less one
    };
    for (const Case &c : {Case{30, 3, 400, 8}, Case{9000, 3000, 60, 8},
                          Case{3000, 2, 150, 300}, Case{20000, 1, 10, 6000}}) {
        std::mt19937 random(31);
        const int    rows = c.rows;
        kyrma::ManagedPtr<tukx::TestScriptedTable> owner =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(
                nullptr, std::vector<std::string>{"id", "v", "w"});
        for (int r = 0; r < rows; ++r) {
            owner->appendRow({Datum::createInteger(r), Datum::createInteger(int(random() % 4)),
                              Datum::createInteger(0)});
        }
        tukx::TestScriptedTable *base = owner.get();
        FilterTableTransformer   view(nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(owner)));
        view.setFilterCriterion(tukt::Span<CriterionPtr>(Criteria{vAtLeast(1)}));
        CellUpdatesRecorder recorder;
        view.appendObserver(&recorder);
        for (int step = 0; step < c.steps; ++step) {
            std::vector<tukt::CellRange> list;
            const unsigned               shape  = random() % 5;
            const int                    column = int(random() % 3);
            int                          row    = int(random() % 4);
            for (int k = int(random() % unsigned(c.ranges)); k > 0; --k) {
                const int count = 1 + int(random() % unsigned(c.block));
                if (shape == 4) {
                    const int start = int(random() % unsigned(rows));
                    const int first = int(random() % 3);
                    list.push_back(tukt::CellRange{start, int(random() % unsigned(rows - start + 1)),
                                                   first, 1 + int(random() % unsigned(3 - first))});
                    continue;
                }
                if (row + count > rows) {
                    break;
                }
                list.push_back(tukt::CellRange{row, count, column, 1});
                row += count + (shape == 1 ? int(random() % 2) : 1 + int(random() % 3));
            }
            if (shape == 2 && list.size() > 1) {
                std::swap(list.front(), list.back());
            }
            if (shape == 3 && !list.empty()) {
                list[random() % list.size()].rowCount = 0;
            }
            tukt::TableEvent event;
            event.cellUpdates = tukt::Span<tukt::CellRange>(list.data(), std::uint32_t(list.size()));
            base->emit(event);
            tukxi::CellUpdateSet expected;
            for (const tukt::CellRange &cells : list) {
                for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                    if (view.viewRow(r) >= 0) {
                        expected.add(tukt::CellRange{view.viewRow(r), 1, cells.columnStart,
                                                     cells.columnCount});
                    }
                }
            }
            std::pmr::vector<tukt::CellRange> rectangles;
            expected.collectUpdates(&rectangles);
            ASSERT_EQ(std::size_t(step + 1), recorder.events.size());
            ASSERT_EQ(std::vector<tukt::CellRange>(rectangles.begin(), rectangles.end()),
                      recorder.events.back())
                << "rows " << rows << " step " << step << " " << event;
        }
        view.removeObserver(&recorder);
    }
}

}  // namespace
}  // namespace tukx_filtertabletransformer_t

namespace tukx_filtertabletransformer_t {
namespace {

// Writes one cell of the base from within the next delivery it sees, when
// armed (`row` not negative): a write while the chain is still delivering.
class BackWriter : public TestTableObserver {
  public:
    BasicTable *base   = nullptr;
    int         row    = -1;
    int         column = 1;
    int         value  = 0;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        if (row >= 0 && row < base->numRows()) {
            const int at = row;
            row          = -1;
            base->setValue(at, column, Datum::createInteger(value));
        }
        TestTableObserver::processEvent(table, event);
    }
};

// A filter, a column select, a buffer with smart updates and a unique view
// over a base, each owned here, so that the views above the filter (or all
// of them) can go and come again over a base that stays.
struct HeldChain {
    std::unique_ptr<FilterTableTransformer>             filter;
    std::unique_ptr<tukx::ColumnSelectTableTransformer> select;
    std::unique_ptr<BufferTableTransformer>             buffer;
    std::unique_ptr<tukx::UniqueTableTransformer>       unique;

    // The criteria (`criteria`: 0 none, else "w" below 3 + criteria) and
    // the selection (`selection`, 0 to 2) the chain was last given.
    int criteria  = 3;
    int selection = 0;

    void build(BasicTable *base, kyrma::Allocator *allocator)
    {
        filter = std::make_unique<FilterTableTransformer>(
            allocator, kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        setCriteria(criteria);
        buildAbove(allocator);
    }

    void buildAbove(kyrma::Allocator *allocator)
    {
        select = std::make_unique<tukx::ColumnSelectTableTransformer>(
            allocator, kyrma::ManagedPtr<tukp::Table>(filter.get(), nullptr, nullptr));
        setSelection(selection);
        buffer = std::make_unique<BufferTableTransformer>(
            allocator, kyrma::ManagedPtr<tukp::Table>(select.get(), nullptr, nullptr));
        buffer->setSmartUpdates(true);
        unique = std::make_unique<tukx::UniqueTableTransformer>(
            0, std::vector<std::string>{"id"}, allocator,
            kyrma::ManagedPtr<tukp::Table>(buffer.get(), nullptr, nullptr));
    }

    void teardownAbove()
    {
        unique.reset();
        buffer.reset();
        select.reset();
    }

    void teardown()
    {
        teardownAbove();
        filter.reset();
    }

    void setCriteria(int which)
    {
        criteria = which;
        Criteria list;
        if (which > 0) {
            list.push_back(compare(SimpleFilterCriterion::e_LESS_THAN, "w", 3 + which));
        }
        filter->setFilterCriterion(tukt::Span<CriterionPtr>(list));
    }

    void setSelection(int which)
    {
        selection = which;
        using Selection = tukx::ColumnSelectTableTransformer_Selection;
        static const Selection plain[]   = {{"id", ""}, {"v", "value"}, {"w", ""}};
        static const Selection moved[]   = {{"x", ""}, {"id", ""}, {"w", ""}, {"v", "value"}};
        static const Selection twice[]   = {{"v", ""}, {"id", ""}, {"v", "again"}, {"x", ""}};
        const Selection *const lists[]   = {plain, moved, twice};
        const int              counts[]  = {3, 4, 4};
        select->setSelection(lists[which], counts[which]);
    }

    // The copy column that shows "v" first.
    int shownValue() const { return selection == 0 ? 1 : selection == 1 ? 3 : 0; }

    std::vector<tukp::Table *> views() const
    {
        return {filter.get(), select.get(), buffer.get(), unique.get()};
    }
};

// The type and word of each cell of `table`'s column `column`: an equal
// value of another form shows.
std::string forms(const tukp::Table &table, int column)
{
    std::ostringstream text;
    kemd::ManagedDatum cell;
    for (int row = 0; row < table.numRows(); ++row) {
        table.getValue(&cell, row, column);
        text << int(cell.datum().type()) << ':' << cell.datum().word() << ' ';
    }
    return text.str();
}

TEST(FilterTableTransformerTest, AHoldingChainFollowsEveryChangeAroundItAsTheEventPathDoes)
{
    // Two equal chains (filter, column select, buffer, unique view) over
    // equal bases get the same random steps; the second base has a passive
    // observer, so that its chain takes every write through the event path
    // and its buffer never holds the base's cells.  Each step writes a run
    // of the carried column (the first side's buffer then holds rows), then
    // changes what the hold rests on: the filter's criteria, the select's
    // columns (moved, shown twice), a transaction opened on a view of the
    // chain, an observer of a view coming and going, the views above the
    // filter or the whole chain made anew over the same base, a second
    // chain over the base made and dropped, a column inserted before the
    // carried one and removed again, values of other kinds (null, boolean,
    // double, string), an instrumentor on a view, buffering, smart updates
    // switched off and on, writes made through the top views, a write from
    // inside a delivery, rows inserted, removed and moved, a transaction on
    // the base, single reads of the held cells.  The views are on a test
    // allocator.  After every step the last view's deliveries and every
    // table's cells must be the same; in a random quarter of the steps the
    // counters, the cells' forms and a chain built afresh over the base
    // are compared too.
    static kyrma::NewDeleteAllocator s_strings;
    struct Side {
        TestTableObserver              passive;
        TestTableObserver              extra;
        ChainRecorder                  recorder;
        BackWriter                     writer;
        tukp::TestInstrumentor         instrumentor;
        kyrma::TestAllocator           allocator;
        kyrma::ManagedPtr<tukp::Table> owner;
        BasicTable                    *base = nullptr;
        HeldChain                      chain;

        void attach()
        {
            recorder.views = std::vector<const void *>{chain.unique.get(), chain.buffer.get(),
                                                       chain.select.get(), chain.filter.get()};
            chain.unique->appendObserver(&recorder);
            chain.unique->appendObserver(&writer);
        }

        void detach()
        {
            chain.unique->removeObserver(&writer);
            chain.unique->removeObserver(&recorder);
        }

        std::vector<tukp::Table *> tables() const
        {
            std::vector<tukp::Table *> all = {base};
            for (tukp::Table *view : chain.views()) {
                all.push_back(view);
            }
            return all;
        }
    };
    int mostHeld = 0;
    int holding  = 0;  // steps that end with the first side's buffer holding
    for (const unsigned seed : {71u, 72u, 73u, 74u, 75u, 76u}) {
        std::mt19937 random(seed);
        const int    rows = 24 + int(random() % 16);
        Side         sides[2];
        for (int k = 0; k < 2; ++k) {
            Side &side = sides[k];
            std::vector<int> values;
            for (int i = 0; i < rows; ++i) {
                values.push_back(i % 4);
            }
            side.base = makeBase(&side.owner, values);
            const tukp::ColumnInfo other[] = {tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN)};
            side.base->insertCols(3, other, 1);
            for (int i = 0; i < rows; ++i) {
                side.base->setValue(i, 2, Datum::createInteger((i * 7) % 10));
                side.base->setValue(i, 3, Datum::createInteger(i % 5));
            }
            if (k == 1) {
                side.base->appendObserver(&side.passive);
            }
            side.chain.build(side.base, &side.allocator);
            side.attach();
            side.writer.base = side.base;
        }
        for (int step = 0; step < 300; ++step) {
            const unsigned   pick  = random() % 24;
            const int        size  = sides[0].base->numRows();
            const int        run   = 1 + int(random() % 16);
            std::vector<int> writeRows;
            std::vector<int> writeValues;
            for (int i = 0; i < run; ++i) {
                writeRows.push_back(int(random() % unsigned(size)));
                writeValues.push_back(int(random() % 4));  // often unchanged
            }
            const int         other   = int(random() % 1000);
            const bool        checkAll = random() % 4 == 0;
            const std::string where   = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " pick " + std::to_string(pick);
            for (Side &side : sides) {
                BasicTable *base  = side.base;
                HeldChain  &chain = side.chain;
                const auto  write = [&](int i, int add) {
                    const int row = writeRows[std::size_t(i)];
                    if (row < base->numRows()) {
                        base->setValue(row, base->columnIndex("v"),
                                       Datum::createInteger(writeValues[std::size_t(i)] + add));
                    }
                };
                const auto writeAll = [&](int add) {
                    for (int i = 0; i < run; ++i) {
                        write(i, add);
                    }
                };
                writeAll(0);
                tukp::Table *const view = chain.views()[std::size_t(other) % 4];
                switch (pick) {
                  case 0:
                    chain.setCriteria(other % 4);
                    writeAll(1);
                    break;
                  case 1:
                    chain.setSelection(other % 3);
                    writeAll(1);
                    break;
                  case 2:
                    view->beginTransaction();
                    writeAll(1);
                    if (other % 2 == 0) {
                        for (const std::string &row : cells(*chain.buffer)) {
                            side.recorder.lines.push_back(row);
                        }
                    }
                    writeAll(2);
                    view->endTransaction();
                    writeAll(0);
                    break;
                  case 3:
                    view->appendObserver(&side.extra);
                    writeAll(1);
                    view->removeObserver(&side.extra);
                    writeAll(2);
                    break;
                  case 4:
                    side.detach();
                    chain.teardownAbove();
                    writeAll(1);
                    chain.buildAbove(&side.allocator);
                    side.attach();
                    writeAll(2);
                    break;
                  case 5:
                    side.detach();
                    chain.teardown();
                    writeAll(1);
                    chain.build(base, &side.allocator);
                    side.attach();
                    writeAll(2);
                    break;
                  case 6: {
                    HeldChain second;
                    second.criteria = 1 + other % 3;
                    second.build(base, &side.allocator);
                    writeAll(1);
                    for (const std::string &row : cells(*second.unique)) {
                        side.recorder.lines.push_back(row);
                    }
                    second.teardown();
                    writeAll(2);
                  } break;
                  case 7: {
                    const int at = base->columnIndex("v") - (other % 2);
                    const tukp::ColumnInfo added[] = {
                        tukp::ColumnInfo("y", tukp::ColumnType::e_UNKNOWN)};
                    base->insertCols(at, added, 1);
                    writeAll(1);
                    base->removeCols(tukt::IndexRange{base->columnIndex("y"), 1});
                    writeAll(2);
                  } break;
                  case 8: {
                    const int row    = writeRows[0];
                    const int column = base->columnIndex("v");
                    const int kind   = other % 5;
                    if (kind == 0) {
                        base->setValue(row, column, Datum::createNull());
                    }
                    else if (kind == 1) {
                        base->setValue(row, column, Datum::createBoolean(other % 2 == 1));
                    }
                    else if (kind == 2) {
                        base->setValue(row, column, Datum::createDouble(writeValues[0]));
                    }
                    else if (kind == 3) {
                        const Datum text = Datum::copyString("a text with a block", &s_strings);
                        base->setValue(row, column, text);
                        Datum::destroy(text, &s_strings);
                    }
                    else {
                        const Datum wide =
                            Datum::createInteger64(std::int64_t(1) << 62, &s_strings);
                        base->setValue(row, column, wide);
                        Datum::destroy(wide, &s_strings);
                    }
                    writeAll(1);
                    base->setValue(row, column, Datum::createInteger(writeValues[0]));
                    writeAll(0);
                  } break;
                  case 9:
                    dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(
                        &side.instrumentor);
                    writeAll(1);
                    dynamic_cast<tukp::InstrumentableTable *>(view)->setInstrumentor(nullptr);
                    writeAll(2);
                    break;
                  case 10:
                    chain.buffer->enableBuffering();
                    writeAll(1);
                    chain.buffer->disableBuffering();
                    writeAll(2);
                    break;
                  case 11:
                    chain.buffer->setSmartUpdates(false);
                    writeAll(1);
                    chain.buffer->setSmartUpdates(true);
                    writeAll(2);
                    break;
                  case 12:
                    // Through the buffer and the unique view, at rows they
                    // show.
                    for (tukp::Table *top : {static_cast<tukp::Table *>(chain.buffer.get()),
                                             static_cast<tukp::Table *>(chain.unique.get())}) {
                        if (top->numRows() > 0) {
                            top->setValue(other % top->numRows(), chain.shownValue(),
                                          Datum::createInteger(other % 4));
                        }
                    }
                    writeAll(1);
                    break;
                  case 13:
                    side.writer.row    = writeRows[std::size_t(other) % writeRows.size()];
                    side.writer.column = base->columnIndex(other % 3 == 0 ? "w" : "v");
                    side.writer.value  = other % 5;
                    writeAll(1);
                    side.writer.row = -1;
                    writeAll(2);
                    break;
                  case 14: {
                    const int spot = other % base->numRows();
                    const int edit = other % 3;
                    if (edit == 0 || base->numRows() < 16) {
                        base->insertRows(tukt::IndexRange{spot, 1});
                        base->setValue(spot, 0, Datum::createInteger(100 + step));
                        base->setValue(spot, 1, Datum::createInteger(other % 4));
                        base->setValue(spot, 2, Datum::createInteger(other % 10));
                    }
                    else if (edit == 1) {
                        base->removeRows(tukt::IndexRange{spot, 1});
                    }
                    else {
                        base->moveRows(tukt::IndexMove{spot, 1, (spot * 7) % base->numRows()});
                    }
                    writeAll(1);
                  } break;
                  case 15:
                    base->beginTransaction();
                    writeAll(1);
                    base->setValue(writeRows[0] % base->numRows(), 2,
                                   Datum::createInteger(other % 10));
                    base->endTransaction();
                    writeAll(2);
                    break;
                  case 16: {
                    // Single reads of cells likely held, between writes.
                    std::ostringstream text;
                    kemd::ManagedDatum buffer;
                    for (int i = 0; i < 3 && chain.buffer->numRows() > 0; ++i) {
                        const int row = (other + i * 5) % chain.buffer->numRows();
                        text << *chain.buffer->valuePtr(&buffer, row, chain.shownValue()) << ' ';
                        write(i % run, 1 + i);
                    }
                    side.recorder.lines.push_back(text.str());
                  } break;
                  default:
                    // Runs of writes alone: the hold grows.
                    writeAll(other % 3);
                    break;
                }
            }
            mostHeld = std::max(mostHeld, sides[0].chain.buffer->heldRowCount());
            holding += sides[0].chain.buffer->heldRowCount() > 0;
            ASSERT_EQ(0, sides[1].chain.buffer->heldRowCount()) << where;
            ASSERT_EQ(sides[1].recorder.lines, sides[0].recorder.lines) << where;
            ASSERT_EQ(sides[1].writer.events(), sides[0].writer.events()) << where;
            ASSERT_EQ(sides[1].instrumentor.log(), sides[0].instrumentor.log()) << where;
            const std::vector<tukp::Table *> tables[] = {sides[0].tables(), sides[1].tables()};
            for (std::size_t t = 0; t < tables[0].size(); ++t) {
                if (checkAll) {
                    ASSERT_EQ(counters(*tables[1][t]), counters(*tables[0][t]))
                        << where << " table " << t;
                }
                ASSERT_EQ(cells(*tables[1][t]), cells(*tables[0][t])) << where << " table " << t;
            }
            if (!checkAll) {
                continue;
            }
            const int shown = sides[0].chain.shownValue();
            ASSERT_EQ(forms(*sides[1].chain.buffer, shown), forms(*sides[0].chain.buffer, shown))
                << where;
            for (Side &side : sides) {
                // What the views show, as a chain made now shows it.
                HeldChain fresh;
                fresh.criteria  = side.chain.criteria;
                fresh.selection = side.chain.selection;
                fresh.build(side.base, nullptr);
                ASSERT_EQ(cells(*fresh.buffer), cells(*side.chain.buffer)) << where;
                ASSERT_EQ(cells(*fresh.unique), cells(*side.chain.unique)) << where;
                fresh.teardown();
            }
        }
        for (Side &side : sides) {
            side.detach();
            side.chain.teardown();
        }
        sides[1].base->removeObserver(&sides[1].passive);
    }
    // The first side's buffer held many rows at once, and in most steps.
    EXPECT_LT(10, mostHeld);
    EXPECT_LT(400, holding);
}

TEST(FilterTableTransformerTest, AHoldingBufferWhoseAllocatorFailsShowsEveryWriteItTook)
{
    // A buffer that holds its base's cells lists each row it leaves as it
    // was.  With its views on an allocator that fails one request (every
    // one in turn from the chain's first write on), runs of writes of
    // distinct rows, which the event path takes without a request, must
    // all go through, and the chain then show what one made afresh shows.
    for (int failure = 0; failure < 24; ++failure) {
        // In odd rounds the base has a passive observer: the event path.
        const bool eventPath = failure % 2 == 1;
        SCOPED_TRACE("failure " + std::to_string(failure / 2) + (eventPath ? " events" : ""));
        kyrma::ManagedPtr<tukp::Table> owner;
        std::vector<int>               values;
        for (int i = 0; i < 200; ++i) {
            values.push_back(i % 4);
        }
        BasicTable *base = makeBase(&owner, values);
        for (int i = 0; i < 200; ++i) {
            base->setValue(i, 2, Datum::createInteger(i % 10));
        }
        TestTableObserver passive;
        if (eventPath) {
            base->appendObserver(&passive);
        }
        FailingAllocator allocator;
        {
            HeldChain chain;
            chain.build(base, &allocator);
            TestTableObserver top;
            chain.unique->appendObserver(&top);
            int thrown = 0;
            allocator.failAt(failure / 2);
            for (int round = 0; round < 3; ++round) {
                for (int row = 0; row < 200; ++row) {
                    try {
                        base->setValue(row, 1, Datum::createInteger((row + round + 1) % 4));
                    }
                    catch (const std::bad_alloc &) {
                        ++thrown;
                    }
                }
            }
            allocator.succeed();
            EXPECT_EQ(0, thrown);
            HeldChain fresh;
            fresh.build(base, nullptr);
            EXPECT_EQ(cells(*fresh.buffer), cells(*chain.buffer));
            EXPECT_EQ(cells(*fresh.unique), cells(*chain.unique));
            chain.unique->removeObserver(&top);
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
        if (eventPath) {
            base->removeObserver(&passive);
        }
    }
}

// A write the filter carries up a chain whose buffer cannot copy it (a
// long text its allocator does not take) must leave no view showing a
// value its base does not hold: the buffer's copy is made again from its
// base and replaces the rows its observers saw, or, when that fails too,
// shows no row until the next base event.  The chain's allocator fails
// from its k-th request on, for every k until the writes get through:
// integers held, long texts stored, then more writes and a row appended.
TEST(FilterTableTransformerTest, ACarriedWriteWhoseCopyFailsLeavesTheChainInStep)
{
    std::deque<std::string> texts;
    auto text = [&texts](int n) {
        texts.emplace_back(std::size_t(40 + n % 5), char('a' + n % 26));
        return Datum::createStringRef(texts.back(), nullptr);
    };
    int failures = 0;
    int emptied  = 0;
    for (int k = 0;; ++k) {
        ASSERT_LT(k, 2000) << "never got through";
        SCOPED_TRACE("k " + std::to_string(k));
        kyrma::TestAllocator           allocator;
        kyrma::ManagedPtr<tukp::Table> owner;
        std::vector<int>               values;
        for (int i = 0; i < 60; ++i) {
            values.push_back(i % 4);
        }
        BasicTable *base = makeBase(&owner, values);
        for (int i = 0; i < 60; ++i) {
            base->setValue(i, 2, Datum::createInteger(i % 10));
        }
        bool threw = false;
        {
            HeldChain chain;
            chain.build(base, &allocator);
            tukx::TestTableShadow shadow(chain.unique.get());
            chain.unique->appendObserver(&shadow);
            auto inStep = [&](const char *when, bool mayBeEmpty) {
                HeldChain fresh;
                fresh.build(base, nullptr);
                if (mayBeEmpty && chain.buffer->numRows() == 0) {
                    ++emptied;
                }
                else {
                    EXPECT_EQ(cells(*fresh.buffer), cells(*chain.buffer)) << when;
                    EXPECT_EQ(cells(*fresh.unique), cells(*chain.unique)) << when;
                }
                fresh.teardown();
                EXPECT_EQ("", shadow.failure()) << when;
            };
            for (int row = 0; row < 10; ++row) {
                base->setValue(row, 1, Datum::createInteger((row + 1) % 4));
            }
            allocator.setAllocationLimit(k);
            try {
                for (int row = 0; row < 30; ++row) {
                    base->setValue(row, 1, row % 3 ? text(row) : Datum::createInteger(row % 4));
                }
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            allocator.setAllocationLimit(-1);
            inStep("the writes", threw);
            base->setValue(1, 1, text(100));
            base->setValue(2, 1, Datum::createInteger(3));
            base->setValue(4, 1, text(101));
            base->appendRows(1);
            base->setValue(60, 2, Datum::createInteger(1));
            base->setValue(60, 1, text(102));
            inStep("later writes", false);
            chain.unique->removeObserver(&shadow);
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_EQ(0, allocator.numMismatches());
        if (::testing::Test::HasFailure()) {
            return;  // the first failing case says enough
        }
        if (!threw) {
            break;
        }
        ++failures;
    }
    EXPECT_LT(0, failures) << "never reached the allocator";
    EXPECT_LT(0, emptied) << "no rebuild failed";
}

}  // namespace
}  // namespace tukx_filtertabletransformer_t
