#ifndef INCLUDED_TUKX_ROWSEGMENTTABLETRANSFORMER
#define INCLUDED_TUKX_ROWSEGMENTTABLETRANSFORMER

// A live window of consecutive rows of a base table, with all of its
// columns.  The window starts at `offset` rows from the top (offset >= 0)
// or from the bottom (offset < 0); its length follows the base, bounded by
// `minRows` and `maxRows`, and with the reverse offset enabled it leaves
// `reverseOffset` rows out at the bottom.  Where the window reaches above
// the first or below the last base row it shows padding rows: they read as
// nil and refuse writes (the checked write returns -2).
//
// Effective start S (B base rows): 0 when offset < -B and
// `limitNegativeOffset` is set, else offset + B for a negative offset,
// else offset.  View row v shows base row v + S.
//
// The view owns its base (given by `setBaseTable`) and observes it until it
// is replaced or the view is destroyed.  Thread safety: one thread at a
// time, the base's.
//
//   tukx::RowSegmentTableTransformer view(true);
//   view.setBaseTable(-10, 0, 0, 10, std::move(base));   // the last 10 rows

#include <tukpi_checkedreadtransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <kyrma_managedptr.h>

namespace tukt {
class TableEventBuilder;
}

namespace tukx {

class RowSegmentTableTransformer
: public tukpi::CheckedReadTransformerPartialImp<RowSegmentTableTransformer> {
  public:
    // No base table, every number 0 and every flag false: no rows and no
    // columns.  On `basicAllocator` (null: the default allocator).
    explicit RowSegmentTableTransformer(bool reverseOffsetEnabled,
                                        kyrma::Allocator *basicAllocator =
                                            nullptr);
    ~RowSegmentTableTransformer() override;

    // Replaces the base table and the segment at once: observers see every
    // old row and column deleted and every new one inserted.  A null `base`
    // is refused (logged, nothing changes).  Requires 0 <= minRows <=
    // maxRows.
    void setBaseTable(int                            offset,
                      int                            reverseOffset,
                      int                            minRows,
                      int                            maxRows,
                      kyrma::ManagedPtr<tukp::Table> base);

    // Moves the segment over the same base table; rows inside both windows
    // keep their identity.
    void setSegment(int offset, int reverseOffset, int minRows, int maxRows);

    // Whether `row` shows a base row (a base table is set and v + S lies
    // inside it).
    bool isRowInBase(int row) const;

    // `baseRow` - S, or -1 when that is negative or not below the row
    // count.
    int baseToView(int baseRow) const;

    // `viewRow` + S, or -1 when `viewRow` is not below the row count or
    // shows a padding row.
    int viewToBase(int viewRow) const;

    // The base's row count as last read (0 without a base).
    int baseRowCount() const { return d_baseRowCount; }

    int  offset() const { return d_offset; }
    int  reverseOffset() const { return d_reverseOffset; }
    int  minRows() const { return d_minRows; }
    int  maxRows() const { return d_maxRows; }
    bool limitNegativeOffset() const { return d_limitNegativeOffset; }

    // Changes S at once; emits nothing and keeps the row count until the
    // next `setBaseTable`, `setSegment` or base event.
    void setLimitNegativeOffset(bool value) { d_limitNegativeOffset = value; }

    // The effective start S.
    int effectiveStart() const { return startFor(d_baseRowCount); }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    // The columns and the checked reads are those of
    // `tukpi::CheckedReadTransformerPartialImp`.
    int  numRows() const override { return d_rowCount; }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    // Its columns and checked reads read `d_base`, `d_noColumn` and
    // `isInRange`.
    friend class tukpi::CheckedReadTransformerPartialImp<RowSegmentTableTransformer>;

    // Without a base (before the first `setBaseTable`) the view has no
    // columns.
    static constexpr bool k_BASE_MAY_BE_NULL = true;

    // Emits the builder's event unless it is empty.
    void emitIfAny(const tukt::TableEventBuilder &builder);

    int  startFor(int baseRows) const;
    int  rowCountFor(int baseRows) const;
    bool isInRange(int row, int column) const
    {
        return row >= 0 && row < d_rowCount && column >= 0
               && column < numColumns();
    }

    kyrma::ManagedPtr<tukp::Table> d_base;
    int                            d_offset;
    int                            d_reverseOffset;
    int                            d_minRows;
    int                            d_maxRows;
    int                            d_rowCount;
    int                            d_baseRowCount;
    int                            d_baseColumnCount;
    bool                           d_reverseOffsetEnabled;
    bool                           d_limitNegativeOffset;
    tukp::ColumnInfo               d_noColumn;
};

}  // namespace tukx

#endif
