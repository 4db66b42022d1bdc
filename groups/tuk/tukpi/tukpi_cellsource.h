#ifndef INCLUDED_TUKPI_CELLSOURCE
#define INCLUDED_TUKPI_CELLSOURCE

// Where a one-cell update handed to a view (`takeBaseCell`) can be read
// back: the table at the bottom of a run of views that each pass one base
// cell on as one view cell (a filter's row, a column select's column), the
// cell there, and the statistics of each view on the way.  Reading the cell
// through the views' `visitCellValues` would make one window at every hop
// and count it there; `visit` reads the bottom table at once and adds those
// counts, so a view on top reads its base's new value without the hops.
//
// A source lives on the stack of the delivery it describes and is valid
// only during that delivery (the views below are in step, none
// instrumented).  Thread safety: the tables' thread.
//
//   bool MyView::takeBaseCell(int row, int column, const tukpi::CellSource &cell)
//   {
//       cell.visit(&visitor, row, column);   // as a visit of (row, column)
//   }

namespace tukp {
class Table;
class TableValueVisitor;
struct TableStatistics;
}  // namespace tukp

namespace tukpi {

struct CellSource {
    const tukp::Table     *table;       // the bottom table
    int                    row;         // the cell in `table`
    int                    column;
    tukp::TableStatistics *statistics;  // the view of this hop; null at the bottom
    const CellSource      *below;       // the hop below, null at the bottom

    // The source of `table`'s own cell (`row`, `column`).
    static CellSource at(const tukp::Table *table, int row, int column)
    {
        return CellSource{table, row, column, nullptr, nullptr};
    }

    // The same cell one view up: that view's one-cell visit of it is
    // counted in `view` and goes on as a one-cell visit of this one.
    CellSource passedOn(tukp::TableStatistics *view) const
    {
        return CellSource{table, row, column, view, this};
    }

    // What a one-window visit of the cell by the top view gives: `visitor`
    // told the bottom cell at (`targetRow`, `targetColumn`), every hop's
    // visit counted (one visit, one window in, one out).
    void visit(tukp::TableValueVisitor *visitor, int targetRow, int targetColumn) const;
};

}  // namespace tukpi

#endif
