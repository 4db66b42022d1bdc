/*
 * Presents two tables as their product without copying any cells. Reads and writes turn a view
 * position into a base and a position in it by division and remainder, then make the same call on
 * that base. Bulk visits ask each base for its own rows once and let a wrapping visitor repeat
 * every cell on the view rows that show it. Changes flow back as base events: the two pending
 * flags decide whether an arriving event is kept in `d_stored` or translated, together with what
 * was kept, into one event of the view. A base must already hold its new state when it delivers,
 * because row and column counts are read from it then.
 */
#include <tukx_crossjointabletransformer.h>

#include <tukx_crossjoineventtranslator.h>

#include <tukxi_viewmapping.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.CrossJoinTableTransformer");

// The caller's row window of one visit, in view rows.
struct RowWindow {
    // Row number the caller's visitor is given for view row `first`; view row v is reported as
    // outputRow + v - first.
    int outputRow = 0;
    int first     = 0;
    int count     = 0;
};

// The view rows of a window that show one row of a side: `first`, then
// every `step`-th row before `first + length` (none when `length` <= 0).
struct CrossJoinRowSpread {
    // Already an output row of the caller, not a view row: both `spread` functions add the
    // window's shift.
    int first;
    // A distance to the window's end, not a number of rows: length 7 with step 3 covers the
    // offsets 0, 3 and 6.
    int length;
    int step;
};

// Receives one side's cells (that side's row numbers) and hands each to
// every view row of the caller's window that shows that row; `ROWS` says
// which view rows those are, so both sides share the forwarding.
template <class ROWS>
class CrossJoinFanOutVisitor : public tukp::TableValueVisitor {
  public:
    // Keeps the bare pointer, so the caller's visitor must outlive the wrapper; here each wrapper
    // lives on the stack for one base visit.
    CrossJoinFanOutVisitor(tukp::TableValueVisitor *visitor,
                           RowWindow                window,
                           int                      R)
    : d_visitor_p(visitor), d_window(window), d_R(R)
    {}

    // The extra rows get their plain `visit` calls inside `fanOut` first. The owned call comes
    // last and at most once per value, so the ownership a base hands over is passed on a single
    // time, after the repeats have used the value.
    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        const int o = fanOut(row, column, value);
        if (o >= 0) {
            d_visitor_p->visitOwned(o, column, value);
        }
    }

    void visit(int row, int column, const kemd::Datum &value) override
    {
        const int o = fanOut(row, column, value);
        if (o >= 0) {
            d_visitor_p->visit(o, column, value);
        }
    }

    // The caller's own allocator, so a base that asks the visitor for one gets the same answer as
    // without the wrapper.
    kyrma::Allocator *allocator() const override
    {
        return d_visitor_p->allocator();
    }

  private:
    // Copies to all but the first view row showing `row`; that one's
    // output row, -1 when the window shows none.
    int fanOut(int row, int column, const kemd::Datum &value)
    {
        const CrossJoinRowSpread spread = ROWS::spread(d_window, d_R, row);
        if (spread.length <= 0) {
            return -1;
        }
        // Starts at `step`, not 0, because the first row is left to the calling method, which
        // knows whether to use `visit` or `visitOwned`. A spread of {10, 7, 3} visits rows 13 and
        // 16 here and returns 10.
        for (int i = spread.step; i < spread.length; i += spread.step) {
            d_visitor_p->visit(spread.first + i, column, value);
        }
        return spread.first;
    }

    tukp::TableValueVisitor *d_visitor_p;
    RowWindow                d_window;
    int                      d_R;
};

// Left row `row` shows in R consecutive view rows.
struct CrossJoinLeftRows {
    static CrossJoinRowSpread spread(const RowWindow &window, int R, int row)
    {
        // Cuts the block [row * R, row * R + R) to the window. With R = 3 and view rows 2 to 6
        // reported from row 20, left row 0 gives {20, 1, 1} and left row 1, whose block is 3 to 5,
        // gives {21, 3, 1}.
        const int s = std::max(row * R, window.first);
        const int e = std::min(window.first + window.count, row * R + R);
        return {window.outputRow + s - window.first, e - s, 1};
    }
};

// Right row `row` shows in one view row in R.
struct CrossJoinRightRows {
    static CrossJoinRowSpread spread(const RowWindow &window, int R, int row)
    {
        const int first = window.first;
        // The first view row at or after `first` that shows `row`. For first = 2, R = 3, row = 0
        // it is 4 - 4 % 3 = 3. The operand of % can't be negative, since row is at most R - 1. A
        // window of five rows reported from 20 then gives {21, 4, 3}, that is output rows 21 and
        // 24.
        const int d     = first + R - 1 - ((first + R - 1 - row) % R);
        return {window.outputRow + d - first, first + window.count - d, R};
    }
};

typedef CrossJoinFanOutVisitor<CrossJoinLeftRows>  LeftTableVisitor;
typedef CrossJoinFanOutVisitor<CrossJoinRightRows> RightTableVisitor;

}  // namespace

CrossJoinTableTransformer::CrossJoinTableTransformer(
    kyrma::ManagedPtr<tukp::Table> left,
    kyrma::ManagedPtr<tukp::Table> right,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_left(std::move(left))
, d_right(std::move(right))
{
    d_left->appendObserver(this);
    // One table on both sides is registered once; a second registration would deliver each of its
    // events twice.
    if (d_right.get() != d_left.get()) {
        d_right->appendObserver(this);
    }
}

CrossJoinTableTransformer::~CrossJoinTableTransformer()
{
    // Observation ends while both bases are still alive; after the resets below there would be no
    // table to unregister from.
    d_left->removeObserver(this);
    if (d_right.get() != d_left.get()) {
        d_right->removeObserver(this);
    }
    d_stored[0].reset();
    d_stored[1].reset();
    // Spelled out so that the release order doesn't depend on the order in which the members are
    // declared.
    d_right.reset();
    d_left.reset();
}

// Rewrites both arguments in place, so callers must finish their own checks on the view's row
// first. With two left columns and R = 3, view cell (4, 2) becomes cell (1, 0) of the right base.
// A column past the view's end lands past the right base's last column, and a negative one stays
// negative on the left, so the base sees it as out of range.
const tukp::Table *CrossJoinTableTransformer::locate(int *row, int *column) const
{
    const int L  = d_left->numRows();
    const int R  = d_right->numRows();
    const int Lc = d_left->numColumns();
    const bool onLeft = *column < Lc;
    // The test for R == 0 also guards the division and remainder below.
    if (L == 0 || R == 0 || *row < 0) {
        // Outside the view: the base's checked forms answer -1 or null.
        *row = -1;
    }
    else {
        *row = onLeft ? *row / R : *row % R;
    }
    if (onLeft) {
        return d_left.get();
    }
    *column -= Lc;
    return d_right.get();
}

void CrossJoinTableTransformer::setValue(int                row,
                                         int                column,
                                         const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    const tukp::Table *base = locate(&row, &column);
    // `locate` is const because the reads share it; the bases are held through pointers to
    // non-const tables, so the cast is valid. No event is sent from here: the base reports the
    // change and it comes back through `processEvent`.
    const_cast<tukp::Table *>(base)->setValue(row, column, value);
}

int CrossJoinTableTransformer::setValueChecked(tukp::TableError  *error,
                                               int                row,
                                               int                column,
                                               const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    // Needed for the right side: its row is a remainder, so a row past the end would wrap into a
    // valid one. In a view of 2 by 3 rows, row 6 would become right row 0. `locate` leaves the -1
    // negative, and the base refuses it.
    if (row >= numRows()) {
        row = -1;
    }
    const tukp::Table *base = locate(&row, &column);
    return const_cast<tukp::Table *>(base)->setValueChecked(error, row, column,
                                                            value);
}

int CrossJoinTableTransformer::numRows() const
{
    // An int product: the two row counts must multiply to a value that fits an int. It is 0 as
    // soon as one base is empty.
    return d_left->numRows() * d_right->numRows();
}

int CrossJoinTableTransformer::numColumns() const
{
    return d_left->numColumns() + d_right->numColumns();
}

// Unchecked: the position must lie in the view, since a row past the end isn't caught here and
// would wrap on the right side.
void CrossJoinTableTransformer::getValue(kemd::ManagedDatum *result,
                                         int                 row,
                                         int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    locate(&row, &column)->getValue(result, row, column);
}

int CrossJoinTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                               int                 row,
                                               int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    // The same wrap guard as in `setValueChecked`, again before `locate` changes the row.
    if (row >= numRows()) {
        row = -1;
    }
    return locate(&row, &column)->getValueChecked(result, row, column);
}

// The base's pointer is returned as it is, so how long it stays usable is up to the base and
// `buffer`. The row must be in range, as for `getValue`.
const kemd::Datum *CrossJoinTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return locate(&row, &column)->valuePtr(buffer, row, column);
}

const kemd::Datum *CrossJoinTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (row >= numRows()) {
        row = -1;
    }
    return locate(&row, &column)->valuePtrChecked(buffer, row, column);
}

void CrossJoinTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    const int R     = d_right->numRows();
    const int Lc    = d_left->numColumns();
    const int rows  = numRows();
    const int cols  = numColumns();
    for (const tukp::CellWindow &window : windows) {
        // Clipped to the view: an empty base leaves nothing to visit.
        const int first   = std::max(window.row, 0);
        // An empty base makes `rows` 0, so the test below skips the window before anything is
        // divided by R.
        const int end     = std::min(window.row + window.rowCount, rows);
        const int column  = std::max(window.column, 0);
        // The end column, not a count, despite the name; the widths further down are differences
        // from it.
        const int columns = std::min(window.column + window.columnCount, cols);
        if (first >= end || column >= columns) {
            continue;
        }
        // Clipping at the top moves the target by the same amount: a window from row -2 with
        // target row 10 starts at view row 0, reported as row 12.
        const RowWindow caller{window.targetRow + (first - window.row), first,
                               end - first};
        const int targetColumn = window.targetColumn + (column - window.column);
        // The part of the window over the left's columns, 0 when it starts behind them. With Lc =
        // 2 and columns 1 and 2 asked for, this is 2 - 1 = 1, and the right part below starts at
        // its column 0 with width 1.
        const int leftWidth    = std::max(std::min(columns, Lc) - column, 0);

        if (leftWidth > 0) {
            // The left rows from a to b touch the window without gaps, so one base window is
            // enough. Its target row equals its source row because the wrapper expects base row
            // numbers; target columns are final already, as the wrapper passes them through.
            const int a = first / R;
            const int b = (end - 1) / R;
            const tukp::CellWindow leftWindow{a, a, b - a + 1, targetColumn,
                                              column, leftWidth};
            LeftTableVisitor wrapper(visitor, caller, R);
            d_left->visitCellValues(&wrapper,
                                    tukt::Span<tukp::CellWindow>(&leftWindow, 1));
            tukp::TableStatistics::add(&statistics.windowsOutCount, 1);
        }
        const int rightColumn = std::max(column, Lc) - Lc;
        const int rightCount  = columns - std::max(column, Lc);
        if (rightCount > 0) {
            const int        rightTarget = targetColumn + leftWidth;
            const int        count       = end - first;
            tukp::CellWindow rightWindows[2];
            std::uint32_t    n = 1;
            const int        a = first % R;
            const int        b = (end - 1) % R;
            // Must be tested first, because a and b say nothing once the window holds a full
            // cycle. Four rows from view row 0 with R = 3 give a = 0 and b = 0, which would look
            // like right row 0 alone.
            if (count >= R) {
                rightWindows[0] = {0, 0, R, rightTarget, rightColumn, rightCount};
            }
            else if (a <= b) {
                rightWindows[0] = {a, a, b - a + 1, rightTarget, rightColumn,
                                   rightCount};
            }
            else {
                // Fewer than R rows that run over a block boundary: the tail of the right table,
                // then its head. For view rows 2 and 3 with R = 3, a = 2 and b = 0, giving right
                // row 2 and then count - (3 - 2) = 1 row from 0. The two parts can't overlap, so
                // no right row is visited twice.
                rightWindows[0] = {a, a, R - a, rightTarget, rightColumn,
                                   rightCount};
                rightWindows[1] = {0, 0, count - (R - a), rightTarget,
                                   rightColumn, rightCount};
                n = 2;
            }
            RightTableVisitor wrapper(visitor, caller, R);
            d_right->visitCellValues(&wrapper,
                                     tukt::Span<tukp::CellWindow>(rightWindows, n));
            tukp::TableStatistics::add(&statistics.windowsOutCount, n);
        }
    }
}

const tukp::ColumnInfo &CrossJoinTableTransformer::columnInfo(int column) const
{
    const int Lc = d_left->numColumns();
    return column < Lc ? d_left->columnInfo(column)
                       : d_right->columnInfo(column - Lc);
}

int CrossJoinTableTransformer::columnIndex(std::string_view name) const
{
    const int left = d_left->columnIndex(name);
    // A name that both sides have resolves to the left; the right's column stays reachable by
    // index.
    if (left != -1) {
        return left;
    }
    const int right = d_right->columnIndex(name);
    return right == -1 ? -1 : right + d_left->numColumns();
}

void CrossJoinTableTransformer::setEventPending(const tukp::Table *table)
{
    // Two separate tests, not an else: one table on both sides sets both flags, and `processEvent`
    // clears both together.
    if (table == d_left.get()) {
        d_leftPending = true;
    }
    if (table == d_right.get()) {
        d_rightPending = true;
    }
    // The second base's announcement sets its flag but isn't passed on, as the view's observers
    // already wait for one event.
    if (!isEventPending()) {
        TableTransformerPartialImp::setEventPending(table);
    }
}

void CrossJoinTableTransformer::store(int                     side,
                                      const tukp::Table      &table,
                                      const tukt::TableEvent &event)
{
    std::optional<Stored> &stored = d_stored[side];
    if (!stored) {
        // Kept beyond this call, so the builder uses the view's allocator and not a scratch one.
        stored.emplace(event.version, allocator());
        // The table already shows the event's result, so the earlier count is the present one less
        // the net change: 3 rows after an insert of one means 2 before.
        stored->rowsBefore    = table.numRows() - event.rowCountChange();
        stored->columnsBefore = table.numColumns() - event.columnCountChange();
        stored->event.setColumnChanges(event);
        stored->event.setRowChanges(event);
        stored->event.setCellUpdates(event);
        return;
    }
    // Folded on a tracker over this base alone, from its counts before the
    // first kept event: the composition of the two, never mixed with the
    // other base's rows.
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukxi::ViewMapping                    tracker(&scratch);
    tracker.reset(stored->rowsBefore, stored->columnsBefore);
    tukt::TableEvent earlier;
    stored->event.event(&earlier);
    // Order matters: the later event counts rows and columns in the table as the earlier one left
    // it, and within an event the cell updates are numbered after its row and column changes.
    tracker.applyColumnChanges(earlier);
    tracker.applyRowChanges(earlier);
    tracker.addCellUpdates(earlier);
    tracker.applyColumnChanges(event);
    tracker.applyRowChanges(event);
    tracker.addCellUpdates(event);
    tukt::TableEventBuilder folded(stored->event.version, &scratch);
    tracker.buildEvent(&folded);
    // Cleared once the folded result is built, because `earlier` was loaded from this builder and
    // a `TableEvent` refers to its ranges through spans.
    stored->event.clear();
    stored->event = folded;
}

void CrossJoinTableTransformer::processEvent(const tukp::Table      *table,
                                             const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, event);

    // Both are true when one table stands on both sides; its event is then translated as a change
    // of the left and of the right.
    const bool fromLeft  = table == d_left.get();
    const bool fromRight = table == d_right.get();
    if (!fromLeft && !fromRight) {
        KIVL_LOGF_ERROR("an event of a table that is neither base was ignored");
        return;
    }
    if (fromLeft) {
        d_leftPending = false;
    }
    if (fromRight) {
        d_rightPending = false;
    }
    // The other base still owes an event. A table on both sides doesn't get here, since both flags
    // were just cleared, so the side is unambiguous.
    if (d_leftPending || d_rightPending) {
        store(fromLeft ? 0 : 1, *table, event);
        return;
    }
    // Cleared before the event goes out, so a later announcement is passed on to the observers
    // again.
    setPending(false);

    // A base can have kept events of its own too (it delivered while the
    // other was due, then announced again): this one follows them.
    const int side = fromLeft ? 0 : 1;
    // Without this fold, the choice below would take the kept event and lose the one that has just
    // arrived.
    if (d_stored[side] && !(fromLeft && fromRight)) {
        store(side, *table, event);
    }
    // A side with neither a kept nor an arriving event stays an event without changes.
    tukt::TableEvent left(event.version);
    tukt::TableEvent right(event.version);
    if (d_stored[0]) {
        d_stored[0]->event.event(&left);
    }
    else if (fromLeft) {
        left = event;
    }
    if (d_stored[1]) {
        d_stored[1]->event.event(&right);
    }
    else if (fromRight) {
        right = event;
    }
    tukt::TableEventBuilder builder(left.version, &scratch);
    // The sizes are those after both events, since the bases already hold their new state.
    CrossJoinEventTranslator::translate(
        &builder, left, right,
        CrossJoinEventTranslator::Size{d_left->numRows(), d_left->numColumns()},
        CrossJoinEventTranslator::Size{d_right->numRows(),
                                       d_right->numColumns()},
        allocator());
    // Dropped after the translation, which reads events loaded from them, and before sending, so
    // an event caused by an observer finds both slots empty.
    d_stored[0].reset();
    d_stored[1].reset();
    tukt::TableEvent out;
    builder.event(&out);
    // Comes last, while `scratch` and `builder` are still alive to back the event.
    emitProcessEvent(out);
}

}  // namespace tukx
