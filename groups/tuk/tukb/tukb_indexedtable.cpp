/*
 * Ties a keyed row store to the column and row edits of a stored table. Each column edit first
 * changes the columns through the base class and then resolves the key column against the new
 * layout, handing the resulting index to the store. Key look-ups go straight to the store, which
 * appends a row when asked to and the key is new. Window writes are shifted to table coordinates
 * and take the same path as single writes that announce nothing.
 */
#include <tukb_indexedtable.h>

#include <tukp_instrumentorguard.h>
#include <tukp_instrumentorutil.h>
#include <tukp_tablestatistics.h>


namespace tukb {

// Keeps only the pointer, since the table passes itself here from its own member initialisers;
// nothing may be called through it yet.
IndexedTable_WindowWriter::IndexedTable_WindowWriter(IndexedTable *table)
: d_table_p(table)
, d_window()
{
}

IndexedTable_WindowWriter::~IndexedTable_WindowWriter() = default;

void IndexedTable_WindowWriter::setValue(int                row,
                                         int                column,
                                         const kemd::Datum &value)
{
    // With a window starting at row 10 and column 2, a write to (3, 1) lands on table cell (13,
    // 3).
    d_table_p->storeValue(d_window.rowStart + row,
                          d_window.columnStart + column, value);
}

IndexedTable::IndexedTable(kyrma::Allocator *basicAllocator)
: StoredTable<IndexedRowStore>(basicAllocator)
, d_keyColumn(cellAllocator())
, d_writer(this)
{
}

IndexedTable::IndexedTable(const tukp::ColumnId &keyColumn,
                           kyrma::Allocator     *basicAllocator)
: StoredTable<IndexedRowStore>(basicAllocator)
, d_keyColumn(keyColumn, cellAllocator())
, d_writer(this)
{
    // Not resolved yet: the table has no columns.
    d_cells.setKeyColumn(-1);
}

IndexedTable::~IndexedTable() = default;

tukp::WindowWriter *IndexedTable::prepareWriter(const tukt::CellRange &window)
{
    // The table owns a single writer, so preparing another window redirects the pointer handed out
    // earlier.
    d_writer.d_window = window;
    return &d_writer;
}

void IndexedTable::resolveKey()
{
    // Must run after the columns have changed: inserting two columns before a key named "id" at
    // index 0 moves it to 2, and a stale index would make the store treat the wrong column as the
    // key.
    d_keyColumn.resolve(*this);
    d_cells.setKeyColumn(d_keyColumn.resolvedIndex());
}

void IndexedTable::insertCols(int                     position,
                              const tukp::ColumnInfo *columns,
                              int                     count)
{
    tukp::TableStatistics::add(&tableStatistics().columnInsertsCount, 1);
    if (count < 0) {
        return;
    }
    insertDescribedColumns(position, columns, count);
    resolveKey();
}

void IndexedTable::insertCols(const tukt::IndexRange &columns)
{
    StoredTable<IndexedRowStore>::insertCols(columns);
    resolveKey();
}

void IndexedTable::moveCols(const tukt::IndexMove &move)
{
    StoredTable<IndexedRowStore>::moveCols(move);
    resolveKey();
}

void IndexedTable::moveCols(tukt::Span<tukt::IndexRange> order)
{
    StoredTable<IndexedRowStore>::moveCols(order);
    resolveKey();
}

void IndexedTable::removeCols(const tukt::IndexRange &columns)
{
    StoredTable<IndexedRowStore>::removeCols(columns);
    resolveKey();
}

int IndexedTable::getRowNumber(const kemd::Datum &key) const
{
    return d_cells.findRow(key);
}

int IndexedTable::getAddRowNumber(const kemd::Datum &key, bool *added)
{
    tukp::OptionalInstrumentorGuard<> scope(
        tukp::InstrumentorUtil::beginConditional(instrumentor(),
                                                 "+getAddRowNumber"));
    bool      appended = false;
    const int row      = d_cells.findOrAppend(key, &appended);
    if (!appended) {
        if (added) {
            *added = false;
        }
        return row;
    }
    // The store already holds the row at this point, so whoever is told of the insert can read its
    // key.
    announceRowInserts(tukt::IndexRange{row, 1});
    if (added) {
        *added = true;
        tukp::TableStatistics::add(&tableStatistics().rowInsertsCount, 1);
    }
    return row;
}

void IndexedTable::setValueWithoutEvent(int                row,
                                        int                column,
                                        const kemd::Datum &value)
{
    storeValue(row, column, value);
}

}  // namespace tukb
