#ifndef INCLUDED_TUKXI_CELLUPDATEUTIL
#define INCLUDED_TUKXI_CELLUPDATEUTIL

// Normalisation of the cell-update part of a table event: rectangles that
// may overlap and come in any order become disjoint rectangles in row
// order, so that no cell is named twice.
//
// Thread safety: functions of their arguments.
//
//   tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, allocator);
//   tukxi::CellUpdateUtil::normalizeRows(&singleRowUpdates);

#include <tukt_cellrange.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

struct CellUpdateUtil {
    // Replaces two or more rectangles by the same cells as disjoint
    // rectangles (through a cell-update set on a stack buffer, the
    // rectangles added in row order, or without one where the result is
    // the same: one column range, a dense bit map, single rows joined by
    // `normalizeRows`); zero or one rectangle is left as it is.
    // Temporaries past the buffer come from `basicAllocator` (null: the
    // default).
    static void normalize(std::pmr::vector<tukt::CellRange> *rectangles,
                          kyrma::Allocator *basicAllocator = nullptr);

    // For rectangles of one row each: sorts them by row and column, joins
    // those of one row whose columns touch or overlap, then joins a
    // rectangle to the one of the row above with the same columns, growing
    // it by a row.  The survivors keep their sorted order.
    static void normalizeRows(std::pmr::vector<tukt::CellRange> *rectangles);

    // The common case of `normalize` without a set: when every rectangle
    // (two or more) has rows and the same columns, replaces them by the
    // union of their rows in runs, in row order, and returns true; false,
    // changing nothing, otherwise.
    static bool normalizeColumnBand(std::pmr::vector<tukt::CellRange> *rectangles);

    // `normalizeColumnBand` of rectangles of one row each (a table's
    // writes of single cells), found so in a lighter pass: when every
    // rectangle (two or more) is one row of the same columns, replaces
    // them by the union of their rows in runs, in row order, and returns
    // true; false, changing nothing, otherwise, and for more rows than it
    // sorts at once.
    static bool normalizeOneRowBand(std::pmr::vector<tukt::CellRange> *rectangles);

    // The case of many small rectangles close together (the cell writes of
    // a transaction) without a set: when the rectangles' bounding box, one
    // bit a cell, costs no more than a few words per rectangle, replaces
    // them by the disjoint rectangles the set would give, in its order,
    // and returns true; false, changing nothing, otherwise.  The bit map
    // comes from `basicAllocator` (null: the default).
    static bool normalizeDense(std::pmr::vector<tukt::CellRange> *rectangles,
                               kyrma::Allocator *basicAllocator = nullptr);

    // `normalizeDense` with the bit map over `box`, which holds every
    // rectangle (a table's writes: the table), so that the rectangles are
    // read once; false, changing nothing, when `box` costs too much.
    static bool normalizeDenseInBox(std::pmr::vector<tukt::CellRange> *rectangles,
                                    const tukt::CellRange             &box,
                                    kyrma::Allocator *basicAllocator = nullptr);

    // Appends the rectangle (`rowStart`, `rowCount`, `columnStart`,
    // `columnCount`) to `*out`, made in place field by field: a rectangle
    // built aside and copied whole would be read back before its stores
    // land, which waits for them.
    static void append(std::pmr::vector<tukt::CellRange> *out,
                       int                                rowStart,
                       int                                rowCount,
                       int                                columnStart,
                       int                                columnCount)
    {
        tukt::CellRange &range = out->emplace_back();
        range.rowStart         = rowStart;
        range.rowCount         = rowCount;
        range.columnStart      = columnStart;
        range.columnCount      = columnCount;
    }

    // Appends the cells of the bit map `map` as the disjoint rectangles the
    // set would give, in its order: `rows` rows of `words` words, bit c of
    // row i the cell (`rowFirst` + i, `columnFirst` + c).  Scratch past a
    // stack buffer comes from `basicAllocator` (null: the default).
    static void appendBitMapRuns(std::pmr::vector<tukt::CellRange> *out,
                                 const std::uint64_t               *map,
                                 std::int64_t                       rows,
                                 int                                words,
                                 int                                rowFirst,
                                 int                                columnFirst,
                                 kyrma::Allocator *basicAllocator = nullptr);
};

}  // namespace tukxi

#endif
