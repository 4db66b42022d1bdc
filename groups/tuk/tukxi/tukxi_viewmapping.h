#ifndef INCLUDED_TUKXI_VIEWMAPPING
#define INCLUDED_TUKXI_VIEWMAPPING

// Folds any number of table events into one event with the same overall
// effect.  It holds the table as seen from a fixed starting point: for
// every current row and column the row or column it was at the start (or
// that it is new), and the cells updated since.  Tables merge the events of
// a transaction with it; views collect their base's changes with it while
// their own events are held back.
//
// The usual cycle: `reset` with the current row and column counts; for
// each event, `applyColumnChanges`, `applyRowChanges`, `addCellUpdates` in
// that order; `buildEvent` into an empty builder, hand its event out, and
// `reset` again.  The events must be consistent with the sizes given to
// `reset` and with each other, as the events of one table are.  Move
// triples may point either way.
//
// A change that throws (no memory) may have been taken in part, and the
// mapping cannot tell how far: it is then failed (`failed`) up to the next
// reset.  A failed mapping ignores every later change, and its owner
// announces the change since the start with `buildReplacement`, from the
// counts it knows.  The failure propagates.
//
// Thread safety: none; one thread at a time.
//
//   tukxi::ViewMapping mapping(allocator);
//   mapping.reset(numRows, numColumns);
//   mapping.applyColumnChanges(event);
//   mapping.applyRowChanges(event);
//   mapping.addCellUpdates(event);
//   tukt::TableEventBuilder builder(version, allocator);
//   mapping.buildEvent(&builder);

#include <tukxi_cellupdateset.h>
#include <tukxi_indexmap.h>
#include <tukxi_insertdeletemap.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>
#include <tukt_tableevent.h>

#include <kyrs_assert.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukxi {

class ViewMapping {
  public:
    // Both maps empty, no cells, on `basicAllocator` (null: the default).
    explicit ViewMapping(kyrma::Allocator *basicAllocator = nullptr);

    ViewMapping(const ViewMapping &)            = delete;
    ViewMapping &operator=(const ViewMapping &) = delete;

    // A new starting point of `rows` rows and `columns` columns, nothing
    // changed, not failed (unless the reset itself fails).
    void reset(int rows, int columns);

    // Whether a change since the last reset threw (see above).
    bool failed() const { return d_failed; }

    // The column deletes, moves and inserts of `event`.  The check is
    // inline: most events have no column part.
    void applyColumnChanges(const tukt::TableEvent &event)
    {
        if (event.changesColumns()) {
            applyColumnParts(event);
        }
    }

    // The row deletes, moves and inserts of `event`.  The check is inline:
    // cell writes come without rows.
    void applyRowChanges(const tukt::TableEvent &event)
    {
        if (!event.rowDeletes.empty() || !event.rowMoveRanges.empty()
            || !event.rowMoves.empty() || !event.rowInserts.empty()) {
            applyRowParts(event);
        }
    }

    // The cell updates of `event`.
    void addCellUpdates(const tukt::TableEvent &event)
    {
        if (!event.cellUpdates.empty()) {
            holdCellUpdates(event);
        }
    }

    // The update of the one cell (`row`, `column`): `addCellUpdates` of
    // an event of it alone, without the event (a table's write in a
    // transaction).  Made in place: a copy of a rectangle just stored
    // field by field would wait for those stores.
    // Many such writes are set as bits of a map of the table instead:
    // (`row`, `column`) must be inside the current counts, as a table's
    // own writes are (a contract check).
    void addCellUpdate(int row, int column)
    {
        if (d_bitsOn) {
            setBit(d_bits.data(), row, column);
            return;
        }
        if (d_heldCells.size() == d_heldCells.capacity()
            || d_heldCells.size() >= d_heldLimit) {
            addCellUpdateGrowing(row, column);  // apart: the writer keeps no frame
            return;
        }
        d_heldCells.emplace_back(tukt::CellRange{row, 1, column, 1});
    }

    // The owner's own writes of single cells: `setOwnRoute` gives the
    // owner's route for them, a code of its own below 8, and whether that
    // route folds them into this mapping (at first: code 0, no fold).
    // `ownCellTarget` is then the address of the bit map's words while the
    // map is on and the route folds, one read and one test for both, else
    // the code; `addOwnCellBit` takes a cell into the map at such an
    // address as `addCellUpdate` would.
    void setOwnRoute(unsigned code, bool folds)
    {
        KYRS_ASSERT(code < 8);
        d_ownRoute = code;
        d_ownFolds = folds;
        refreshOwnTarget();
    }

    std::uintptr_t ownCellTarget() const { return d_ownTarget; }

    void addOwnCellBit(std::uintptr_t target, int row, int column)
    {
        setBit(reinterpret_cast<std::uint64_t *>(target), row, column);
    }

    // `addCellUpdate`, but the cell just below the last rectangle held, of
    // its one column, grows that rectangle (a buffered pass down a column
    // holds one rectangle, not one per row).  The event built is the same,
    // as it joins the cells' rows anyway; the check is left out of
    // `addCellUpdate`, whose scattered writes would only pay for it.
    void addCellUpdateJoined(int row, int column)
    {
        if (!d_heldCells.empty()) {
            tukt::CellRange &last = d_heldCells.back();
            if (last.columnStart == column && last.columnCount == 1 && last.rowCount > 0
                && last.rowStart + last.rowCount == row) {
                ++last.rowCount;
                return;
            }
        }
        addCellUpdate(row, column);
    }

    // `addCellUpdateJoined` of the cells of rows [`start`, `end`) of
    // `column`, in order, the rows that grow one rectangle added at once.
    void addCellRunJoined(int start, int end, int column)
    {
        while (start < end) {
            if (!d_heldCells.empty()) {
                tukt::CellRange &last = d_heldCells.back();
                if (last.columnStart == column && last.columnCount == 1 && last.rowCount > 0
                    && last.rowStart + last.rowCount == start) {
                    last.rowCount += end - start;
                    return;
                }
            }
            addCellUpdate(start++, column);
        }
    }

    // Reorders the columns of `block` by `order` (positions relative to
    // the block); the columns outside keep their places.
    void reorderColumnRange(tukt::Span<tukt::IndexRange> order,
                            const tukt::IndexRange      &block);

    // Appends the change since the start to `*builder`, whose parts are
    // empty: columns, then rows (moves in the builder's version), then the
    // cells as disjoint rectangles.  The mapping is not changed.  Returns
    // whether the cells appended are a column band (see
    // `tukt::TableEvent::markCellBand`), as they are when they were
    // joined as one column range: the caller that lends them out as they
    // are may mark them.
    // A failed mapping appends what it holds, which is not the change.
    bool buildEvent(tukt::TableEventBuilder *builder);

    // Appends to `*builder`, whose parts are empty, an event that takes a
    // table of `startRows` and `startColumns`, the counts given to the
    // reset, to one of `rows` and `columns`, for a failed mapping: the
    // columns changed as the mapping holds them when no column change
    // failed or came after the failure, else every column of the start
    // deleted and every one now inserted; every row of the start deleted
    // and every one now inserted, with no cell part (every row is new).
    // The mapping is not changed.
    void buildReplacement(tukt::TableEventBuilder *builder,
                          int                      startRows,
                          int                      startColumns,
                          int                      rows,
                          int                      columns);

    // Whether the change since the start is one rectangle of cells and
    // nothing else (no row or column change, one rectangle held, with
    // rows and columns): then `*cells` is set to it, which is what
    // `buildEvent` would append, as a band, with every other part empty.
    // Lets the owner of most transactions, writes of one cell, lend their
    // event out with no builder.  The mapping is not changed.
    bool isOneRectangle(tukt::CellRange *cells) const;

    // Whether the change since the start is cells only, every one held as
    // it came (no row or column change, no bit map, nothing in the set):
    // then `*cells` is set to those rectangles in the order they came,
    // which may overlap and repeat cells; their union is what `buildEvent`
    // would append.  Lets the owner hand a transaction's writes to an
    // observer that takes them without the merged event.  The mapping is
    // not changed; `*cells` lasts until it is.
    bool heldCellsOnly(tukt::Span<tukt::CellRange> *cells) const;

    const IndexMap &rows() const;
    const IndexMap &columns() const { return d_columns; }

  private:
    void applyColumnParts(const tukt::TableEvent &event);

    // `applyRowChanges` of an event with a row part: `applyRowPartsOf`
    // unless the mapping failed, which a failure there makes it.
    void applyRowParts(const tukt::TableEvent &event);
    void applyRowPartsOf(const tukt::TableEvent &event);

    // `applyRowParts` when cells follow the rows, the rows move or are
    // in the map, or this is their first change; `moves`: whether the
    // event moves rows.
    void applyRowChangesWithCells(const tukt::TableEvent &event, bool moves);

    // `addCellUpdates` of an event with cells.  Takes the event, not its
    // span: a span passed by value is read back whole right after the
    // caller stored it field by field, and waits for those stores.
    void holdCellUpdates(const tukt::TableEvent &event);

    // `addCellUpdate` when the held rectangles are at their capacity or
    // at the count from which the bit map may take the single cells.
    [[gnu::noinline]] void addCellUpdateGrowing(int row, int column);

    // Makes the mapping failed after a change that threw: the cells held
    // go, and the inline paths that take a cell go out of line, where a
    // failed mapping ignores it.  `columns`: whether the failed change
    // was one of the columns.
    void fail(bool columns);

    // Moves the held single cells to a bit map of the table when it costs
    // at most a few words a cell; else raises the count of the next try.
    void startBits();

    // The cells of the bit map, if it is on, appended to the held
    // rectangles, and the map off.
    void bitsToHeld();

    // Sets the bit of (`row`, `column`), inside the map's counts, in the
    // map's words at `words`.
    void setBit(std::uint64_t *words, int row, int column) const
    {
        KYRS_ASSERT(unsigned(row) < unsigned(d_bitsRows)
                    && unsigned(column) < unsigned(d_bitsColumns));
        words[std::size_t(row) * d_bitsWords + unsigned(column) / 64] |=
            std::uint64_t(1) << (unsigned(column) % 64);
    }

    // Sets `d_ownTarget` after a change of the map's state or of the
    // owner's route.
    void refreshOwnTarget()
    {
        d_ownTarget = d_bitsOn && d_ownFolds
                          ? reinterpret_cast<std::uintptr_t>(d_bits.data())
                          : d_ownRoute;
    }

    // First: read on every own write, next to the owner's other hot fields.
    std::uintptr_t d_ownTarget = 0;  // see `ownCellTarget`
    unsigned       d_ownRoute  = 0;
    bool           d_ownFolds  = false;  // see `setOwnRoute`
    IndexMap      d_columns;
    // Adds the rectangles held back to the set, in the order they came.
    void flushCells();

    // Writes the rows held in blocks into the row map, which from then on
    // takes the row changes, up to the next reset.
    void rowsToMap() const;

    // The current row count, in whichever form the rows are.
    int rowCount() const;

    // The rows: in an insert-delete map while only deletes and inserts
    // came since the reset (edits at scattered places stay cheap there),
    // else in the map.  Reading them moves them to the map, hence mutable.
    // The insert-delete map is filled at the first row change: cells alone
    // never touch it.
    mutable IndexMap        d_rows;
    mutable InsertDeleteMap d_editedRows;
    mutable bool            d_rowsInBlocks = false;
    bool                    d_blocksFilled = false;
    CellUpdateSet d_cells;
    // Rectangles added since the last row, column or reset change, held
    // back from the set: most transactions write cells only, of one
    // column range, and need no set at all.
    std::pmr::vector<tukt::CellRange> d_heldCells;
    // Single cells written since the bit map went on (the table's counts
    // fixed since: a row or column change flushes it): one bit a cell, rows
    // of `d_bitsWords` words.  Setting a bit costs less than holding a
    // rectangle and merging it at the end.
    std::pmr::vector<std::uint64_t> d_bits;
    int                             d_bitsWords = 0;
    int                             d_bitsRows  = 0;
    int                             d_bitsColumns = 0;
    bool                            d_bitsOn    = false;
    // A change since the reset threw; and, of those changes or one ignored
    // after, one was of the columns.  Beside the map's flag: no wider.
    bool                            d_failed        = false;
    bool                            d_columnsFailed = false;
    std::size_t                     d_heldLimit;  // see `startBits`
};

}  // namespace tukxi

#endif
