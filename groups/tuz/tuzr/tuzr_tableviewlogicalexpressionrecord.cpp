#include <tuzr_tableviewlogicalexpressionrecord.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>

namespace tuzr {

const kemd::Datum &
TableViewLogicalExpressionRecord::getValue(kemd::ManagedDatum *scratch,
                                           int                 index) const
{
    if (d_table_p) {
        if (const kemd::Datum *value =
                d_table_p->valuePtrChecked(scratch, d_row, index)) {
            return *value;
        }
    }
    scratch->clear();
    return scratch->datum();
}

}  // namespace tuzr
