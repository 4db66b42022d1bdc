#ifndef INCLUDED_TUKB_BASICTABLE
#define INCLUDED_TUKB_BASICTABLE

// The plain stored table: cells in a row store, columns in a column set.
// Script tables, worksheets, buffers and algorithm outputs build on it.
// Every edit changes the containers and announces exactly one event that
// describes it (nothing is built while the table has no observers);
// transactions merge them (tukpi_tablepartialimp.h).  Edits are scoped on
// the instrumentor, single-cell reads and writes are not; all are counted
// (tukb_storedtable.h).  Cells are clones made with the allocator given to
// the table; the bookkeeping (observers, merged events) comes from the
// table's own pools.
//
// The table owns one window writer (`tukb::BasicTable_WindowWriter`),
// handed out by `insertRows` with a writer and by `windowWriter`; it is
// released before the next hand-out (a contract check) and before the
// table goes.
//
// Thread safety: one thread at a time.
//
//   auto table = std::allocate_shared<tukb::BasicTable>(
//       std::pmr::polymorphic_allocator<>(allocator), allocator);
//   table->insertCols(tukt::IndexRange{0, 2});
//   table->appendRows(3);
//   table->setValue(0, 1, kemd::Datum::createInteger(5));

#include <tukb_rowstore.h>
#include <tukb_storedtable.h>

#include <tukp_windowwriter.h>

#include <tukt_cellrange.h>

#include <kemd_datum.h>

#include <cstdint>

namespace tukb {

class BasicTable;

class BasicTable_WindowWriter : public tukp::WindowWriter {
  public:
    explicit BasicTable_WindowWriter(BasicTable *table);
    ~BasicTable_WindowWriter() override;

    // Counts one value write and stores a clone of `value` at (rowStart +
    // `row`, columnStart + `column`); not checked.
    void setValue(int row, int column, const kemd::Datum &value) override;

    // The run as one count and one store each (see `setValue`).
    void setValues(int                row,
                   int                column,
                   const kemd::Datum *values,
                   int                count) override;

    int numColumns() const override { return d_window.columnCount; }
    int numRows() const override { return d_window.rowCount; }

  private:
    friend class BasicTable;

    BasicTable     *d_table_p;
    tukt::CellRange d_window;
};

class BasicTable : public StoredTable<RowStore> {
  public:
    // No columns and no rows; cells on `basicAllocator` (null: the default
    // allocator).
    explicit BasicTable(kyrma::Allocator *basicAllocator = nullptr);

    ~BasicTable() override;

    // The number of cells of `row` (0 for a row outside) and, when there
    // are any, their address in `*cells` (cell i at [i]): for a reader that
    // keeps the address while `layoutVersion()` stays the value it saw.  A
    // cell read from there is counted on `*readCounter()`, as
    // `storedValue` counts it.
    int rowCells(const kemd::Datum **cells, int row) const
    {
        if (row < 0 || row >= d_cells.numRows() || d_cells.numColumns() == 0) {
            return 0;
        }
        *cells = &d_cells.cell(row, 0);
        return d_cells.numColumns();
    }

    // `rowCells` of the rows [first, first + count) at once: the number of
    // cells a row, the first row's cells in `*cells` and the bytes from one
    // row's cells to the next in `*stride` (row first + i at `*cells` plus
    // i * `*stride` bytes); 0, nothing set, when `count` is not positive, a
    // row is outside, or the rows are not laid out at one stride (then
    // `rowCells` finds each).  Kept and counted as `rowCells`.
    int rowRun(const kemd::Datum **cells, std::size_t *stride, int first, int count) const
    {
        const kemd::Datum *start = nullptr;
        if (first < 0 || count <= 0 || count > d_cells.numRows() - first
            || !d_cells.flatRows(&start, stride)) {
            return 0;
        }
        *cells = reinterpret_cast<const kemd::Datum *>(
            reinterpret_cast<const char *>(start) + std::size_t(first) * *stride);
        return d_cells.numColumns();
    }

    const std::uint64_t &layoutVersion() const { return d_cells.layoutVersion(); }
    std::int64_t        *readCounter() const { return &tableStatistics().valuePtrCount; }

  private:
    friend class BasicTable_WindowWriter;

    tukp::WindowWriter *prepareWriter(const tukt::CellRange &window) override;

    BasicTable_WindowWriter d_writer;
};

}  // namespace tukb

#endif
