#include <tuzr_tableviewexpressionrecord.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>

namespace tuzr {

const kemd::Datum &
TableViewExpressionRecord::getValue(kemd::ManagedDatum *scratch, int index) const
{
    d_table_p->getValue(scratch, d_row, index);
    return scratch->datum();
}

}  // namespace tuzr
