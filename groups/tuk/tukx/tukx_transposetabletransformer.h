#ifndef INCLUDED_TUKX_TRANSPOSETABLETRANSFORMER
#define INCLUDED_TUKX_TRANSPOSETABLETRANSFORMER

// A live view that swaps the rows and columns of its base table: view row
// r is base column r and view column c is base row c.  Reads and writes go
// to the base with row and column swapped; base events come out with
// their row and column parts exchanged and their cell rectangles
// transposed, always with triple moves (range-encoded base moves are
// converted first, so none is lost).  Every view column is unnamed:
// `columnIndex("")` is 0 while the view has a column, any other name -1.
//
// The view owns its base and observes it for its whole life.  Thread
// safety: one thread at a time, the base's.
//
//   tukx::TransposeTableTransformer view(std::move(base), allocator);
//   // view.numRows() == base's numColumns()

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukx {

class TransposeTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    // Takes `base` over and observes it.  On `basicAllocator` (null: the
    // default allocator).
    explicit TransposeTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                       kyrma::Allocator *basicAllocator =
                                           nullptr);

    // Stops observing the base and releases it.
    ~TransposeTableTransformer() override;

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
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Emits the base event transposed.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    kyrma::ManagedPtr<tukp::Table> d_base;
    tukp::ColumnInfo               d_columnInfo;  // shared, unnamed
};

}  // namespace tukx

#endif
