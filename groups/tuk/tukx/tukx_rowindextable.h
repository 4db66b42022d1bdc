#ifndef INCLUDED_TUKX_ROWINDEXTABLE
#define INCLUDED_TUKX_ROWINDEXTABLE

// A one-column view of a base table whose cell in row r is the integer r:
// the column of row indexes a join's relational view is built over.  It
// follows its base's row deletes, moves and inserts unchanged and turns
// every cell update of a base row into an update of that row's one cell
// (rows just inserted excepted: their values are new anyway), so that its
// observer learns which base rows changed.  A base column insert or delete
// updates the whole column.  Writes are refused without a message.
//
// Thread safety: the script thread only.
//
//   tukx::RowIndexTable rows("left", std::move(leftTable), allocator);
//   rows.getValue(&holder, 2, 0);   // the integer 2

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace tukx {

class RowIndexTable : public tukpi::TableTransformerPartialImp {
  public:
    // Takes `base` over and observes it; the one column is named `name`.
    RowIndexTable(std::string_view               name,
                  kyrma::ManagedPtr<tukp::Table> base,
                  kyrma::Allocator              *basicAllocator = nullptr);
    ~RowIndexTable() override;

    const tukp::Table &baseTable() const { return *d_base; }

    // tukp::Table
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_base->numRows(); }
    int  numColumns() const override { return 1; }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // tukp::TableObserver
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isInRange(int row, int column) const
    {
        return row >= 0 && row < numRows() && column == 0;
    }

    kyrma::ManagedPtr<tukp::Table> d_base;
    tukp::ColumnInfo               d_columnInfo;
};

}  // namespace tukx

#endif
