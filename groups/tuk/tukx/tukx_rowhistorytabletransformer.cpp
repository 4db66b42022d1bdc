/*
 * Keeps one record per base row and shows, for each record, its stored snapshots, oldest first,
 * followed by the row's current values unless these are hidden. A base event goes through
 * processEvent to processBaseEvent, which edits the records to match the base, refreshes their
 * values, asks the conditions, takes snapshots and emits one event in view row numbers. Reads find
 * their record by binary search on firstViewRow, so a change in a record's number of view rows
 * calls for renumbering. When the translation fails, the records are rebuilt from the base or
 * dropped, and the stored snapshots go with them.
 */
#include <tukx_rowhistorytabletransformer.h>

#include <tukx_rowsegmenttabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_tabledatarow.h>
#include <tukxi_viewmapping.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_sharedptrutil.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.RowHistoryTableTransformer");

// Appends `range` to a descending list, joining it to the last range when
// they touch (deletes) or start at the same place (inserts).
void appendDescending(std::pmr::vector<tukt::IndexRange> *list,
                      const tukt::IndexRange            &range,
                      bool                               inserts)
{
    if (!list->empty()) {
        tukt::IndexRange &last = list->back();
        // Callers walk the records from last to first, so a new range lies at or before the last
        // one. Deletes {2,1}, {1,1} and {0,1} become {0,3}; two inserts at position 2 become one
        // insert of two rows there.
        if (inserts ? last.position == range.position
                    : range.position + range.count == last.position) {
            last.position = range.position;
            last.count += range.count;
            return;
        }
    }
    list->push_back(range);
}

}  // namespace

// ---------------------------------------------------------------------------
// RowHistoryTableTransformerRowInfo

RowHistoryTableTransformerRowInfo::RowHistoryTableTransformerRowInfo(
    kyrma::Allocator *allocator)
: values(allocator)
, firstViewRow(0)
, changed(false)
, current(&values, 0)
, previous(&values, 1)
, hideCurrent(false)
, states(allocator)
, snapshotCount(0.0)
, ringHead(0)
, changedColumns(allocator)
{
}

// ---------------------------------------------------------------------------
// RowHistoryTableTransformer

RowHistoryTableTransformer::RowHistoryTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: CheckedReadTransformerPartialImp(basicAllocator)
, recording(false)
, d_base(std::move(base))
, d_rows(allocator())
, d_conditions(allocator())
, d_viewRowCount(0)
, d_showOnlyHistoryRows(false)
, d_maxRowSnapshots(INT_MAX)
, d_searchLimit(0)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a row history view was given no base table: it "
                        "shows none");
        // The pointer is given no deleter, so releasing d_base leaves d_nullBase alone. Later code
        // can then use d_base without testing it for null.
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_base->appendObserver(this);
    const int rows = d_base->numRows();
    try {
        d_rows.reserve(std::size_t(rows));
        for (int r = 0; r < rows; ++r) {
            d_rows.push_back(createRow(r));
        }
    }
    catch (...) {
        // No destructor runs: a base that outlives the view must not keep
        // it as an observer, and the records made go back.
        destroyRecords();
        d_base->removeObserver(this);
        throw;
    }
    renumberFrom(0);
}

RowHistoryTableTransformer::~RowHistoryTableTransformer()
{
    for (RowInfo *row : d_rows) {
        destroyRow(row);
    }
    d_rows.clear();
    // The observer is removed while d_base still holds the table. The snapshot row and the
    // conditions were attached to that table, so they are released before it as well.
    d_base->removeObserver(this);
    d_snapshotRow.reset();
    d_conditions.clear();
    d_base.reset();
}

RowHistoryTableTransformer::RowInfo *
RowHistoryTableTransformer::createRow(int baseRow)
{
    void    *memory = allocator()->allocate(sizeof(RowInfo));
    RowInfo *row    = new (memory) RowInfo(allocator());
    try {
        const int columns = d_base->numColumns();
        if (columns > 0) {
            row->values.insertColumns(tukt::IndexRange{0, columns});
        }
        // Grid rows 0 and 1 hold the current and the previous values, in either order; snapshots
        // are stored from grid row 2 on. This is why snapshot code adds 2 to its indexes.
        row->values.insertRows(tukt::IndexRange{0, 2});
        // A negative base row leaves the values unfilled. Inserts use this, because the final row
        // number is known only once all ranges are in place.
        if (baseRow >= 0) {
            fill(row, baseRow);
        }
        // One state per condition, under the same index as in d_conditions. addCondition and
        // clearConditions keep the two lists equally long.
        row->states.resize(d_conditions.size());
    }
    catch (...) {
        destroyRow(row);
        throw;
    }
    row->hideCurrent = d_showOnlyHistoryRows;
    return row;
}

void RowHistoryTableTransformer::fill(RowInfo *row, int baseRow)
{
    const int          columns = row->values.numColumns();
    kemd::ManagedDatum buffer(allocator());
    for (int c = 0; c < columns; ++c) {
        const kemd::Datum &value = *d_base->valuePtr(&buffer, baseRow, c);
        // Both versions get the same values, so a new record starts with no difference between
        // previous and current.
        row->values.set(0, c, value);
        row->values.set(1, c, value);
    }
}

void RowHistoryTableTransformer::destroyRow(RowInfo *row)
{
    row->~RowInfo();
    allocator()->deallocate(row);
}

void RowHistoryTableTransformer::refresh(RowInfo *row, int baseRow)
{
    // The two versions trade places instead of being copied: the old current row becomes the
    // previous one, and the older row is overwritten with the base's values. Two refreshes without
    // a base change therefore leave both versions equal.
    const int version = row->current.row();
    row->current.setRow(row->previous.row());
    row->previous.setRow(version);
    const int          target = row->current.row();
    const int          columns = row->values.numColumns();
    kemd::ManagedDatum buffer(allocator());
    for (int c = 0; c < columns; ++c) {
        row->values.set(target, c, *d_base->valuePtr(&buffer, baseRow, c));
    }
}

void RowHistoryTableTransformer::addSnapshot(RowInfo             *row,
                                             const tukp::DataRow &source,
                                             int                  bound)
{
    if (bound <= 0) {
        return;
    }
    const int s = row->snapshots();
    int       version;
    // A full record reuses the place of its oldest snapshot, and ringHead moves on to the next
    // oldest. With 3 snapshots and ringHead 2, grid row 4 is overwritten and ringHead returns to
    // 0. The early return for a bound of 0 keeps s above 0 here, so the remainder is defined.
    if (s >= bound) {
        version       = 2 + row->ringHead;
        row->ringHead = (row->ringHead + 1) % s;
    }
    else {
        version = 2 + s;
        // Appending at the end is right only while ringHead is 0, since the newest snapshot must
        // come last in reading order. It also leaves grid rows 0 and 1 in place, which matters
        // when the source is the record's own current row.
        row->values.insertRows(tukt::IndexRange{version, 1});
    }
    const int          columns = row->values.numColumns();
    const int          given   = source.numColumns();
    kemd::ManagedDatum buffer(allocator());
    for (int c = 0; c < columns; ++c) {
        // A source with fewer columns than the view is padded with nulls; columns beyond the
        // view's are ignored.
        row->values.set(version, c,
                        c < given ? *source.value(&buffer, c)
                                  : kemd::Datum::createNull());
    }
    // Counts the snapshots taken, including those overwritten or trimmed since, so it can exceed
    // snapshots(). Only clearHistory sets it back to zero.
    row->snapshotCount += 1.0;
}

bool RowHistoryTableTransformer::reorderAndTrim(RowInfo *row, int bound)
{
    const int  s         = row->snapshots();
    const bool reordered = row->ringHead != 0;
    if (reordered) {
        // Moves the oldest part of the ring to the front, so that grid order equals age. With 5
        // snapshots and ringHead 2, grid rows 4, 5 and 6 move to 2, and the former rows 2 and 3
        // follow them.
        row->values.moveRows(
            tukt::IndexMove{2, 2 + row->ringHead, s - row->ringHead});
        row->ringHead = 0;
    }
    if (s > bound) {
        // This must come after the reordering: only then are the first s - bound snapshot rows the
        // oldest ones.
        row->values.removeRows(tukt::IndexRange{2, s - bound});
    }
    return reordered;
}

void RowHistoryTableTransformer::renumberFrom(int from)
{
    const int n = int(d_rows.size());
    // The start is clamped to the list, so an index past the end renumbers no record but still
    // recomputes the total. Records before it must already be numbered correctly, as the sum
    // continues from the one just before.
    from        = std::max(0, std::min(from, n));
    int first   = 0;
    if (from > 0) {
        const RowInfo *before = d_rows[std::size_t(from - 1)];
        first                 = before->firstViewRow + before->viewRows();
    }
    for (int i = from; i < n; ++i) {
        d_rows[std::size_t(i)]->firstViewRow = first;
        first += d_rows[std::size_t(i)]->viewRows();
    }
    d_viewRowCount = first;
    // With the whole list numbered again, searches may cover all of it.
    d_searchLimit  = n;
}

const RowHistoryTableTransformer::RowInfo *
RowHistoryTableTransformer::findRow(int row) const
{
    // The last record starting at or before `row` holds it, when it has
    // rows there (empty records share the next one's first view row).
    const auto end = d_rows.begin() + d_searchLimit;
    auto       it  = std::upper_bound(
        d_rows.begin(), end, row,
        [](int r, const RowInfo *info) { return r < info->firstViewRow; });
    // With first view rows 0, 3, 3 and 5, row 4 gives an iterator to the fourth record, so the
    // third one holds it; the second record is empty. The check after this rejects rows past the
    // end of the last searched record.
    if (it == d_rows.begin()) {
        return nullptr;
    }
    const RowInfo *info = *(it - 1);
    return row < info->firstViewRow + info->viewRows() ? info : nullptr;
}

const kemd::Datum *RowHistoryTableTransformer::cell(kemd::ManagedDatum *buffer,
                                                    int                 row,
                                                    int column) const
{
    const RowInfo *info = row >= 0 ? findRow(row) : nullptr;
    // A position outside the view reads as null from the caller's buffer. Otherwise the result
    // points into the record's own grid, and the buffer stays unused.
    if (!info || column < 0 || column >= info->values.numColumns()) {
        buffer->assign(kemd::Datum::createNull());
        return &buffer->datum();
    }
    const int k = row - info->firstViewRow;
    // The current row comes right after the snapshots, so with 3 snapshots offsets 0 to 2 are
    // history and offset 3 is the current row.
    if (!info->hideCurrent && k == info->snapshots()) {
        return &info->values.cell(info->current.row(), column);
    }
    return &info->values.cell(info->snapshotVersion(k), column);
}

void RowHistoryTableTransformer::emitBuilt(const tukt::TableEventBuilder &builder)
{
    tukt::TableEvent event;
    builder.event(&event);
    // Set before the event goes out, so that an exception thrown by an observer is told apart from
    // one thrown while the records were being changed.
    d_emitted = true;
    emitProcessEvent(event);
}

// ---- operations

void RowHistoryTableTransformer::addCondition(
    kyrma::ManagedPtr<HistoryCondition> condition)
{
    if (!condition) {
        return;
    }
    std::shared_ptr<HistoryCondition> shared =
        kyrma::SharedPtrUtil::toShared(std::move(condition), allocator());
    shared->attach(*d_base);
    d_conditions.push_back(std::move(shared));
    for (RowInfo *row : d_rows) {
        // Existing records get a fresh state at the new condition's index, which processBaseEvent
        // uses without a bounds check.
        row->states.emplace_back();
    }
}

void RowHistoryTableTransformer::clearConditions()
{
    d_conditions.clear();
    for (RowInfo *row : d_rows) {
        row->states.clear();
    }
}

void RowHistoryTableTransformer::setSnapshotRow(
    kyrma::ManagedPtr<HistorySnapshotRow> snapshotRow)
{
    // A null pointer goes back to snapshots that copy the current values. Snapshots already stored
    // stay as they are.
    d_snapshotRow = std::move(snapshotRow);
    if (d_snapshotRow) {
        d_snapshotRow->attach(*d_base);
    }
}

void RowHistoryTableTransformer::clearHistory()
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(movesVersion(), &scratch);
    for (int i = int(d_rows.size()) - 1; i >= 0; --i) {
        RowInfo  *row = d_rows[std::size_t(i)];
        const int s   = row->snapshots();
        if (s > 0) {
            // The first view rows still have their old numbers here, as the event needs for its
            // deletes; renumbering waits until after the loop.
            appendDescending(&builder.rowDeletes, {row->firstViewRow, s}, false);
            row->values.removeRows(tukt::IndexRange{2, s});
        }
        // An emptied record must start again at ringHead 0, because addSnapshot will append to it.
        row->ringHead      = 0;
        row->snapshotCount = 0.0;
    }
    renumberFrom(0);
    if (!builder.isEmpty()) {
        emitBuilt(builder);
    }
}

void RowHistoryTableTransformer::setShowOnlyHistoryRows(bool value)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    if (value == d_showOnlyHistoryRows) {
        return;
    }
    d_showOnlyHistoryRows = value;
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukt::TableEventBuilder               builder(movesVersion(), &scratch);
    for (int i = int(d_rows.size()) - 1; i >= 0; --i) {
        RowInfo  *row = d_rows[std::size_t(i)];
        const int v   = row->viewRows();
        if (value) {
            // viewRows() was read before hideCurrent changes, so v still counts the current row,
            // which is the record's last one.
            appendDescending(&builder.rowDeletes,
                             {row->firstViewRow + v - 1, 1}, false);
            // Each of the i records before this one loses one row, so the new first row follows
            // without another pass. Showing the rows again adds i back in the same way.
            row->firstViewRow -= i;
        }
        else {
            appendDescending(&builder.rowInserts, {row->firstViewRow + v, 1},
                             true);
            row->firstViewRow += i;
        }
        row->hideCurrent = value;
    }
    const int n = int(d_rows.size());
    d_viewRowCount += value ? -n : n;
    emitBuilt(builder);
}

void RowHistoryTableTransformer::setMaxRowSnapshots(int bound)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    if (bound < 0) {
        KIVL_LOGF_ERROR("a row history view was given the negative snapshot "
                        "bound %d: the bound stays %d",
                        bound, d_maxRowSnapshots);
        return;
    }
    const int old = d_maxRowSnapshots;
    if (bound == old) {
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(movesVersion(), &scratch);
    const int                             columns = numColumns();
    if (bound > old) {
        for (RowInfo *row : d_rows) {
            // A rotated ring has to be straightened before the bound grows, since the next
            // snapshots are appended. With 3 snapshots and ringHead 1, the order is grid rows 3,
            // 4, 2; a new row 5 would otherwise be read before the older row 2.
            if (row->ringHead != 0) {
                reorderAndTrim(row, bound);
                builder.cellUpdates.push_back(
                    {row->firstViewRow, row->viewRows(), 0, columns});
            }
        }
        d_maxRowSnapshots = bound;
        tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
        if (!builder.isEmpty()) {
            emitBuilt(builder);
        }
        return;
    }
    tukxi::ViewMapping mapping(&scratch);
    mapping.reset(d_viewRowCount, columns);
    // Going from last to first means that a trim shifts only rows already handled, so firstViewRow
    // is still valid for each record in turn.
    for (int i = int(d_rows.size()) - 1; i >= 0; --i) {
        RowInfo  *row       = d_rows[std::size_t(i)];
        const int s         = row->snapshots();
        const bool reordered = reorderAndTrim(row, bound);
        if (s > bound) {
            // The oldest snapshots come first in the record, so the trimmed rows start at its
            // first view row. Lowering the bound to 2 with 5 snapshots at view row 10 removes rows
            // 10 to 12.
            tukt::IndexRange removed{row->firstViewRow, s - bound};
            tukt::TableEvent deletes;
            deletes.rowDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
            mapping.applyRowChanges(deletes);
            d_viewRowCount -= s - bound;
        }
        if (reordered && row->viewRows() > 0 && columns > 0) {
            // The kept rows, in the numbering after this record's trim.
            tukt::CellRange  kept{row->firstViewRow, row->viewRows(), 0,
                                 columns};
            tukt::TableEvent cells;
            cells.cellUpdates = tukt::Span<tukt::CellRange>(&kept, 1);
            mapping.addCellUpdates(cells);
        }
    }
    d_maxRowSnapshots = bound;
    renumberFrom(0);
    mapping.buildEvent(&builder);
    emitBuilt(builder);
}

// ---- event translation

void RowHistoryTableTransformer::takeSnapshot(RowInfo *row)
{
    if (!d_snapshotRow) {
        addSnapshot(row, row->current, d_maxRowSnapshots);
        return;
    }
    {
        // The record's existing snapshot rows as a table of their own.
        kemma::LocalSequentialAllocator<1024> scratch(allocator());
        // The window borrows this view without owning it, so evaluating the snapshot row reads
        // back through cell and findRow. Record numbers up to this one must be right by then. The
        // window ends with this block, before addSnapshot changes the rows it showed.
        RowSegmentTableTransformer            window(false, &scratch);
        window.setBaseTable(row->firstViewRow, 0, 0, row->snapshots(),
                            kyrma::ManagedPtr<tukp::Table>(this, nullptr,
                                                           nullptr));
        // The count is passed before this snapshot is added, so the first evaluation sees 0.
        d_snapshotRow->evaluate(row->current, row->previous, window,
                                row->snapshotCount);
    }
    addSnapshot(row, *d_snapshotRow, d_maxRowSnapshots);
}

void RowHistoryTableTransformer::processEvent(const tukp::Table *,
                                              const tukt::TableEvent &incoming)
{
    ProcessEventScope processing(this, incoming);
    setPending(false);

    // The records change before the view's event goes out: a failure then
    // leaves them partly updated, so they are made anew from the base.  A
    // failure after it is an observer's, the view being in step.
    const int previousRows = d_viewRowCount;
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep, [&] { processBaseEvent(incoming); },
        [&] { resynchronize(incoming, previousRows); },
        [&] { dropRecords(incoming, previousRows); });
}

void RowHistoryTableTransformer::resynchronize(const tukt::TableEvent &event,
                                               int                     previousRows)
{
    const int rows = d_base->numRows();
    Rows      fresh(allocator());
    try {
        fresh.reserve(std::size_t(rows));
        for (int r = 0; r < rows; ++r) {
            // The new records are built completely before the old ones are destroyed, so a failure
            // here frees only the new ones. They hold no snapshots, as the base table supplies
            // only the current values.
            fresh.push_back(createRow(r));
        }
    }
    catch (...) {
        for (RowInfo *row : fresh) {
            destroyRow(row);
        }
        throw;
    }
    destroyRecords();
    d_rows.swap(fresh);
    d_outOfStep = false;
    renumberFrom(0);
    emitReplacement(event, previousRows, d_viewRowCount);
}

void RowHistoryTableTransformer::destroyRecords()
{
    for (RowInfo *row : d_rows) {
        destroyRow(row);
    }
    d_rows.clear();
    d_viewRowCount = 0;
    d_searchLimit  = 0;
}

void RowHistoryTableTransformer::dropRecords(const tukt::TableEvent &event,
                                             int                     previousRows)
{
    destroyRecords();
    d_outOfStep = true;
    // With no rows shown before and no column change, observers have nothing to learn from an
    // event, so none is sent.
    if (previousRows > 0 || event.changesColumns()) {
        emitReplacement(event, previousRows, 0);
    }
}

void RowHistoryTableTransformer::emitReplacement(const tukt::TableEvent &event,
                                                 int                     deleted,
                                                 int                     inserted)
{
    const tukxi::RecoveryUtil::RowsReplaced out(event, deleted, inserted);
    d_emitted = true;
    emitProcessEvent(out.event());
}

void RowHistoryTableTransformer::processBaseEvent(const tukt::TableEvent &incoming)
{
    kemma::LocalSequentialAllocator<20480> scratch(allocator());

    tukt::TableEventBuilder triples(0, &scratch);
    tukt::TableEvent        event;
    // The steps below rely on this form: deletes first, then moves, then inserts, each step in the
    // numbering left by the one before.
    tukxi::MoveFormUtil::toTripleForm(incoming, &triples, &event);

    tukt::TableEventBuilder builder(incoming.version, &scratch);
    // Starts as the view rows before the event and follows each row change, so that step 9 can
    // derive the view's row changes from it.
    tukxi::IndexMap         map(d_viewRowCount, &scratch);

    // 1. Columns.
    if (event.changesColumns()) {
        for (const std::shared_ptr<HistoryCondition> &condition : d_conditions) {
            // Conditions and the snapshot row are attached again because the base's columns
            // changed, and this happens before step 6 asks any of them.
            condition->attach(*d_base);
        }
        if (d_snapshotRow) {
            d_snapshotRow->attach(*d_base);
        }
        for (RowInfo *row : d_rows) {
            for (const tukt::IndexRange &range : event.columnDeletes) {
                if (range.count > 0) {
                    // Current values, previous values and snapshots are rows of one grid, so they
                    // gain, lose and move columns together.
                    row->values.removeColumns(range);
                }
            }
            for (const tukt::IndexMove &move : event.columnMoves) {
                row->values.moveColumns(move);
            }
            for (const tukt::IndexRange &range : event.columnInserts) {
                if (range.count > 0) {
                    row->values.insertColumns(range);
                }
            }
        }
        builder.setColumnChanges(incoming);
    }

    // 2. Row deletes (descending: the records below keep their places).
    int smallest = int(d_rows.size());
    for (const tukt::IndexRange &range : event.rowDeletes) {
        if (range.count <= 0) {
            continue;
        }
        const int from  = range.position;
        const int to    = std::min(int(d_rows.size()), from + range.count);
        if (from >= to) {
            continue;
        }
        const int start = d_rows[std::size_t(from)]->firstViewRow;
        int       rows  = 0;
        for (int i = from; i < to; ++i) {
            rows += d_rows[std::size_t(i)]->viewRows();
            destroyRow(d_rows[std::size_t(i)]);
        }
        d_rows.erase(d_rows.begin() + from, d_rows.begin() + to);
        if (rows > 0) {
            // A record's snapshots and current row are neighbours in the view, so a run of deleted
            // records is one range. It is empty when the records have no snapshots and current
            // rows are hidden.
            map.remove(tukt::IndexRange{start, rows});
        }
        smallest = std::min(smallest, from);
    }
    // The numbers must match the map again before step 3, which looks up each record's old rows
    // through firstViewRow.
    renumberFrom(smallest);

    // 3. Row moves: records travel with the view rows they had.
    if (!event.rowMoves.empty()) {
        std::pmr::vector<std::pair<RowInfo *, int>> moving(&scratch);
        moving.reserve(d_rows.size());
        for (RowInfo *row : d_rows) {
            moving.emplace_back(
                row, row->viewRows() > 0 ? map.baseIndex(row->firstViewRow) : -1);
        }
        int touched = int(moving.size());
        for (const tukt::IndexMove &move : event.rowMoves) {
            auto first = moving.begin() + move.destination;
            // Brings the moved block forward to its destination, which must not lie after its
            // position. Moving 2 rows from position 3 to 1 turns A B C D E into A D E B C.
            std::rotate(first, moving.begin() + move.position,
                        moving.begin() + move.position + move.count);
            touched = std::min(touched, move.destination);
        }
        map.releaseRuns();
        for (std::size_t i = 0; i < moving.size(); ++i) {
            d_rows[i] = moving[i].first;
            // The map is rebuilt with one run per record, its length and its old first view row.
            // One run is enough because the steps so far removed only whole records.
            map.append(tukxi::IndexMap::Run{0, moving[i].first->viewRows(),
                                            moving[i].second});
        }
        renumberFrom(touched);
    }

    // 4. Row inserts (descending, each counted before the inserts).
    smallest = int(d_rows.size());
    for (const tukt::IndexRange &range : event.rowInserts) {
        if (range.count <= 0) {
            continue;
        }
        const int at    = std::min(range.position, int(d_rows.size()));
        const int start = at < int(d_rows.size())
                              ? d_rows[std::size_t(at)]->firstViewRow
                              : d_viewRowCount;
        // The list's room first: a record made is listed without a request.
        const std::size_t needed = d_rows.size() + std::size_t(range.count);
        if (needed > d_rows.capacity()) {
            // Doubling keeps repeated small inserts from reallocating each time: 100 records plus
            // one get room for 200.
            d_rows.reserve(std::max(needed, 2 * d_rows.size()));
        }
        for (int i = 0; i < range.count; ++i) {
            RowInfo *row = createRow(-1);  // filled below, at its final row
            row->changed = true;
            d_rows.insert(d_rows.begin() + at + i, row);
        }
        // A new record has no snapshots, so it adds one view row when current rows are shown and
        // none when they are hidden.
        if (!d_showOnlyHistoryRows) {
            map.insertNew(start, range.count);
        }
        smallest = std::min(smallest, at);
    }
    renumberFrom(smallest);
    const int records = int(d_rows.size());
    if (!event.rowInserts.empty()) {
        for (int r = smallest; r < records; ++r) {
            if (d_rows[std::size_t(r)]->changed) {  // only new ones so far
                fill(d_rows[std::size_t(r)], r);
            }
        }
    }

    // 5. Cell updates mark their rows.
    for (const tukt::CellRange &range : event.cellUpdates) {
        const int end = std::min(records, range.rowStart + range.rowCount);
        for (int r = std::max(0, range.rowStart); r < end; ++r) {
            // Until step 6 the flag means that the row is new or has updated cells; from there on
            // it means that a snapshot is due.
            d_rows[std::size_t(r)]->changed = true;
            d_rows[std::size_t(r)]->changedColumns.add(
                tukt::IndexRange{range.columnStart, range.columnCount});
        }
    }

    // 6. Refresh every record and ask the conditions.
    for (int r = 0; r < records; ++r) {
        RowInfo *row = d_rows[std::size_t(r)];
        // Unchanged records are refreshed too, so that previous holds the values from just before
        // this event whenever a condition is asked.
        refresh(row, r);
        if (row->changed) {
            bool fired = false;
            if (recording) {
                // The loop stops at the first condition that fires; later ones are not asked for
                // this row and their states stay untouched. Without recording none is asked, and
                // no snapshot is taken.
                for (std::size_t i = 0; i < d_conditions.size() && !fired; ++i) {
                    fired = d_conditions[i]->isTriggered(
                        &row->states[i], row->previous, row->current,
                        row->changedColumns);
                }
            }
            row->changed = fired;
        }
        row->changedColumns.clear();
    }

    // 7. The current rows' updates, at their rows after the snapshots.
    if (!d_showOnlyHistoryRows && !event.cellUpdates.empty()) {
        std::pmr::vector<int> sums(&scratch);  // P(j)
        sums.reserve(std::size_t(records));
        int sum = 0;
        for (const RowInfo *row : d_rows) {
            // A record at its bound trades its oldest snapshot for the new one and does not grow,
            // so its current row keeps its offset.
            const int grows =
                row->changed && row->snapshots() < d_maxRowSnapshots ? 1 : 0;
            sum += row->snapshots() + grows;
            sums.push_back(sum);
        }
        for (const tukt::CellRange &range : event.cellUpdates) {
            const int end = std::min(records, range.rowStart + range.rowCount);
            for (int j = std::max(0, range.rowStart); j < end; ++j) {
                // Row j's current row follows j earlier current rows and the snapshots of records
                // 0 to j. With 2, 0 and 1 snapshots and no growth, the sums are 2, 2 and 3, so
                // record 2's current row is view row 5.
                builder.cellUpdates.push_back({j + sums[std::size_t(j)], 1,
                                               range.columnStart,
                                               range.columnCount});
            }
        }
    }

    // 8. Snapshots.  The view row count moves with the rows added, so that
    // a record's window over this view sees all of its snapshot rows.
    int added = 0;
    for (int r = 0; r < records; ++r) {
        RowInfo *row = d_rows[std::size_t(r)];
        row->firstViewRow += added;
        if (!row->changed) {
            continue;
        }
        const int s = row->snapshots();
        if (d_maxRowSnapshots > 0) {
            // The new row goes in after the existing snapshots, and only then is the oldest
            // removed. With 3 snapshots at view row 10 and a bound of 3, row 13 is inserted and
            // row 10 removed, which leaves the new snapshot at row 12.
            map.insertNew(row->firstViewRow + s, 1);
            ++added;
            ++d_viewRowCount;
            if (s >= d_maxRowSnapshots) {
                map.remove(tukt::IndexRange{row->firstViewRow, 1});
                --added;
                --d_viewRowCount;
            }
        }
        // Later records have not been shifted by the added rows yet, so their numbers may be out
        // of order with this one. The binary search is limited to records 0 to r while the
        // snapshot row reads the view.
        d_searchLimit = r + 1;
        takeSnapshot(row);
        d_searchLimit = records;
        row->changed  = false;
    }

    // 9. The event.
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    tukxi::RowPermutation permutation(&scratch);
    // The finished map yields the view's row deletes, moves and inserts, which join the column
    // changes and cell updates already in the builder.
    permutation.setMappingFromRanges(map);
    permutation.addRowChanges(&builder);
    emitBuilt(builder);
}

// ---- the table protocol

void RowHistoryTableTransformer::setValue(int, int, const kemd::Datum &)
{
    // The call is counted and the value ignored, since the view's cells come from the base and the
    // stored snapshots.
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
}

int RowHistoryTableTransformer::setValueChecked(tukp::TableError *error,
                                                int               row,
                                                int               column,
                                                const kemd::Datum &)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    return error->refuseCellWrite(this, -2, row, column,
                                  "RowHistoryView since this table type is "
                                  "always immutable and does not allow "
                                  "setting any values!");
}

void RowHistoryTableTransformer::getValue(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    kemd::ManagedDatum buffer(allocator());
    // Copies the value into the result, while valuePtr may return a pointer into a record's grid,
    // whose cells later events overwrite.
    result->assign(*cell(&buffer, row, column));
}

const kemd::Datum *RowHistoryTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return cell(buffer, row, column);
}

}  // namespace tukx
