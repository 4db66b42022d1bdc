#ifndef INCLUDED_TUKX_STORAGETABLETRANSFORMER
#define INCLUDED_TUKX_STORAGETABLETRANSFORMER

// A view of one base table that shows all of the base's rows and columns
// and adds columns of its own after them.  An own column holds one
// constant for all rows until a cell of it is written with another value;
// from then on it keeps a value per row, stored in the view, and rows the
// base inserts later read the column's constant until written.
// `setColumnValue` makes every row read the new constant again.  Base
// cells are read and written through to the base; base events pass on
// unchanged (the own columns follow the base columns, so their indexes
// move with the base's column count).
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::StorageTableTransformer view(allocator, std::move(base));
//   view.appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_INT));
//   view.setColumnValue("x", kemd::Datum::createInteger(5));

#include <tukb_nulltable.h>
#include <tukb_rowstore.h>

#include <tukpi_columnset.h>
#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

// One own column.
struct StorageTableTransformer_Column {
    kyrma::Allocator  *allocator;
    tukp::ColumnInfo   info;
    kemd::ManagedDatum constant;          // nil when created
    int                storageColumn = -1;  // column of the row store
    bool               perRowValues  = false;

    StorageTableTransformer_Column(const tukp::ColumnInfo &columnInfo,
                                   kyrma::Allocator       *basicAllocator);
};

class StorageTableTransformer final : public tukpi::TableTransformerPartialImp {
  public:
    typedef StorageTableTransformer_Column Column;

    // Takes over `base` (null: an empty table, logged) and observes it; no
    // own columns.  On `basicAllocator` (null: the default).
    StorageTableTransformer(kyrma::Allocator              *basicAllocator,
                            kyrma::ManagedPtr<tukp::Table> base);

    ~StorageTableTransformer() override;

    // Appends an own column described by `info`, constant nil, and emits
    // its column insert.
    void appendColumn(const tukp::ColumnInfo &info);

    // Makes every row of own column `name` read `value`; emits the update
    // of the whole column unless it read `value` everywhere already.  -1,
    // nothing changed, when there is no own column of that name.
    int setColumnValue(std::string_view name, const kemd::Datum &value);

    // Whether an own column is named `name` (base columns do not count).
    bool hasOwnColumn(std::string_view name) const
    {
        return d_ownColumnNames.columnIndex(name) >= 0;
    }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_base->numRows(); }
    // Inline: a chain of stages over stages asks it down the whole chain
    // on every cell it reads or writes.
    int  numColumns() const override
    {
        return d_base->numColumns() + int(d_ownColumns.size());
    }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

    // As `valuePtr` inside the table, null outside it; the base's counts
    // read once (readers of templates check every cell they read).
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Keeps the stored values with their rows and passes the event on.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isInRange(int row, int column) const;

    // The value of own column `k` at `row`.
    const kemd::Datum &ownValue(int k, int row) const;

    // `valuePtr` of a cell inside the table whose base has `baseColumns`.
    const kemd::Datum *valueAt(kemd::ManagedDatum *buffer,
                               int                 row,
                               int                 column,
                               int                 baseColumns) const;

    // Writes own column `k` at `row` (view column `column`).
    void writeOwn(int k, int row, int column, const kemd::Datum &value);

    // Emits an event whose only part is the cell rectangle `cells`.
    void emitCells(const tukt::CellRange &cells);

    tukb::NullTable                 d_nullBase;
    kyrma::ManagedPtr<tukp::Table>  d_base;
    std::pmr::vector<Column>        d_ownColumns;
    tukpi::ColumnSet                d_ownColumnNames;
    // The stored cells take one row block each, all made at the first
    // write of an own column: from pools, not one heap call per row.
    // Declared before the store, which gives its blocks back first.
    kemma::MultipoolAllocator       d_rowPool;
    tukb::RowStore                  d_rows;
    bool                            d_rowsSized;
    kemd::Datum                     d_unset;  // holds no block: stored as it is
};

}  // namespace tukx

#endif
