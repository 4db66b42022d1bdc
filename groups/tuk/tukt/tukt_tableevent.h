#ifndef INCLUDED_TUKT_TABLEEVENT
#define INCLUDED_TUKT_TABLEEVENT

// The one change notification of a table: a non-owning record of nine
// parts (spans) and the moves-encoding version.  An observer brings its
// copy of the table from the old state to the new one by applying, in this
// order, the column deletes, column moves, column inserts, row deletes, row
// moves and row inserts; the cell updates then name the changed cells in
// the final numbering.  Each part's positions are in the numbering left by
// the parts applied before it:
// - deletes and inserts: ranges in descending order of position, in the
//   numbering before that part (an insert at the element count appends);
// - moves, version 0: the triple parts (`columnMoves`, `rowMoves`), applied
//   one after another;
// - moves, version 1: the range parts (`columnMoveRanges`, `rowMoveRanges`):
//   the new order is the concatenation of the listed ranges of the old
//   order, which cover every element once; an empty list keeps the order;
// - cell updates: rectangles, possibly overlapping, in any order.
//
// A producer that has proved its cell updates a column band (see
// `markCellBand`) may mark them so: a view below then takes the band as
// it is, with no pass of its own to tell.  The mark changes nothing an
// observer is told; it only spares work.
//
// An event and all it points to are valid only as long as their producer
// says (a delivered event: during `processEvent`).  Thread safety: a plain
// value.
//
//   tukt::IndexRange appended{numRows, n};
//   tukt::TableEvent event;
//   event.rowInserts = tukt::Span<tukt::IndexRange>(&appended, 1);

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <iosfwd>

namespace tukt {

struct TableEvent {
    Span<IndexRange> columnDeletes;
    Span<IndexRange> columnMoveRanges;  // version 1
    Span<IndexMove>  columnMoves;       // version 0
    Span<IndexRange> columnInserts;
    Span<IndexRange> rowDeletes;
    Span<IndexRange> rowMoveRanges;     // version 1
    Span<IndexMove>  rowMoves;          // version 0
    Span<IndexRange> rowInserts;
    Span<CellRange>  cellUpdates;
    int              version = 0;       // 0 triple moves, 1 range moves

    // Every part empty, `version` as given.
    constexpr explicit TableEvent(int eventVersion = 0)
    : version(eventVersion)
    {}

    // Every part empty and version 0.
    constexpr void reset() { *this = TableEvent(); }

    // The sum of the counts of the column inserts less that of the column
    // deletes: the net change of the column count (moves change nothing).
    int columnCountChange() const
    {
        return sumOfCounts(columnInserts) - sumOfCounts(columnDeletes);
    }

    // The net change of the row count, as `columnCountChange`.
    int rowCountChange() const
    {
        return sumOfCounts(rowInserts) - sumOfCounts(rowDeletes);
    }

    // Whether a column is deleted, moved (in either encoding) or inserted.
    constexpr bool changesColumns() const
    {
        return !columnDeletes.empty() || !columnMoveRanges.empty()
               || !columnMoves.empty() || !columnInserts.empty();
    }

    // Marks the cell updates, as they stand, as a column band: one or more
    // rectangles, each with rows and with the columns (one or more) of the
    // first, each starting past the row after the one before ends: the
    // form that normalising gives the cells of one column range.  Only a
    // producer that has proved it marks.  The mark holds for these entries
    // alone: a part put in their place is not marked (a copy of the event
    // keeps the mark while its part is the marked one), so entries must
    // not be changed in place after marking.
    constexpr void markCellBand() { d_band = cellUpdates; }

    // Whether the cell updates are the entries marked a column band.
    constexpr bool isCellBand() const
    {
        return !cellUpdates.empty() && d_band.data() == cellUpdates.data()
               && d_band.size() == cellUpdates.size();
    }

    // Whether every part is empty (the version does not count).
    constexpr bool isEmpty() const
    {
        return columnDeletes.empty() && columnMoveRanges.empty()
               && columnMoves.empty() && columnInserts.empty()
               && rowDeletes.empty() && rowMoveRanges.empty()
               && rowMoves.empty() && rowInserts.empty()
               && cellUpdates.empty();
    }

  private:
    Span<CellRange> d_band;  // the cell updates marked a column band

    static constexpr int sumOfCounts(Span<IndexRange> ranges)
    {
        int sum = 0;
        for (const IndexRange &range : ranges) {
            sum += range.count;
        }
        return sum;
    }
};

// Prints the version and the non-empty parts on one line, such as
// "{ version 0 rowInserts [(3, 1) (0, 2)] }".
std::ostream &operator<<(std::ostream &stream, const TableEvent &event);

}  // namespace tukt

#endif
