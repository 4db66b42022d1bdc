#ifndef INCLUDED_TUKPI_MAPPEDREADTRANSFORMERPARTIALIMP
#define INCLUDED_TUKPI_MAPPEDREADTRANSFORMERPARTIALIMP

// The reads of a view whose rows are rows of its base (the sort and filter
// views): the row and column counts, the plain, checked and pointer reads
// of one cell and the visit of cell windows, each counted in the view's
// statistics and passed to the base at the base rows the view rows show.
// The views read alike but for a few rules, which each view states in
// `k_READ_RULES` (a `MappedReadRules`) rather than in a read of its own.
//
// `VIEW` derives from it and befriends it and its base
// (`RowMappingTransformerPartialImp`), and has beside what that base reads
// (`d_base`, `baseRow(row)`) `d_numRows`, `d_numColumns`, `d_nullBase` (a
// table of no rows that stands in for a missing base),
// `static constexpr MappedReadRules k_READ_RULES`, `mapsRows()` (false
// while the view shows its base's rows as they are: windows then go to the
// base unchanged) and `appendBaseWindows(&windows, window)` (appends the
// base windows of view window `window`, while `mapsRows()`); a view that
// has `appendListedBaseWindows(&windows, windows)` translates a visit's
// windows with it instead, as `appendBaseWindows` of each would.  The rules are
// read at compile time: no read pays a branch or a call for them.
//
// Thread safety: one thread at a time, the base's.
//
//   class MyView : public tukpi::MappedReadTransformerPartialImp<MyView> {
//       friend class tukpi::RowMappingTransformerPartialImp<MyView>;
//       friend class tukpi::MappedReadTransformerPartialImp<MyView>;
//       static constexpr tukpi::MappedReadRules k_READ_RULES = {
//           tukpi::MappedReadRules::e_BASE_GET_VALUE, true};
//       ...
//   };

#include <tukpi_rowmappingtransformerpartialimp.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentorguard.h>
#include <tukp_table.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_span.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <memory_resource>
#include <vector>

namespace kemd {
class Datum;
}

namespace tukp {
class TableValueVisitor;
}

namespace tukpi {

// Where the views' reads differ.
struct MappedReadRules {
    // How `getValue` reads its cell.
    enum GetValue {
        e_BASE_GET_VALUE,  // the base's `getValue` at the base row
        e_BASE_VALUE_PTR,  // the base's `valuePtr` at the base row, copied
        e_OWN_VALUE_PTR    // the view's own `valuePtr` (counted), copied
    };

    GetValue getValue;
    // Whether `getValueChecked` is the base's checked read at the base row
    // (else the view's `getValue` once the cell is in range).
    bool checkedByBase;
};

template <class VIEW>
class MappedReadTransformerPartialImp
: public RowMappingTransformerPartialImp<VIEW> {
  public:
    int numRows() const override { return view().d_numRows; }
    int numColumns() const override { return view().d_numColumns; }

    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

    // The windows translated by `VIEW::appendBaseWindows`, in one call of
    // the base's.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;

  protected:
    explicit MappedReadTransformerPartialImp(kyrma::Allocator *basicAllocator =
                                                 nullptr)
    : RowMappingTransformerPartialImp<VIEW>(basicAllocator)
    {
    }

    bool isInRange(int row, int column) const
    {
        return row >= 0 && row < view().d_numRows && column >= 0
               && column < view().d_numColumns;
    }

    // The end of the view's construction: `d_nullBase` stands in for a
    // missing base (the view logs that itself), the counts are the base's
    // and the view observes it.
    void attachBase();

  private:
    VIEW       &view() { return static_cast<VIEW &>(*this); }
    const VIEW &view() const { return static_cast<const VIEW &>(*this); }
};

// ============================================================================
//                           inline definitions
// ============================================================================

template <class VIEW>
void MappedReadTransformerPartialImp<VIEW>::getValue(kemd::ManagedDatum *result,
                                                     int                 row,
                                                     int column) const
{
    tukp::TableStatistics::add(&this->tableStatistics().getValueCount, 1);
    if constexpr (VIEW::k_READ_RULES.getValue
                  == MappedReadRules::e_BASE_GET_VALUE) {
        view().d_base->getValue(result, view().baseRow(row), column);
    }
    else if constexpr (VIEW::k_READ_RULES.getValue
                       == MappedReadRules::e_BASE_VALUE_PTR) {
        kemd::ManagedDatum buffer(result->allocator());
        result->assign(
            *view().d_base->valuePtr(&buffer, view().baseRow(row), column));
    }
    else {
        kemd::ManagedDatum buffer(result->allocator());
        result->assign(*this->valuePtr(&buffer, row, column));
    }
}

template <class VIEW>
int MappedReadTransformerPartialImp<VIEW>::getValueChecked(
    kemd::ManagedDatum *result,
    int                 row,
    int                 column) const
{
    if constexpr (VIEW::k_READ_RULES.checkedByBase) {
        tukp::TableStatistics::add(&this->tableStatistics().getValueCount, 1);
        if (!isInRange(row, column)) {
            return -1;
        }
        return view().d_base->getValueChecked(result, view().baseRow(row),
                                              column);
    }
    else {
        return tukp::TableUtil::getValueIfInRange(
            *this, isInRange(row, column), result, row, column);
    }
}

template <class VIEW>
const kemd::Datum *
MappedReadTransformerPartialImp<VIEW>::valuePtr(kemd::ManagedDatum *buffer,
                                                int                 row,
                                                int column) const
{
    tukp::TableStatistics::add(&this->tableStatistics().valuePtrCount, 1);
    return view().d_base->valuePtr(buffer, view().baseRow(row), column);
}

template <class VIEW>
void MappedReadTransformerPartialImp<VIEW>::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(
        this->beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics &statistics = this->tableStatistics();
    if (!view().mapsRows()) {
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        view().d_base->visitCellValues(visitor, windows);
        return;
    }
    if (windows.size() == 1 && windows[0].rowCount == 1) {
        // One view row is one base row: the one base window every view's
        // `appendBaseWindows` makes of it, without a list.
        const tukp::CellWindow &window = windows[0];
        const tukp::CellWindow  base =
            this->makeWindow(window.targetRow, view().baseRow(window.row), 1,
                             window.targetColumn, window.column, window.columnCount);
        tukp::TableStatistics::add(&statistics.windowsOutCount, 1);
        view().d_base->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(&base, 1));
        return;
    }
    // A window a cell, as from a transaction's writes, fits on the stack,
    // its room taken at once.
    kemma::LocalSequentialAllocator<4096> scratch(this->allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    baseWindows.reserve(windows.size());
    if constexpr (requires(const VIEW &v) {
                      v.appendListedBaseWindows(&baseWindows, windows);
                  }) {
        view().appendListedBaseWindows(&baseWindows, windows);
    }
    else {
        for (const tukp::CellWindow &window : windows) {
            view().appendBaseWindows(&baseWindows, window);
        }
    }
    tukp::TableStatistics::add(&statistics.windowsOutCount, baseWindows.size());
    view().d_base->visitCellValues(visitor, baseWindows);
}

template <class VIEW>
void MappedReadTransformerPartialImp<VIEW>::attachBase()
{
    VIEW &self = view();
    if (!self.d_base) {
        self.d_base = kyrma::ManagedPtr<tukp::Table>(&self.d_nullBase, nullptr,
                                                     nullptr);
    }
    self.d_numRows    = self.d_base->numRows();
    self.d_numColumns = self.d_base->numColumns();
    self.d_base->appendObserver(this);
}

}  // namespace tukpi

#endif
