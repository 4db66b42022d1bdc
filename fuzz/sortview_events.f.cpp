// Both sort views (tukx::SortTableTransformer, tukx::v2::SortTableTransformer)
// and the indexed view (tukx::IndexedTableTransformer) over one scripted
// base table, driven by a fuzzed event script: row inserts, deletes and
// moves in both encodings, cell writes of the sort and path columns,
// compound events with all of these at once, column inserts, deletes and
// moves of an extra column (both encodings), and changes of the criterion (one or two key columns) and of
// the path grouping (for the second view: a chain of key criteria inside a
// prefix criterion).  After every event each view's mirror (a shadow that
// replays the view's events) must equal the view, both sort views must show
// the rows in the order of a brute-force stable sort (path groups worked
// out from the texts alone), and the indexed view's ids must stay with
// their rows.
//
// Over the same base, the row views: two row segment views (reverse offset
// off and on), a row history view with a column-change condition, an
// event buffer view and a row-change buffer view, each with its mirror.
// After every step one more choice may move a segment, change the history
// view's settings, or start or end buffering; every mirror must equal its
// view after every event it receives (the event buffer's at its flush).
//
// Four more views follow the same base: a column selection (one column it
// names appears and disappears with the extra column), the transposed
// table, the index provider's child of one key and the cross join of the
// base with a second scripted base.  Between the steps the script also
// changes the second base and announces events of either base ahead of
// time, so that the cross join sees its bases' events in every order; each
// view's mirror must equal it, and each view must equal its brute-force
// counterpart (the product worked out cell by cell for the cross join)
// whenever it has no event due.
//
// A worksheet table (tuzw::WorksheetTableTransformer) follows the same
// base with one worksheet column before or after the base columns: a
// column formula reading a base column, cell values and formulas and
// compute passes in random order between the base's events; its mirror
// must equal it after every event, and its base columns the base whenever
// no base event is due.
//
// A worksheet view (tuzw::WorksheetViewTableTransformer) follows the base
// with two computed columns, the second reading the first in its row;
// between the base's events the script writes static values and nulls into
// computed cells and switches the first column's formula.  Every computed
// cell is read after each step (so every cell is observed and reports its
// next change): its mirror must equal it, and each cell must equal the
// value worked out from the base (static values followed by row id).

#include <fuzz_input.h>

#include <tukx_columnchangehistorycondition.h>
#include <tukx_columnselectiontransformer.h>
#include <tukx_crossjointabletransformer.h>
#include <tukx_eventbuffertabletransformer.h>
#include <tukx_indexedtabletransformer.h>
#include <tukx_indexprovidertabletransformer.h>
#include <tukx_rowchangebuffertabletransformer.h>
#include <tukx_rowhistorytabletransformer.h>
#include <tukx_rowsegmenttabletransformer.h>
#include <tukx_sorttabletransformer.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>
#include <tukx_transposetabletransformer.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuzw_worksheettabletransformer.h>
#include <tuzw_worksheetviewtabletransformer.h>

#include <ryhqiv_neighborhood.h>

#include <tuks_chainsortcriterion.h>
#include <tuks_allequalsortcriterion.h>
#include <tuks_pathsortgrouping.h>
#include <tuks_prefixsortcriterion.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukp_columnid.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace fuzz_sortview_events {

namespace {

using kemd::Datum;
using tukx::TestScriptedTable;
using Ints = std::vector<int>;

const int   k_MAX_ROWS  = 24;
const char *k_PATHS[]   = {"", "a", "ab", "abc", "b", "ba", "bab"};
const int   k_NUM_PATHS = 7;

Datum pathDatum(FuzzInput *input)
{
    return Datum::createStringRef(k_PATHS[input->takeInRange(0, k_NUM_PATHS - 1)],
                                  nullptr);
}

int cellInt(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum d;
    table.getValue(&d, row, column);
    return d.datum().theInteger();
}

std::string cellText(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum d;
    table.getValue(&d, row, column);
    return std::string(d.datum().theString());
}

// The base's rows: "k1", "k2" (keys), "path", "id", and extra columns.
std::vector<Datum> newRow(FuzzInput *input, int id)
{
    return {Datum::createInteger(input->takeInRange(0, 3)),
            Datum::createInteger(input->takeInRange(0, 2)), pathDatum(input),
            Datum::createInteger(id)};
}

// `values` (k1 k2 path id) laid out in the base's current column order.
std::vector<Datum> inColumnOrder(const TestScriptedTable &base,
                                 const std::vector<Datum> &values)
{
    std::vector<Datum> row(std::size_t(base.numColumns()), Datum::createNull());
    const char        *names[] = {"k1", "k2", "path", "id"};
    for (int i = 0; i < 4; ++i) {
        row[std::size_t(base.columnIndex(names[i]))] = values[std::size_t(i)];
    }
    return row;
}

struct Harness {
    TestScriptedTable                          *base = nullptr;
    std::unique_ptr<tukx::SortTableTransformer> sortView;
    std::unique_ptr<tukx::TestTableShadow>      sortShadow;
    int                                         criterionColumns = 0;  // 0..2
    bool                                        grouped          = false;
    int                                         nextId           = 0;
    tukx::v2::SortTableTransformer             *v2View           = nullptr;
    tukx::TestTableShadow                      *v2Shadow         = nullptr;

    ~Harness()
    {
        if (sortView) {
            sortView->removeObserver(sortShadow.get());
        }
    }

    // The ids the sort view must show.
    Ints expectedIds() const
    {
        const int k1 = base->columnIndex("k1"), k2 = base->columnIndex("k2");
        const int id = base->columnIndex("id"), path = base->columnIndex("path");
        auto      before = [&](int a, int b) {
            if (criterionColumns >= 1) {
                const int x = cellInt(*base, a, k1), y = cellInt(*base, b, k1);
                if (x != y) {
                    return x < y;
                }
            }
            if (criterionColumns >= 2) {
                const int x = cellInt(*base, a, k2), y = cellInt(*base, b, k2);
                if (x != y) {
                    return x < y;
                }
            }
            return a < b;
        };
        Ints rows;
        if (grouped) {
            std::vector<std::string> texts;
            for (int r = 0; r < base->numRows(); ++r) {
                texts.push_back(cellText(*base, r, path));
            }
            rows = tuks::TestSortDriver::prefixOrder(
                texts, std::vector<bool>(texts.size(), true), before);
        }
        else {
            rows.resize(std::size_t(base->numRows()));
            std::iota(rows.begin(), rows.end(), 0);
            std::stable_sort(rows.begin(), rows.end(), before);
        }
        Ints ids;
        for (int r : rows) {
            ids.push_back(cellInt(*base, r, id));
        }
        return ids;
    }

    void check() const
    {
        FUZZ_CHECK(sortShadow->failure().empty());
        const int id = sortView->columnIndex("id");
        Ints      shown;
        for (int r = 0; r < sortView->numRows(); ++r) {
            shown.push_back(cellInt(*sortView, r, id));
        }
        const Ints expected = expectedIds();
        FUZZ_CHECK(shown == expected);
        FUZZ_CHECK(v2Shadow->failure().empty());
        shown.clear();
        for (int r = 0; r < v2View->numRows(); ++r) {
            shown.push_back(cellInt(*v2View, r, id));
        }
        FUZZ_CHECK(shown == expected);
        // The tie flags of the second view: set exactly where a row has the
        // keys of the row above (without the path criterion, whose ties
        // depend on its groups).
        if (!grouped && criterionColumns > 0) {
            const int k1 = v2View->columnIndex("k1"), k2 = v2View->columnIndex("k2");
            for (int r = 0; r < v2View->numRows(); ++r) {
                bool tied = r > 0;
                if (tied) {
                    tied = cellInt(*v2View, r - 1, k1) == cellInt(*v2View, r, k1);
                    if (criterionColumns > 1) {
                        tied = tied
                               && cellInt(*v2View, r - 1, k2)
                                      == cellInt(*v2View, r, k2);
                    }
                }
                FUZZ_CHECK(v2View->isTied(r) == tied);
            }
        }
    }

    // The second view's criterion for the same order: the key columns in
    // a chain, inside a prefix criterion on the path when grouped.
    void setV2Criterion()
    {
        if (criterionColumns == 0 && !grouped) {
            v2View->setSortCriterion(nullptr);
            return;
        }
        kyrma::ManagedPtr<tuks::v2::SortCriterion> inner;
        if (criterionColumns == 0) {
            inner = tuks::AllEqualSortCriterion::instance();
        }
        else {
            kyrma::ManagedPtr<tuks::v2::ChainSortCriterion> chain =
                kyrma::ManagedPtrUtil::make<tuks::v2::ChainSortCriterion>(nullptr);
            int columns = criterionColumns;
            for (const char *name : {"k1", "k2"}) {
                if (columns-- <= 0) {
                    break;
                }
                kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> simple =
                    kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
                        nullptr);
                simple->setColumn(name);
                chain->addCriterion(std::move(simple));
            }
            inner = std::move(chain);
        }
        if (!grouped) {
            v2View->setSortCriterion(std::move(inner));
            return;
        }
        kyrma::ManagedPtr<tuks::PrefixSortCriterion> prefix =
            kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
                nullptr, nullptr, std::move(inner));
        prefix->setColumn("path");
        v2View->setSortCriterion(std::move(prefix));
    }

    void setCriterion(int columns)
    {
        criterionColumns = columns;
        setV2Criterion();
        if (columns == 0) {
            sortView->setSortCriterion(nullptr);
            return;
        }
        auto chain = std::make_shared<tuks::ChainSortCriterion>();
        for (const char *name : {"k1", "k2"}) {
            if (columns-- <= 0) {
                break;
            }
            kyrma::ManagedPtr<tuks::SimpleSortCriterion> simple =
                kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(nullptr);
            simple->setColumn(name);
            chain->addCriterion(std::move(simple));
        }
        sortView->setSortCriterion(chain);
    }

    void setGrouping(bool on)
    {
        grouped = on;
        setV2Criterion();
        if (!on) {
            sortView->setSortGrouping(nullptr);
            return;
        }
        auto grouping = std::make_shared<tuks::PathSortGrouping>();
        grouping->setColumn("path");
        sortView->setSortGrouping(grouping);
    }
};

Ints permutation(FuzzInput *input, int n)
{
    Ints order(std::size_t(n), 0);
    std::iota(order.begin(), order.end(), 0);
    for (int i = n - 1; i > 0; --i) {
        std::swap(order[std::size_t(i)],
                  order[std::size_t(input->takeInRange(0, i))]);
    }
    return order;
}

// One event of several parts: a delete, a reorder, an insert and a cell
// update of a key or the path, applied and emitted at once.
void compoundEvent(FuzzInput *input, Harness *h)
{
    TestScriptedTable *base    = h->base;
    const int          version = input->takeInRange(0, 1);
    int                rows    = base->numRows();
    tukt::TableEvent   event(version);
    tukt::IndexRange   removed{0, 0}, inserted{0, 0};
    if (rows > 0 && input->takeBool()) {
        removed.position = input->takeInRange(0, rows - 1);
        removed.count    = input->takeInRange(1, rows - removed.position);
        event.rowDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
        rows -= removed.count;
    }
    const Ints                    order  = permutation(input, rows);
    std::vector<tukt::IndexRange> ranges = TestScriptedTable::orderRanges(order);
    std::vector<tukt::IndexMove>  moves  = TestScriptedTable::orderMoves(order);
    if (version == 1) {
        event.rowMoveRanges =
            tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
    }
    else {
        event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
    }
    if (rows < k_MAX_ROWS && input->takeBool()) {
        inserted.position = input->takeInRange(0, rows);
        inserted.count    = input->takeInRange(1, 3);
        event.rowInserts  = tukt::Span<tukt::IndexRange>(&inserted, 1);
        rows += inserted.count;
    }
    tukt::CellRange cells{0, 0, 0, 0};
    if (rows > 0 && input->takeBool()) {
        cells.rowStart    = input->takeInRange(0, rows - 1);
        cells.rowCount    = input->takeInRange(1, rows - cells.rowStart);
        cells.columnStart = input->takeInRange(0, base->numColumns() - 1);
        cells.columnCount = 1;
        event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    }
    FUZZ_CHECK(base->apply(event));
    for (int r = inserted.position; r < inserted.position + inserted.count; ++r) {
        const std::vector<Datum> values = newRow(input, h->nextId++);
        base->put(r, base->columnIndex("k1"), values[0]);
        base->put(r, base->columnIndex("k2"), values[1]);
        base->put(r, base->columnIndex("path"), values[2]);
        base->put(r, base->columnIndex("id"), values[3]);
    }
    const int c = cells.columnStart;
    for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
        const std::string_view name = base->columnInfo(c).name;
        if (name == "k1" || name == "k2") {
            base->put(r, c, Datum::createInteger(input->takeInRange(0, 3)));
        }
        else if (name == "path") {
            base->put(r, c, pathDatum(input));
        }
    }
    base->emit(event);
}

void step(FuzzInput *input, Harness *h)
{
    TestScriptedTable *base = h->base;
    const int          rows = base->numRows();
    switch (input->takeInRange(0, 10)) {
      case 0:
        if (rows < k_MAX_ROWS) {
            std::vector<std::vector<Datum>> added;
            const int                       n = input->takeInRange(1, 3);
            for (int i = 0; i < n; ++i) {
                added.push_back(inColumnOrder(*base, newRow(input, h->nextId++)));
            }
            FUZZ_CHECK(base->insertRows(input->takeInRange(0, rows), added));
        }
        break;
      case 1:
        if (rows > 0) {
            const int position = input->takeInRange(0, rows - 1);
            base->removeRows(position, input->takeInRange(1, rows - position));
        }
        break;
      case 2:
        base->moveRows(permutation(input, rows), input->takeInRange(0, 1));
        break;
      case 3:
        if (rows > 0) {
            const int r    = input->takeInRange(0, rows - 1);
            const int kind = input->takeInRange(0, 2);
            const char *name = kind == 0 ? "k1" : kind == 1 ? "k2" : "path";
            base->setCells(r, base->columnIndex(name),
                           {kind == 2 ? pathDatum(input)
                                      : Datum::createInteger(
                                            input->takeInRange(0, 3))});
        }
        break;
      case 4:
      case 5:
        compoundEvent(input, h);
        break;
      case 6:
        if (base->numColumns() < 7) {
            base->insertColumn(input->takeInRange(0, base->numColumns()), "x");
        }
        break;
      case 7: {
        const int x = base->columnIndex("x");
        if (x >= 0) {
            base->removeColumns(x, 1);
        }
        break;
      }
      case 8:
        base->moveColumns(permutation(input, base->numColumns()),
                          input->takeInRange(0, 1));
        break;
      case 9:
        h->setCriterion(input->takeInRange(0, 2));
        break;
      default:
        h->setGrouping(input->takeBool());
    }
}

// The row views over the base, each with its mirror.
struct RowViews {
    kyrma::ManagedPtr<tukp::Table> borrowed(TestScriptedTable *base)
    {
        return kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr);
    }

    explicit RowViews(TestScriptedTable *base)
    : base_p(base)
    , history(nullptr, borrowed(base))
    , eventBuffer(borrowed(base))
    , rowBuffer(nullptr, borrowed(base))
    {
        segment.setBaseTable(1, 0, 0, 6, borrowed(base));
        reverseSegment.setBaseTable(-4, 1, 2, 8, borrowed(base));
        kyrma::ManagedPtr<tukx::ColumnChangeHistoryCondition> condition =
            kyrma::ManagedPtrUtil::make<tukx::ColumnChangeHistoryCondition>(
                nullptr);
        condition->addColumn("k1");
        condition->addColumn("path");
        history.addCondition(std::move(condition));
        history.recording = true;
        tukp::Table *views[] = {&segment, &reverseSegment, &history,
                                &eventBuffer, &rowBuffer};
        for (tukp::Table *view : views) {
            shadows.push_back(std::make_unique<tukx::TestTableShadow>(view));
            view->appendObserver(shadows.back().get());
        }
    }
    ~RowViews()
    {
        tukp::Table *views[] = {&segment, &reverseSegment, &history,
                                &eventBuffer, &rowBuffer};
        for (std::size_t i = 0; i < shadows.size(); ++i) {
            views[i]->removeObserver(shadows[i].get());
        }
    }

    void check() const
    {
        for (const std::unique_ptr<tukx::TestTableShadow> &shadow : shadows) {
            FUZZ_CHECK(shadow->failure().empty());
        }
        const int rows = base_p->numRows();
        FUZZ_CHECK(segment.numRows() <= segment.maxRows());
        FUZZ_CHECK(reverseSegment.numRows() <= reverseSegment.maxRows());
        FUZZ_CHECK(history.numRows() >= (history.showOnlyHistoryRows() ? 0 : rows));
        if (!rowBuffer.isBuffering()) {
            FUZZ_CHECK(rowBuffer.numRows() == rows);
        }
        FUZZ_CHECK(eventBuffer.numRows() == rows);
    }

    void step(FuzzInput *input)
    {
        switch (input->takeInRange(0, 9)) {
          case 0:
            segment.setSegment(input->takeInRange(-8, 8), 0,
                               input->takeInRange(0, 3),
                               input->takeInRange(3, 10));
            break;
          case 1:
            reverseSegment.setSegment(input->takeInRange(-8, 8),
                                      input->takeInRange(-4, 4),
                                      input->takeInRange(0, 3),
                                      input->takeInRange(3, 10));
            break;
          case 2:
            history.setShowOnlyHistoryRows(input->takeBool());
            break;
          case 3:
            history.setMaxRowSnapshots(input->takeInRange(-1, 3));
            break;
          case 4:
            history.clearHistory();
            break;
          case 5:
            eventBuffer.startBuffering();
            break;
          case 6:
            eventBuffer.flush();
            break;
          case 7:
            rowBuffer.startBuffering();
            break;
          case 8:
            rowBuffer.releaseBuffer();
            break;
          default:
            break;  // no change of the row views this time
        }
    }

    TestScriptedTable                *base_p;
    tukx::RowSegmentTableTransformer  segment{false};
    tukx::RowSegmentTableTransformer  reverseSegment{true};
    tukx::RowHistoryTableTransformer  history;
    tukx::EventBufferTableTransformer eventBuffer;
    tukx::RowChangeBufferTableTransformer         rowBuffer;
    std::vector<std::unique_ptr<tukx::TestTableShadow>> shadows;
};


std::string printed(const tukp::Table &table, int row, int column)
{
    return tukx::TestTableShadow::cellText(table, row, column);
}

// The views that follow the base beside the sort views, each with its
// mirror, and the cross join's second base.
struct MoreViews {
    TestScriptedTable                       *base;
    TestScriptedTable                       *right = nullptr;
    std::unique_ptr<tukx::ColumnSelectionTransformer> selectionView;
    std::unique_ptr<tukx::TestTableShadow>            selectionMirror;
    tukx::TransposeTableTransformer          transpose;
    tukx::TestTableShadow                    transposeShadow;
    tukx::IndexProviderTableTransformer      provider;
    std::shared_ptr<tukp::Table>             child;
    std::unique_ptr<tukx::TestTableShadow>   childShadow;
    std::unique_ptr<tukx::CrossJoinTableTransformer> cross;
    std::unique_ptr<tukx::TestTableShadow>           crossShadow;

    static kyrma::ManagedPtr<tukp::Table> unowned(tukp::Table *table)
    {
        return kyrma::ManagedPtr<tukp::Table>(table, nullptr, nullptr);
    }

    MoreViews(TestScriptedTable *table, FuzzInput *input)
    : base(table)
    , transpose(unowned(table))
    , transposeShadow(&transpose)
    , provider(unowned(table))
    {
        // "x" comes and goes with the script's extra column.
        selectionView =
            std::make_unique<tukx::ColumnSelectionTransformer>(unowned(table));
        selectionView->addColumn("path", "P");
        selectionView->addColumn("x", "X");
        selectionView->addColumn("id", "I");
        selectionMirror =
            std::make_unique<tukx::TestTableShadow>(selectionView.get());
        selectionView->appendObserver(selectionMirror.get());
        transpose.appendObserver(&transposeShadow);
        provider.childForKey(&child, tukp::ColumnId("k1"),
                             Datum::createInteger(1));
        childShadow = std::make_unique<tukx::TestTableShadow>(child.get());
        child->appendObserver(childShadow.get());

        auto second = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"r0", "k1"});
        const int rows = input->takeInRange(0, 3);
        for (int r = 0; r < rows; ++r) {
            second->appendRow({Datum::createInteger(r), Datum::createInteger(7)});
        }
        right = second.get();
        cross = std::make_unique<tukx::CrossJoinTableTransformer>(
            unowned(table), kyrma::ManagedPtr<tukp::Table>(std::move(second)));
        crossShadow = std::make_unique<tukx::TestTableShadow>(cross.get());
        cross->appendObserver(crossShadow.get());
    }

    ~MoreViews()
    {
        cross->removeObserver(crossShadow.get());
        child->removeObserver(childShadow.get());
        transpose.removeObserver(&transposeShadow);
        selectionView->removeObserver(selectionMirror.get());
    }

    // A change of the second base, an announcement, or the delivery of
    // (empty) events of both bases so that nothing stays due.
    void step(FuzzInput *input)
    {
        const int rows = right->numRows();
        switch (input->takeInRange(0, 9)) {
          case 0:
            cross->setEventPending(base);
            break;
          case 1:
            cross->setEventPending(right);
            break;
          case 2:
            if (rows < 6) {
                right->insertRows(input->takeInRange(0, rows),
                                  {{Datum::createInteger(input->takeInRange(0, 9))}});
            }
            break;
          case 3:
            if (rows > 0) {
                const int position = input->takeInRange(0, rows - 1);
                right->removeRows(position, input->takeInRange(1, rows - position));
            }
            break;
          case 4:
            right->moveRows(permutation(input, rows), input->takeInRange(0, 1));
            break;
          case 5:
            if (rows > 0) {
                right->setCells(input->takeInRange(0, rows - 1),
                                input->takeInRange(0, right->numColumns() - 1),
                                {Datum::createInteger(input->takeInRange(0, 9))});
            }
            break;
          case 6:
            if (right->numColumns() < 4) {
                right->insertColumn(input->takeInRange(0, right->numColumns()), "y");
            }
            else {
                right->removeColumns(input->takeInRange(0, 3), 1);
            }
            break;
          case 7:
            right->moveColumns(permutation(input, right->numColumns()),
                               input->takeInRange(0, 1));
            break;
          default:
            right->emit(tukt::TableEvent());
            base->emit(tukt::TableEvent());
        }
    }

    void check() const
    {
        const tukx::ColumnSelectionTransformer &selection = *selectionView;
        FUZZ_CHECK(selectionMirror->failure().empty());
        FUZZ_CHECK(transposeShadow.failure().empty());
        FUZZ_CHECK(childShadow->failure().empty());
        FUZZ_CHECK(crossShadow->failure().empty());

        const int rows = base->numRows(), columns = base->numColumns();
        FUZZ_CHECK(selection.numRows() == rows && selection.numColumns() == 3);
        const char *names[] = {"path", "x", "id"};
        for (int c = 0; c < 3; ++c) {
            const int from = base->columnIndex(names[c]);
            for (int r = 0; r < rows; ++r) {
                FUZZ_CHECK(printed(selection, r, c)
                           == (from < 0 ? "[nil]" : printed(*base, r, from)));
            }
        }

        FUZZ_CHECK(transpose.numRows() == columns && transpose.numColumns() == rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                FUZZ_CHECK(printed(transpose, c, r) == printed(*base, r, c));
            }
        }

        const int k1 = base->columnIndex("k1"), id = base->columnIndex("id");
        std::vector<std::string> members;
        for (int r = 0; r < rows; ++r) {
            if (cellInt(*base, r, k1) == 1) {
                members.push_back(printed(*base, r, id));
            }
        }
        FUZZ_CHECK(child->numRows() == int(members.size()));
        for (int r = 0; r < child->numRows(); ++r) {
            FUZZ_CHECK(printed(*child, r, id) == members[std::size_t(r)]);
        }

        if (cross->isEventPending()) {
            return;
        }
        const int R = right->numRows(), Rc = right->numColumns();
        FUZZ_CHECK(cross->numRows() == rows * R);
        FUZZ_CHECK(cross->numColumns() == columns + Rc);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < R; ++j) {
                for (int c = 0; c < columns + Rc; ++c) {
                    FUZZ_CHECK(printed(*cross, i * R + j, c)
                               == (c < columns ? printed(*base, i, c)
                                               : printed(*right, j, c - columns)));
                }
            }
        }
        FUZZ_CHECK(cross->columnIndex("k1") == k1);
    }
};

// The worksheet table over the base, with its mirror.
struct SheetView {
    TestScriptedTable                                *base;
    ryhqiv::Neighborhood                              hood;
    std::unique_ptr<tuzw::WorksheetTableTransformer> sheet;
    std::unique_ptr<tukx::TestTableShadow>            mirror;
    bool                                              worksheetFirst;

    SheetView(TestScriptedTable *table, bool first)
    : base(table)
    , worksheetFirst(first)
    {
        sheet = std::make_unique<tuzw::WorksheetTableTransformer>(
            &hood, hood.rootNamespaceId(), 1, first, nullptr,
            kyrma::ManagedPtr<tukp::Table>(table, nullptr, nullptr));
        // Column letters count from "@": the formula reads the first base
        // column whatever moves it, as the adapter follows it.
        sheet->setColumnFormula(worksheetColumn(), first ? "A[row] * 2" : "@[row] * 2");
        mirror = std::make_unique<tukx::TestTableShadow>(sheet.get());
        sheet->appendObserver(mirror.get());
    }

    ~SheetView() { sheet->removeObserver(mirror.get()); }

    int worksheetColumn() const
    {
        return worksheetFirst ? 0 : sheet->numColumns() - 1;
    }

    // One of the table's own cell edits, or a compute pass.
    void step(FuzzInput *input)
    {
        if (sheet->isBasePending()) {
            return;
        }
        const int rows = sheet->numRows();
        const int c    = worksheetColumn();
        switch (input->takeInRange(0, 5)) {
          case 0:
            if (rows > 0) {
                sheet->setCellValue(input->takeInRange(0, rows - 1), c,
                                    Datum::createInteger(input->takeInRange(0, 9)));
            }
            break;
          case 1:
            if (rows > 0) {
                const char *texts[] = {"7", "rows() + 1", "cols() * 10", "col()"};
                sheet->setCellFormula(input->takeInRange(0, rows - 1), c,
                                      texts[input->takeInRange(0, 3)]);
            }
            break;
          case 2:
            if (rows > 0) {
                sheet->clearCell(input->takeInRange(0, rows - 1), c);
            }
            break;
          case 3: {
            const char *formulas[] = {"row", "col() + row", "@[row] * 2", "A[row] + 1"};
            sheet->setColumnFormula(c, formulas[input->takeInRange(0, 3)]);
          } break;
          default:
            sheet->compute(nullptr);
        }
    }

    void check() const
    {
        FUZZ_CHECK(mirror->failure().empty());
        if (sheet->isBasePending()) {
            return;
        }
        const int rows = base->numRows(), columns = base->numColumns();
        FUZZ_CHECK(sheet->numRows() == rows && sheet->numColumns() == columns + 1);
        const int shift = worksheetFirst ? 1 : 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                FUZZ_CHECK(printed(*sheet, r, c + shift) == printed(*base, r, c));
            }
        }
        for (int c = 0; c < columns; ++c) {
            FUZZ_CHECK(sheet->columnInfo(c + shift).name == base->columnInfo(c).name);
        }
        FUZZ_CHECK(mirror->check("sheet"));
    }
};

// The worksheet view over the base, with its mirror.
struct WorksheetViewCheck {
    TestScriptedTable                                    *base;
    std::unique_ptr<tuzw::WorksheetViewTableTransformer> view;
    std::unique_ptr<tukx::TestTableShadow>               mirror;
    std::map<int, double>                                statics[2];  // by row id
    int                                                  formula = 0;

    static const char *firstFormula(int which)
    {
        return which == 0 ? "k1[row()] * 2 + 1" : "k1[.] + id[row()]";
    }

    explicit WorksheetViewCheck(TestScriptedTable *table)
    : base(table)
    {
        view = std::make_unique<tuzw::WorksheetViewTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(table, nullptr, nullptr));
        view->appendColumn("c1", firstFormula(0));
        view->appendColumn("c2", "c1[row()] * 10 + k2[row()]");
        // Its place: recomputed (and reported, when read) as rows change.
        view->appendColumn("c3", "row() + rows() * 100");
        mirror = std::make_unique<tukx::TestTableShadow>(view.get());
        view->appendObserver(mirror.get());
    }

    ~WorksheetViewCheck() { view->removeObserver(mirror.get()); }

    int rowId(int row) const { return cellInt(*base, row, base->columnIndex("id")); }

    // The number a cell holds, or NaN.
    static double number(const tukp::Table &table, int row, int column)
    {
        kemd::ManagedDatum d;
        table.getValue(&d, row, column);
        switch (d.datum().type()) {
          case Datum::e_INTEGER: return d.datum().theInteger();
          case Datum::e_DOUBLE: return d.datum().theDouble();
          default: return std::nan("");
        }
    }

    void step(FuzzInput *input)
    {
        const int rows = view->numRows();
        const int b    = view->numBaseColumns();
        switch (input->takeInRange(0, 3)) {
          case 0:
            if (rows > 0) {
                const int r = input->takeInRange(0, rows - 1), k = input->takeInRange(0, 1);
                const int v = input->takeInRange(0, 9);
                view->setValue(r, b + k, Datum::createInteger(v));
                statics[k][rowId(r)] = v;
            }
            break;
          case 1:
            if (rows > 0) {
                const int r = input->takeInRange(0, rows - 1), k = input->takeInRange(0, 1);
                view->setValue(r, b + k, Datum::createNull());
                statics[k].erase(rowId(r));
            }
            break;
          case 2:
            formula ^= 1;
            view->setColumnFormula(b, firstFormula(formula));
            break;
          default:
            break;
        }
    }

    void check()
    {
        FUZZ_CHECK(mirror->failure().empty());
        const int rows = base->numRows(), columns = base->numColumns();
        FUZZ_CHECK(view->numRows() == rows && view->numColumns() == columns + 3);
        FUZZ_CHECK(view->numBaseColumns() == columns);
        const int k1 = base->columnIndex("k1"), k2 = base->columnIndex("k2");
        const int id = base->columnIndex("id");
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                FUZZ_CHECK(printed(*view, r, c) == printed(*base, r, c));
            }
            const int  key    = rowId(r);
            const auto first  = statics[0].find(key);
            const auto second = statics[1].find(key);
            const double c1 =
                first != statics[0].end()
                    ? first->second
                    : (formula == 0 ? cellInt(*base, r, k1) * 2 + 1
                                    : cellInt(*base, r, k1) + cellInt(*base, r, id));
            const double c2 = second != statics[1].end() ? second->second
                                                         : c1 * 10 + cellInt(*base, r, k2);
            FUZZ_CHECK(number(*view, r, columns) == c1);
            FUZZ_CHECK(number(*view, r, columns + 1) == c2);
            FUZZ_CHECK(number(*view, r, columns + 2) == r + rows * 100);
        }
        FUZZ_CHECK(mirror->check("worksheet view"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    Harness   h;
    kyrma::ManagedPtr<TestScriptedTable> sortBase =
        kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"k1", "k2", "path", "id"});
    const int rows = input.takeInRange(0, 12);
    for (int r = 0; r < rows; ++r) {
        sortBase->appendRow(newRow(&input, h.nextId++));
    }
    h.base       = sortBase.get();
    h.sortView   = std::make_unique<tukx::SortTableTransformer>(
        kyrma::ManagedPtr<tukp::Table>(std::move(sortBase)));
    h.sortShadow = std::make_unique<tukx::TestTableShadow>(h.sortView.get());
    h.sortView->appendObserver(h.sortShadow.get());

    // The indexed view over its own scripted base, fed the same script on
    // the sort view's base: a second observer of the base.
    tukx::v2::SortTableTransformer v2View(
        kyrma::ManagedPtr<tukp::Table>(h.base, nullptr, nullptr));
    tukx::TestTableShadow v2Shadow(&v2View);
    v2View.appendObserver(&v2Shadow);
    h.v2View   = &v2View;
    h.v2Shadow = &v2Shadow;

    tukx::IndexedTableTransformer indexed(
        "id", kyrma::ManagedPtr<tukp::Table>(h.base, nullptr, nullptr));
    tukx::TestTableShadow indexedShadow(&indexed);
    indexed.appendObserver(&indexedShadow);

    RowViews rowViews(h.base);
    MoreViews more(h.base, &input);
    SheetView sheet(h.base, input.takeBool());
    WorksheetViewCheck worksheetView(h.base);
    worksheetView.check();

    h.setCriterion(input.takeInRange(0, 2));
    h.setGrouping(input.takeBool());
    h.check();
    more.check();
    for (int steps = 0; steps < 64 && input.remaining() > 0; ++steps) {
        step(&input, &h);
        h.check();
        FUZZ_CHECK(indexedShadow.failure().empty());
        FUZZ_CHECK(indexed.numRows() == h.base->numRows());
        if (input.remaining() > 0) {
            rowViews.step(&input);
        }
        rowViews.check();
        more.check();
        more.step(&input);
        more.check();
        sheet.check();
        sheet.step(&input);
        sheet.check();
        worksheetView.check();
        worksheetView.step(&input);
        worksheetView.check();
    }
    rowViews.eventBuffer.flush();
    rowViews.rowBuffer.releaseBuffer();
    rowViews.check();
    indexed.removeObserver(&indexedShadow);
    v2View.removeObserver(&v2Shadow);
    return 0;
}

}  // namespace fuzz_sortview_events
