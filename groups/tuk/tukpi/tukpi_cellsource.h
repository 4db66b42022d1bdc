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

#include <tukp_tablestatistics.h>

namespace kemd {
class Datum;
}

namespace tukp {
class Table;
class TableValueVisitor;
}  // namespace tukp

namespace tukpi {

struct CellSource {
    // A bottom table's own one-window visit of its cell (`row`, `column`)
    // up to the visitor's call: that visit counted as `visitCellValues`
    // counts it and the cell given, whose `visit` is all that is left; null,
    // nothing counted, when the table must make that visit itself (it is
    // instrumented).  For a table whose `visitCellValues` reads a store.
    using ReadCell = const kemd::Datum *(*)(const tukp::Table *table, int row, int column);

    // The bottom's fields (`table`, `row`, `column`, `read`) are set at the
    // bottom only: a hop up refers to the hop below instead of copying
    // them, two stores where a copy was nine instructions at every hop.
    // Read them through `bottom()`.
    const tukp::Table     *table;       // the bottom table
    int                    row;         // the cell in `table`
    int                    column;
    tukp::TableStatistics *statistics;  // the view of this hop; null at the bottom
    const CellSource      *below;       // the hop below, null at the bottom
    ReadCell               read;        // `table`'s, or null: `visitCellValues`

    // Every field null (a source to be assigned).
    CellSource() = default;

    // The source of `table`'s own cell (`row`, `column`), read back through
    // `read` where given.
    static CellSource at(const tukp::Table *table,
                         int                row,
                         int                column,
                         ReadCell           read = nullptr)
    {
        return CellSource(table, row, column, read);
    }

    // The same cell one view up: that view's one-cell visit of it is
    // counted in `view` and goes on as a one-cell visit of this one.  The
    // hop lives on the stack of the view's take, below which this one
    // lives: it refers to this one, and its own bottom fields stay unset.
    CellSource passedOn(tukp::TableStatistics *view) const
    {
        return CellSource(view, this);
    }

    // The source at the bottom of the hops, the one whose bottom fields are
    // set: this one at the bottom.
    const CellSource &bottom() const
    {
        const CellSource *hop = this;
        while (hop->statistics) {
            hop = hop->below;
        }
        return *hop;
    }

    // What a one-window visit of the cell by the top view gives: `visitor`
    // told the bottom cell at (`targetRow`, `targetColumn`), every hop's
    // visit counted (one visit, one window in, one out).  VISITOR is the
    // visitor's type as the caller knows it: a final one's `visit` of a
    // cell read through `read` is called directly.
    template <class VISITOR>
    void visit(VISITOR *visitor, int targetRow, int targetColumn) const
    {
        if (const kemd::Datum *value = countAndRead()) {
            visitor->visit(targetRow, targetColumn, *value);
            return;
        }
        visitThroughTable(visitor, targetRow, targetColumn);
    }

    // Counts every hop's visit, then gives the bottom cell through `read`
    // (that visit counted too); null when there is no `read` or it
    // declined: the bottom table's visit is then to be made
    // (`visitThroughTable`).  Inline: a view reading its base's new value
    // back makes it on every write it takes.
    const kemd::Datum *countAndRead() const
    {
        const CellSource *hop = this;
        for (; hop->statistics; hop = hop->below) {
            countHopVisit(hop->statistics);
        }
        // The bottom table's visit without its virtual call and window loop.
        return hop->read ? hop->read(hop->table, hop->row, hop->column) : nullptr;
    }

    // One hop's one-window visit added to `counts`: one visit, one window
    // in and one out.
    static void countHopVisit(tukp::TableStatistics *counts)
    {
        tukp::TableStatistics::add(&counts->visitCellValuesCount, 1);
        tukp::TableStatistics::add(&counts->windowsInCount, 1);
        tukp::TableStatistics::add(&counts->windowsOutCount, 1);
    }

    // The bottom table's `visitCellValues` of the one window of the cell,
    // at (`targetRow`, `targetColumn`).
    void visitThroughTable(tukp::TableValueVisitor *visitor,
                           int                      targetRow,
                           int                      targetColumn) const;

  private:
    CellSource(const tukp::Table *t, int r, int c, ReadCell readCell)
    : table(t)
    , row(r)
    , column(c)
    , statistics(nullptr)
    , below(nullptr)
    , read(readCell)
    {
    }

    // A hop: the bottom fields left unset, never read (see `bottom`).
    CellSource(tukp::TableStatistics *view, const CellSource *hopBelow)
    : statistics(view)
    , below(hopBelow)
    {
    }
};

}  // namespace tukpi

#endif
