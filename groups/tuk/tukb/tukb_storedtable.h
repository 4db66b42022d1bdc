#ifndef INCLUDED_TUKB_STOREDTABLE
#define INCLUDED_TUKB_STOREDTABLE

// The operations the stored tables (`tukb::BasicTable`,
// `tukb::IndexedTable`) share over their cell container STORE
// (`tukb::RowStore`, `tukb::IndexedRowStore`) and their column set: the
// reads and writes of cells, the row and column edits, each counted in the
// statistics, edits scoped on the instrumentor, and every change announced
// as one event when the table has observers; the hand-out and release of
// the window writer; the column reads.
//
// STORE holds the cells (`cell`, `set`, `setChecked`, `row` giving a row's
// cells by column), applies the edits of the table protocol (`insertRows`,
// `removeRows`, `moveRows` of a move and of an order, `insertColumns`,
// `removeColumns`, `moveColumns` of a move and of an order) and counts
// them (`numRows`, `numColumns`).
//
// The two instantiations are made in this component.
//
// Requires: a window writer handed out is released before the next is
// asked for (a contract check) and before the table goes.  Thread safety:
// one thread at a time.
//
//   class MyTable : public tukb::StoredTable<tukb::RowStore> {
//       tukp::WindowWriter *prepareWriter(const tukt::CellRange &w) override;
//   };

#include <tukb_indexedrowstore.h>
#include <tukb_rowstore.h>

#include <tukpi_columnset.h>
#include <tukpi_mutabletablepartialimp.h>

#include <tukp_tablestatistics.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace kyrma {
class Allocator;
template <class TYPE>
class ManagedPtr;
}

namespace tukp {
struct CellWindow;
class ColumnInfo;
class TableError;
class TableValueVisitor;
class WindowWriter;
}

namespace tukb {

// The last plain write of a stored table whose cells a view holds: its
// cell and the word of the old cell (which held no block, so the word is
// all of it).
using StoredTable_HeldWrite = RowStore_KeptWrite;

// A view above a stored table that keeps some of the table's cells in a
// copy of its own and, to spare a write the copy's line, may leave the
// copy's cells of the table's plain writes as they were, their rows marked
// (`tukx::BufferTableTransformer`).  While it holds the table's cells
// (`holdCells`) the table is the only base of a view that takes each of
// its writes at once, in the same call: the table keeps the old cell of
// each plain write (`lastHeldWrite`) for that view, and calls `settleHeld`
// before anything else changes its cells, rows or columns, opens a
// transaction, gets another observer or an instrumentor.  The holder's
// cells below are then always those it knew, but for the write being
// handed on.
class StoredTable_CellHolder {
  public:
    // Brings the copy's held cells up to date from the table and lets the
    // table go (`releaseCells`); `untaken`, when given, is a write the
    // table has made and not handed on yet: its cell's value is its old
    // one.
    virtual void settleHeld(const StoredTable_HeldWrite *untaken) = 0;

  protected:
    ~StoredTable_CellHolder() = default;
};

template <class STORE>
class StoredTable : public tukpi::MutableTablePartialImp {
  public:
    ~StoredTable() override;

    // Inline, so that a caller that knows the table's type writes a
    // number into a cell without a block, the usual write, with no call.
    void setValue(int row, int column, const kemd::Datum &value) override
    {
        tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
        if (!d_cells.setPlainUnread(row, column, value)) {
            setOtherValue(row, column, value);
            return;
        }
        announceOwnCellUpdate(row, column);
    }

    // These settle the table's holder, if any, first: a transaction's
    // writes reach no view until it ends, another observer may read the
    // holder's cells before the view that holds them hears of a write, and
    // an instrumented table hands its writes on another way.
    void beginTransaction() override;
    void appendObserver(tukp::TableObserver *observer) override;
    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    // Makes `holder` the one view that holds cells of this table, a
    // former other one settled first; plain writes keep their old cells
    // from now on.
    void holdCells(StoredTable_CellHolder *holder);

    // Ends `holder`'s hold, when it holds: no write keeps its old cell.
    void releaseCells(StoredTable_CellHolder *holder)
    {
        if (d_holder_p == holder) {
            d_holder_p = nullptr;
            keepOldWords(false);
        }
    }

    StoredTable_CellHolder *cellHolder() const { return d_holder_p; }

    // The last plain write while a holder holds cells: the write being
    // handed on, for the view that takes it.
    const StoredTable_HeldWrite &lastHeldWrite() const
    {
        if constexpr (std::is_same_v<STORE, RowStore>) {
            return d_cells.keptWrite();
        }
        else {
            static const StoredTable_HeldWrite s_none;  // no hold
            return s_none;
        }
    }

    // For the view that takes this table's writes: the holder settled, the
    // last plain write not handed on (its old cell the value the holder
    // knew), when a write is not taken the holder's way.
    void settleUntakenWrite()
    {
        if (d_holder_p) {
            settleHeldCells(&lastHeldWrite());
        }
    }

    // -1, nothing changed or announced, for a coordinate outside.
    int setValueChecked(tukp::TableError  *error,
                        int                row,
                        int                column,
                        const kemd::Datum &value) override;

    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;

    // The stored cell; `buffer` is not used.
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;

    // `*valuePtr(buffer, row, column)` without the virtual call, counted
    // the same way: for a reader that knows the table is of a type whose
    // reads are these.  Not checked.
    const kemd::Datum &storedValue(int row, int column) const
    {
        tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
        return d_cells.cell(row, column);
    }

    // The cell `getValue(result, row, column)` copies, counted as that
    // read: for a reader that knows the table is of a type whose reads are
    // these and makes the copy itself.  Not checked.
    const kemd::Datum &gotValue(int row, int column) const
    {
        tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
        return d_cells.cell(row, column);
    }

    // The cell `gotValue(row, column)` gives, not counted: for a reader
    // that counts the read itself, in `*getValueCounter()`, once it takes
    // the cell.  Not checked.
    const kemd::Datum &uncountedValue(int row, int column) const
    {
        return d_cells.cell(row, column);
    }
    // The counter each `gotValue` adds one to.
    std::int64_t *getValueCounter() const { return &tableStatistics().getValueCount; }

    // `valuePtrChecked(buffer, row, column)` the same way: null for a
    // coordinate outside, counted all the same.
    const kemd::Datum *storedValueChecked(int row, int column) const
    {
        tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
        return isInside(row, column) ? &d_cells.cell(row, column) : nullptr;
    }

    // Reads the cells straight from the store.  Final: the views this
    // table hands a cell to read it back as this visit would
    // (`readVisitedCell`).
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const final;

    int numRows() const override;
    int numColumns() const override;

    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    void appendRows(int count) override;
    void insertRows(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                    const tukt::IndexRange                &rows) override;
    void insertRows(const tukt::IndexRange &rows) override;
    void moveRows(const tukt::IndexMove &move) override;
    void moveRows(tukt::Span<tukt::IndexRange> order) override;
    void removeRows(const tukt::IndexRange &rows) override;

    // Nothing for a count below 1.
    void insertCols(int                     position,
                    const tukp::ColumnInfo *columns,
                    int                     count) override;
    void insertCols(const tukt::IndexRange &columns) override;
    void moveCols(const tukt::IndexMove &move) override;
    void moveCols(tukt::Span<tukt::IndexRange> order) override;
    void removeCols(const tukt::IndexRange &columns) override;

    void windowWriter(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                      const tukt::CellRange                 &window) override;

    // `visitCellValues` of the one window of the cell (`row`, `column`) of
    // `table`, a StoredTable, up to the visitor's call: counted as that
    // visit, and the stored cell; null, nothing counted, while the table is
    // instrumented (the visit then opens its scope).  The read of the
    // sources this table hands to views (`tukpi::CellSource::read`); in
    // line, so that a view that finds it there reads the cell without the
    // call.
    [[gnu::always_inline]] static const kemd::Datum *readVisitedCell(const tukp::Table *table,
                                                                      int                row,
                                                                      int                column)
    {
        const StoredTable &self = static_cast<const StoredTable &>(*table);
        if (self.isInstrumented()) {
            return nullptr;
        }
        // What `visitCellValues` counts for one window; with no
        // instrumentor it opens no scope.
        self.countCellVisit(1);
        return &self.d_cells.row(row)[column];
    }

  protected:
    // Cells and columns on `basicAllocator` (null: the default allocator).
    explicit StoredTable(kyrma::Allocator *basicAllocator);

    // Counts one value write and stores `value`, announcing nothing (the
    // window writers' writes).
    void storeValue(int row, int column, const kemd::Datum &value);

    // `storeValue` of the `count` values at `values` into the cells from
    // (`row`, `column`) along the row, counted at once.
    void storeValues(int row, int column, const kemd::Datum *values, int count);

    // The table's writer, set to write into `window`.
    virtual tukp::WindowWriter *prepareWriter(const tukt::CellRange &window) = 0;

    // The "insertCols" edit of `count` (0 or more) described columns: the
    // scope, the edit and its announcement, without the call's counter.
    void insertDescribedColumns(int                     position,
                                const tukp::ColumnInfo *columns,
                                int                     count);

    // One-part events, announced when the table has observers.
    void announceCells(const tukt::CellRange &cells);

    // `announceCells` of the one cell (`row`, `column`).
    void announceCell(int row, int column);

    void announceRowInserts(const tukt::IndexRange &rows);

    STORE            d_cells;
    tukpi::ColumnSet d_columns;

  private:
    // Makes the store keep the old word of each plain write, or not (a
    // row store only: the one a view holds cells of).
    void keepOldWords(bool keep);

    // The holder settled, when there is one, before a change it does not
    // follow.  Apart: the usual edit has no holder.
    void settleHolder()
    {
        if (d_holder_p) {
            settleHeldCells(nullptr);
        }
    }
    [[gnu::noinline]] void settleHeldCells(const StoredTable_HeldWrite *untaken);

    bool isInside(int row, int column) const
    {
        return row >= 0 && row < d_cells.numRows() && column >= 0
               && column < d_cells.numColumns();
    }

    // `setValue` of what the store's plain form does not take.  By copy: a
    // caller's temporary comes in registers, so that the inline write
    // stores no copy of it on the way (a store waiting behind the cell's
    // miss holds the writes after it).
    [[gnu::noinline]] void setOtherValue(int row, int column, kemd::Datum value);

    // What a writer's release announces.
    enum Release { e_NOTHING, e_ROW_INSERTS, e_CELLS };

    // Hands out the writer over `window`, announcing `release` when it goes.
    void lendWriter(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                    const tukt::CellRange                 &window,
                    Release                                release);

    // The release of a lent writer: `table` is the StoredTable.
    static void releaseWriter(void *writer, void *table);

    tukt::CellRange d_lentWindow;
    Release         d_release;
    bool            d_writerLent;
    // The view that holds cells of this table.
    StoredTable_CellHolder *d_holder_p = nullptr;
};

extern template class StoredTable<RowStore>;
extern template class StoredTable<IndexedRowStore>;

}  // namespace tukb

#endif
