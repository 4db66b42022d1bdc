#ifndef INCLUDED_TUKB_INDEXEDTABLE
#define INCLUDED_TUKB_INDEXEDTABLE

// A stored table with a key column: beside its cells it keeps a hash
// index from key to row (`tukb::IndexedRowStore`), so that a producer
// holding a key (a subscription's record key, an archive's row id) finds
// the row for it, or appends one, in constant expected time
// (`getAddRowNumber`).  The key column's values live in the index: reading
// or writing the key column reads or re-keys the row's key.  Everything
// else behaves as in `tukb::BasicTable`, with the same events, scopes and
// statistics.
//
// The key column is a `tukp::ColumnId` (by name or by index), resolved
// again after every column edit (a lookup by name or a bound check): a
// table keyed by "id" before it has columns finds the key once a column
// "id" is inserted, and one keyed by index 0 once it has a column.
// While the key is unresolved every column is an ordinary one.  Reads of
// the key column (`getValue`, `valuePtr`, `visitCellValues`, ...) give the
// row's key; writes to it re-key the row.
//
// Keys tie as in the key order of the data layer
// (`tukt::DatumOrderingVisitor::KeyLess`), not as in the strict datum order:
// the strict order ties a NaN with 5.0 and with 6.0, which do not tie each
// other, and an ordered index over such answers is undefined.  The key
// order keeps every answer the strict order decides and puts a NaN after
// every other number, tied with every NaN; for keys without NaN the two
// are the same.  `getRowNumber` and `getAddRowNumber` find keys by it: a
// NaN key is found by a NaN, and 5 and 5.0 name the same row.
//
// Equal keys may stand on several rows (the index does not reject them):
// rows made by the row edits all stand under the null key, and writes to
// the key column can make more.  Lookups find the first of the tied keys,
// where rows entered under a tied key come after those entered earlier.
// Callers that need unique keys keep them unique.
//
// Thread safety: one thread at a time.
//
//   tukb::IndexedTable table(tukp::ColumnId("id", allocator), allocator);
//   table.insertCols(0, columns, 2);   // "id" and "price"
//   bool added;
//   int row = table.getAddRowNumber(key, &added);
//   table.setValue(row, 1, price);

#include <tukb_indexedrowstore.h>
#include <tukb_storedtable.h>

#include <tukp_columnid.h>
#include <tukp_windowwriter.h>

#include <tukt_cellrange.h>

namespace tukb {

class IndexedTable;

class IndexedTable_WindowWriter : public tukp::WindowWriter {
  public:
    explicit IndexedTable_WindowWriter(IndexedTable *table);
    ~IndexedTable_WindowWriter() override;

    // As the table's `setValueWithoutEvent` at (rowStart + `row`,
    // columnStart + `column`); not checked.
    void setValue(int row, int column, const kemd::Datum &value) override;

    int numColumns() const override { return d_window.columnCount; }
    int numRows() const override { return d_window.rowCount; }

  private:
    friend class IndexedTable;

    IndexedTable   *d_table_p;
    tukt::CellRange d_window;
};

class IndexedTable : public StoredTable<IndexedRowStore> {
  public:
    // No key column (never resolved); on `basicAllocator` (null: the
    // default allocator).
    explicit IndexedTable(kyrma::Allocator *basicAllocator = nullptr);

    // Keyed by `keyColumn`, resolved when the columns allow.
    explicit IndexedTable(const tukp::ColumnId &keyColumn,
                          kyrma::Allocator     *basicAllocator = nullptr);

    ~IndexedTable() override;

    // The column edits, resolving the key column again afterwards.  Unlike the basic table, a count of 0
    // described columns is scoped and announced (an insert of 0 columns);
    // only a negative count does nothing.
    void insertCols(int                     position,
                    const tukp::ColumnInfo *columns,
                    int                     count) override;
    void insertCols(const tukt::IndexRange &columns) override;
    void moveCols(const tukt::IndexMove &move) override;
    void moveCols(tukt::Span<tukt::IndexRange> order) override;
    void removeCols(const tukt::IndexRange &columns) override;

    // The first row in index order whose key ties `key` in the key order,
    // -1 when none does.
    virtual int getRowNumber(const kemd::Datum &key) const;

    // The row of `key` as `getRowNumber` finds it (`*added` false, no
    // event); otherwise a new last row n under a clone of `key`, announced
    // as the row insert (n, 1), `*added` true and one row insert counted.
    // With `added` null the row is neither reported nor counted.  Scoped
    // as "+getAddRowNumber" while no data-model context exists.
    int getAddRowNumber(const kemd::Datum &key, bool *added = nullptr);

    // As `setValue`, announcing nothing (for loading stored contents).
    void setValueWithoutEvent(int row, int column, const kemd::Datum &value);

    // The key column with its resolved index.
    const tukp::ColumnId &keyColumn() const { return d_keyColumn; }

  private:
    friend class IndexedTable_WindowWriter;

    tukp::WindowWriter *prepareWriter(const tukt::CellRange &window) override;

    // Resolves the key column and tells the store.
    void resolveKey();

    tukp::ColumnId            d_keyColumn;
    IndexedTable_WindowWriter d_writer;
};

}  // namespace tukb

#endif
