#ifndef INCLUDED_TUKB_ROWSTORE
#define INCLUDED_TUKB_ROWSTORE

// The cells of a stored table (or of a view that keeps its own copy) in
// row-major order: one row object, a block of column-count `kemd::Datum`s,
// per row.  It applies the row and column edits of the
// table protocol, so that a table's edit is a call here plus an event.
// Rows are separate objects so that row inserts, deletes and moves shift
// pointers only; while the store has no columns it keeps no row objects at
// all and only counts its rows.  The rows one insert makes share one
// allocation, freed when the last of them goes: a bulk insert costs one
// allocator call rather than one per row, and its memory stays as long as
// any of its rows does.  The rows made at once in an empty store (the
// usual load of a table) lie in a block of their own that the store keeps
// the count of, with no word between them: a run of rows, or writes to
// scattered rows, then touch fewer lines.  Cells are clones made with the
// store's allocator and destroyed through it; new cells are null.
//
// Requires: coordinates, ranges and orders inside the store, lists of
// ranges in the descending order of table events (the unchecked forms).
// Thread safety: none; one thread at a time.
//
//   tukb::RowStore cells(allocator);
//   cells.insertColumns(tukt::IndexRange{0, 2});
//   cells.insertRows(tukt::IndexRange{0, 3});
//   cells.set(1, 0, kemd::Datum::createInteger(7));

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class Table;
}

namespace tukb {

// A store's last one-cell plain write while it keeps old words
// (`RowStore::keepOldWords`): its cell and the word of the cell it
// replaced, which held no block (the word is all of it).
struct RowStore_KeptWrite {
    int           row     = 0;
    int           column  = 0;
    std::uint64_t oldWord = 0;
};

class RowStore {
  public:
    // The edits of one row of `count` cells at `cells`, shared with the
    // indexed row store, whose rows are blocks of cells too.

    // Copies the `count` cells at `from` to `to` (room for `count` +
    // `inserted.count`), with `inserted.count` null cells at
    // `inserted.position`.
    static void widenCells(kemd::Datum            *to,
                           const kemd::Datum      *from,
                           int                     count,
                           const tukt::IndexRange &inserted);

    // Destroys the cells of `removed` through `allocator` and closes the
    // gap (in place).
    static void removeCells(kemd::Datum            *cells,
                            int                     count,
                            const tukt::IndexRange &removed,
                            kyrma::Allocator       *allocator);

    // A block move of the cells (either direction).
    static void moveCells(kemd::Datum *cells, const tukt::IndexMove &move);

    // The cells in the order `order`, through `*scratch`.
    static void reorderCells(kemd::Datum                   *cells,
                             tukt::Span<tukt::IndexRange>   order,
                             std::pmr::vector<kemd::Datum> *scratch);

    // No columns and no rows, on `basicAllocator` (null: the default
    // allocator).
    explicit RowStore(kyrma::Allocator *basicAllocator = nullptr);

    RowStore(const RowStore &)            = delete;
    RowStore &operator=(const RowStore &) = delete;

    // Destroys every cell through the allocator.
    ~RowStore();

    int               numRows() const { return d_numRows; }
    int               numColumns() const { return d_numColumns; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // A count that changes whenever cells move to other addresses or
    // other positions (every row and column edit, `clear`): a reader that
    // keeps a row's address may use it while the count is the one it saw.
    // Writes of cells change nothing.
    const std::uint64_t &layoutVersion() const { return d_layoutVersion; }

    // The cell (`row`, `column`); not checked.
    const kemd::Datum &cell(int row, int column) const
    {
        return rowAt(row)[column];
    }

    // The cell (`row`, `column`) to write in place, for a writer that
    // reads it first and stores no block there (a block comes in through
    // `set` or `adopt`, which note that cells may now hold blocks); not
    // checked.
    kemd::Datum &cellToWrite(int row, int column) { return rowToWrite(row)[column]; }

    // Asks the memory for the cell (`row`, `column`) ahead of its read, when
    // that needs no load of a row's pointer (the rows in one allocation);
    // else nothing.  Not checked.
    void prefetchCell(int row, int column) const
    {
        if (d_flatRows) {
            __builtin_prefetch(rowAt(row) + column);
        }
    }

    // While the rows lie in one allocation in order: the first row's cells
    // in `*cells`, the bytes from one row's cells to the next in `*stride`,
    // and true; else false and nothing set.  A reader of a run of rows then
    // finds each with no check and no row pointer loaded.  Valid while
    // `layoutVersion()` stays the value it saw.
    bool flatRows(const kemd::Datum **cells, std::size_t *stride) const
    {
        if (!d_flatRows) {
            return false;
        }
        *cells  = reinterpret_cast<const kemd::Datum *>(d_flatRows);
        *stride = d_flatSlot;
        return true;
    }

    // The cells of `index` (inside the store), to read; empty when the
    // store has no columns.
    tukt::Span<kemd::Datum> row(int index) const
    {
        if (d_numColumns == 0) {
            return tukt::Span<kemd::Datum>();
        }
        return tukt::Span<kemd::Datum>(rowAt(index), unsigned(d_numColumns));
    }

    // Stores a clone of `value` at (`row`, `column`), destroying the old
    // cell; `value` may be a cell of this store.  Not checked.
    void set(int row, int column, const kemd::Datum &value)
    {
        kemd::Datum &cell = rowToWrite(row)[column];
        // The clone first: `value` may be this very cell.
        const kemd::Datum copy = kemd::Datum::clone(value, d_allocator_p);
        kemd::Datum::destroy(cell, d_allocator_p);
        cell = copy;
        // Last, on the copy in hand: a run of plain writes that falls back
        // here keeps its code for the numbers as it was.
        noteBlock(copy);
    }

    // `set` when it needs no allocator: `value` its own copy (a number)
    // and the old cell holding no block; then true, else false and nothing
    // done.  Apart, so that a table's write of a number makes no call.
    bool setPlain(int row, int column, const kemd::Datum &value)
    {
        Row *const cells = plainRowAt(row);
        if (!cells) {
            return false;  // awaiting its fill: `set` fills the rows
        }
        kemd::Datum &cell = cells[column];
        if (!value.isOwnCopy() || cell.pointer()) {
            return false;
        }
        // From its word alone: a number has no pointer, and a copy of the
        // word only does not wait for a caller's separate stores of the two.
        cell = kemd::Datum::fromRepresentation(value.word());
        return true;
    }

    // `setPlain` for a table's one-cell write: while no cell ever held a
    // block (and no rows await their fill) every pointer is null, and the
    // number is stored without a read of the old cell (past the cache that
    // read's wait is most of the write, where a store alone does not
    // wait).  Apart from `setPlain`, whose runs of window writes keep
    // their read.
    bool setPlainUnread(int row, int column, const kemd::Datum &value)
    {
        // The usual write, to flat rows that need no read, tests one word.
        Row *cells;
        if (char *const rows = d_unreadFlatRows) [[likely]] {
            cells = reinterpret_cast<Row *>(rows + std::size_t(row) * d_flatSlot);
        }
        else if (d_keepsOldWords) {
            return setPlainKeepingOld(row, column, value);
        }
        else if (d_readBeforeWrite) {
            return setPlain(row, column, value);
        }
        else {
            cells = d_rows[row];
        }
        if (!value.isOwnCopy()) {
            return false;
        }
        // Both words in one store: a store that waits for its line holds
        // one entry of the store buffer, not two.
        typedef std::uint64_t Words __attribute__((vector_size(16)));
        const Words words = {value.word(), 0};
        __builtin_memcpy(static_cast<void *>(cells + column), &words, sizeof words);
        return true;
    }

    // While `keep` holds, `setPlainUnread` reads the old cell first and
    // keeps its word (`keptWrite`): for a table whose view above compares
    // a write with the value it replaced.  The read is of the line the
    // store fetches anyway; a store that keeps none writes as before.
    void keepOldWords(bool keep)
    {
        d_keepsOldWords = keep;
        refreshUnreadFlatRows();
    }

    // The last `setPlainUnread` while old words are kept.
    const RowStore_KeptWrite &keptWrite() const { return d_keptWrite; }

    // As `set`, returning 0; -1, the store untouched, when `row` or
    // `column` is negative or not below the counts.
    int setChecked(int row, int column, const kemd::Datum &value);

    // Stores `value`, made with `allocator()`, as it is (no clone),
    // destroying the old cell.  Not checked.
    void adopt(int row, int column, const kemd::Datum &value);

    void insertRows(const tukt::IndexRange &range);

    // `insertRows` of rows that a bulk writer stores whole: until a new
    // row is written by `fillRow` it reads as nulls (one shared row of
    // nulls), and the rows left get their nulls from `finishFill`, the
    // next edit, or the first write of another form, whichever comes
    // first.  A writer of whole rows then stores each row's memory once,
    // instead of nulls that are read back and written again.  Reads and
    // writes of every form keep their meaning throughout; a new row's
    // cells move to their own place (`layoutVersion` changes) when it is
    // filled.
    void insertRowsToFill(const tukt::IndexRange &range);

    // The `count` values at `values` as the cells of row `row` from column
    // `column`, stored in one pass, when that row is one `insertRowsToFill`
    // made and not yet written, the values are its whole width (`column`
    // 0, `count` the column count) and every one is its own copy (a
    // number): then true; else false and nothing done.
    bool fillRow(int row, int column, const kemd::Datum *values, int count)
    {
        return d_fill.nullRow && fillPendingRow(row, column, values, count);
    }

    // Gives the nulls to the rows of `insertRowsToFill` not yet written.
    void finishFill()
    {
        if (d_fill.nullRow) {
            finishPendingFill();
        }
    }

    // The inserts of a table event: descending positions, each counted
    // before the inserts.
    void insertRows(tukt::Span<tukt::IndexRange> ranges);

    void removeRows(const tukt::IndexRange &range);

    // The deletes of a table event: descending positions.
    void removeRows(tukt::Span<tukt::IndexRange> ranges);

    // A block move (either direction; a destination inside the block moves
    // nothing).
    void moveRows(const tukt::IndexMove &move);

    // The new order as the concatenation of `order`'s ranges of the old
    // (an empty order keeps it).
    void moveRows(tukt::Span<tukt::IndexRange> order);

    // The row changes of `event`: its deletes, its moves (the range order
    // for a version other than 0, else the block moves in turn), then its
    // inserts.
    void applyRowChanges(const tukt::TableEvent &event);

    void insertColumns(const tukt::IndexRange &range);
    void removeColumns(const tukt::IndexRange &range);
    void moveColumns(const tukt::IndexMove &move);
    void moveColumns(tukt::Span<tukt::IndexRange> order);

    // Removes every row and column.
    void clear();

    // Makes the store a copy of `table`'s cells: columns and rows added or
    // removed at the end to match its counts, then every cell copied by
    // one `visitCellValues` of the whole table.
    void assignFromTable(const tukp::Table &table);

  private:
    // A row is one run of `d_numColumns` cells: a write finds its cell
    // through one pointer.  Outside the store's bulk block (`BulkRows`)
    // the word before the run names the shared allocation holding it, or
    // is null when the row is an allocation of its own (starting at that
    // word).
    typedef kemd::Datum Row;

    // The head of an allocation shared by several rows: how many of them
    // are still in use, and the memory to give back with the last (the
    // head's own, unless the rows were laid on whole huge pages inside it).
    struct SharedRows {
        std::size_t d_numLive;
        void       *d_memory;
    };

    // The store's one block of rows without owner words, kept by the store
    // (there is no head in the block): the rows made at once in an empty
    // store, `sizeof(Row)` times the column count apart from `first` on.
    // A row is in it when its address lies in [`first`, `end`); the
    // memory is given back with the last of its `numLive` rows.
    struct BulkRows {
        char       *first   = nullptr;   // null: no such block now
        char       *end     = nullptr;
        std::size_t numLive = 0;
        void       *memory  = nullptr;
    };

    // Whether `row` lies in the bulk block.  By the addresses as numbers:
    // a row of another allocation is compared too.
    bool inBulk(const Row *row) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(row);
        return at - reinterpret_cast<std::uintptr_t>(d_bulk.first)
               < std::uintptr_t(d_bulk.end - d_bulk.first);
    }

    // The cells of row `index`: while the rows lie in one allocation in
    // order (`d_flatRows`), found by arithmetic, so that a write to a large
    // store waits for one miss (the cell), not two (the row's pointer too).
    Row *rowAt(int index) const
    {
        if (d_flatRows) {
            return reinterpret_cast<Row *>(d_flatRows
                                           + std::size_t(index) * d_flatSlot);
        }
        return d_rows[index];
    }

    // The cells of row `index` for a write: a write of a row awaiting its
    // fill other than `fillRow` first gives every row left its nulls, so
    // that a writer going cell by cell finds the rows an `insertRows`
    // makes.
    Row *rowToWrite(int index)
    {
        Row *const cells = plainRowAt(index);
        if (!cells) [[unlikely]] {
            finishPendingFill();
            return rowAt(index);
        }
        return cells;
    }

    // `rowAt`, null for a row awaiting its fill.  Only rows not laid out
    // flat can be: the usual write, to flat rows, tests nothing more.
    Row *plainRowAt(int index) const
    {
        if (d_flatRows) {
            return reinterpret_cast<Row *>(d_flatRows + std::size_t(index) * d_flatSlot);
        }
        Row *const cells = d_rows[index];
        return cells == d_fill.nullRow ? nullptr : cells;
    }

    // The slot (the owner word, if its rows have one, then the cells) of
    // row `index` of the rows being filled.
    char *fillSlot(int index) const
    {
        return d_fill.first + std::size_t(index - d_fill.position) * d_fill.slot;
    }

    // `fillRow` while rows await their fill.
    bool fillPendingRow(int row, int column, const kemd::Datum *values, int count);

    // Counts one more row in its own slot; the last ends the fill.
    void noteFilled();

    // `finishFill` of rows left.
    void finishPendingFill();

    // Ends the fill: the rows' memory is settled and laid out as after an
    // `insertRows`.
    void endFill();

    // Notes that cells may now hold blocks when `cell` holds one.
    void noteBlock(const kemd::Datum &cell)
    {
        if (cell.pointer()) {
            d_mayHoldBlocks   = true;
            d_readBeforeWrite = true;
            d_unreadFlatRows  = nullptr;
        }
    }

    // Sets `d_unreadFlatRows` after a change of `d_flatRows`,
    // `d_readBeforeWrite` or `d_keepsOldWords`.
    void refreshUnreadFlatRows()
    {
        d_unreadFlatRows = d_readBeforeWrite || d_keepsOldWords ? nullptr : d_flatRows;
    }

    // `setPlainUnread` while old words are kept: `setPlain`, the old
    // cell's word kept.
    bool setPlainKeepingOld(int row, int column, const kemd::Datum &value)
    {
        Row *const cells = plainRowAt(row);
        if (!cells || !value.isOwnCopy() || cells[column].pointer()) {
            return false;
        }
        d_keptWrite.row     = row;
        d_keptWrite.column  = column;
        d_keptWrite.oldWord = cells[column].word();
        cells[column]       = kemd::Datum::fromRepresentation(value.word());
        return true;
    }

    // Takes the rows as one allocation in order when `d_rows` holds them so
    // (just made by one `makeRows` of them all), else forgets that they
    // were.
    void noteFlatRows(bool allMadeAtOnce);

    // A row of `columns` cells in an allocation of its own, uninitialised.
    Row *allocateRow(int columns);

    // One allocation for the slots of `count` rows of `columns` cells and
    // of `spare` more, its head counting the `count` rows: the first
    // slot, the head (the slots' owner word) in `*owner` and the size in
    // `*size`.
    char *allocateShared(int count, int spare, int columns, void **owner, std::size_t *size);

    // The bulk block for `count` rows of `columns` cells and `spare` more
    // (`d_bulk`, counting the `count` rows; there is none yet): its first
    // row, and its size in `*size`.
    char *allocateBulk(int count, int spare, int columns, std::size_t *size);

    // Whether rows made now at once would be the bulk block: `allRows`
    // (they are every row of the store) and no bulk block is left.
    bool takesBulk(bool allRows, int count) const
    {
        return allRows && count >= 2 && !d_bulk.first;
    }

    // `count` (0 or more) rows of `columns` null cells into
    // `rows[0 .. count)`: one allocation for more than one row, the bulk
    // block when `takesBulk(allRows, count)`.
    void allocateRows(Row **rows, int count, int columns, bool allRows);

    // Gives the memory of `row` back (its cells are not destroyed): its
    // own allocation, or its share of a shared one or of the bulk block,
    // freed with the last.
    void freeRow(Row *row);

    // After `insertRows` of `ranges` failed in its range `made` (the
    // earlier ones' rows made), with `rowsBefore` rows before it: the
    // store's rows as they were, the rows made freed.
    void undoInserts(tukt::Span<tukt::IndexRange> ranges,
                     std::size_t                  made,
                     int                          rowsBefore);

    // `count` rows of `d_numColumns` null cells into `rows[0 .. count)`;
    // `allRows`: they are every row of the store.
    void makeRows(Row **rows, int count, bool allRows = false);

    // Destroys the cells of `row` (of `d_numColumns`) and frees it.
    void destroyRow(Row *row);

    void destroyCells(Row *first, Row *last);

    // Destroys every row object and frees the row vector.
    void releaseRows();

    int                     d_numColumns;
    int                     d_numRows;
    std::uint64_t           d_layoutVersion = 0;
    std::pmr::vector<Row *> d_rows;
    // The first row's cells and the distance between rows while every row
    // lies in one allocation in order (null otherwise); `d_rows` is kept
    // right throughout.
    char       *d_flatRows = nullptr;
    std::size_t d_flatSlot = 0;
    kyrma::Allocator       *d_allocator_p;
    // False while no cell held a block since the store was made or last
    // emptied (only numbers and nulls stored): every cell's pointer is then
    // null.  Set by `set` and `adopt`, the ways a block comes in.
    bool d_mayHoldBlocks = false;
    // Whether a one-cell write goes the way that reads the row first: a
    // cell may hold a block, or rows await their fill.  One flag, so that
    // the usual write tests one byte.
    bool d_readBeforeWrite = false;
    // `d_flatRows` while a one-cell write needs no read, else null.
    char *d_unreadFlatRows = nullptr;
    // Whether one-cell writes keep the old cell's word, and the last one's.
    bool               d_keepsOldWords = false;
    RowStore_KeptWrite d_keptWrite;

    // The rows of an `insertRowsToFill` not all written yet: those not
    // written point at `nullRow` (a spare slot after theirs); row
    // `position` + i has its slot at `first` + i * `slot`, its cells
    // `head` bytes in (past the owner word; none in the bulk block).
    struct Fill {
        Row        *nullRow  = nullptr;  // null: no fill going on
        char       *first    = nullptr;
        std::size_t slot     = 0;
        std::size_t head     = 0;
        void       *owner    = nullptr;  // the slots' owner word
        int         position = 0;
        int         count    = 0;
        int         left     = 0;        // rows not yet written
        bool        streamed = false;    // stored around the cache
        bool        flat     = false;    // the only rows of the store
    };
    Fill d_fill;
    BulkRows d_bulk;
};

}  // namespace tukb

#endif
