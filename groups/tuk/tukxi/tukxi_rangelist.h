#ifndef INCLUDED_TUKXI_RANGELIST
#define INCLUDED_TUKXI_RANGELIST

// One horizontal band of a cell-update set (tukxi_cellupdateset.h): column
// ranges that all begin at the band's first row.  A range {columnStart,
// rowEnd, columnEnd} stands for the cells of rows [rowStart, rowEnd) and
// columns [columnStart, columnEnd); the ranges are ordered by columnStart,
// and the band's rowEnd is the largest of theirs.  The set splits, shifts
// and merges bands as rows and columns change around them.
//
// Thread safety: none; one thread at a time.
//
//   tukxi::RangeList band(0, {0, 2, 3}, allocator);   // rows 0-1, columns 0-2
//   band.add({5, 1, 6});                              // and cell (0, 5)

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

struct ColumnRange {
    int columnStart = 0;
    int rowEnd      = 0;
    int columnEnd   = 0;

    friend bool operator==(const ColumnRange &, const ColumnRange &) = default;
};

class RangeList {
  public:
    int                           rowStart;
    int                           rowEnd;
    std::pmr::vector<ColumnRange> ranges;

    // A band of no range starting at `row`, on `basicAllocator`.
    RangeList(int row, kyrma::Allocator *basicAllocator);

    // A band holding `range` from `row`; its rowEnd is the range's.
    RangeList(int row, const ColumnRange &range,
              kyrma::Allocator *basicAllocator);

    RangeList(const RangeList &)            = delete;
    RangeList &operator=(const RangeList &) = delete;

    // Cuts the band at `row` (rowStart < row < rowEnd): `tail`, an empty
    // band, becomes the band from `row` on with a copy of every range that
    // reaches below `row`; here those ranges end at `row`, and so does the
    // band.
    void split(int row, RangeList *tail);

    // Inserts `range` before the first range whose columnStart is not less
    // than its own and raises rowEnd to its rowEnd; returns whether it
    // touches or overlaps a neighbour.
    bool add(const ColumnRange &range);

    // Deletes the columns [start, start + count): ranges are cut, shifted
    // down or dropped.
    void erase(int start, int count);

    // Inserts `count` columns before column `start`: ranges from there on
    // move up, a range across it is cut in two (new columns are not
    // updated cells).
    void insertGap(int start, int count);

    // Joins touching ranges of equal rowEnd; returns false, with
    // `*splitRow` the smallest rowEnd of the chain of touching ranges,
    // when two touching ranges end on different rows.
    bool mergeRanges(int *splitRow);

    // Moves the band by `delta` rows.
    void shift(int delta);

    // Whether the band has no range.
    bool empty() const { return ranges.empty(); }
};

}  // namespace tukxi

#endif
