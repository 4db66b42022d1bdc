#ifndef INCLUDED_KONM_TABLE
#define INCLUDED_KONM_TABLE

// A table: a sequence of rows that share one layout (the column types),
// each row individually nullable (bit r mod 32 of word r / 32 of the null
// bits); the value of the TABLE element type.  Rows are konm_RowData
// objects whose buffers live in one fixed-size block of a kemma::Pool, so a
// row costs one pooled block and null rows one bit.  New rows are null,
// with every element unset and null; a null row's elements are not looked
// at.  The columns change only by construction, assignment, `makeUnset`
// and `swap`.
//
// Memory: the allocation strategy decides the contents allocator (given,
// or a private one deleted with the table) and whether destructors run;
// rows, their elements, the layout and the row and null-bit vectors use the
// contents allocator, the row pool the given allocator.
//
// Requires: valid indexes and counts (callers check).  Allocation failures
// propagate as exceptions with the table as it was.
//
// Thread safety: none; one thread at a time.
//
//   int types[] = {konm_ElemType::INT, konm_ElemType::STRING};
//   konm_Table table(types, 2, konm_Descriptor::descriptorTable(), 0, a);
//   table.insertNullRows(0, 1);
//   konm_RowData *row = table.makeNonNull(0);   // row 0, not null

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }
namespace kemma { class Pool; }

struct konm_Descriptor;
class konm_RowData;
class konm_RowLayout;

class konm_Table {
  public:
    // No columns and no rows, strategy DIRECT.
    explicit konm_Table(kyrma::Allocator *basicAllocator = nullptr);

    // No columns and no rows, with `strategy`.
    explicit konm_Table(int               strategy,
                        kyrma::Allocator *basicAllocator = nullptr);

    // Columns `descriptorTable[types[i]]` (compacted layout), no rows.
    konm_Table(const int                    *types,
               int                           count,
               const konm_Descriptor *const *descriptorTable,
               int                           strategy,
               kyrma::Allocator             *basicAllocator = nullptr);

    // Columns of `layout`, offsets kept; no rows.
    konm_Table(const konm_RowLayout &layout,
               int                   strategy,
               kyrma::Allocator     *basicAllocator = nullptr);

    // A copy of `original` (layout, null bits and rows) with strategy
    // DIRECT.
    konm_Table(const konm_Table &original,
               kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` with `strategy`.
    konm_Table(const konm_Table &original,
               int               strategy,
               kyrma::Allocator *basicAllocator = nullptr);

    // Destroys the rows (unless strategy bit 1 is set), returns every block
    // and deletes a private allocator.
    ~konm_Table();

    // Gives this table a copy of `rhs` made with its own strategy and
    // allocator (nothing for the same table).
    konm_Table &operator=(const konm_Table &rhs);

    // Relocates the table at `source` into raw storage at `destination`;
    // the source is raw afterwards.  Never throws.
    static void relocate(konm_Table *destination, konm_Table *source);

    // Exchanges contents, strategies and allocators.
    void swap(konm_Table &other);

    // Makes this table empty with no columns (same strategy and
    // allocator).
    void makeUnset();

    // Inserts `count` null rows at `index` (0 .. length()).
    void insertNullRows(int index, int count);

    // Removes `count` rows from `index`.
    void removeRows(int index, int count);

    // Makes row `index` not null and returns it.
    konm_RowData *makeNonNull(int index);

    // The number of rows.
    int length() const { return int(d_rows.size()); }
    int numColumns() const;
    int columnType(int index) const;

    // Row `index` (a null row's elements are unset and meaningless).
    konm_RowData *theRow(int index) { return d_rows[index]; }
    const konm_RowData *theRow(int index) const { return d_rows[index]; }

    bool isRowNull(int index) const;
    const std::uint32_t *nullBits() const { return d_nullBits.data(); }

    // The row null bits for writing (one bit per row, as above); callers
    // keep every element of a row they mark null unset.
    std::uint32_t *nullBits() { return d_nullBits.data(); }
    int numNullBitWords() const { return int(d_nullBits.size()); }
    const konm_RowLayout &layout() const { return *d_layout_p; }

    // No rows and no columns.
    bool isUnset() const;

    int allocationStrategy() const { return d_allocationStrategy; }
    kyrma::Allocator *allocator() const { return d_givenAllocator_p; }
    kyrma::Allocator *contentsAllocator() const { return d_allocator_p; }

    // The block size of the row pool.
    int rowBlockSize() const;

    // Prints '{ Column Types: [ INT STRING ] Row 0: { 5 x }}' (see
    // konm_PrintUtil).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    struct RelocateTag {};
    konm_Table(RelocateTag, konm_Table &source);

    // The members for `strategy` and `basicAllocator`, then `init` with
    // the rest: what every other constructor does.
    struct InitTag {};
    konm_Table(InitTag,
               int                           strategy,
               kyrma::Allocator             *basicAllocator,
               const konm_RowLayout         *layout,
               const int                    *types,
               int                           count,
               const konm_Descriptor *const *descriptorTable,
               const konm_Table             *source);

    // Creates the layout (a copy of `layout` when given, else the
    // compacted columns `types`) and the row pool; with `source`, copies
    // its null bits and rows.  Rolls back on failure.
    void init(const konm_RowLayout         *layout,
              const int                    *types,
              int                           count,
              const konm_Descriptor *const *descriptorTable,
              const konm_Table             *source);

    // A row in `block` of the pool: unset and null, or a copy of `source`.
    konm_RowData *newRow(const konm_RowData *source);

    // Destroys (always) and returns a row to the pool.
    void deleteRow(konm_RowData *row);

    // Frees everything: rows (when destructors run or `always`), vectors,
    // pool, layout, private allocator.
    void destroyContents(bool always);

    int                              d_allocationStrategy;
    kyrma::Allocator                *d_allocator_p;       // contents
    kyrma::Allocator                *d_givenAllocator_p;
    konm_RowLayout                  *d_layout_p;
    kemma::Pool                     *d_rowPool_p;          // given allocator
    std::pmr::vector<konm_RowData *> d_rows;
    std::pmr::vector<std::uint32_t>  d_nullBits;
};

// Same rows, column types and null bits, and equal non-null rows (null rows
// are not compared).
bool operator==(const konm_Table &lhs, const konm_Table &rhs);
inline bool operator!=(const konm_Table &lhs, const konm_Table &rhs)
{
    return !(lhs == rhs);
}

#endif
