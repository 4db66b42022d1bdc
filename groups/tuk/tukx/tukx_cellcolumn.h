#ifndef INCLUDED_TUKX_CELLCOLUMN
#define INCLUDED_TUKX_CELLCOLUMN

// One column of cells in one array, a cell per row, following the row
// changes of a table's events: what a view keeps for a column of its own
// (`tukx::StorageTableTransformer`).  A column written top to bottom reads
// and writes its cells in order, without a row block to find first.
//
// The cells are clones made with the column's allocator, destroyed with it
// when overwritten, removed or when the column goes; a cell given to
// `adopt` (or as a filler) must need no allocator or be made with it.
// Thread safety: one thread at a time.
//
//   tukx::CellColumn column(allocator);
//   column.fill(3, kemd::Datum::createNull());
//   column.set(1, kemd::Datum::createInteger(7));
//   column.applyRowChanges(event, kemd::Datum::createNull());

#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
struct TableEvent;
}

namespace tukx {

class CellColumn {
  public:
    // No rows; the array and the cells on `basicAllocator` (null: the
    // default allocator).
    explicit CellColumn(kyrma::Allocator *basicAllocator = nullptr);

    CellColumn(CellColumn &&original) noexcept;
    CellColumn(const CellColumn &)            = delete;
    CellColumn &operator=(const CellColumn &) = delete;
    CellColumn &operator=(CellColumn &&)      = delete;

    // Destroys every cell.
    ~CellColumn();

    int numRows() const { return int(d_cells.size()); }

    // The cell of `row`; not checked.
    const kemd::Datum &cell(int row) const { return d_cells[row]; }

    // Stores a clone of `value` at `row`, destroying the old cell; `value`
    // may be a cell of this column.  Not checked.
    void set(int row, const kemd::Datum &value)
    {
        if (!setPlain(row, value)) {
            setOther(row, value);
        }
    }

    // `set` of a number over a cell holding no block, which needs no
    // call: true; false, nothing done, for any other value or cell.
    bool setPlain(int row, const kemd::Datum &value)
    {
        return setPlainCell(&d_cells[row], value);
    }

    // `setPlain` of the cell at `*cell`, one of `cells()`.
    static bool setPlainCell(kemd::Datum *cell, const kemd::Datum &value)
    {
        if (!value.isOwnCopy() || cell->pointer()) [[unlikely]] {
            return false;
        }
        storeWords(cell, value);
        return true;
    }

    // Stores `value`, a datum with no block, over `*cell`, which holds
    // none, as `setPlainCell` does.
    static void storeWords(kemd::Datum *cell, const kemd::Datum &value)
    {
        // Both words in one store: a pass of writes holds one entry of the
        // store buffer a cell, not two.  The read of the old cell before
        // it has its line on the way by then.
        typedef std::uint64_t Words __attribute__((vector_size(16)));
        const Words words = {value.word(), 0};
        __builtin_memcpy(static_cast<void *>(cell), &words, sizeof words);
    }

    // The cells in row order, in one array that only `fill` and the row
    // changes move.
    kemd::Datum       *cells() { return d_cells.data(); }
    const kemd::Datum *cells() const { return d_cells.data(); }

    // Stores `value` as it is (no clone), destroying the old cell.
    void adopt(int row, const kemd::Datum &value);

    // Destroys every cell and makes `rows` cells of `filler` (held as it
    // is).
    void fill(int rows, const kemd::Datum &filler);

    // The row changes of `event`: its deletes, its moves (the range order
    // for a version other than 0, else the block moves in turn), then its
    // inserts, whose cells are `filler` (held as it is).
    void applyRowChanges(const tukt::TableEvent &event, const kemd::Datum &filler);

  private:
    // `set` of what needs the allocator.
    void setOther(int row, const kemd::Datum &value);

    // The deletes of an event: descending positions.
    void removeRows(tukt::Span<tukt::IndexRange> ranges);

    // The inserts of an event: descending positions, each counted before
    // the inserts.
    void insertRows(tukt::Span<tukt::IndexRange> ranges, const kemd::Datum &filler);

    void destroyAll();

    kyrma::Allocator             *d_allocator_p;
    std::pmr::vector<kemd::Datum> d_cells;
};

}  // namespace tukx

#endif
