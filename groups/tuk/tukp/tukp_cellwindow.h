#ifndef INCLUDED_TUKP_CELLWINDOW
#define INCLUDED_TUKP_CELLWINDOW

// One window of `tukp::Table::visitCellValues`: the table's cells of rows
// `row` to `row + rowCount - 1` and columns `column` to `column +
// columnCount - 1`, reported at coordinates shifted to begin at
// (`targetRow`, `targetColumn`).
//
// Thread safety: a plain value.
//
//   const tukp::CellWindow all{0, 0, table.numRows(), 0, 0, table.numColumns()};
//   table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&all, 1));

namespace tukp {

struct CellWindow {
    int targetRow    = 0;
    int row          = 0;
    int rowCount     = 0;
    int targetColumn = 0;
    int column       = 0;
    int columnCount  = 0;

    friend bool operator==(const CellWindow &, const CellWindow &) = default;
};

}  // namespace tukp

#endif
