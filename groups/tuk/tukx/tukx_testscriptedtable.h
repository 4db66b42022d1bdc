#ifndef INCLUDED_TUKX_TESTSCRIPTEDTABLE
#define INCLUDED_TUKX_TESTSCRIPTEDTABLE

// A base table for tests, fuzz harnesses and benchmarks of views: it holds
// a grid of cells and emits exactly the events a test chooses, in either
// moves encoding.  `apply` brings the cells to the state after an event
// (new rows and columns hold nil), the test may then `put` values into the
// new or updated cells without an event, and `emit` announces the event to
// the observers.  The shortcuts below build the event of one change in the
// encoding asked for and do all three steps; `moveRows` and `moveColumns`
// take the new order as old positions and give it as ranges (version 1) or
// as the triples `tukxi::MoveRecorder` records for it (version 0).
//
// Events are checked against the grid before they are applied: one that
// does not fit is refused (false), nothing changes and nothing is emitted.
// Writes through the table protocol store the value and emit one cell
// update.
//
// Thread safety: one thread at a time.
//
//   tukx::TestScriptedTable base({"key", "name"});
//   base.appendRow({Datum::createInteger(3), Datum::createNull()});
//   base.moveRows({1, 0}, 1);             // a version-1 swap
//   base.setCells(0, 0, {Datum::createInteger(7)});

#include <tukpi_tablepartialimp.h>

#include <tukp_columninfo.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>

#include <string>
#include <vector>

namespace tukx {

class TestScriptedTable : public tukpi::TablePartialImp<tukp::Table> {
  public:
    // Columns of type UNKNOWN named `names`, no rows.
    explicit TestScriptedTable(const std::vector<std::string> &names = {},
                               kyrma::Allocator *basicAllocator = nullptr);
    ~TestScriptedTable() override;

    // Appends a row (missing values are nil) without an event.
    void appendRow(const std::vector<kemd::Datum> &values);

    // Stores a clone of `value` without an event.
    void put(int row, int column, const kemd::Datum &value);

    // Whether `event` fits the grid.
    bool fits(const tukt::TableEvent &event) const;

    // Brings the grid to the state after `event`; false (nothing changed)
    // when it does not fit.
    bool apply(const tukt::TableEvent &event);

    // Announces `event` to the observers.
    void emit(const tukt::TableEvent &event) { emitProcessEvent(event); }

    // `apply` then `emit`; false when it did not fit.
    bool applyAndEmit(const tukt::TableEvent &event);

    // One change each, in the encoding `version` where moves are involved.
    bool insertRows(int position, const std::vector<std::vector<kemd::Datum>> &rows);
    bool removeRows(int position, int count);
    bool moveRows(const std::vector<int> &order, int version);
    bool insertColumn(int position, const std::string &name);
    bool removeColumns(int position, int count);
    bool moveColumns(const std::vector<int> &order, int version);
    // Stores `values` in row `row` from `column` on and emits one update.
    bool setCells(int row, int column, const std::vector<kemd::Datum> &values);

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return int(d_cells.size()); }
    int  numColumns() const override { return int(d_columns.size()); }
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

    // The order `order` (old positions) as ranges, and as triples.
    static std::vector<tukt::IndexRange> orderRanges(const std::vector<int> &order);
    static std::vector<tukt::IndexMove>  orderMoves(const std::vector<int> &order);

  private:
    typedef std::vector<kemd::Datum> Row;

    void clearRow(Row *row);

    std::vector<Row>              d_cells;
    std::vector<tukp::ColumnInfo> d_columns;
};

}  // namespace tukx

#endif
