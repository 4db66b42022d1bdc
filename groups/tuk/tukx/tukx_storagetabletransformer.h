#ifndef INCLUDED_TUKX_STORAGETABLETRANSFORMER
#define INCLUDED_TUKX_STORAGETABLETRANSFORMER

// A view of one base table that shows all of the base's rows and columns
// and adds columns of its own after them.  An own column holds one
// constant for all rows until a cell of it is written with another value;
// from then on it keeps a value per row, stored in the view, and rows the
// base inserts later read the column's constant until written.
// `setColumnValue` makes every row read the new constant again.  Base
// cells are read and written through to the base; base events pass on
// unchanged (the own columns follow the base columns, so their indexes
// move with the base's column count).
//
// A pass of writes down an own column whose cells the only observer's open
// run takes (an event buffer that buffers) is held back: the cells are
// written at once, and the run's extension and the counts of those writes
// (this view's, and those of the view they came through) are handed over
// together before anything else reaches the view or its observer
// (`settleWrites`), and when the counters are read.  While a pass is held,
// its writer (this view, or the view the writes come through) writes the
// next cells itself through its write cursor.  Reads of own cells through
// a view over this one are tallied by that view alone and added to both
// views' counts when either's counters are read; that view reads the
// cells of a column from their array while this view has not dropped it.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::StorageTableTransformer view(allocator, std::move(base));
//   view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
//   view.setColumnValue("x", kemd::Datum::createInteger(5));

#include <tukx_storageholder.h>

#include <tukx_cellcolumn.h>

#include <tukb_nulltable.h>

#include <tukpi_columnset.h>
#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>
#include <tukp_tablestatistics.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <deque>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

// The reads of own cells a view over a storage view made in place and not
// yet counted: added to the reads of both (`reader` and the storage view)
// when either's counters are read.  Also the column the view reads in
// place now (the view's index of it; -1: none), whose cells are `cells[row]`
// unless they carry `marker`: the storage view drops it (-1) whenever the
// array may move or the column stop keeping values per row.
struct StorageTableTransformer_ReadTally {
    std::int64_t           pending = 0;
    tukp::TableStatistics *reader  = nullptr;
    int                    column  = -1;
    const kemd::Datum     *cells   = nullptr;
    const void            *marker  = nullptr;
};

// A writer's pass of writes down an own column that the storage view holds
// back: the column (the writer's index of it; -1: no pass held), the row
// written next and the column's cells, set when the storage view holds the
// pass and dropped when it hands the pass over; and the writer's counters,
// which count the writes too (null: none).
struct StorageTableTransformer_WriteCursor {
    kemd::Datum           *cells  = nullptr;
    tukp::TableStatistics *writer = nullptr;
    int                    column = -1;
    int                    next   = 0;

    // Writes `value` at `row` of `column` when it is the held pass's next
    // cell and a number over a cell holding no block: true; false, nothing
    // done, otherwise.
    bool take(int row, int column, const kemd::Datum &value)
    {
        // One test for the place, so that the usual case, a pass's next
        // cell, is laid out straight on.
        const bool atNext = (column == this->column) & (row == next);
        if (!atNext) [[unlikely]] {
            return false;
        }
        // `CellColumn::setPlainCell`'s test in another order: the blocks
        // first, then an integer, the usual value of a pass, told by one
        // test ahead of the double's (a NaN test); still in line.
        kemd::Datum *const cell = cells + row;
        if (cell->pointer() || value.pointer()) [[unlikely]] {
            return false;
        }
        if (!value.isPlainInteger() && !value.isPlainNumber()) [[unlikely]] {
            return false;
        }
        CellColumn::storeWords(cell, value);
        ++next;
        return true;
    }
};

// One own column.
struct StorageTableTransformer_Column {
    kyrma::Allocator  *allocator;
    tukp::ColumnInfo   info;
    kemd::ManagedDatum constant;  // nil when created
    CellColumn         cells;     // a cell per row while `perRowValues`
    bool               hasCells     = false;  // written with another value
    bool               perRowValues = false;
    // Whether the cells not written hold the marker (the constant has a
    // block) rather than the constant itself, which stays while
    // `perRowValues`.
    bool               markers = true;

    StorageTableTransformer_Column(const tukp::ColumnInfo &columnInfo,
                                   kyrma::Allocator       *basicAllocator);
};

class StorageTableTransformer final : public tukpi::TableTransformerPartialImp,
                                      public StorageHolder {
  public:
    typedef StorageTableTransformer_Column      Column;
    typedef StorageTableTransformer_ReadTally   ReadTally;
    typedef StorageTableTransformer_WriteCursor WriteCursor;

    // Takes over `base` (null: an empty table, logged) and observes it; no
    // own columns.  On `basicAllocator` (null: the default).
    StorageTableTransformer(kyrma::Allocator              *basicAllocator,
                            kyrma::ManagedPtr<tukp::Table> base);

    ~StorageTableTransformer() override;

    // Appends an own column described by `info`, constant nil, and emits
    // its column insert.
    void appendColumn(const tukp::ColumnInfo &info);

    // Makes every row of own column `name` read `value`; emits the update
    // of the whole column unless it read `value` everywhere already.  -1,
    // nothing changed, when there is no own column of that name.
    int setColumnValue(std::string_view name, const kemd::Datum &value);

    // Whether an own column is named `name` (base columns do not count).
    bool hasOwnColumn(std::string_view name) const
    {
        return d_ownColumnNames.columnIndex(name) >= 0;
    }

    // This view.
    StorageTableTransformer *heldStorage() const override
    {
        return const_cast<StorageTableTransformer *>(this);
    }

    // The own column shown at view column `column` under the base's column
    // count of now, or null for a base column or one outside the view.  An
    // own column stays at its address for the view's life: a view over
    // this one may bind to it.
    Column *ownColumnAt(int column) const;

    // `*valuePtr(buffer, row, b + k)` of the own column `own` (the `k`th)
    // without the virtual call, the base's column count or the column's
    // place, counted the same way: for a view over this one that bound its
    // column to `own`.  Not checked.
    const kemd::Datum &ownCellValue(const Column &own, int row) const
    {
        tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
        return ownValue(own, row);
    }

    // `ownCellValue` for the view that registered `*tally`: the read is
    // tallied there, to be counted for both views later.  The view's
    // `column` of `own` is then read from the cells' array while `own`
    // keeps values per row, until dropped.
    const kemd::Datum &tallyOwnCellValue(ReadTally *tally, const Column &own, int row,
                                         int column) const
    {
        ++tally->pending;
        if (own.perRowValues) {
            tally->column = column;
            tally->cells  = own.cells.cells();
            tally->marker = d_unset.pointer();
        }
        return ownValue(own, row);
    }

    // Registers `*tally`, of a view over this one that lives no longer than
    // this view and unregisters it before it goes.
    void addReadTally(ReadTally *tally);
    void removeReadTally(ReadTally *tally);

    // Counts the pending reads of `*tally` for both views.
    void countReads(ReadTally *tally) const
    {
        if (tally->pending) {
            addReads(tally);
        }
    }

    // `setValue(row, column, value)` of the own column `own` shown at view
    // column `column`, the same way, by the writer of `*cursor` (a view
    // over this one, which shows the column at its `writerColumn`), whose
    // held pass did not take it.  Not checked.
    [[gnu::noinline]] void setOwnCell(WriteCursor *cursor, int writerColumn, Column *own,
                                      int row, int column, const kemd::Datum &value);

    // Hands the held pass of writes over: the only observer's run takes
    // its cells and the writes are counted.  Nothing when none is held.
    void settleWrites() const
    {
        if (d_heldRun.cursor) {
            const_cast<StorageTableTransformer *>(this)->releaseHeldRun();
        }
    }

    // The base table, and the counter of this view's reads: a read of a
    // base column's cell through the view is the base's read of it, counted
    // on both.
    const tukp::Table *base() const { return d_base.get(); }
    std::int64_t      *readCounter() const { return &tableStatistics().valuePtrCount; }

    // The number of writes held back now (see above).
    int numHeldWrites() const
    {
        return d_heldRun.cursor ? d_heldRun.cursor->next - d_heldRun.start : 0;
    }

    // The counters, the held writes counted.
    const tukp::TableStatistics *statistics() const override;

    // Each hands the held writes over first: what it changes decides where
    // a write goes.
    void appendObserver(tukp::TableObserver *observer) override;
    void removeObserver(tukp::TableObserver *observer) override;
    void beginTransaction() override;
    void endTransaction() override;
    void setInstrumentor(tukp::Instrumentor *instrumentor) override;
    void setEventPending(const tukp::Table *table) override;

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_base->numRows(); }
    // Inline: a chain of stages over stages asks it down the whole chain
    // on every cell it reads or writes.
    int  numColumns() const override
    {
        return d_base->numColumns() + int(d_ownColumns.size());
    }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

    // As `valuePtr` inside the table, null outside it; the base's counts
    // read once (readers of templates check every cell they read).
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Keeps the stored values with their rows and passes the event on.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isInRange(int row, int column) const;

    // The value of the own column `own` at `row`.
    const kemd::Datum &ownValue(const Column &own, int row) const
    {
        if (!own.perRowValues) {
            return own.constant.datum();
        }
        const kemd::Datum &stored = own.cells.cell(row);
        // Only a datum carrying the marker's pointer (this view) can equal
        // it: a written cell is told apart by one comparison.
        if (own.markers && stored.pointer() == d_unset.pointer()) {
            return unsetOr(own, stored);
        }
        return stored;
    }

    // `own`'s constant when `stored` is the marker, else `stored`: apart,
    // so that the usual read makes no call.
    [[gnu::noinline]] const kemd::Datum &unsetOr(const Column &own, const kemd::Datum &stored) const;

    // Whether `stored` is the marker of a cell not written since its row
    // came or its column was set whole.
    bool isUnset(const kemd::Datum &stored) const;

    // `valuePtr` of a cell inside the table whose base has `baseColumns`.
    const kemd::Datum *valueAt(kemd::ManagedDatum *buffer,
                               int                 row,
                               int                 column,
                               int                 baseColumns) const;

    // The pass of writes held back (`cursor` null: none): view column
    // `column`, rows from `start` to the cursor's next written, not yet
    // handed over.
    struct HeldRun {
        WriteCursor *cursor = nullptr;
        int          column = -1;
        int          start  = 0;
    };

    // Holds the pass of the write under way back from `row` on (own column
    // `own` at view column `column`) when it has a writer.
    void holdFrom(Column *own, int row, int column)
    {
        if (WriteCursor *cursor = d_cursor_p) {
            d_heldRun      = HeldRun{cursor, column, row};
            cursor->column = d_cursorColumn;
            cursor->next   = row;
            cursor->cells  = own->cells.cells();
        }
    }

    // Drops the columns the views over this one read in place: their
    // cells may move or stop being kept per row.
    void dropReaders();

    // `countReads` of pending reads.
    [[gnu::noinline]] void addReads(ReadTally *tally) const;

    // `settleWrites` of a held pass.
    [[gnu::noinline]] void releaseHeldRun();

    // Writes the own column `own` at `row` (view column `column`).
    // Inline for a number over a cell holding no block, the rest apart:
    // the usual write then makes no call of its own.
    void writeOwn(Column *own, int row, int column, const kemd::Datum &value)
    {
        if (!own->perRowValues || !own->cells.setPlain(row, value)) {
            writeOwnOther(own, row, column, value);
            return;
        }
        // The one-cell path, whose event is of version 0 as this view's
        // moves version always is: a buffer over the view folds it without
        // an event.  Once the only observer's run takes the cell, the cells
        // below it are held until anything else happens.
        if (extendOfferedCellRun(row, column, 1)) {
            holdFrom(own, row + 1, column);
            return;
        }
        offerCellUpdate(row, column);
    }

    // `writeOwn` of a column keeping no values per row, or of a value or
    // cell that needs the allocator.
    [[gnu::noinline]] void writeOwnOther(Column *own, int row, int column,
                                         const kemd::Datum &value);

    // `writeOwn` of a column that keeps no values per row: nothing when
    // no cell was ever written and `value` is the constant, else the
    // cells are made first (each the constant, or the marker when the
    // constant has a block).
    void writeFirstOwn(Column *own, int row, int column, const kemd::Datum &value);

    // What cells of `own` not written hold.
    const kemd::Datum &fillerOf(const Column &own) const
    {
        return own.markers ? d_unset : own.constant.datum();
    }

    // Emits an event whose only part is the cell rectangle `cells`.
    void emitCells(const tukt::CellRange &cells);

    tukb::NullTable                 d_nullBase;
    kyrma::ManagedPtr<tukp::Table>  d_base;
    std::pmr::deque<Column>         d_ownColumns;  // no column moves
    tukpi::ColumnSet                d_ownColumnNames;
    // The rows the own columns' cells follow: the base's count when the
    // first column made its cells, then as the base's events say; -1
    // before any column has cells.
    int                             d_storedRows;
    kemd::Datum                     d_unset;  // holds no block: stored as it is
    HeldRun                         d_heldRun;
    WriteCursor                     d_ownCursor;  // of writes made on this view
    // The writer of the write under way, and its index of the column.
    WriteCursor                    *d_cursor_p     = nullptr;
    int                             d_cursorColumn = -1;
    std::pmr::vector<ReadTally *>   d_readTallies;
};

}  // namespace tukx

#endif
