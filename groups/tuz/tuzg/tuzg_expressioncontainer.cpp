/*
 * Turns a position in a bucket into a base row and reads one column of it from the source table.
 */
#include <tuzg_expressioncontainer.h>

#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>

namespace tuzg {

const kemd::Datum &ExpressionContainer::getValue(kemd::ManagedDatum *scratch,
                                                 int index) const
{
    const tukp::Table *table = d_bucket_p ? d_bucket_p->sourceTable() : nullptr;
    // The tests run left to right, so the row list is indexed only with a table present and a
    // position in range; a nonzero read status also ends in null.
    if (!table || d_position < 0 || d_position >= int(d_bucket_p->d_rows.size())
        || table->getValueChecked(scratch, d_bucket_p->d_rows[d_position]->baseRow(),
                                  index) != 0) {
        scratch->clear();
    }
    return scratch->datum();
}

}  // namespace tuzg
