#ifndef INCLUDED_MEJPI_MUTABLETABLEUTIL
#define INCLUDED_MEJPI_MUTABLETABLEUTIL

// The edits that scripts make on a writable native table: row inserts,
// moves and removals with their bounds tests, and the bulk writers that
// fill whole arrays or objects of script values into cells.
//
// Every operation takes the call's result holder first: a failure leaves
// an error datum (UNSPECIFIED_ERROR with a fixed text) there, success
// leaves it null.  The tests of positions, sizes and shapes come before any
// change, so such a failure changes nothing.  Bounds are the mathematical
// ones: sums such as `row + count` are formed in 64 bits.
//
// Row edits: insert at 0 <= row <= N; remove when row + count <= N; move
// one row from 0 <= row < N to the place 0 <= destination <= N between
// rows (counted before the move: row or row + 1 change nothing); move a
// block so that its first row ends at `destination`.  Every move handed to
// the table has its destination before its source.
//
// Bulk writers, plain and coerced (the value converted to its column's
// type first):
// - insertRowsWithValues: an array of row arrays inserted at `row`;
// - setRowValuesByName: an object whose property names are column names;
// - setRowValuesByRange: an array written along a row from `offset`;
// - setColumnValuesByRange: an array written down a column from `offset`.
// Each value passes `mejp::CellValueCheck` (script objects and undefined
// are refused).  With the window-writer switch on, the values go through
// one window writer (the table applies them as one window when it is
// released); off, cell by cell inside one transaction.  A failure while
// values are written stops there: what was written stays (and the rows an
// insert made), and the writer is still released or the transaction
// ended.
//
// Thread safety: the table's (script) thread.
//
//   mejpi::MutableTableUtil::insertRowsWithValues(&result, table, 0,
//                                                 rowsDatum, true, alloc);
//   if (result.datum().type() == kemd::Datum::e_ERROR) { ... }

#include <tukt_indexmove.h>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace tukp {
class MutableTable;
}

namespace mejpi {

struct MutableTableUtil {
    // ---- moves

    // The one-block move (destination, source, count) in the form the
    // tables take: a move down (destination > source) becomes the move up
    // of the run between the block and its place; a move that changes
    // nothing has equal source and destination.
    static tukt::IndexMove normalizeMove(const tukt::IndexMove &move);

    // The move that puts the `count` entries at `source` at the index
    // `destination` (the block's first index after the move).
    static tukt::IndexMove blockMove(int destination, int source, int count);

    // Whether a block move of `count` entries from `source` to
    // `destination` stays inside `size` entries.
    static bool isBlockMoveInBounds(int destination,
                                    int source,
                                    int count,
                                    int size);

    // ---- row edits

    static void insertRows(kemd::ManagedDatum *result,
                           tukp::MutableTable *table,
                           int                 row,
                           int                 count);
    static void moveRow(kemd::ManagedDatum *result,
                        tukp::MutableTable *table,
                        int                 row,
                        int                 destination);
    static void moveRows(kemd::ManagedDatum *result,
                         tukp::MutableTable *table,
                         int                 destination,
                         int                 source,
                         int                 count);
    static void removeRows(kemd::ManagedDatum *result,
                           tukp::MutableTable *table,
                           int                 row,
                           int                 count);

    // ---- bulk writers

    // The forms of the writers, each shared by the plain writer and the
    // coerced one (see above): values inserted as rows at `row`, values
    // written by column name into `row`, values written from `offset` along
    // the row or down the column `index`.
    typedef void RowsWriter(kemd::ManagedDatum *result,
                            tukp::MutableTable *table,
                            int                 row,
                            const kemd::Datum  &values,
                            bool                useWindowWriter,
                            kyrma::Allocator   *allocator);
    typedef void NamesWriter(kemd::ManagedDatum *result,
                             tukp::MutableTable *table,
                             int                 row,
                             const kemd::Datum  &values,
                             kyrma::Allocator   *allocator);
    typedef void RangeWriter(kemd::ManagedDatum *result,
                             tukp::MutableTable *table,
                             int                 index,
                             int                 offset,
                             const kemd::Datum  &values,
                             bool                useWindowWriter,
                             kyrma::Allocator   *allocator);

    static RowsWriter  insertRowsWithValues;
    static RowsWriter  insertRowsWithValuesCoerced;
    static NamesWriter setRowValuesByName;
    static NamesWriter setRowValuesByNameCoerced;
    static RangeWriter setRowValuesByRange;
    static RangeWriter setRowValuesByRangeCoerced;
    static RangeWriter setColumnValuesByRange;
    static RangeWriter setColumnValuesByRangeCoerced;
};

}  // namespace mejpi

#endif
