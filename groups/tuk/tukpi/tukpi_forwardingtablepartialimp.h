#ifndef INCLUDED_TUKPI_FORWARDINGTABLEPARTIALIMP
#define INCLUDED_TUKPI_FORWARDINGTABLEPARTIALIMP

// A view whose cells, shape and columns are those of another table: every
// read and write of the table protocol is passed to the forwarded table,
// counted in the view's statistics.  A view derives from it when its rows
// and columns are its base's as they stand (the slot view, the index
// provider), and names the table to forward to, again whenever that table
// changes.
//
// Thread safety: one thread at a time, the base's.
//
//   class PassThrough : public tukpi::ForwardingTablePartialImp {
//       explicit PassThrough(tukp::Table *base) { setForwardedTable(base); }
//   };

#include <tukpi_tabletransformerpartialimp.h>

namespace tukpi {

class ForwardingTablePartialImp : public TableTransformerPartialImp {
  public:
    ~ForwardingTablePartialImp() override;

    // Forwarded.
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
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

  protected:
    // Forwards to nothing until `setForwardedTable`; on `basicAllocator`
    // (null: the default allocator).
    explicit ForwardingTablePartialImp(kyrma::Allocator *basicAllocator =
                                           nullptr);

    // From now on forwards to `table` (not null), which outlives its use.
    void setForwardedTable(tukp::Table *table) { d_forwarded_p = table; }

  private:
    tukp::Table *d_forwarded_p = nullptr;
};

}  // namespace tukpi

#endif
