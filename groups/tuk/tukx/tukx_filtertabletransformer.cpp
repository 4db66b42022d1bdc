#include <tukx_filtertabletransformer.h>

#include <tukx_columnselecttabletransformer.h>

#include <tukb_rowstore.h>

#include <tukf_filtercriterion.h>

#include <tukpi_chainshape.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_rowref.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <unordered_map>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.FilterTableTransformer");

typedef FilterTableTransformer::CriterionPtr CriterionPtr;
typedef std::pmr::vector<CriterionPtr>       Criteria;

// The view's columns are the base's: `event`'s column parts go out as
// they came.
void takeFilterColumnParts(tukt::TableEvent *out, const tukt::TableEvent &event)
{
    out->columnDeletes    = event.columnDeletes;
    out->columnMoveRanges = event.columnMoveRanges;
    out->columnMoves      = event.columnMoves;
    out->columnInserts    = event.columnInserts;
}

// Appends row `position` to a list of runs, lengthening the last run when
// it ends there.
void appendRun(std::pmr::vector<tukt::IndexRange> *list, int position)
{
    if (!list->empty()
        && list->back().position + list->back().count == position) {
        ++list->back().count;
        return;
    }
    list->push_back(tukt::IndexRange{position, 1});
}

// Appends an insert of one row at `position` (in the numbering before the
// inserts): entering rows at one position share an entry.
void appendInsert(std::pmr::vector<tukt::IndexRange> *list, int position)
{
    if (!list->empty() && list->back().position == position) {
        ++list->back().count;
        return;
    }
    list->push_back(tukt::IndexRange{position, 1});
}

// Whether an equal criterion (`isEqual`, looked up by `hash`) is in `index`.
typedef std::pmr::unordered_multimap<std::uint32_t, const tukf::FilterCriterion *>
    CriterionIndex;

bool containsEqual(const CriterionIndex &index, const tukf::FilterCriterion &criterion)
{
    const auto range = index.equal_range(criterion.hash());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->isEqual(criterion)) {
            return true;
        }
    }
    return false;
}

void addAll(CriterionIndex *index, const Criteria &criteria)
{
    for (const CriterionPtr &criterion : criteria) {
        index->emplace(criterion->hash(), criterion.get());
    }
}

// The first dependent column inside the columns of `cells`; columns that
// would pass the largest int count from the start on.
bool touchesDependentColumn(const std::pmr::vector<int> &dependent,
                            const tukt::CellRange       &cells)
{
    const auto first =
        std::lower_bound(dependent.begin(), dependent.end(), cells.columnStart);
    if (first == dependent.end()) {
        return false;
    }
    const std::int64_t end =
        std::int64_t(cells.columnStart) + std::int64_t(cells.columnCount);
    return end > INT32_MAX || *first < end;
}

}  // namespace

// ---------------------------------------------------------------------------
// FilterTableTransformer

FilterTableTransformer::FilterTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: MappedReadTransformerPartialImp(basicAllocator)
, d_numRows(0)
, d_numColumns(0)
, d_base(std::move(base))
, d_criteria(allocator())
, d_dependentColumns(allocator())
, d_included(allocator())
, d_cursorView(-1)
, d_cursorBase(-1)
, d_shownRows(allocator())
, d_shownNext(0)
, d_viewRows(allocator())
, d_outOfStep(false)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a filter view was given no base table: it shows none");
    }
    enableBaseCells();
    setOwnCellTake(&takeOwnCellOf);
    attachBase();
    // Bases are fixed for a view's life: one look at construction holds.
    d_basicBase_p = dynamic_cast<tukb::StoredTable<tukb::RowStore> *>(d_base.get());
}

FilterTableTransformer::~FilterTableTransformer()
{
    d_base->removeObserver(this);
    d_included.clear();
    d_base.reset();
}

int FilterTableTransformer::baseRow(int row) const
{
    if (d_criteria.empty()) {
        return row;
    }
    // Reads walk the view in order: a row of the last event's updates is
    // the next one listed, a row a little ahead a few set bits on, counted a
    // word at a time.
    if (row != d_cursorView) {
        while (d_shownNext < d_shownRows.size()
               && d_shownRows[d_shownNext].view < row) {
            ++d_shownNext;
        }
        if (d_shownNext < d_shownRows.size()
            && d_shownRows[d_shownNext].view == row) {
            d_cursorBase = d_shownRows[d_shownNext].base;
            d_cursorView = row;
        }
        else if (d_cursorView >= 0 && row > d_cursorView && row - d_cursorView <= 128) {
            d_cursorBase = d_included.advanceSet(d_cursorBase, row - d_cursorView);
            d_cursorView = row;
        }
        else {
            d_cursorBase = d_included.select(row);
            d_cursorView = row;
        }
    }
    return d_cursorBase;
}

void FilterTableTransformer::forgetReads() const
{
    d_cursorView = -1;
    d_shownRows.clear();
    d_shownNext = 0;
}

void FilterTableTransformer::keepViewRows()
{
    const int size = d_included.size();
    if (size > k_KEPT_VIEW_ROWS) {
        return;
    }
    try {
        d_viewRows.resize(std::size_t(size));
    }
    catch (...) {
        return;  // no room: the rows stay ranked
    }
    int view = 0;
    for (int row = 0; row < size; ++row) {
        const bool shown = d_included.test(row);
        d_viewRows[std::size_t(row)] = shown ? view : -1;
        view += shown;
    }
    d_viewRows_p      = d_viewRows.data();
    d_viewRowsChanges = d_included.changes();
}

int FilterTableTransformer::viewRow(int row) const
{
    if (d_criteria.empty()) {
        return row;
    }
    if (row < 0 || row >= d_included.size()) {
        return -1;  // out of step: no row is shown
    }
    return d_included.rankIfSet(row);
}

bool FilterTableTransformer::evaluate(int row) const
{
    const tukp::RowRef reference{d_base.get(), row};
    for (const CriterionPtr &criterion : d_criteria) {
        if (!criterion->evaluate(reference)) {
            return false;
        }
    }
    return true;
}

void FilterTableTransformer::rebind()
{
    // The columns the criteria read are part of the shape a write through
    // the chain above was checked in (`takeCellThroughChain`).
    tukpi::ChainShape::Change change;
    // The bits go out of force first: a bind that throws leaves the list
    // partly made, and the writes then search it as it is.
    d_dependentBits.reset();
    d_dependentColumns.clear();
    for (const CriterionPtr &criterion : d_criteria) {
        criterion->bind(*this);
        criterion->appendDependentColumns(&d_dependentColumns);
    }
    std::sort(d_dependentColumns.begin(), d_dependentColumns.end());
    d_dependentColumns.erase(
        std::unique(d_dependentColumns.begin(), d_dependentColumns.end()),
        d_dependentColumns.end());
    for (const int column : d_dependentColumns) {
        d_dependentBits.add(column);
    }
    d_dependentBits.seal();
}

inline bool FilterTableTransformer::readsColumn(int column) const
{
    // For one column below 64 the search finds a dependent column exactly
    // when that column is one: its bit.
    if (d_dependentBits.covers(column)) {
        return d_dependentBits.contains(column);
    }
    return touchesDependentColumn(d_dependentColumns, tukt::CellRange{0, 1, column, 1});
}

void FilterTableTransformer::removeDuplicates(kyrma::Allocator *scratch)
{
    CriterionIndex kept(scratch);
    std::size_t    write = 0;
    for (std::size_t read = 0; read < d_criteria.size(); ++read) {
        const CriterionPtr &criterion = d_criteria[read];
        if (!criterion || containsEqual(kept, *criterion)) {
            continue;
        }
        kept.emplace(criterion->hash(), criterion.get());
        if (write != read) {
            d_criteria[write] = std::move(d_criteria[read]);
        }
        ++write;
    }
    d_criteria.resize(write);
}

void FilterTableTransformer::setFilterCriterion(tukt::Span<CriterionPtr> criteria)
{
    instrumentor()->begin("setFilterCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    if (d_outOfStep) {
        // Catch up with the base first (one event), so that the criteria
        // change applies to bits of every base row.
        recover(tukt::TableEvent(movesVersion()), d_numRows);
    }
    if (d_criteria.empty() && criteria.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<6144> scratch(allocator());
    Criteria old(d_criteria.begin(), d_criteria.end(), &scratch);
    std::pmr::vector<tukt::IndexRange> deletes(&scratch);
    std::pmr::vector<tukt::IndexRange> inserts(&scratch);
    forgetReads();
    try {
        d_criteria.assign(criteria.begin(), criteria.end());
        removeDuplicates(&scratch);
        rebind();
        if (!applyCriteriaChange(&deletes, &inserts, old, &scratch)) {
            return;
        }
    }
    catch (...) {
        restoreCriteria(old);
        throw;
    }
    std::reverse(deletes.begin(), deletes.end());
    std::reverse(inserts.begin(), inserts.end());
    tukt::TableEvent event(movesVersion());
    event.rowDeletes = deletes;
    event.rowInserts = inserts;
    emitProcessEvent(event);
}

void FilterTableTransformer::restoreCriteria(const Criteria &old)
{
    forgetReads();
    d_criteria.assign(old.begin(), old.end());
    rebind();
    if (d_criteria.empty()) {
        d_included.clear();
        d_numRows = d_base->numRows();
        return;
    }
    // The old criteria give the old answers back.
    reevaluateAll();
}

void FilterTableTransformer::reevaluateAll()
{
    const int n = d_base->numRows();
    if (d_included.size() != n) {
        d_included.assign(n, false);
    }
    for (int i = 0; i < n; ++i) {
        d_included.setUncounted(i, evaluate(i));
    }
    d_included.recount();
    d_numRows = d_included.count();
}

bool FilterTableTransformer::applyCriteriaChange(
    std::pmr::vector<tukt::IndexRange> *deletes,
    std::pmr::vector<tukt::IndexRange> *inserts,
    const Criteria                     &old,
    kyrma::Allocator                   *scratch)
{
    const int n = d_base->numRows();

    if (d_criteria.empty()) {
        // Cleared: every hidden row comes back.
        int shown = 0;
        for (int i = 0; i < n; ++i) {
            if (d_included.test(i)) {
                ++shown;
            }
            else {
                appendInsert(inserts, shown);
            }
        }
        d_included.clear();
        d_numRows = n;
        return true;
    }
    CriterionIndex oldIndex(scratch), newIndex(scratch);
    addAll(&oldIndex, old);
    addAll(&newIndex, d_criteria);
    std::pmr::vector<int> added(scratch);
    for (std::size_t i = 0; i < d_criteria.size(); ++i) {
        if (!containsEqual(oldIndex, *d_criteria[i])) {
            added.push_back(int(i));
        }
    }
    bool removed = false;
    for (const CriterionPtr &criterion : old) {
        if (!containsEqual(newIndex, *criterion)) {
            removed = true;
            break;
        }
    }
    if (old.empty()) {
        d_included.assign(n, true);
    }
    if (added.empty() && !removed) {
        return false;
    }
    // The bits change many at a time here: the counts follow at the end.
    if (!added.empty()) {
        // Rows can only leave: the rows in view against the added
        // criteria, runs of consecutive positions from the last run on.
        std::pmr::vector<tukt::IndexRange> runs(scratch);
        for (int position : added) {
            appendRun(&runs, position);
        }
        int view = 0;
        for (int row = d_included.nextSet(0); row < n;
             row     = d_included.nextSet(row + 1), ++view) {
            const tukp::RowRef reference{d_base.get(), row};
            bool               passes = true;
            for (auto run = runs.rbegin(); passes && run != runs.rend(); ++run) {
                for (int k = 0; passes && k < run->count; ++k) {
                    passes = d_criteria[run->position + k]->evaluate(reference);
                }
            }
            if (!passes) {
                d_included.setUncounted(row, false);
                appendRun(deletes, view);
            }
        }
    }
    if (removed) {
        // Rows can only enter: the rows out of view against all.
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            if (d_included.test(i)) {
                ++kept;
            }
            else if (evaluate(i)) {
                d_included.setUncounted(i, true);
                appendInsert(inserts, kept);
            }
        }
    }
    d_included.recount();
    d_numRows = d_included.count();
    return true;
}

void FilterTableTransformer::collectChangedRows(
    std::pmr::vector<int>       *rows,
    tukt::Span<tukt::CellRange>  cells) const
{
    bool sorted = true;
    // A transaction's scattered writes: each row's bit asked for before
    // any is read, so that in a large base their misses overlap rather
    // than follow one another.
    for (const tukt::CellRange &range : cells) {
        if (range.rowStart >= 0 && range.rowStart < d_included.size()) {
            d_included.prefetch(range.rowStart);
        }
    }
    // Mostly every range has the columns of the one before: asked once.
    const tukt::CellRange *previous = nullptr;
    bool                   touches  = false;
    for (const tukt::CellRange &range : cells) {
        if (!previous || range.columnStart != previous->columnStart
            || range.columnCount != previous->columnCount) {
            touches = touchesDependentColumn(d_dependentColumns, range);
        }
        previous = &range;
        if (!touches) {
            continue;
        }
        for (int row = range.rowStart; row < range.rowStart + range.rowCount;
             ++row) {
            if (evaluate(row) != d_included.test(row)) {
                sorted = sorted && (rows->empty() || rows->back() < row);
                rows->push_back(row);
            }
        }
    }
    if (!sorted) {
        std::sort(rows->begin(), rows->end());
        rows->erase(std::unique(rows->begin(), rows->end()), rows->end());
    }
}

bool FilterTableTransformer::processCellUpdates(
    tukt::TableEventBuilder     *builder,
    const tukt::TableEvent      &event,
    const std::pmr::vector<int> &changed,
    kyrma::Allocator            *scratch)
{
    if (changed.empty()) {
        return addCellUpdates(builder, event, changed, scratch);
    }
    // The view before the event, with the changed rows taken out or put
    // in: a run of unchanged view rows between two changed rows keeps its
    // order.
    const int       oldSize = d_numRows;
    tukxi::IndexMap map(scratch);
    map.setBaseSize(oldSize);
    int newPosition = 0, oldPosition = 0, last = -1;
    for (const int row : changed) {
        const int rank = d_included.rank(row);
        if (rank > oldPosition) {
            map.appendOrExtend(
                tukxi::IndexMap::Run{newPosition, rank - oldPosition, oldPosition},
                &last);
            newPosition += rank - oldPosition;
        }
        oldPosition = rank;
        if (d_included.test(row)) {
            ++oldPosition;  // leaves
        }
        else {
            map.appendOrExtend(tukxi::IndexMap::Run{newPosition, 1, -1}, &last);
            ++newPosition;
        }
    }
    if (oldSize > oldPosition) {
        map.appendOrExtend(
            tukxi::IndexMap::Run{newPosition, oldSize - oldPosition, oldPosition},
            &last);
    }
    addRowParts(builder, map, event.version, scratch);

    // The bits change last: nothing above left the view half changed.
    std::pmr::vector<int> entered(scratch);
    for (const int row : changed) {
        const bool enters = !d_included.test(row);
        d_included.set(row, enters);
        if (enters) {
            entered.push_back(row);
        }
    }
    d_numRows    = d_included.count();
    forgetReads();
    return addCellUpdates(builder, event, entered, scratch);
}

void FilterTableTransformer::processRowChanges(
    tukt::TableEventBuilder *builder,
    std::pmr::vector<int>   *entered,
    const tukt::TableEvent  &event,
    bool                     columnsChanged,
    kyrma::Allocator        *scratch)
{
    const int n = d_base->numRows();
    if (columnsChanged) {
        rebind();
    }

    // Where every base row came from.
    tukxi::IndexMap rows(d_included.size(), scratch);
    rows.removeRanges(event.rowDeletes);
    if (event.version != 0) {
        rows.applyRangeOrder(event.rowMoveRanges);
    }
    else {
        rows.applyMoves(event.rowMoves);
    }
    rows.insertRanges(event.rowInserts);

    // The bits after the event: carried over, then evaluated where they
    // may have changed (new rows start included).
    tukxi::CountedBitSet included(allocator());
    included.assignRemapped(d_included, rows, true);
    forgetReads();
    if (columnsChanged) {
        for (int i = 0; i < n; ++i) {
            included.setUncounted(i, evaluate(i));
        }
    }
    else {
        int shift = 0;
        for (std::uint32_t k = event.rowInserts.size(); k > 0; --k) {
            const tukt::IndexRange &range = event.rowInserts[k - 1];
            for (int i = 0; i < range.count; ++i) {
                const int row = range.position + shift + i;
                included.setUncounted(row, evaluate(row));
            }
            shift += range.count;
        }
    }
    for (const tukt::CellRange &cells : event.cellUpdates) {
        if (!touchesDependentColumn(d_dependentColumns, cells)) {
            continue;
        }
        for (int row = cells.rowStart; row < cells.rowStart + cells.rowCount;
             ++row) {
            const bool before = included.test(row);
            const bool now    = evaluate(row);
            included.setUncounted(row, now);
            if (!before && now) {
                entered->push_back(row);
            }
        }
    }
    included.recount();
    std::sort(entered->begin(), entered->end());

    // For each row in view after the event, where it stood before (-1 for
    // a row that was out of view or is new).
    tukxi::IndexMap map(scratch);
    map.setBaseSize(d_numRows);
    int last = -1;
    for (int r = 0; r < rows.numRuns(); ++r) {
        const tukxi::IndexMap::Run &run = rows.run(r);
        int oldRank = run.base >= 0 ? d_included.rank(run.base) : -1;
        for (int i = 0; i < run.count; ++i) {
            const bool wasShown = run.base >= 0 && d_included.test(run.base + i);
            if (included.test(run.start + i)) {
                map.appendOrExtend(
                    tukxi::IndexMap::Run{map.totalSize(), 1, wasShown ? oldRank : -1},
                    &last);
            }
            oldRank += wasShown ? 1 : 0;
        }
    }
    addRowParts(builder, map, event.version, scratch);
    d_included.swap(included);
    d_numRows = d_included.count();
}

void FilterTableTransformer::addRowParts(tukt::TableEventBuilder *builder,
                                         const tukxi::IndexMap   &map,
                                         int                      version,
                                         kyrma::Allocator        *scratch)
{
    tukxi::RowPermutation permutation(scratch);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(&builder->rowDeletes);
    if (version == 0) {
        permutation.addMoves(&builder->rowMoves);
    }
    else {
        permutation.addMoveRanges(&builder->rowMoveRanges);
    }
    permutation.addInserts(&builder->rowInserts);
}

namespace {

// The rows an event's cell updates list for the reads that follow: a short
// list, so that a large event's later rows are searched for as before.
const std::size_t k_MAX_SHOWN_ROWS = 4096;

}  // namespace

// Inline: it is called for every row an event names.
[[gnu::always_inline]] inline void FilterTableTransformer::listShownRow(int view, int base) const
{
    if (d_shownRows.size() < k_MAX_SHOWN_ROWS
        && (d_shownRows.empty() || d_shownRows.back().view < view)) {
        d_shownRows.push_back(ShownRow{view, base});
    }
}

bool FilterTableTransformer::addCellUpdates(tukt::TableEventBuilder     *builder,
                                            const tukt::TableEvent      &event,
                                            const std::pmr::vector<int> &entered,
                                            kyrma::Allocator *scratch) const
{
    // Room for a rectangle a base rectangle at once: growing by halves
    // would copy them.
    std::pmr::vector<tukt::CellRange> &out = builder->cellUpdates;
    out.reserve(out.size() + event.cellUpdates.size());
    // The base's rectangles mostly come as normalising leaves them (one
    // column range, rows ascending apart): their shown rows joined in runs
    // as they are appended are then what normalising would give.
    const std::size_t before = out.size();
    if (before == 0
        && appendJoinedShownRows(&out, event.cellUpdates, entered, event.isCellBand())) {
        return !out.empty();
    }
    out.resize(before);
    appendShownRows(&out, event.cellUpdates, entered);
    tukxi::CellUpdateUtil::normalize(&out, scratch);
    return false;
}

void FilterTableTransformer::appendShownRows(std::pmr::vector<tukt::CellRange> *out,
                                             tukt::Span<tukt::CellRange>        cells,
                                             const std::pmr::vector<int>       &entered) const
{
    // The bits are final here: the rows named are listed for the reads
    // that follow, as long as they come in ascending view order.
    d_shownRows.clear();
    d_shownNext = 0;
    const auto show = [&](int view, int row, const tukt::CellRange &range) {
        tukxi::CellUpdateUtil::append(out, view, 1, range.columnStart, range.columnCount);
        listShownRow(view, row);
    };
    for (const tukt::CellRange &range : cells) {
        const int end = range.rowStart + range.rowCount;
        if (range.rowCount <= 0) {
            continue;
        }
        if (range.rowCount == 1) {
            const int row  = range.rowStart;
            const int view = d_included.rankIfSet(row);
            if (view >= 0 && !std::binary_search(entered.begin(), entered.end(), row)) {
                show(view, row, range);
            }
            continue;
        }
        // The rows in view, in order, numbered from the first one's rank.
        int view = d_included.rank(range.rowStart);
        for (int row = d_included.nextSet(range.rowStart); row < end;
             row     = d_included.nextSet(row + 1), ++view) {
            if (!std::binary_search(entered.begin(), entered.end(), row)) {
                show(view, row, range);
            }
        }
    }
}

bool FilterTableTransformer::appendJoinedShownRows(
    std::pmr::vector<tukt::CellRange> *out,
    tukt::Span<tukt::CellRange>        cells,
    const std::pmr::vector<int>       &entered,
    bool                               band) const
{
    return band ? appendJoinedShownRowsOf<true>(out, cells, entered)
                : appendJoinedShownRowsOf<false>(out, cells, entered);
}

template <bool BAND>
bool FilterTableTransformer::appendJoinedShownRowsOf(
    std::pmr::vector<tukt::CellRange> *out,
    tukt::Span<tukt::CellRange>        cells,
    const std::pmr::vector<int>       &entered) const
{
    d_shownRows.clear();
    d_shownNext = 0;
    if (cells.empty()) {
        return true;
    }
    const int           columnStart = cells[0].columnStart;
    const int           columnCount = cells[0].columnCount;
    const std::uint32_t n           = cells.size();
    // Mostly no row entered (writes of other columns): no search per row.
    const bool noneEntered = entered.empty();
    // The rectangles written (`made`) and the rows listed (`listed`) go
    // into room made ahead, with no check of a vector's room and no call
    // between them: a rectangle of one row (most are: a transaction's
    // writes) starts at most one run and lists at most one row, so room
    // for one of each a rectangle left, and one more for the last run,
    // lasts while they come; a rectangle of many rows makes room as it
    // goes, and the room for the rest is made again after it.
    std::size_t      made     = out->size();
    std::size_t      listed   = 0;
    tukt::CellRange *room     = nullptr;
    ShownRow        *list     = nullptr;
    std::size_t      listRoom = 0;
    const auto roomForRest = [&](std::uint32_t from) {
        out->resize(made + (n - from) + 1);
        d_shownRows.resize(std::min(k_MAX_SHOWN_ROWS, listed + (n - from)));
        room     = out->data();
        list     = d_shownRows.data();
        listRoom = d_shownRows.size();
    };
    // The run being grown is kept here until a row apart comes; views
    // ascend as the rows do, so each row is listed while the list is short.
    int        runStart = 0, runCount = 0;
    const auto endRun = [&] {
        tukt::CellRange &range = room[made++];
        range.rowStart         = runStart;
        range.rowCount         = runCount;
        range.columnStart      = columnStart;
        range.columnCount      = columnCount;
    };
    const auto show = [&](int view, int row) {
        if (runCount > 0 && runStart + runCount == view) {
            ++runCount;
        }
        else {
            if (runCount > 0) {
                endRun();
            }
            runStart = view;
            runCount = 1;
        }
        if (listed < listRoom) {
            list[listed++] = ShownRow{view, row};
        }
    };
    roomForRest(0);
    [[maybe_unused]] int previousEnd = 0;  // of the base rows, checked
    for (std::uint32_t i = 0; i < n; ++i) {
        const tukt::CellRange &range = cells[i];
        // A band's rectangles have rows and the first one's columns, and
        // come ascending apart: nothing to check.
        if constexpr (!BAND) {
            if (range.rowCount <= 0) {
                continue;
            }
            if (range.columnStart != columnStart || range.columnCount != columnCount
                || columnCount <= 0 || range.rowStart < previousEnd) {
                d_shownRows.clear();
                return false;
            }
            previousEnd = range.rowStart + range.rowCount;
        }
        const int end = range.rowStart + range.rowCount;
        if (range.rowCount == 1) {
            // Its bit decides, with no search for the next shown row.
            const int row  = range.rowStart;
            const int view = d_included.rankIfSet(row);
            if (view >= 0
                && (noneEntered
                    || !std::binary_search(entered.begin(), entered.end(), row))) {
                show(view, row);
            }
            continue;
        }
        // The rows in view, in order, numbered from the first one's rank;
        // room for a run and a listed row before each.
        int view = d_included.rank(range.rowStart);
        for (int row = d_included.nextSet(range.rowStart); row < end;
             row     = d_included.nextSet(row + 1), ++view) {
            if (std::binary_search(entered.begin(), entered.end(), row)) {
                continue;
            }
            if (made + 1 >= out->size()) {
                out->resize(2 * out->size() + 16);
                room = out->data();
            }
            if (listed == listRoom && listRoom < k_MAX_SHOWN_ROWS) {
                d_shownRows.resize(std::min(k_MAX_SHOWN_ROWS, 2 * listRoom + 16));
                list     = d_shownRows.data();
                listRoom = d_shownRows.size();
            }
            show(view, row);
        }
        roomForRest(i + 1);
    }
    if (runCount > 0) {
        endRun();
    }
    out->resize(made);
    d_shownRows.resize(listed);
    return true;
}

void FilterTableTransformer::processEvent(const tukp::Table *,
                                          const tukt::TableEvent &event)
{
    if (d_basicBase_p) {
        d_basicBase_p->settleUntakenWrite();  // as `takeCheckedCell`
    }
    setPending(false);
    ProcessEventScope processing(this, event);

    // The base has changed already: a failure before the view's event goes
    // out leaves the bits partly updated, so they are rebuilt from the
    // base.  A failure after that is an observer's, the view being in step.
    const int previousRows = d_numRows;
    bool      emitting     = false;
    try {
        if (d_outOfStep) {
            resynchronize(event, previousRows, &emitting);
        }
        else {
            processBaseEvent(event, &emitting);
        }
    }
    catch (...) {
        if (!emitting) {
            recover(event, previousRows);
        }
        throw;
    }
}

inline void FilterTableTransformer::prefetchCopyRow(int row) const
{
    // The whole row: the column select may show the cell at any column.
    // A copy small enough to stay in the near caches is read there as
    // soon as the fetch would bring it: it is not fetched.
    const tukb::RowStore *copy = d_copyAbove_p;
    if (copy && row < copy->numRows() && copy->numColumns() > 0
        && std::int64_t(copy->numRows()) * copy->numColumns() >= k_FAR_COPY_CELLS) {
        copy->prefetchCell(row, 0);
        copy->prefetchCell(row, copy->numColumns() - 1);
    }
}

inline void FilterTableTransformer::prefetchCopyCell(int row, int column) const
{
    // As `prefetchCopyRow`, the one cell the column select shows.
    const tukb::RowStore *copy = d_copyAbove_p;
    if (copy && row < copy->numRows() && column < copy->numColumns()
        && std::int64_t(copy->numRows()) * copy->numColumns() >= k_FAR_COPY_CELLS) {
        copy->prefetchCell(row, column);
    }
}

bool FilterTableTransformer::takeBaseCell(int row, int column, const tukpi::CellSource &source)
{
    // The chain above as last found for this column, no view made and
    // nothing of its shape changed since: each hop still hands the cell on
    // in line, tested by the two things that move with every write.
    // A chain is kept only for the base's own cells: `source` is the one
    // at (`row`, `column`).
    if (takesThroughProvenChain(column)) {
        return carryThroughChain(row, column);
    }
    return takeCheckedCell(row, column, source);
}

void FilterTableTransformer::takeOwnCellOf(TableTransformerPartialImp *view,
                                           int                         row,
                                           int                         column,
                                           tukp::Table                *base,
                                           DeclineOwnCell              decline)
{
    // A kept chain is one for the own cells of a basic base read by its
    // read, and that base is the only table that hands this view cells:
    // `base` is it.
    FilterTableTransformer *const filter = static_cast<FilterTableTransformer *>(view);
    if (filter->takesThroughProvenChain(column)) {
        filter->carryThroughChain(row, column);
        return;
    }
    decline(base, row, column);
}

bool FilterTableTransformer::takeCheckedCell(int row, int column, const tukpi::CellSource &source)
{
    // A write the buffer of the chain does not take as it holds the base's
    // cells: its hold settled first (the write's cell below is new).
    if (d_basicBase_p) {
        d_basicBase_p->settleUntakenWrite();
    }
    // A write of the criteria's columns, declined, makes no frame.
    if (isInstrumented() || d_outOfStep || d_criteria.empty() || readsColumn(column)) {
        return false;
    }
    // Under a column select that takes it in line, the hops above in one
    // frame with this one; else the small frame of a take that hands on.
    if (ColumnSelectTableTransformer *select = chainedView<ColumnSelectTableTransformer>()) {
        return takeCellThroughChain(row, column, source, select);
    }
    return takeOtherCell(row, column, source);
}

inline bool FilterTableTransformer::takesThroughProvenChain(int column) const
{
    // In this order: a view is only read once the one below has it as its
    // observer (it is alive then, and by the count the view found there).
    // The source is not tested again: the chain is kept only for a basic
    // base's own cell read by its read, and that base, the only table that
    // hands this view cells, hands only its own, read as the count found
    // (`enableDirectCellReads` changes the shape).
    return column == d_chainColumn && d_chainStamp == tukpi::ChainShape::current()
           && chainsTo(d_chainSelect_p) && d_chainSelect_p->chainsTo(d_chainBuffer_p)
           && d_chainBuffer_p->chainsTo(d_chainUnique_p);
}

bool FilterTableTransformer::takeCellThroughChain(int                            row,
                                                  int                            column,
                                                  const tukpi::CellSource      &source,
                                                  ColumnSelectTableTransformer *select)
{
    using Basic = tukb::StoredTable<tukb::RowStore>;
    // The count first: a change made after this read is seen by the next
    // write.  This view's own tests were made by `takeBaseCell`.
    const std::uint64_t stamp = tukpi::ChainShape::current();
    // The shape, read before anything is done (nothing runs between here
    // and the hops that would test it).  A view taken in line by the view
    // below is not instrumented: the view below keeps none then.
    const int               shown  = select->soleViewColumn(column);
    BufferTableTransformer *buffer = select->chainedView<BufferTableTransformer>();
    UniqueTableTransformer *unique =
        buffer ? buffer->chainedView<UniqueTableTransformer>() : nullptr;
    if (shown < 0 || !unique || !buffer->takesChainedCells() || unique->isInstrumented()
        || unique->isKeyColumn(shown) || source.statistics
        || source.read != &Basic::readVisitedCell || source.table != d_basicBase_p) {
        return takeOtherCellUpChain(row, column, source);
    }
    // The counts kept for the views last found go to them first (they
    // are alive: each settles them before a view above can go).
    settleCounts();
    d_heldCounts.holdBy(this);
    select->d_heldCounts.holdBy(this);
    buffer->d_heldCounts.holdBy(this);
    d_chainStamp    = stamp;
    d_chainColumn   = column;
    d_chainShown    = shown;
    d_chainSelect_p = select;
    d_chainBuffer_p = buffer;
    d_chainUnique_p = unique;
    return carryThroughChain(row, column);
}

bool FilterTableTransformer::carryThroughChain(int row, int column)
{
    using Basic = tukb::StoredTable<tukb::RowStore>;
    Basic *const base = d_basicBase_p;
    ColumnSelectTableTransformer *const select = d_chainSelect_p;
    BufferTableTransformer *const       buffer = d_chainBuffer_p;
    UniqueTableTransformer *const       unique = d_chainUnique_p;
    // The rank and the buffer's cell first, its fetch issued before the
    // flags and counts: a far copy's cell is then on its way while the
    // rest runs (neither is seen by anyone).  A buffer that holds the
    // base's cells reads none of its copy.
    const int view = carriedViewRow(row);
    setPending(false);
    if (view < 0) {
        // A row the filter does not show: the empty event up the same
        // hops, each take in line, none of them making an event of its own.
        return emitEmptyEventUpChain(select, buffer, unique);
    }
    const bool held = buffer->holds(base);
    if (!held) {
        prefetchCopyCell(view, d_chainShown);
    }
    d_cursorView = view;
    d_cursorBase = row;
    // The column select's take, then the buffer's, their scopes opened
    // with this view's (nothing runs between them).
    handOnChainedCell();
    select->setPending(false);
    select->handOnChainedCell();
    buffer->setPending(false);
    ++d_carriedWrites;
    // The cell read back as a visit through the two views would read it.
    // The usual write, an integer over a held integer, is compared here,
    // before anything is live across a call (its row is marked inside the
    // scopes, as the buffer marks it); any other goes apart.
    const kemd::Datum *value = Basic::readVisitedCell(base, row, column);
    bool               kept  = false;
    if (!value || !held || !buffer->comparesHeldIntegers(*value, base, &kept)) [[unlikely]] {
        return carryOtherCell(view, row, column, value);
    }
    // A live hold is of the chain's columns (the buffer's own check).
    KYRS_ASSERT(buffer->d_heldColumn == column && buffer->d_heldShown == d_chainShown);
    if (kept) [[unlikely]] {
        return carryKeptCell(view, row);
    }
    // Their counts (events, cell updates, the two views' visits) kept.
    ChainedCellUpdateScope hops(CountsKept(), this, select, buffer);
    buffer->markHeld(view, row);
    return finishCarriedCell(&hops, buffer, unique, view, false);
}

bool FilterTableTransformer::carryKeptCell(int view, int row)
{
    ChainedCellUpdateScope hops(CountsKept(), this, d_chainSelect_p, d_chainBuffer_p);
    d_chainBuffer_p->markHeld(view, row);
    return finishCarriedCell(&hops, d_chainBuffer_p, d_chainUnique_p, view, true);
}

bool FilterTableTransformer::carryOtherCell(int view, int row, int column, const kemd::Datum *value)
{
    using Basic = tukb::StoredTable<tukb::RowStore>;
    Basic *const                  base   = d_basicBase_p;
    BufferTableTransformer *const buffer = d_chainBuffer_p;
    const int                     shown  = d_chainShown;
    // Compared with the copy's cell and stored, or with the base's old
    // cell while the buffer holds the base's cells; the base's cell is
    // read through the table when the base gave none (`value` null).
    // A copy that fails (a long text) leaves the buffer behind its base
    // with no event out: it recovers as from its own read-back, and the
    // failure goes on to the writer.  This view and the select keep nothing
    // of the cell.
    ChainedCellUpdateScope hops(CountsKept(), this, d_chainSelect_p, buffer);
    bool                   kept;
    try {
        kept = value ? buffer->holdReadBack(view, shown, *value, base, row, column)
                     : buffer->readBackThroughTable(view, shown, base, row, column);
    }
    catch (...) {
        buffer->recoverCellCopy();
        throw;
    }
    return finishCarriedCell(&hops, buffer, d_chainUnique_p, view, kept);
}

template <class HOPS>
inline bool FilterTableTransformer::finishCarriedCell(HOPS                   *hops,
                                                      BufferTableTransformer *buffer,
                                                      UniqueTableTransformer *unique,
                                                      int                     view,
                                                      bool                    kept)
{
    if (kept) {
        buffer->emitChainedEmptyEvent<UniqueTableTransformer>();
        return true;
    }
    // The unique view's, inside the same scope unless a read of the log
    // context during the read-back listed it.
    buffer->handOnChainedCell();
    unique->setPending(false);
    if (!hops->extend(unique)) {
        passOnInOwnScope(unique, view, d_chainShown);
        return true;
    }
    unique->passOnOtherCell(view, d_chainShown);
    return true;
}

const tukp::TableStatistics *FilterTableTransformer::statistics() const
{
    d_heldCounts.settle();
    return MappedReadTransformerPartialImp::statistics();
}

void FilterTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    d_heldCounts.settle();
    MappedReadTransformerPartialImp::removeObserver(observer);
}

void FilterTableTransformer::settleCounts()
{
    const std::int64_t writes = d_carriedWrites;
    if (writes == 0) {
        return;
    }
    d_carriedWrites = 0;
    // Per write: each view's event and cell update, and this view's and
    // the column select's one-window visit of the cell below.
    for (tukp::TableStatistics *counts : {&tableStatistics(),
                                          &d_chainSelect_p->tableStatistics(),
                                          &d_chainBuffer_p->tableStatistics()}) {
        tukp::TableStatistics::add(&counts->eventsCount, writes);
        tukp::TableStatistics::add(&counts->cellUpdatesCount, writes);
    }
    for (tukp::TableStatistics *counts : {&tableStatistics(),
                                          &d_chainSelect_p->tableStatistics()}) {
        tukp::TableStatistics::add(&counts->visitCellValuesCount, writes);
        tukp::TableStatistics::add(&counts->windowsInCount, writes);
        tukp::TableStatistics::add(&counts->windowsOutCount, writes);
    }
}

bool FilterTableTransformer::emitEmptyEventUpChain(ColumnSelectTableTransformer *select,
                                                   BufferTableTransformer       *buffer,
                                                   UniqueTableTransformer       *unique)
{
    // What the hops' takes of the empty event in line do in the shape
    // `takeCellThroughChain` found, which nothing has changed since: each
    // view the only observer of the one below and taken in line by it,
    // none instrumented, the buffer not buffering.  Their scopes with this
    // view's in one entry, and the unique view's empty event, as it passes
    // one on.
    handOnChainedCell();
    select->setPending(false);
    select->handOnChainedCell();
    buffer->setPending(false);
    buffer->handOnChainedCell();
    unique->setPending(false);
    ChainedEmptyEventScope hops(this, select, buffer, unique);
    unique->emitEmptyEvent();
    return true;
}

void FilterTableTransformer::passOnInOwnScope(UniqueTableTransformer *unique,
                                              int                     row,
                                              int                     column)
{
    CellUpdateScope uniting(unique);
    unique->passOnOtherCell(row, column);
}

bool FilterTableTransformer::takeOtherCell(int                       row,
                                           int                       column,
                                           const tukpi::CellSource &source)
{
    return takeOtherCellThen(row, column, source,
                             [this](int view, int shown, const tukpi::CellSource &passed) {
                                 passOn(view, shown, passed);
                             });
}

bool FilterTableTransformer::takeOtherCellUpChain(int                       row,
                                                  int                       column,
                                                  const tukpi::CellSource &source)
{
    return takeOtherCellThen(row, column, source,
                             [this](int view, int shown, const tukpi::CellSource &passed) {
                                 emitChainedCell<ColumnSelectTableTransformer>(view, shown, passed);
                             });
}

template <class PASS>
inline bool FilterTableTransformer::takeOtherCellThen(int                       row,
                                                      int                       column,
                                                      const tukpi::CellSource &source,
                                                      const PASS              &passUp)
{
    setPending(false);
    CellUpdateScope processing(this);
    // What `processBaseEvent` does for a one-cell row staying in place;
    // nothing can fail before the event goes out.  The base's columns are
    // as its last event left them (a cell write changes none): no call to
    // count them again.
    if (const int view = d_included.rankIfSetUnordered(row); view >= 0) {
        prefetchCopyRow(view);
        d_cursorView = view;  // the next read is likely this row
        d_cursorBase = row;
        // The view's visit of the cell is one window of the base's cell.
        const tukpi::CellSource passed = source.passedOn(&tableStatistics());
        passUp(view, column, passed);
    }
    else {
        emitEmptyEvent();
    }
    return true;
}

void FilterTableTransformer::passOn(int row, int column, const tukpi::CellSource &passed)
{
    // Nothing since `takeBaseCell` asked `isChainedTo` has called anyone:
    // the view above is still none that takes the cell in line.
    emitTakenCell(row, column, passed);
}

void FilterTableTransformer::recover(const tukt::TableEvent &event,
                                     int                     previousRows)
{
    bool emitting = false;
    tukxi::RecoveryUtil::recover(
        emitting, [&] { resynchronize(event, previousRows, &emitting); },
        [&] { dropRecords(event, previousRows); });
}

void FilterTableTransformer::resynchronize(const tukt::TableEvent &event,
                                           int                     previousRows,
                                           bool                   *emitting)
{
    forgetReads();
    d_numColumns = d_base->numColumns();
    if (d_criteria.empty()) {
        d_numRows = d_base->numRows();
    }
    else {
        rebind();
        reevaluateAll();
    }
    d_outOfStep = false;
    emitReplacement(event, previousRows, d_numRows, emitting);
}

void FilterTableTransformer::dropRecords(const tukt::TableEvent &event,
                                         int                     previousRows)
{
    forgetReads();
    d_included.clear();
    d_numRows    = 0;
    d_numColumns = d_base->numColumns();
    d_outOfStep  = true;
    tukpi::ChainShape::advance();  // no cell goes up the chain in line now
    if (previousRows > 0 || event.changesColumns()) {
        bool emitting = false;
        emitReplacement(event, previousRows, 0, &emitting);
    }
}

void FilterTableTransformer::emitReplacement(const tukt::TableEvent &event,
                                             int                     deleted,
                                             int                     inserted,
                                             bool                   *emitting)
{
    tukt::IndexRange deletes{0, deleted};
    tukt::IndexRange inserts{0, inserted};
    tukt::TableEvent out(event.version);
    takeFilterColumnParts(&out, event);
    if (deleted > 0) {
        out.rowDeletes = tukt::Span<tukt::IndexRange>(&deletes, 1);
    }
    if (inserted > 0) {
        out.rowInserts = tukt::Span<tukt::IndexRange>(&inserts, 1);
    }
    *emitting = true;
    emitProcessEvent(out);
}

void FilterTableTransformer::processBaseEvent(const tukt::TableEvent &event,
                                              bool                   *emitting)
{
    const int n  = d_base->numRows();
    d_numColumns = d_base->numColumns();
    if (d_criteria.empty()) {
        d_numRows = n;
        *emitting = true;
        emitProcessEvent(event);
        return;
    }

    const bool columnsChanged =
        !event.columnDeletes.empty() || !event.columnInserts.empty()
        || (event.version == 0 ? !event.columnMoves.empty()
                               : !event.columnMoveRanges.empty());
    const bool rowsChanged = !event.rowDeletes.empty() || !event.rowInserts.empty()
                             || !event.rowMoves.empty()
                             || !event.rowMoveRanges.empty();

    if (!columnsChanged && !rowsChanged && event.cellUpdates.size() == 1
        && event.cellUpdates[0].rowCount == 1
        && !touchesDependentColumn(d_dependentColumns, event.cellUpdates[0])) {
        // One cell row that stays where it is: shown at its rank, or not
        // at all.
        const tukt::CellRange &cells = event.cellUpdates[0];
        tukt::CellRange        shown;
        tukt::TableEvent       out(event.version);
        if (d_included.test(cells.rowStart)) {
            shown        = tukt::CellRange{d_included.rank(cells.rowStart), 1,
                                           cells.columnStart, cells.columnCount};
            d_cursorView = shown.rowStart;  // the next read is likely this row
            d_cursorBase = cells.rowStart;
            out.cellUpdates = tukt::Span<tukt::CellRange>(&shown, 1);
        }
        *emitting = true;
        emitProcessEvent(out);
        return;
    }

    kemma::LocalSequentialAllocator<6144> scratch(allocator());
    tukt::TableEventBuilder               builder(event.version, &scratch);
    bool                                  band = false;  // the cells built
    if (columnsChanged || rowsChanged) {
        std::pmr::vector<int> entered(&scratch);
        processRowChanges(&builder, &entered, event, columnsChanged, &scratch);
        band = addCellUpdates(&builder, event, entered, &scratch);
    }
    else {
        // Cell updates alone: only the rows that enter or leave are
        // numbered, from their ranks.  Mostly every rectangle has the
        // columns of the first, which the criteria do not read (a
        // transaction's writes of other columns): then no row enters or
        // leaves, and the joined pass that names the rows in view tells
        // so itself, with no pass of its own to find none changed.
        std::pmr::vector<int> changed(&scratch);
        const bool            named =
            !event.cellUpdates.empty()
            && !touchesDependentColumn(d_dependentColumns, event.cellUpdates[0])
            && appendJoinedShownRows(&builder.cellUpdates, event.cellUpdates, changed,
                                     event.isCellBand());
        band = named && !builder.cellUpdates.empty();
        if (!named) {
            builder.cellUpdates.clear();
            collectChangedRows(&changed, event.cellUpdates);
            band = processCellUpdates(&builder, event, changed, &scratch);
        }
    }

    tukt::TableEvent out;
    builder.event(&out);
    if (band) {
        out.markCellBand();
    }
    takeFilterColumnParts(&out, event);
    out.version          = event.version;
    *emitting            = true;
    emitProcessEvent(out);
}

// ---- the table protocol

void FilterTableTransformer::appendBaseWindows(
    std::pmr::vector<tukp::CellWindow> *baseWindows,
    const tukp::CellWindow             &window) const
{
    if (window.rowCount <= 0) {
        return;
    }
    if (window.rowCount == 1) {
        // One row (the windows of a transaction's writes): its base window,
        // made in place.
        tukp::CellWindow &base = baseWindows->emplace_back();
        base.targetRow         = window.targetRow;
        base.row               = baseRow(window.row);
        base.rowCount          = 1;
        base.targetColumn      = window.targetColumn;
        base.column            = window.column;
        base.columnCount       = window.columnCount;
        return;
    }
    // Maximal runs of view rows whose base rows follow each other, walked
    // along the set bits up to the window's last row (none read after it).
    int row = baseRow(window.row);
    for (int i = 0; i < window.rowCount;) {
        const int start = row;
        int       run   = 1;
        while (i + run < window.rowCount) {
            row = d_included.nextSet(row + 1);
            if (row != start + run) {
                break;
            }
            ++run;
        }
        baseWindows->push_back(tukp::CellWindow{window.targetRow + i, start, run,
                                                window.targetColumn, window.column,
                                                window.columnCount});
        i += run;
    }
}

void FilterTableTransformer::appendListedBaseWindows(
    std::pmr::vector<tukp::CellWindow> *baseWindows,
    tukt::Span<tukp::CellWindow>        windows) const
{
    // A reader of the last event's cells asks for their rows in the order
    // listed: a one-row window's row is then the next entry, found without
    // the bits; any other window goes as `appendBaseWindows` takes it.  The
    // list and the place in it are kept in locals: the windows written
    // could otherwise be taken to change them.
    const ShownRow   *listed     = d_shownRows.data();
    const std::size_t count      = d_shownRows.size();
    std::size_t       next       = d_shownNext;
    int               cursor     = -1;  // the row of the last window taken, if any
    int               cursorBase = 0;   // and its base row
    for (const tukp::CellWindow &window : windows) {
        const int row = window.row;
        while (next < count && listed[next].view < row) {
            ++next;
        }
        if (window.rowCount == 1 && next < count && listed[next].view == row) {
            cursorBase = listed[next].base;
            baseWindows->push_back(tukp::CellWindow{window.targetRow, cursorBase, 1,
                                                    window.targetColumn, window.column,
                                                    window.columnCount});
            cursor = row;
            continue;
        }
        if (cursor >= 0) {
            d_cursorView = cursor;
            d_cursorBase = cursorBase;
            cursor       = -1;
        }
        d_shownNext = next;
        appendBaseWindows(baseWindows, window);
        next = d_shownNext;
    }
    if (cursor >= 0) {
        // Where `baseRow` leaves its cursor after the last window's row.
        d_shownNext  = next;
        d_cursorView = cursor;
        d_cursorBase = cursorBase;
    }
}

}  // namespace tukx
