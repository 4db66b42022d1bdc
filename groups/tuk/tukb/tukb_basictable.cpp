/*
 * Turns writes addressed relative to a window into writes at table coordinates: `prepareWriter`
 * puts the window into the table's one writer, which adds the window's start to the row and column
 * it is given before it calls the table's `storeValue` or `storeValues`.
 */
#include <tukb_basictable.h>

namespace tukb {

BasicTable_WindowWriter::BasicTable_WindowWriter(BasicTable *table)
: d_table_p(table)
, d_window()
{
}

BasicTable_WindowWriter::~BasicTable_WindowWriter() = default;

void BasicTable_WindowWriter::setValue(int                row,
                                       int                column,
                                       const kemd::Datum &value)
{
    // With a window starting at (2, 1), `row` 1 and `column` 0 reach cell (3, 1).
    d_table_p->storeValue(d_window.rowStart + row,
                          d_window.columnStart + column, value);
}

void BasicTable_WindowWriter::setValues(int                row,
                                        int                column,
                                        const kemd::Datum *values,
                                        int                count)
{
    d_table_p->storeValues(d_window.rowStart + row,
                           d_window.columnStart + column, values, count);
}

BasicTable::BasicTable(kyrma::Allocator *basicAllocator)
: StoredTable<RowStore>(basicAllocator)
, d_writer(this)
{
}

BasicTable::~BasicTable() = default;

tukp::WindowWriter *BasicTable::prepareWriter(const tukt::CellRange &window)
{
    d_writer.d_window = window;
    return &d_writer;
}

}  // namespace tukb
