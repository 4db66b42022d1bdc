/*
 * Hands every read to the shared `readChecked`, so the rule of null on failure isn't decided here.
 */
#include <tuzr_tableviewlogicalexpressionrecord.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>

namespace tuzr {

const kemd::Datum &
TableViewLogicalExpressionRecord::getValue(kemd::ManagedDatum *scratch,
                                           int                 index) const
{
    return readChecked(scratch, index);
}

}  // namespace tuzr
