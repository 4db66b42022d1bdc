/*
 * Reads one cell of a table row, checking the column index at each call against the table's
 * current column count. The row index goes to the table as given, so it must already be valid
 * there.
 */
#include <tuzr_tablerowexpressionrecord.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>
#include <kyrs_assert.h>

namespace tuzr {

int TableRowExpressionRecord::TableRow::numColumns() const
{
    return d_table_p->numColumns();
}

const kemd::Datum &
TableRowExpressionRecord::getValue(kemd::ManagedDatum *scratch, int index) const
{
    KYRS_ASSERT_OPT(0 <= index);
    KYRS_ASSERT_OPT(index < d_tableRow_p->numColumns());
    if (index < 0 || index >= d_tableRow_p->numColumns()) {
        // The violation handler returned: answer null, read nothing.
        scratch->clear();
        return scratch->datum();
    }
    d_tableRow_p->d_table_p->getValue(scratch, d_tableRow_p->d_row, index);
    return scratch->datum();
}

}  // namespace tuzr
