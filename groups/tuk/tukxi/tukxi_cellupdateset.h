#ifndef INCLUDED_TUKXI_CELLUPDATESET
#define INCLUDED_TUKXI_CELLUPDATESET

// A set of updated cells that follows row and column changes: the cells
// are kept as horizontal bands (tukxi_rangelist.h) of column ranges,
// ordered by row and never overlapping, re-mapped in place by every row and
// column insert, delete, move and reorder, and handed back as disjoint
// rectangles by `collectUpdates` (no cell twice).  Views fold the cell
// updates of several events in it, and normalise rectangle lists with it.
//
// Coordinates are the caller's: rectangles lie inside the table, deletes
// and moves refer to existing rows and columns, and range orders cover
// every row (or column) once.  Move triples may point either way (forward
// ones are normalised, `tukt::IndexMove::normalize`).
//
// Rectangles added out of row order to a set of many bands are held back
// and merged in row order at the next other operation, so that scattered
// single cells cost O(log n) each rather than a shift of the band vector.
// Freed bands are kept for reuse until destruction.
//
// Thread safety: none; one thread at a time.
//
//   tukxi::CellUpdateSet cells(allocator);
//   cells.add({0, 2, 0, 2});
//   cells.add({1, 2, 1, 2});
//   cells.collectUpdates(&out);   // (0,1,0,2) (1,1,0,3) (2,1,1,2)

#include <tukxi_rangelist.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class CellUpdateSet {
  public:
    // Empty, on `basicAllocator` (null: the default allocator).
    explicit CellUpdateSet(kyrma::Allocator *basicAllocator = nullptr);

    CellUpdateSet(const CellUpdateSet &)            = delete;
    CellUpdateSet &operator=(const CellUpdateSet &) = delete;

    ~CellUpdateSet();

    // Adds the cells of `rectangle`; one without rows or columns adds
    // nothing.
    void add(const tukt::CellRange &rectangle);

    // Forgets every cell.
    void clear();

    // Whether the set holds no band.
    bool isEmpty() const { return d_bands.empty() && d_pending.empty(); }

    // Replaces `*out` with the cells as disjoint rectangles, in row order;
    // rectangles of equal columns on neighbouring bands are joined.
    void collectUpdates(std::pmr::vector<tukt::CellRange> *out);

    // Rows: delete, insert, move (either direction), reorder.
    void removeRows(const tukt::IndexRange &rows);
    void insertRows(const tukt::IndexRange &rows);
    void moveRows(const tukt::IndexMove &move);
    void reorderRows(tukt::Span<tukt::IndexRange> order);

    // Removes the rows [position, position + count) and hands their bands,
    // in their old coordinates and descending row order, to `*out`; they
    // belong to the caller, who gives them back with `recycle`.
    void extractRows(std::pmr::vector<RangeList *> *out,
                     const tukt::IndexRange        &rows);
    void recycle(RangeList *band);

    // Columns: delete, insert, move (either direction), reorder.
    void removeColumns(const tukt::IndexRange &columns);
    void insertColumns(const tukt::IndexRange &columns);
    void moveColumns(const tukt::IndexMove &move);
    void reorderColumns(tukt::Span<tukt::IndexRange> order);

    // Cuts band `index` until no two touching ranges of it end on
    // different rows, joining those that end on the same row.
    void normalizeBand(int index);

    // Folds each band into the band above when all its ranges continue
    // ranges of that band, and drops bands without ranges.
    void mergeBands();

    // The bands, in row order (rectangles held back are merged first).
    int              numBands();
    const RangeList &band(int index);

  private:
    RangeList *newBand(int row);
    RangeList *newBand(int row, const ColumnRange &range);

    // Puts `band` at `index` of the bands, or frees it when that fails.
    void insertBand(std::size_t index, RangeList *band);

    void destroy(RangeList *band);

    // The index of the first band whose rowEnd exceeds `row`.
    std::size_t firstEndingAfter(int row) const;

    void addNow(const tukt::CellRange &rectangle);

    // Merges the held-back rectangles, in row order.
    void flush();

    kyrma::Allocator                 *d_allocator_p;
    std::pmr::vector<RangeList *>     d_bands;
    std::pmr::vector<RangeList *>     d_free;
    std::pmr::vector<tukt::CellRange> d_pending;
};

}  // namespace tukxi

#endif
