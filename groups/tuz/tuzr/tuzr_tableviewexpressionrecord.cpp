#include <tuzr_tableviewexpressionrecord.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>

namespace tuzr {

const kemd::Datum &
TableViewExpressionRecord::getValue(kemd::ManagedDatum *scratch, int index) const
{
    // The table's own storage where it keeps the cell: no copy per read.
    return *d_table_p->valuePtr(scratch, d_row, index);
}

}  // namespace tuzr
