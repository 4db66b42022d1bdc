/*
 * Forwards reads to the row; the returned reference may point into the row or the scratch holder.
 */
#include <tuzr_datarowexpressionrecord.h>

#include <tukp_datarow.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace tuzr {

const kemd::Datum &
DataRowExpressionRecord::getValue(kemd::ManagedDatum *scratch, int index) const
{
    return *d_row_p->value(scratch, index);
}

}  // namespace tuzr
