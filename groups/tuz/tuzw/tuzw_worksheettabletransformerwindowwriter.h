#ifndef INCLUDED_TUZW_WORKSHEETTABLETRANSFORMERWINDOWWRITER
#define INCLUDED_TUZW_WORKSHEETTABLETRANSFORMERWINDOWWRITER

// The window writer a worksheet table embeds: it stores each written datum
// as the static value of a worksheet cell and announces nothing itself;
// the table announces the whole window when the writer is released.
//
// The table opens a window (`open`) with the layout of its columns at that
// moment; the layout cannot change while the writer is held, since the
// table refuses nothing but applies no structural edit then either (the
// caller releases the writer first).  A write into a base column is
// ignored: only worksheet cells take writes (the window of an insert spans
// every column).  The change set is the one the insert-with-writer form
// fills: the worksheet reports formula cells it invalidates, not the
// static values stored into it, so a writer opened to record its writes
// adds each written cell there itself.
//
// Slots: [0] destructor, [1] `setValue`, [2] `numColumns`, [3] `numRows`.
//
// Thread safety: the table's thread.
//
//   writer.open(window, baseColumns, worksheetFirst);
//   writer.setValue(0, 0, value);   // stored, not announced

#include <tukp_windowwriter.h>

#include <tukxi_cellupdateset.h>

#include <tukt_cellrange.h>

namespace kyrma {
class Allocator;
}

namespace ryhqiv {
class Worksheet;
}

namespace tukp {
struct TableStatistics;
}

namespace tuzw {

class WorksheetTableTransformer_WindowWriter : public tukp::WindowWriter {
  public:
    // Writes into `worksheet`, texts of converted values from
    // `valueAllocator`, counting writes in `*statistics`; the change set
    // on `basicAllocator`.
    WorksheetTableTransformer_WindowWriter(ryhqiv::Worksheet     *worksheet,
                                           kyrma::Allocator      *valueAllocator,
                                           tukp::TableStatistics *statistics,
                                           kyrma::Allocator      *basicAllocator);
    WorksheetTableTransformer_WindowWriter(
        const WorksheetTableTransformer_WindowWriter &) = delete;
    WorksheetTableTransformer_WindowWriter &operator=(
        const WorksheetTableTransformer_WindowWriter &) = delete;

    // Clears the change set.
    ~WorksheetTableTransformer_WindowWriter() override;

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  numColumns() const override { return d_window.columnCount; }
    int  numRows() const override { return d_window.rowCount; }

    // Opens `window` (table coordinates) over a table of `baseColumns`
    // base columns placed after (`worksheetFirst`) or before the worksheet
    // columns; with `recordWrites` each written cell joins the change set.
    void open(const tukt::CellRange &window,
              int                    baseColumns,
              bool                   worksheetFirst,
              bool                   recordWrites);

    // Forgets the window (all zero).
    void close() { d_window = tukt::CellRange(); }

    const tukt::CellRange &window() const { return d_window; }
    tukxi::CellUpdateSet  &changeSet() { return d_changeSet; }

  private:
    ryhqiv::Worksheet     *d_worksheet_p;
    kyrma::Allocator      *d_valueAllocator_p;
    tukp::TableStatistics *d_statistics_p;
    tukt::CellRange        d_window;
    int                    d_baseColumns    = 0;
    bool                   d_worksheetFirst = false;
    bool                   d_recordWrites   = false;
    tukxi::CellUpdateSet   d_changeSet;
};

}  // namespace tuzw

#endif
