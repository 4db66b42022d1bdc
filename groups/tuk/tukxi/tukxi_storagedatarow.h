#ifndef INCLUDED_TUKXI_STORAGEDATAROW
#define INCLUDED_TUKXI_STORAGEDATAROW

// One row of a row store seen as a `tukp::DataRow`, so that per-row logic
// (filter criteria, expressions, row-history conditions) reads cells by
// column without knowing where the row lives.  `value` hands out the
// stored datum itself; the buffer is not used.
//
// STORE is the row store type (`tukb::RowStore`: `cell`, `numColumns`),
// a parameter because the row stores live in a package built on this one.
// Requires: the row and the columns read lie inside the store, which
// outlives the data row.  Thread safety: the store's thread.
//
//   tukxi::StorageDataRow<tukb::RowStore> row(&store, 3);
//   const kemd::Datum *price = row.value(&buffer, priceColumn);

#include <tukp_datarow.h>

namespace tukxi {

template <class STORE>
class StorageDataRow : public tukp::DataRow {
  public:
    StorageDataRow(const STORE *store, int row)
    : d_store_p(store)
    , d_row(row)
    {}

    const kemd::Datum *value(kemd::ManagedDatum *, int column) const override
    {
        return &d_store_p->cell(d_row, column);
    }

    int numColumns() const override { return d_store_p->numColumns(); }

    int  row() const { return d_row; }
    void setRow(int row) { d_row = row; }

  private:
    const STORE *d_store_p;
    int          d_row;
};

}  // namespace tukxi

#endif
