#ifndef INCLUDED_TUKX_RELATIONALROWTABLE
#define INCLUDED_TUKX_RELATIONALROWTABLE

// The one-row table a relational view hands to its servers: over one row
// of the view (or none, when the servers are only asked which columns they
// read), it shows, in all-column order, the base columns of the row's base
// row followed by every relational column, visible or not.  Made on the
// stack for one call; it takes no observers, transactions or writes.
//
// Thread safety: the script thread only, as its view.
//
//   tukx::RelationalRowTable rowTable(&view, row);
//   server->evaluate(&table, &selector, previous, {&rowTable, 0}, &view);

#include <tukp_table.h>

namespace tukx {

class RelationalTableTransformer;
class RelationalTableTransformer_Row;

class RelationalRowTable : public tukp::Table {
  public:
    RelationalRowTable(const RelationalTableTransformer     *view,
                       const RelationalTableTransformer_Row *row);
    ~RelationalRowTable() override;

    void beginTransaction() override {}
    void endTransaction() override {}
    bool isTransactionActive() const override { return false; }
    void appendObserver(tukp::TableObserver *) override {}
    void removeObserver(tukp::TableObserver *) override {}
    void setValue(int, int, const kemd::Datum &) override {}
    int  setValueChecked(tukp::TableError *,
                         int,
                         int,
                         const kemd::Datum &) override
    {
        return -1;
    }
    int  numRows() const override { return 1; }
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
    const tukp::TableStatistics *statistics() const override { return nullptr; }

  private:
    bool isInRange(int row, int column) const
    {
        return row == 0 && column >= 0 && column < numColumns();
    }

    const RelationalTableTransformer     *d_view_p;
    const RelationalTableTransformer_Row *d_row_p;
};

}  // namespace tukx

#endif
