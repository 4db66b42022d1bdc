/*
 * Yields a row's index, read through the pointer given at construction each time it is asked for,
 * as a double datum and as a number value, and on renumbering tells the row variable's listeners
 * first and the registered cells after them.
 */
#include <ryhqiv_worksheetrow.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_global.h>

#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <vector>

namespace ryhqiv {

bool WorksheetRow::RowFunction::evaluate(kemd::ManagedDatum *result,
                                         const kemd::Datum  *,
                                         std::size_t)
{
    result->adopt(kemd::Datum::createDouble(double(d_row_p->index())));
    return true;
}

WorksheetRow::WorksheetRow(const std::uint32_t *index, kyrma::Allocator *allocator)
: d_index_p(index)
, d_variable(this, allocator)
, d_cells(ryhzx::AllocatorStore::tagged(allocator, "CellSet"))
{
}

WorksheetRow::~WorksheetRow() = default;

bool WorksheetRow::call(ryhzx::Value *result, const ryhzx::CallContext &)
{
    result->setNumber(double(index()));
    return true;
}

void WorksheetRow::renumbered()
{
    d_variable.notifyChanged();
    // Marking may reach back into the set (a cell recompiled on read):
    // walk a copy.
    const std::vector<ryhzx::Global *> cells(d_cells.begin(), d_cells.end());
    for (ryhzx::Global *cell : cells) {
        // Marking an earlier cell may have taken this one out of the set, so its pointer is used
        // only while the set still holds it.
        if (d_cells.count(cell)) {
            cell->markDirty();
        }
    }
}

}  // namespace ryhqiv
