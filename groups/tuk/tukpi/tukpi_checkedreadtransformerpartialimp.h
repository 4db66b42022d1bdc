#ifndef INCLUDED_TUKPI_CHECKEDREADTRANSFORMERPARTIALIMP
#define INCLUDED_TUKPI_CHECKEDREADTRANSFORMERPARTIALIMP

// A view whose columns are its base's and whose checked reads are its plain
// reads once the cell is in range (the row-history and row-segment views):
// a cell out of range fails the read (-1, or null for `valuePtrChecked`)
// and is counted as a read all the same.
//
// `VIEW` derives from it and befriends it, and has `d_base` (the base
// table), `isInRange(row, column)` and
// `static constexpr bool k_BASE_MAY_BE_NULL`: where the view may have no
// base it has no columns then, `columnInfo` gives `d_noColumn` (a column
// info of its own) and `columnIndex` -1.  The rule is read at compile time.
//
// Thread safety: one thread at a time, the base's.
//
//   class MyView : public tukpi::CheckedReadTransformerPartialImp<MyView> {
//       friend class tukpi::CheckedReadTransformerPartialImp<MyView>;
//       static constexpr bool k_BASE_MAY_BE_NULL = false;
//       bool isInRange(int row, int column) const;
//       kyrma::ManagedPtr<tukp::Table> d_base;
//   };

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_table.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace tukp {
class ColumnInfo;
}

namespace tukpi {

template <class VIEW>
class CheckedReadTransformerPartialImp : public TableTransformerPartialImp {
  public:
    int numColumns() const override
    {
        if constexpr (VIEW::k_BASE_MAY_BE_NULL) {
            return view().d_base ? view().d_base->numColumns() : 0;
        }
        else {
            return view().d_base->numColumns();
        }
    }

    const tukp::ColumnInfo &columnInfo(int column) const override
    {
        if constexpr (VIEW::k_BASE_MAY_BE_NULL) {
            return view().d_base ? view().d_base->columnInfo(column)
                                 : view().d_noColumn;
        }
        else {
            return view().d_base->columnInfo(column);
        }
    }

    int columnIndex(std::string_view name) const override
    {
        if constexpr (VIEW::k_BASE_MAY_BE_NULL) {
            return view().d_base ? view().d_base->columnIndex(name) : -1;
        }
        else {
            return view().d_base->columnIndex(name);
        }
    }

    int getValueChecked(kemd::ManagedDatum *result,
                        int                 row,
                        int                 column) const override
    {
        return tukp::TableUtil::getValueIfInRange(
            *this, view().isInRange(row, column), result, row, column,
            &tableStatistics().getValueCount);
    }

    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override
    {
        return tukp::TableUtil::valuePtrIfInRange(
            *this, view().isInRange(row, column), buffer, row, column,
            &tableStatistics().valuePtrCount);
    }

  protected:
    explicit CheckedReadTransformerPartialImp(kyrma::Allocator *basicAllocator =
                                                  nullptr)
    : TableTransformerPartialImp(basicAllocator)
    {
    }

  private:
    const VIEW &view() const { return static_cast<const VIEW &>(*this); }
};

}  // namespace tukpi

#endif
