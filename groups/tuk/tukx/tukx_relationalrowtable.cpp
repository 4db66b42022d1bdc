/*
 * Presents one row of a relational view as a table of one row, with the base columns first and the
 * relational columns after them. Values, column infos and name lookups all come from the view's
 * all-column functions, so the object holds nothing but two pointers and must not outlive the view
 * or the row. The unchecked reads ignore the row number; the checked ones test row and column
 * first.
 */
#include <tukx_relationalrowtable.h>

#include <tukx_relationaltabletransformer.h>

#include <tukp_cellwindow.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_manageddatum.h>

namespace tukx {

RelationalRowTable::RelationalRowTable(
    const RelationalTableTransformer     *view,
    const RelationalTableTransformer_Row *row)
: d_view_p(view)
, d_row_p(row)
{
}

RelationalRowTable::~RelationalRowTable() = default;

int RelationalRowTable::numColumns() const
{
    return d_view_p->baseTable().numColumns() + d_view_p->numRelationalColumns();
}

void RelationalRowTable::getValue(kemd::ManagedDatum *result,
                                  int,
                                  int column) const
{
    // The pointer from `valuePtr` may lead into this buffer, so the buffer has to live until the
    // assign is done.
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*valuePtr(&buffer, 0, column));
}

int RelationalRowTable::getValueChecked(kemd::ManagedDatum *result,
                                        int                 row,
                                        int                 column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column);
}

const kemd::Datum *RelationalRowTable::valuePtr(kemd::ManagedDatum *buffer,
                                                int,
                                                int column) const
{
    return d_view_p->allColumnValue(buffer, d_row_p, column);
}

const kemd::Datum *RelationalRowTable::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    return isInRange(row, column) ? valuePtr(buffer, row, column) : nullptr;
}

void RelationalRowTable::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    // One buffer serves all the cells, so a value that lies in it may be overwritten by the next
    // cell; a visitor must not hold on to the reference.
    kemd::ManagedDatum buffer(visitor->allocator());
    for (const tukp::CellWindow &window : windows) {
        for (int i = 0; i < window.rowCount; ++i) {
            for (int j = 0; j < window.columnCount; ++j) {
                // A window with column 2 and target column 1 reports source column 3 as target
                // column 2.
                visitor->visit(window.targetRow + i, window.targetColumn + j,
                               *valuePtr(&buffer, window.row + i,
                                         window.column + j));
            }
        }
    }
}

const tukp::ColumnInfo &RelationalRowTable::columnInfo(int column) const
{
    return d_view_p->allColumnInfo(column);
}

int RelationalRowTable::columnIndex(std::string_view name) const
{
    return d_view_p->allColumnIndex(name);
}

}  // namespace tukx
