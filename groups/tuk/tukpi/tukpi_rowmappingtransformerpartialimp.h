#ifndef INCLUDED_TUKPI_ROWMAPPINGTRANSFORMERPARTIALIMP
#define INCLUDED_TUKPI_ROWMAPPINGTRANSFORMERPARTIALIMP

// A view whose rows are rows of its base in an order or a selection of its
// own (the sort, filter and unique views): a write to a view row is
// counted in the view's statistics and passed to the base at the base row
// the view row shows.  The checked write fails with -1, before looking the
// row up, for a cell out of the view's range.  The columns are the base's.
//
// `VIEW` derives from it and befriends it, and has `d_base` (the base
// table), `baseRow(row)` (the base row of view row `row`, in range) and
// `isInRange(row, column)`.
//
// Thread safety: one thread at a time, the base's.
//
//   class MyView : public tukpi::RowMappingTransformerPartialImp<MyView> {
//       friend class tukpi::RowMappingTransformerPartialImp<MyView>;
//       int  baseRow(int row) const;
//       bool isInRange(int row, int column) const;
//       kyrma::ManagedPtr<tukp::Table> d_base;
//   };

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_table.h>
#include <tukp_tablestatistics.h>

#include <string_view>

namespace kemd {
class Datum;
}

namespace tukp {
class ColumnInfo;
class TableError;
}

namespace tukpi {

template <class VIEW>
class RowMappingTransformerPartialImp : public TableTransformerPartialImp {
  public:
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;

    const tukp::ColumnInfo &columnInfo(int column) const override
    {
        return view().d_base->columnInfo(column);
    }

    int columnIndex(std::string_view name) const override
    {
        return view().d_base->columnIndex(name);
    }

  protected:
    explicit RowMappingTransformerPartialImp(kyrma::Allocator *basicAllocator =
                                                 nullptr)
    : TableTransformerPartialImp(basicAllocator)
    {
    }

  private:
    VIEW       &view() { return static_cast<VIEW &>(*this); }
    const VIEW &view() const { return static_cast<const VIEW &>(*this); }
};

// ============================================================================
//                           inline definitions
// ============================================================================

template <class VIEW>
void RowMappingTransformerPartialImp<VIEW>::setValue(int                row,
                                                     int                column,
                                                     const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    view().d_base->setValue(view().baseRow(row), column, value);
}

template <class VIEW>
int RowMappingTransformerPartialImp<VIEW>::setValueChecked(
    tukp::TableError  *error,
    int                row,
    int                column,
    const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!view().isInRange(row, column)) {
        return -1;
    }
    return view().d_base->setValueChecked(error, view().baseRow(row), column,
                                          value);
}

}  // namespace tukpi

#endif
