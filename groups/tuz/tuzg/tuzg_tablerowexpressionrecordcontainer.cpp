#include <tuzg_tablerowexpressionrecordcontainer.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>
#include <kyrs_assert.h>

namespace tuzg {

const kemd::Datum &
TableRowExpressionRecordContainer::getValue(kemd::ManagedDatum *scratch, int index) const
{
    KYRS_ASSERT(0 <= index);
    KYRS_ASSERT(index < d_tableRow_p->numColumns());
    // The handler may return: a checked read keeps a bad index harmless.
    if (d_tableRow_p->d_table_p->getValueChecked(scratch, d_tableRow_p->d_row, index)
        != 0) {
        scratch->clear();
    }
    return scratch->datum();
}

}  // namespace tuzg
