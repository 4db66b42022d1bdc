/*
 * Shows a window of a base table's rows, placed by an offset and sized by a reverse offset and row
 * limits, with null padding rows where the window reaches past the base. View row v stands for
 * base row v + start, and reads, writes and visits go to the base through that sum. setBaseTable
 * and setSegment replace the window and emit the difference as row inserts and deletes, while
 * processEvent translates base events. The cached counts must agree with the base, so these three
 * methods update them before they emit.
 */
#include <tukx_rowsegmenttabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.RowSegmentTableTransformer");

}  // namespace

// Starts as an empty view with no base: all counts are zero, and isRowInBase tests d_base before a
// read or write may follow it.
RowSegmentTableTransformer::RowSegmentTableTransformer(
    bool              reverseOffsetEnabled,
    kyrma::Allocator *basicAllocator)
: CheckedReadTransformerPartialImp(basicAllocator)
, d_offset(0)
, d_reverseOffset(0)
, d_minRows(0)
, d_maxRows(0)
, d_rowCount(0)
, d_baseRowCount(0)
, d_baseColumnCount(0)
, d_reverseOffsetEnabled(reverseOffsetEnabled)
, d_limitNegativeOffset(false)
, d_noColumn(allocator())
{
}

RowSegmentTableTransformer::~RowSegmentTableTransformer()
{
    // The base may never have been set. If it was, the observer comes off while d_base still
    // points to it.
    if (d_base) {
        d_base->removeObserver(this);
    }
    d_base.reset();
}

// Gives the base row that view row 0 stands for. A negative offset counts from the end: -3 over 10
// rows starts at 7. An offset of -12 over 10 rows starts at -2, which makes two padding rows at
// the top, or at 0 when d_limitNegativeOffset is set.
int RowSegmentTableTransformer::startFor(int baseRows) const
{
    if (d_offset < -baseRows && d_limitNegativeOffset) {
        return 0;
    }
    // A negative offset plus a non-negative count stays in range.
    return d_offset < 0 ? d_offset + baseRows : d_offset;
}

int RowSegmentTableTransformer::rowCountFor(int baseRows) const
{
    // In 64 bits: the tail and B - S - cut leave the 32-bit range for
    // extreme offsets; maxRows caps the result back into it.
    const std::int64_t start = startFor(baseRows);
    const std::int64_t rows  = baseRows;
    // Without a reverse offset the window runs to the base's end. Ten rows from start 3 give 7, or
    // 5 if d_maxRows is 5. A start past the end makes rows - start negative, and d_minRows then
    // decides, giving padding rows. The maximum is applied last, so it wins over a larger minimum.
    if (!d_reverseOffsetEnabled) {
        return int(std::min<std::int64_t>(
            d_maxRows, std::max<std::int64_t>(d_minRows, rows - start)));
    }
    // A reverse offset of 3 cuts the last three rows. A negative one fixes the end instead: -6
    // over 10 rows cuts 4, so the window ends before base row 6, and it still does so when the
    // base grows.
    const std::int64_t cut = d_reverseOffset >= 0
                                 ? std::int64_t(d_reverseOffset)
                                 : std::int64_t(d_reverseOffset) + rows;
    // Must be 0 under the limit. With offset -12, reverse offset 2 and 10 rows, the limited start
    // is 0 and the count 10 - 0 - 2 = 8; a tail of 10 would bring the two cut rows back.
    const std::int64_t tail =
        d_limitNegativeOffset
            ? 0
            : -(std::int64_t(d_offset) + std::int64_t(d_reverseOffset));
    return int(std::min<std::int64_t>(
        d_maxRows,
        std::max({std::int64_t(d_minRows), tail, rows - start - cut})));
}

// Tells whether the base has a row there, not whether the view shows it: d_rowCount is not
// consulted. Callers that need both use viewToBase or test the range first.
bool RowSegmentTableTransformer::isRowInBase(int row) const
{
    const std::int64_t base = std::int64_t(row) + effectiveStart();
    return d_base && base >= 0 && base < d_baseRowCount;
}

// Gives -1 for a base row outside the window.
int RowSegmentTableTransformer::baseToView(int baseRow) const
{
    const std::int64_t row = std::int64_t(baseRow) - effectiveStart();
    return row < 0 || row >= d_rowCount ? -1 : int(row);
}

// Gives -1 for a padding row too, so -1 does not mean that the view lacks the row.
int RowSegmentTableTransformer::viewToBase(int viewRow) const
{
    const std::int64_t row = std::int64_t(viewRow) + effectiveStart();
    return !d_base || viewRow < 0 || viewRow >= d_rowCount || row < 0 ||
                   row >= d_baseRowCount
               ? -1
               : int(row);
}

void RowSegmentTableTransformer::setBaseTable(
    int                            offset,
    int                            reverseOffset,
    int                            minRows,
    int                            maxRows,
    kyrma::ManagedPtr<tukp::Table> base)
{
    if (!base) {
        KIVL_LOGF_ERROR("a row segment view was given no base table: "
                        "nothing changes");
        return;
    }
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    tukt::TableEventBuilder               builder(movesVersion(), &scratch);
    // The deletes are taken from the old counts, padding rows included, and so must be recorded
    // before the fields below are overwritten.
    if (d_base) {
        d_base->removeObserver(this);
        if (d_baseColumnCount >= 1) {
            builder.columnDeletes.push_back({0, d_baseColumnCount});
        }
        if (d_rowCount >= 1) {
            builder.rowDeletes.push_back({0, d_rowCount});
        }
    }
    d_base = std::move(base);
    d_base->appendObserver(this);
    d_offset          = offset;
    d_reverseOffset   = reverseOffset;
    d_minRows         = minRows;
    d_maxRows         = maxRows;
    d_baseRowCount    = d_base->numRows();
    // rowCountFor reads the offsets and limits, so it has to follow their assignment.
    d_rowCount        = rowCountFor(d_baseRowCount);
    d_baseColumnCount = d_base->numColumns();
    if (d_baseColumnCount >= 1) {
        builder.columnInserts.push_back({0, d_baseColumnCount});
    }
    if (d_rowCount >= 1) {
        builder.rowInserts.push_back({0, d_rowCount});
    }
    // Sent when the fields describe the new base, so an observer that reads back gets the new
    // table. From no base to one without rows and columns, nothing is sent.
    emitIfAny(builder);
}

void RowSegmentTableTransformer::emitIfAny(
    const tukt::TableEventBuilder &builder)
{
    // Keeps calls that change nothing silent. processEvent does not come through here and passes
    // an event on even if it is empty.
    if (!builder.isEmpty()) {
        tukt::TableEvent event;
        builder.event(&event);
        emitProcessEvent(event);
    }
}

// Compares the old and new windows as ranges of base rows and emits the rows that leave or enter
// at either end. Rows in both stay in place and need no cell updates, as they show the same base
// rows.
void RowSegmentTableTransformer::setSegment(int offset,
                                            int reverseOffset,
                                            int minRows,
                                            int maxRows)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    // Starts and ends in 64 bits: an extreme offset plus a count leaves
    // the 32-bit range; the differences are capped by the counts.
    const int          oldCount = d_rowCount;
    const std::int64_t oldStart = effectiveStart();
    const std::int64_t oldEnd   = oldStart + oldCount;
    d_offset           = offset;
    d_reverseOffset    = reverseOffset;
    d_minRows          = minRows;
    d_maxRows          = maxRows;
    d_rowCount         = rowCountFor(d_baseRowCount);
    const int          newCount = d_rowCount;
    const std::int64_t newStart = effectiveStart();
    const std::int64_t newEnd   = newStart + newCount;

    kemma::LocalSequentialAllocator<512> scratch(allocator());
    tukt::TableEventBuilder              builder(movesVersion(), &scratch);
    std::pmr::vector<tukt::IndexRange>  &deletes = builder.rowDeletes;
    std::pmr::vector<tukt::IndexRange>  &inserts = builder.rowInserts;

    // Rows leaving at the bottom go first, since deletes are listed from the highest down in the
    // old numbering. From base rows [0, 10) to [3, 6), the tail gives (6, 4) and the head (0, 3).
    const int tailDel = int(std::min<std::int64_t>(
        oldCount, std::max<std::int64_t>(0, oldEnd - newEnd)));
    if (tailDel > 0) {
        deletes.push_back({oldCount - tailDel, tailDel});
    }
    const int headDel = int(std::min<std::int64_t>(
        oldCount, std::max<std::int64_t>(0, newStart - oldStart)));
    if (headDel > 0) {
        // Happens when the new window is empty and lies inside the old one: from [0, 10) to [4, 4)
        // the tail is (4, 6) and the head has 4 rows, so one range (0, 10) replaces two adjoining
        // ones.
        if (!deletes.empty() && deletes.back().position == headDel) {
            deletes.back() = {0, oldCount};  // the two meet: all of it
        }
        else {
            deletes.push_back({0, headDel});
        }
    }
    const int tailIns = int(std::min<std::int64_t>(
        newCount, std::max<std::int64_t>(0, newEnd - oldEnd)));
    if (tailIns > 0) {
        // Positions count the rows left after the deletes. Rows enter at the bottom only if none
        // left there, so oldCount - headDel is the number that survived. From [2, 6) to [0, 9),
        // three rows go in at 4 and two at 0.
        inserts.push_back({oldCount - headDel, tailIns});
    }
    const int headIns = int(std::min<std::int64_t>(
        newCount, std::max<std::int64_t>(0, oldStart - newStart)));
    if (headIns > 0) {
        // A tail insert at 0 means that no old row survived, so both parts form one block: from
        // [4, 4) to [0, 10), 6 and 4 rows become (0, 10).
        if (!inserts.empty() && inserts.back().position == 0) {
            inserts.back() = {0, newCount};
        }
        else {
            inserts.push_back({0, headIns});
        }
    }
    emitIfAny(builder);
}

// Works out which old view row, if any, each new view row continues, and derives the view's own
// row changes from that. A base change outside the window can still shift it, so the base's row
// changes cannot simply be clipped.
void RowSegmentTableTransformer::processEvent(const tukp::Table *,
                                              const tukt::TableEvent &incoming)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, incoming);
    setPending(false);

    // Rows are translated from triple moves; the columns go out as they
    // came, in the base's encoding.
    tukt::TableEventBuilder triples(0, &scratch);
    tukt::TableEvent        event;
    tukxi::MoveFormUtil::toTripleForm(incoming, &triples, &event);

    const int oldBase  = d_baseRowCount;
    // Taken before d_baseRowCount changes, because a negative offset moves the start with the
    // base's size: -3 starts at 7 over 10 rows and at 9 over 12.
    const int oldStart = startFor(oldBase);
    const int oldCount = d_rowCount;
    d_baseRowCount += incoming.rowCountChange();
    const int newBase  = d_baseRowCount;
    const int newStart = startFor(newBase);
    const int newCount = rowCountFor(newBase);

    // Without row changes the window and its rows stay as they are: only
    // the cell updates need translating, at a cost independent of the
    // window's size.
    const bool rowsChange = !event.rowDeletes.empty() ||
                            !event.rowMoves.empty() ||
                            !event.rowInserts.empty();
    tukt::TableEventBuilder builder(incoming.version, &scratch);
    // The mapping costs time in proportion to the window, so it is left out when nobody listens;
    // the counts are kept up to date regardless.
    if (hasObservers() && rowsChange) {
        // Each old base row holds the old view row it shows (-1: none).
        // The shown base rows are [lo, hi): the window clipped to the base,
        // in 64 bits since an extreme start plus the count leaves the
        // 32-bit range.
        const std::int64_t start64 = oldStart;
        const int oldPad = int(std::min<std::int64_t>(
            oldCount, std::max<std::int64_t>(0, -start64)));
        const int lo = int(std::clamp<std::int64_t>(start64, 0, oldBase));
        const int hi = int(std::clamp<std::int64_t>(start64 + oldCount, lo,
                                                    oldBase));
        // The map starts in the old base numbering and follows deletes, moves and inserts, in that
        // order, to the new one. With start 3, four rows shown and 10 in the base, deleting base
        // row 4 leaves new base rows 3-5 holding old view rows 0, 2 and 3.
        tukxi::IndexMap map(&scratch);
        map.append({0, lo, -1});
        map.append({0, hi - lo, int(lo - start64)});
        map.append({0, oldBase - hi, -1});
        map.removeRanges(event.rowDeletes);
        map.applyMoves(event.rowMoves);
        map.insertRanges(event.rowInserts);

        std::pmr::vector<int> entries(&scratch);
        entries.reserve(std::size_t(newCount));
        if (newStart < 0) {
            const int newPad = int(std::min<std::int64_t>(
                newCount, -std::int64_t(newStart)));
            // Top padding rows have no base row to be recognised by, so they are matched by
            // position: growing from 2 to 3 of them gives 0, 1, -1, and the third counts as new.
            const int kept   = std::min(newPad, oldPad);
            for (int i = 0; i < newPad && int(entries.size()) < newCount; ++i) {
                entries.push_back(i < kept ? i : -1);
            }
        }
        const int from = std::max(0, newStart);
        for (int i = 0; i < map.numRuns() && int(entries.size()) < newCount;
             ++i) {
            const tukxi::IndexMap::Run &run = map.run(i);
            // Skips the base rows above the new window; a run that ends before `from` adds
            // nothing.
            const int first = std::max(run.start, from);
            for (int p = first; p < run.start + run.count
                                && int(entries.size()) < newCount;
                 ++p) {
                entries.push_back(run.base < 0 ? -1
                                               : run.base + (p - run.start));
            }
        }
        // What the base cannot fill is padding at the bottom. It counts as new even where the old
        // view had padding there.
        entries.resize(std::size_t(newCount), -1);
        tukxi::RowPermutation permutation(&scratch);
        // entries[i] is the old view row now shown at row i, or -1 for a new one. An old row that
        // appears nowhere has left the view.
        permutation.setMapping(oldCount,
                               tukt::Span<int>(entries.data(), entries.size()));
        permutation.addRowChanges(&builder);
    }
    if (hasObservers()) {
        builder.setColumnChanges(incoming);

        if (newCount > 0) {
            for (const tukt::CellRange &range : incoming.cellUpdates) {
                // Updates are already in the new base numbering, so they are clipped to the new
                // window and shifted by its start. With start -2, base rows 0-1 become view rows
                // 2-3, below the padding.
                const int top    = std::max(range.rowStart, newStart);
                const int bottom = int(std::min<std::int64_t>(
                    range.rowStart + range.rowCount,
                    std::int64_t(newStart) + newCount));
                if (top < bottom) {
                    builder.cellUpdates.push_back(
                        {top - newStart, bottom - top, range.columnStart,
                         range.columnCount});
                }
            }
            tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
        }
    }
    // Set late because the mapping needed the old count, but before the emit, so that observers
    // read the new shape.
    d_rowCount = newCount;
    d_baseColumnCount += incoming.columnCountChange();
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

// ---- the table protocol

void RowSegmentTableTransformer::setValue(int                row,
                                          int                column,
                                          const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // A write to a padding row is dropped without a sign, though it has been counted.
    if (isRowInBase(row)) {
        d_base->setValue(row + effectiveStart(), column, value);
    }
}

int RowSegmentTableTransformer::setValueChecked(tukp::TableError  *error,
                                                int                row,
                                                int                column,
                                                const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // Two refusals differ: -1 for a cell outside the view, with `error` untouched, and the result
    // of refuseCellWrite for a padding row, which the view has but cannot store.
    if (!isInRange(row, column)) {
        return -1;
    }
    if (isRowInBase(row)) {
        return d_base->setValueChecked(error, row + effectiveStart(), column,
                                       value);
    }
    return error->refuseCellWrite(this, -2, row, column,
                                  "RowSegmentView since this is a padding row "
                                  "that does not exist in the base table!");
}

void RowSegmentTableTransformer::getValue(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (isRowInBase(row)) {
        d_base->getValue(result, row + effectiveStart(), column);
        return;
    }
    // Padding reads as null at any column, as the column is not checked here.
    result->assign(kemd::Datum::createNull());
}

const kemd::Datum *RowSegmentTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (isRowInBase(row)) {
        // The base chooses where its value lives, so callers must read through the returned
        // pointer and not assume that `buffer` was filled.
        return d_base->valuePtr(buffer, row + effectiveStart(), column);
    }
    buffer->assign(kemd::Datum::createNull());
    return &buffer->datum();
}

// Splits each window into padding rows, answered here with nulls, and base rows, gathered for a
// single call to the base. The visitor therefore gets the nulls of all windows before any base
// value and must place cells by their target position, not by arrival.
void RowSegmentTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    const int                             start = effectiveStart();
    const int baseRows = d_base ? d_baseRowCount : 0;
    for (const tukp::CellWindow &window : windows) {
        // Base rows of the window: [top, bottom) in view rows.
        // In 64 bits: -start and baseRows - start leave the 32-bit range
        // for extreme starts.
        const std::int64_t end    = std::int64_t(window.row) + window.rowCount;
        const int          top    = int(std::clamp<std::int64_t>(
            -std::int64_t(start), window.row, end));
        // With start -2, three base rows and a window over view rows 0-5, top is 2 and bottom 5:
        // rows 0, 1 and 5 are nulls, and base rows 0-2 go to the target rows two further down.
        // Without a base, baseRows is 0 and bottom equals top.
        const int          bottom = int(std::clamp<std::int64_t>(
            std::int64_t(baseRows) - start, top, end));
        for (int r = window.row; r < window.row + window.rowCount; ++r) {
            if (r >= top && r < bottom) {
                continue;
            }
            for (int c = 0; c < window.columnCount; ++c) {
                visitor->visit(window.targetRow + (r - window.row),
                               window.targetColumn + c,
                               kemd::Datum::createNull());
            }
        }
        if (top < bottom) {
            baseWindows.push_back(tukp::CellWindow{
                window.targetRow + (top - window.row), top + start,
                bottom - top, window.targetColumn, window.column,
                window.columnCount});
        }
    }
    tukp::TableStatistics::add(&tableStatistics().windowsOutCount,
                               baseWindows.size());
    // Also guards the pointer: with no base no window is gathered, so d_base is not followed.
    if (!baseWindows.empty()) {
        d_base->visitCellValues(visitor, baseWindows);
    }
}

}  // namespace tukx
