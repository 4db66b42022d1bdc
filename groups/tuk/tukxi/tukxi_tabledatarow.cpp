/*
 * Reads a table row through a pointer to a {table, row} pair, which is either the object's own
 * member or one set from outside.
 */
#include <tukxi_tabledatarow.h>

#include <tukp_table.h>

namespace tukxi {

TableDataRow::TableDataRow(const tukp::Table *table, int row)
: d_own{table, row}
, d_cursor_p(&d_own)
{
}

// A pointer to the original's own pair is turned to this object's pair; copied as it is, it would
// follow the original's moves and dangle after its end.
TableDataRow::TableDataRow(const TableDataRow &original)
: d_own(original.d_own)
, d_cursor_p(original.d_cursor_p == &original.d_own ? &d_own
                                                     : original.d_cursor_p)
{
}

TableDataRow &TableDataRow::operator=(const TableDataRow &rhs)
{
    d_own      = rhs.d_own;
    d_cursor_p = rhs.d_cursor_p == &rhs.d_own ? &d_own : rhs.d_cursor_p;
    return *this;
}

TableDataRow::~TableDataRow() = default;

const kemd::Datum *TableDataRow::value(kemd::ManagedDatum *buffer,
                                       int                 column) const
{
    return d_cursor_p->table->valuePtr(buffer, d_cursor_p->row, column);
}

int TableDataRow::numColumns() const
{
    return d_cursor_p->table->numColumns();
}

void TableDataRow::setCursor(const tukp::RowRef *cursor)
{
    d_cursor_p = cursor ? cursor : &d_own;
}

}  // namespace tukxi
